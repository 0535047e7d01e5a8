// One run of the tool against a scripted board: the paths, the readiness
// poll, the order of the update sequences and the exit codes.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "driver/pelkin_main.h"
#include "support/fake_platform.h"

namespace pelkin {
namespace {

using testing::FakePlatform;
using testing::ProcessEnded;
using testing::read_file;
using testing::Reply;
using testing::ScratchDirectory;
using testing::write_file;

// An image of three blocks with a module header at block 1.
std::string image_with_module_at_block_1() {
  std::string image(0x30000, '\xff');
  image.replace(0x10000, 8, "$MODULE$");
  image[0x10000 + 62] = '\xaa';
  image[0x10000 + 63] = '\x55';
  return image;
}

// A scripted board: answers the commands the tool runs.
struct ScriptedBoard {
  std::string probe_value = "4010303";  // selects the IPMI path
  int silent_polls = 0;                 // Get Device ID answers before "20"
  int flash_status = 0;
  bool lan_present = true;

  Reply answer(const std::string& command) {
    if (command == "read.exe 1e6e207c") return out("1e6e207c : " + probe_value);
    if (command == "read.exe 1e7221c4") return out("1e7221c4 : 10400");
    if (command.rfind("dir *.", 0) == 0) return out(listing(command.substr(6)));
    if (command == "FRUBAT.EXE") {
      write_file("FRU.bat", "@ECHO OFF\nipmitool 20 28 12 00 00 00 01 02\n");
      return out("");
    }
    if (command == "ipmitool 20 18 01") {
      if (silent_polls > 0) {
        --silent_polls;
        return out("Error: no response\n");
      }
      return out("20 1C 01 00 20 01 01 04 02\n");
    }
    if (command.rfind("ipmitool 20 30 02 01 ", 0) == 0) {
      if (!lan_present) return out("20 34 02 CC\n");
      const std::string param = command.substr(21, 2);
      if (param == "04") return out("20 34 02 00 11 01\n");
      if (param == "05") return out("20 34 02 00 11 00 11 22 33 44 55\n");
      return out("20 34 02 00 11 c0 a8 00 0" + param.substr(1) + "\n");
    }
    if (command.rfind("ipmitool 20 30 01 ", 0) == 0) {
      return out(lan_present ? "20 34 01 00\n" : "20 34 01 CC\n");
    }
    if (command.rfind("ipmitool ", 0) == 0) return out("20 2C 12 00 08\n");
    return out("");
  }

  static Reply out(std::string text) { return Reply{std::move(text), 0}; }

  // The image files of the current directory, one line each after the
  // heading, as the interpreter's listing shows them.
  static std::string listing(const std::string& extension) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(".")) {
      const std::string name = entry.path().filename().string();
      if (entry.path().extension() == "." + extension) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    std::string text =
        " Volume in drive C has no label\n Directory of C:\\\n\n";
    for (const std::string& name : names) {
      text += name.substr(0, name.rfind('.')) + " " + extension +
              " 196608 12-17-26 10:00a\n";
    }
    return text + "  1 file(s)\n";
  }
};

class MainTest : public ::testing::Test {
 protected:
  ScratchDirectory dir;
  FakePlatform sys;
  ScriptedBoard board;

  void SetUp() override {
    sys.responder = [this](const std::string& c) { return board.answer(c); };
    sys.child = [this](const std::string&, const std::vector<std::string>&) {
      return board.flash_status;
    };
  }

  // Runs the tool with the given arguments; returns its exit code, whether
  // it returned or ended the process.
  int run(std::vector<std::string> args) {
    args.insert(args.begin(), "pelkin");
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    try {
      return pelkin::main(sys, static_cast<int>(args.size()), argv.data());
    } catch (const ProcessEnded& end) {
      return end.code;
    }
  }

  int polls() const {
    const auto commands = sys.commands();
    return static_cast<int>(std::count(commands.begin(), commands.end(),
                                       "ipmitool 20 18 01 > tmp.log"));
  }
};

bool ends_with(const std::string& text, const std::string& end) {
  return text.size() >= end.size() &&
         text.compare(text.size() - end.size(), end.size(), end) == 0;
}

const char kBanner[] = "\nZARQ NOLV SW Firmware update DOS tool v1.4\n\n";
const char kFullUsage[] =
    "Usage:\n"
    "ZARQ NOLV SW Firmware update DOS tool v1.4\n\n"
    "  # pelkin [option]\n"
    "  option, #\t/u(default): BMC update, /a: BMC all update, /f: BMC force "
    "update\n"
    " \t\t/s: Show BMC MAC address and BMC IP address\n"
    " \t\t/r: Read BMC MAC address to mac.cfg\n"
    " \t\t/w: Write BMC MAC address from mac.cfg\n"
    " \t\t/c: Clear BMC MAC address\n"
    " \t\t/h: Help\n";

TEST_F(MainTest, NoArgumentOnTheIpmiPathShowsUsageWithoutPolling) {
  write_file("rom.ima", image_with_module_at_block_1());
  EXPECT_EQ(run({}), 0);
  EXPECT_EQ(sys.screen(), std::string(kBanner) + kFullUsage);
  EXPECT_EQ(sys.commands(),
            (std::vector<std::string>{"read.exe 1e6e207c > tmp.log",
                                      "del tmp.log", "dir *.ima > tmp.log"}));
  EXPECT_EQ(read_file("update.log"), kBanner);
}

TEST_F(MainTest, UsageAfterThePollForOptionsThatMatchNothing) {
  write_file("rom.ima", image_with_module_at_block_1());
  const std::vector<std::vector<std::string>> cases = {
      {"/h"}, {"/U"}, {"/uxyz"}, {"u"}, {""}};
  for (const auto& args : cases) {
    sys.events.clear();
    EXPECT_EQ(run(args), 0) << args[0];
    EXPECT_EQ(polls(), 1) << args[0];
    EXPECT_NE(sys.screen().find(kFullUsage), std::string::npos) << args[0];
  }
}

TEST_F(MainTest, SecondArgumentOnTheIpmiPathShowsUsageWithoutPolling) {
  write_file("rom.ima", image_with_module_at_block_1());
  EXPECT_EQ(run({"/u", "extra"}), 0);
  EXPECT_EQ(polls(), 0);
  EXPECT_NE(sys.screen().find(kFullUsage), std::string::npos);
}

TEST_F(MainTest, HelpOnTheDirectPathShowsTheShortUsage) {
  board.probe_value = "2010103";
  write_file("rom.bin", image_with_module_at_block_1());
  EXPECT_EQ(run({"/h"}), 0);
  EXPECT_EQ(sys.screen(),
            std::string(kBanner) +
                "Usage:\nZARQ NOLV SW Firmware update DOS tool v1.4\n\n"
                "  # pelkin [option]\n"
                "  option, #\t/u(default): BMC update, /a: BMC all update"
                " \t\t/h: Help\n");
  EXPECT_TRUE(sys.events_of({"child"}).empty());
}

TEST_F(MainTest, MissingImageStopsWithTheExtensionOnly) {
  board.probe_value = "2010003";
  write_file("rom.ima", image_with_module_at_block_1());
  EXPECT_EQ(run({"/h"}), 1);
  EXPECT_EQ(read_file("update.log"), "\nbin File Doesn't Exist!\n");
  EXPECT_EQ(sys.screen(), std::string(kBanner) + "bin File Doesn't Exist!\n");
}

TEST_F(MainTest, BmcThatNeverAnswersIsNotReadyAfterTwentyPolls) {
  write_file("rom.ima", image_with_module_at_block_1());
  board.silent_polls = 1000;
  EXPECT_EQ(run({"/s"}), 1);
  EXPECT_EQ(polls(), 20);
  EXPECT_EQ(sys.sleeps(), std::vector<unsigned>(20, 5));
  const std::string log = read_file("update.log");
  EXPECT_EQ(log, std::string(kBanner) + "\nBMC is not ready!!!\n\n");
  EXPECT_NE(sys.screen().find("\nBMC is not ready!!!\n\n"), std::string::npos);
  EXPECT_TRUE(testing::file_exists("tmp.log"));  // a stop leaves the capture
}

TEST_F(MainTest, PollAnsweredOnTheThirdRequestCostsTwoPauses) {
  write_file("rom.ima", image_with_module_at_block_1());
  board.silent_polls = 2;
  EXPECT_EQ(run({"/r"}), 0);
  EXPECT_EQ(polls(), 3);
  const auto sleeps = sys.sleeps();
  EXPECT_EQ(std::count(sleeps.begin(), sleeps.end(), 5u), 2);
}

TEST_F(MainTest, ForcePathFlashesTheWholeImaImageWithoutProbe) {
  board.probe_value = "2010103";  // would choose the direct path
  write_file("rom.ima", image_with_module_at_block_1());
  for (const int status : {0, 3}) {
    sys.events.clear();
    board.flash_status = status;
    EXPECT_EQ(run({"/f"}), status == 0 ? 0 : 1) << status;
    const auto children = sys.events_of({"child"});
    ASSERT_EQ(children.size(), 1u);
    EXPECT_EQ(children[0], "child socflash.exe [socflash] [if=rom.ima]");
    for (const std::string& c : sys.commands()) {
      EXPECT_EQ(c.find("read.exe"), std::string::npos);
      EXPECT_EQ(c.find("ipmitool"), std::string::npos);
    }
  }
}

TEST_F(MainTest, DirectPathFlashesReportsTheVersionAndTheResult) {
  board.probe_value = "2010003";
  write_file("rom.bin", image_with_module_at_block_1());
  write_file("read.exe", "");
  EXPECT_EQ(run({}), 0);
  EXPECT_EQ(
      sys.events_of({"child"}),
      std::vector<std::string>{"child socflash.exe [socflash] [if=rom.bin]"});
  EXPECT_EQ(sys.sleeps(), std::vector<unsigned>{5});
  const std::string log = read_file("update.log");
  EXPECT_NE(log.find("\nFirmware version\nread.exe 1e7221c4\n"
                     "1e7221c4 : 10400\n\n"),
            std::string::npos);
  EXPECT_TRUE(ends_with(log, "\nUpdate firmware completion!!\n\n")) << log;
  EXPECT_NE(sys.screen().find("\n\n\nUpdate firmware completion!!\n\n"),
            std::string::npos);
  EXPECT_FALSE(testing::file_exists("tmp.log"));
}

TEST_F(MainTest, DirectPathWithAFailedFlashExitsOne) {
  board.probe_value = "2010003";
  board.flash_status = 2;
  write_file("rom.bin", image_with_module_at_block_1());
  EXPECT_EQ(run({"/u"}), 1);
  EXPECT_NE(read_file("update.log").find("\nUpdate firmware Fail!!!\n\n"),
            std::string::npos);
}

// The requests of an update, in order, without the polls' repetitions.
std::vector<std::string> requests(const std::vector<std::string>& commands) {
  std::vector<std::string> out;
  for (const std::string& c : commands) {
    if (c.rfind("ipmitool", 0) == 0 || c == "FRUBAT.EXE") out.push_back(c);
  }
  return out;
}

TEST_F(MainTest, UpdateAllSavesFlashesAndRestoresInOrder) {
  write_file("rom.ima", image_with_module_at_block_1());
  EXPECT_EQ(run({"/a"}), 0);
  const std::vector<std::string> expected = {
      "ipmitool 20 18 01 > tmp.log",  // readiness poll
      "FRUBAT.EXE",
      "ipmitool 20 30 02 01 05 00 00 > tmp.log",
      "ipmitool 20 30 02 01 04 00 00 > tmp.log",
      "ipmitool 20 30 02 01 03 00 00 > tmp.log",
      "ipmitool 20 30 02 01 06 00 00 > tmp.log",
      "ipmitool 20 30 02 01 0c 00 00 > tmp.log",
      "ipmitool 20 18 01 > tmp.log",  // restart wait
      "ipmitool 20 18 01 > tmp.log",  // version record
      "ipmitool 20 28 12 00 00 00 01 02 > tmp.log",
      "ipmitool 20 30 01 01 C2 00 > tmp.log",
      "ipmitool 20 30 01 01 05 00 11 22 33 44 55 > tmp.log",
      "ipmitool 20 30 01 01 00 01 > tmp.log",
      "ipmitool 20 30 01 01 04 01 > tmp.log",
      "ipmitool 20 30 01 01 03 c0 a8 00 03 > tmp.log",
      "ipmitool 20 30 01 01 06 c0 a8 00 06 > tmp.log",
      "ipmitool 20 30 01 01 0c c0 a8 00 0c > tmp.log",
      "ipmitool 20 30 01 01 00 02 > tmp.log",
      "ipmitool 20 30 01 01 00 00 > tmp.log",
  };
  EXPECT_EQ(requests(sys.commands()), expected);
  EXPECT_EQ(
      sys.events_of({"child"}),
      std::vector<std::string>{"child socflash.exe [socflash] [if=rom.ima]"});
  const std::string log = read_file("update.log");
  EXPECT_TRUE(ends_with(log, "\nUpdate firmware completion!!\n\n")) << log;
  EXPECT_FALSE(testing::file_exists("tmp.log"));
}

TEST_F(MainTest, UpdateFlashesFromTheFirstModuleAndKeepsTheMac) {
  write_file("rom.ima", image_with_module_at_block_1());
  EXPECT_EQ(run({"/u"}), 0);
  EXPECT_EQ(sys.events_of({"child"}),
            std::vector<std::string>{
                "child socflash.exe [socflash] [if=rom.ima] "
                "[skip=0x10000] [offset=0x10000] [cs=0] [flashtype=2]"});
  for (const std::string& c : sys.commands()) {
    EXPECT_EQ(c.find(" 05 "), std::string::npos) << c;  // no MAC request
  }
}

TEST_F(MainTest, FailedFlashStillRestoresEverythingAndExitsOne) {
  write_file("rom.ima", image_with_module_at_block_1());
  board.flash_status = 1;
  EXPECT_EQ(run({"/a"}), 1);
  const auto commands = sys.commands();
  const auto has = [&](const std::string& c) {
    return std::find(commands.begin(), commands.end(), c) != commands.end();
  };
  EXPECT_TRUE(has("ipmitool 20 28 12 00 00 00 01 02 > tmp.log"));
  EXPECT_TRUE(has("ipmitool 20 30 01 01 05 00 11 22 33 44 55 > tmp.log"));
  EXPECT_TRUE(has("ipmitool 20 30 01 01 00 00 > tmp.log"));
  const std::string log = read_file("update.log");
  EXPECT_TRUE(ends_with(log, "\nUpdate firmware Fail!!!\n\n")) << log;
}

TEST_F(MainTest, UpdateAllWithoutALanStillEndsWithTheResultAndExitsOne) {
  write_file("rom.ima", image_with_module_at_block_1());
  board.lan_present = false;
  EXPECT_EQ(run({"/a"}), 1);  // no MAC saved: reported, the run goes on
  const std::string log = read_file("update.log");
  EXPECT_NE(log.find("\nMACCONF File Doesn't Exist!\n"), std::string::npos);
  EXPECT_TRUE(ends_with(log, "\nUpdate firmware completion!!\n\n")) << log;
}

TEST_F(MainTest, WriteMacEndsWithTheFinishMessage) {
  write_file("rom.ima", image_with_module_at_block_1());
  write_file("mac.cfg", "MAC1 00 11 22 33 44 55\n");
  EXPECT_EQ(run({"/w"}), 0);
  const std::string log = read_file("update.log");
  EXPECT_TRUE(ends_with(log, "\nWrite BMC MAC address finish!!\n\n")) << log;
  const std::string screen = sys.screen();
  EXPECT_TRUE(ends_with(screen, "\nWrite BMC MAC address finish!!\n"))
      << screen;
}

TEST_F(MainTest, WriteMacWithoutASavedAddressStops) {
  write_file("rom.ima", image_with_module_at_block_1());
  EXPECT_EQ(run({"/w"}), 1);
  EXPECT_EQ(sys.screen().find("finish"), std::string::npos);
}

TEST_F(MainTest, ClearMacStartsANewRunLog) {
  write_file("rom.ima", image_with_module_at_block_1());
  EXPECT_EQ(run({"/c"}), 0);
  const std::string log = read_file("update.log");
  EXPECT_EQ(log.rfind("\nClear BMC MAC address, please wait......\n"
                      "socflash if=rom.ima count=0x0ffff\n",
                      0),
            0u);
  EXPECT_EQ(log.find("ZARQ"), std::string::npos);
}

}  // namespace
}  // namespace pelkin
