// One run of the tool against a scripted board: the paths, the readiness
// poll, the order of the update sequences and the exit codes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "common/hex_text.h"
#include "driver/outcome.h"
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

// A scripted board: answers the commands the tool runs, keeps what the Set
// LAN Configuration Parameters and Write FRU Data requests write, and
// loses it all to a flash, as a real board does.
struct ScriptedBoard {
  std::string probe_value = "4010303";  // selects the IPMI path
  int silent_polls = 0;                 // Get Device ID answers before "20"
  int flash_status = 0;
  bool lan_present = true;
  bool flashed = false;
  int frubat_status = 0;
  bool frubat_writes = true;
  // Set requests (text without redirection) answered with this code and
  // not carried out.
  std::map<std::string, std::string> refuse;
  std::string product = "00 01";
  // K_g of LAN 1 as answer words; nullopt: the BMC does not give it back.
  std::optional<std::string> kg;
  // What the tool handed each request on its standard input.
  const std::vector<std::string>* inputs = nullptr;

  // LAN parameters by selector, as answer data after the revision byte.
  std::map<std::string, std::string> lan = {
      {"04", "01"},
      {"03", "c0 a8 00 03"},
      {"06", "c0 a8 00 06"},
      {"0c", "c0 a8 00 0c"},
      {"05", "00 11 22 33 44 55"},
      {"14", "2a 80"},  // VLAN ID 42, on
  };
  std::vector<int> fru = std::vector<int>(16, 0);
  ScriptedBoard() {
    fru[0] = 0x01;
    fru[1] = 0x02;
  }

  Reply answer(const std::string& command) {
    if (command == "read.exe 1e6e207c") return out("1e6e207c : " + probe_value);
    if (command == "read.exe 1e7221c4") return out("1e7221c4 : 10400");
    if (command.rfind("dir *.", 0) == 0) return out(listing(command.substr(6)));
    if (command == "FRUBAT.EXE") {
      if (frubat_writes) {
        write_file("FRU.bat", "@ECHO OFF\nipmitool 20 28 12 00 00 00 " +
                                  byte(fru[0]) + " " + byte(fru[1]) + "\n");
      }
      return Reply{"", frubat_status};
    }
    if (command == "ipmitool 20 18 01") {
      if (silent_polls > 0) {
        --silent_polls;
        return out("Error: no response\n");
      }
      // Firmware 1.20 before the flash, 2.05 after it.
      return out(std::string("20 1C 01 00 20 01 ") +
                 (flashed ? "02 05" : "01 20") + " 02 bf 7a 9d 00 " + product +
                 "\n");
    }
    const auto refused = refuse.find(command);
    if (refused != refuse.end())
      return out("20 34 01 " + refused->second + "\n");
    if (kg && command == "ipmitool 20 18 56 01 00 01") {
      return out("20 1C 56 00 00 " + *kg + "\n");
    }
    if (kg && command == "ipmitool 20 18 56 01 01 01 @20") {
      std::vector<std::uint8_t> key(inputs->back().begin(),
                                    inputs->back().end());
      *kg = pelkin::hex_bytes(key);
      return out("20 1C 56 00 00\n");
    }
    if (command.rfind("ipmitool 20 30 02 01 ", 0) == 0) {
      if (!lan_present) return out("20 34 02 CC\n");
      const auto value = lan.find(command.substr(21, 2));
      if (value == lan.end()) return out("20 34 02 80\n");  // not supported
      return out("20 34 02 00 11 " + value->second + "\n");
    }
    if (command.rfind("ipmitool 20 30 01 01 ", 0) == 0) {
      if (!lan_present) return out("20 34 01 CC\n");
      const std::string selector = command.substr(21, 2);
      if (selector != "00" && selector != "C2")
        lan[selector] = command.substr(24);
      return out("20 34 01 00\n");
    }
    if (command.rfind("ipmitool 20 28 12 00 ", 0) == 0) {  // Write FRU Data
      const auto bytes = hex(command.substr(21));
      for (std::size_t k = 2; k < bytes.size(); ++k)
        fru[bytes[0] + k - 2] = bytes[k];
      return out("20 2C 12 00 " + byte(static_cast<int>(bytes.size()) - 2) +
                 "\n");
    }
    if (command.rfind("ipmitool 20 28 11 00 ", 0) == 0) {  // Read FRU Data
      const auto bytes = hex(command.substr(21));
      std::string text = "20 2C 11 00 " + byte(bytes[2]);
      for (int k = 0; k < bytes[2]; ++k) text += " " + byte(fru[bytes[0] + k]);
      return out(text + "\n");
    }
    // Channel access, users, SOL, PEF, the chassis, the sensor records, the
    // system names and K_g: not supported.
    if (command.rfind("ipmitool 20 18 4", 0) == 0 ||
        command.rfind("ipmitool 20 30 22 ", 0) == 0 ||
        command.rfind("ipmitool 20 10 1", 0) == 0 ||
        command.rfind("ipmitool 20 00 ", 0) == 0 ||
        command.rfind("ipmitool 20 28 20", 0) == 0 ||
        command.rfind("ipmitool 20 18 5", 0) == 0 ||
        command.rfind("ipmitool 20 b0 ", 0) == 0)
      return out("20 1C " + command.substr(15, 2) + " C1\n");
    if (command.rfind("ipmitool ", 0) == 0) return out("20 2C 12 00 08\n");
    return out("");
  }

  // The programmer: a successful flash resets the settings to the image's
  // (the MAC address only with the whole image).
  int flash(const std::vector<std::string>& args) {
    if (flash_status != 0) return flash_status;
    flashed = true;
    bool whole = true;
    for (const std::string& arg : args) {
      if (arg.rfind("skip=", 0) == 0) whole = false;
    }
    for (auto& [selector, value] : lan) {
      if (selector == "05" && !whole) continue;
      value = selector == "04"   ? "00"
              : selector == "05" ? "00 00 00 00 00 00"
                                 : "00 00 00 00";
    }
    std::fill(fru.begin(), fru.end(), 0);
    if (kg) *kg = pelkin::hex_bytes(std::vector<std::uint8_t>(20, 0));
    return 0;
  }

  static Reply out(std::string text) { return Reply{std::move(text), 0}; }

  static std::string byte(int value) {
    char text[3];
    std::snprintf(text, sizeof text, "%02x", value & 0xff);
    return text;
  }

  static std::vector<int> hex(const std::string& text) {
    std::vector<int> out;
    std::istringstream in(text);
    std::string word;
    while (in >> word) out.push_back(std::stoi(word, nullptr, 16));
    return out;
  }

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
    board.inputs = &sys.inputs;
    sys.responder = [this](const std::string& c) { return board.answer(c); };
    sys.child = [this](const std::string&,
                       const std::vector<std::string>& args) {
      return board.flash(args);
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

// USERS.PW in the current directory, as its owner alone may read it.
void write_password_file(const std::string& content) {
  write_file("USERS.PW", content);
  std::filesystem::permissions(
      "USERS.PW",
      std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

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
  EXPECT_EQ(run_outcome().exit_code, 1);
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
  EXPECT_EQ(sys.progress_lines, (std::vector<std::string>{"BMC restart", ""}));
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
      // further LAN parameters and the channel access
      "ipmitool 20 30 02 01 02 00 00 > tmp.log",
      "ipmitool 20 30 02 01 07 00 00 > tmp.log",
      "ipmitool 20 30 02 01 0d 00 00 > tmp.log",
      "ipmitool 20 30 02 01 0e 00 00 > tmp.log",
      "ipmitool 20 30 02 01 0f 00 00 > tmp.log",
      "ipmitool 20 30 02 01 10 00 00 > tmp.log",
      "ipmitool 20 30 02 01 11 00 00 > tmp.log",
      "ipmitool 20 30 02 01 14 00 00 > tmp.log",
      "ipmitool 20 30 02 01 15 00 00 > tmp.log",
      "ipmitool 20 30 02 01 18 00 00 > tmp.log",
      "ipmitool 20 30 02 01 1a 00 00 > tmp.log",
      "ipmitool 20 30 02 01 33 00 00 > tmp.log",
      "ipmitool 20 30 02 01 34 00 00 > tmp.log",
      "ipmitool 20 30 02 01 35 00 00 > tmp.log",
      "ipmitool 20 30 02 01 36 00 00 > tmp.log",
      "ipmitool 20 30 02 01 37 00 00 > tmp.log",
      "ipmitool 20 30 02 01 40 00 00 > tmp.log",
      "ipmitool 20 30 02 01 41 00 00 > tmp.log",
      "ipmitool 20 30 02 01 42 00 00 > tmp.log",
      "ipmitool 20 30 02 01 43 00 00 > tmp.log",
      "ipmitool 20 30 02 01 44 00 00 > tmp.log",
      "ipmitool 20 30 02 01 45 00 00 > tmp.log",
      "ipmitool 20 30 02 01 46 00 00 > tmp.log",
      "ipmitool 20 30 02 01 47 00 00 > tmp.log",
      "ipmitool 20 30 02 01 48 00 00 > tmp.log",
      "ipmitool 20 18 41 01 40 > tmp.log",
      "ipmitool 20 30 22 01 01 00 00 > tmp.log",
      "ipmitool 20 18 44 01 01 > tmp.log",
      "ipmitool 20 10 10 > tmp.log",
      "ipmitool 20 00 01 > tmp.log",
      "ipmitool 20 28 20 > tmp.log",
      "ipmitool 20 18 59 00 02 00 00 > tmp.log",
      "ipmitool 20 b0 06 dc 00 10 > tmp.log",
      "ipmitool 20 18 56 01 00 01",   // its answer through a pipe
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
      // the further settings: written back, read back
      "ipmitool 20 30 01 01 00 01 > tmp.log",
      "ipmitool 20 30 01 01 14 2a 80 > tmp.log",
      "ipmitool 20 30 01 01 00 02 > tmp.log",
      "ipmitool 20 30 01 01 00 00 > tmp.log",
      "ipmitool 20 30 02 01 14 00 00 > tmp.log",
      // read-back: FRU, MAC address, LAN settings
      "ipmitool 20 28 11 00 00 00 02 > tmp.log",
      "ipmitool 20 30 02 01 05 00 00 > tmp.log",
      "ipmitool 20 30 02 01 04 00 00 > tmp.log",
      "ipmitool 20 30 02 01 03 00 00 > tmp.log",
      "ipmitool 20 30 02 01 06 00 00 > tmp.log",
      "ipmitool 20 30 02 01 0c 00 00 > tmp.log",
  };
  EXPECT_EQ(requests(sys.commands()), expected);
  EXPECT_EQ(
      sys.events_of({"child"}),
      std::vector<std::string>{"child socflash.exe [socflash] [if=rom.ima]"});
  const std::string log = read_file("update.log");
  EXPECT_NE(log.find("\nFirmware version\nipmitool 20 18 01\n"
                     "20 1C 01 00 20 01 02 05 02 bf 7a 9d 00 00 01\n\n"
                     "\nBMC firmware 1.20 -> 2.05\n"),
            std::string::npos)
      << log;
  EXPECT_TRUE(ends_with(log,
                        "\nEvery saved setting reads back as saved!!\n"
                        "\nUpdate firmware completion!!\n\n"))
      << log;
  EXPECT_TRUE(ends_with(sys.screen(),
                        "\nEvery saved setting reads back as saved!!\n"
                        "\nUpdate firmware completion!!\n\n"));
  EXPECT_FALSE(testing::file_exists("tmp.log"));
  // Proven back: the snapshot and "mac.cfg" are gone, "FRU.bat" stays.
  EXPECT_FALSE(testing::file_exists("snapshot.cfg"));
  EXPECT_FALSE(testing::file_exists("mac.cfg"));
  EXPECT_TRUE(testing::file_exists("FRU.bat"));
  // The waits of the update, with their progress lines.
  EXPECT_EQ(sys.progress_lines,
            (std::vector<std::string>{
                "Waiting for the BMC: request 1 of 20", "", "FRU save", "",
                "Flash start", "", "BMC restart",
                "Waiting for the BMC: request 1 of 20", "",
                "MAC restore: BMC restart", "", "LAN restore", ""}));
  const RunOutcome& outcome = run_outcome();
  EXPECT_EQ(outcome.option, "/a");
  EXPECT_EQ(outcome.exit_code, 0);
  EXPECT_EQ(outcome.firmware_before, "1.20");
  EXPECT_EQ(outcome.firmware_after, "2.05");
  for (const SettingOutcome* setting :
       {&outcome.lan, &outcome.mac, &outcome.fru}) {
    EXPECT_TRUE(setting->carried && setting->saved && setting->restored &&
                setting->verified);
  }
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

// Anything that cannot be saved stops the update before the flash, exit 1,
// with a message naming it; no snapshot is left to resume from.
TEST_F(MainTest, FailedSaveStopsBeforeTheFlash) {
  const struct {
    const char* name;
    const char* option;
    std::function<void(ScriptedBoard&)> fault;
    const char* message;
  } cases[] = {
      {"FRUBAT.EXE fails", "/u", [](ScriptedBoard& b) { b.frubat_status = 1; },
       "\nFRU not saved: FRUBAT.EXE ended with status 1\n"},
      {"no FRU.bat", "/a", [](ScriptedBoard& b) { b.frubat_writes = false; },
       "\nFRU not saved: no FRU.bat was made\n"},
      {"LAN read refused", "/u",
       [](ScriptedBoard& b) {
         b.refuse["ipmitool 20 30 02 01 06 00 00"] = "C1";
       },
       "\nBMC LAN[1] Subnet Mask not saved: ipmitool 20 30 02 01 06 00 00 "
       "(answer: C1)\n"},
      {"VLAN read malformed", "/u",
       [](ScriptedBoard& b) { b.lan["14"] = "2a"; },
       "\nBMC LAN[1] VLAN ID not saved: ipmitool 20 30 02 01 14 00 00 "
       "(answer: 00, data incomplete)\n"},
      {"VLAN read not answered", "/a",
       [](ScriptedBoard& b) {
         b.refuse["ipmitool 20 30 02 01 14 00 00"] = "C3";
       },
       "\nBMC LAN[1] VLAN ID not saved: ipmitool 20 30 02 01 14 00 00 "
       "(answer: C3)\n"},
      {"MAC read refused", "/a",
       [](ScriptedBoard& b) {
         b.refuse["ipmitool 20 30 02 01 05 00 00"] = "C0";
       },
       "\nBMC LAN[1] MAC address not saved: ipmitool 20 30 02 01 05 00 00 "
       "(answer: C0)\n"},
      {"no MAC address at all", "/a",
       [](ScriptedBoard& b) { b.lan_present = false; },
       "\nNo MAC address could be saved (the whole image replaces it)\n"},
      {"snapshot not written", "/u",
       [this](ScriptedBoard&) { sys.unwritable = {"snapshot.cfg"}; },
       "\nsnapshot.cfg could not be written, update stopped before the "
       "flash!!!\n"},
      {"mac.cfg not written", "/a",
       [this](ScriptedBoard&) { sys.unwritable = {"mac.cfg"}; },
       "\nmac.cfg could not be written, update stopped before the flash!!!\n"},
      // This BMC carries no users.
      {"USERS.PW names a user the BMC lacks", "/a",
       [](ScriptedBoard&) { write_password_file("user 3 Xq7-secret\n"); },
       "\nUSERS.PW line 1: this BMC has no user 3!!\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDirectory scratch;
    sys.events.clear();
    sys.unwritable.clear();
    board = ScriptedBoard{};
    write_file("rom.ima", image_with_module_at_block_1());
    c.fault(board);
    EXPECT_EQ(run({c.option}), 1);
    EXPECT_TRUE(sys.events_of({"child"}).empty());  // nothing flashed
    for (const std::string& cmd : sys.commands()) {
      EXPECT_EQ(cmd.find("ipmitool 20 30 01"), std::string::npos) << cmd;
    }
    const std::string log = read_file("update.log");
    EXPECT_TRUE(ends_with(log, std::string(c.message) +
                                   "\nUpdate stopped before the flash, the BMC "
                                   "was not changed!!!\n\n"))
        << log;
    EXPECT_NE(sys.screen().find(c.message), std::string::npos);
    EXPECT_FALSE(testing::file_exists("snapshot.cfg"));
    EXPECT_EQ(run_outcome().exit_code, 1);
  }
}

// At the flash everything carried is on disk: "FRU.bat", "mac.cfg" and the
// snapshot.
TEST_F(MainTest, SnapshotIsOnDiskBeforeTheFlash) {
  write_file("rom.ima", image_with_module_at_block_1());
  std::string snapshot;
  std::string macfile;
  sys.child = [&](const std::string&, const std::vector<std::string>& args) {
    snapshot = read_file("snapshot.cfg");
    macfile = read_file("mac.cfg");
    EXPECT_TRUE(testing::file_exists("FRU.bat"));
    return board.flash(args);
  };
  EXPECT_EQ(run({"/a"}), 0);
  const std::string made = "made ";
  const std::size_t at = snapshot.find(made);
  ASSERT_NE(at, std::string::npos) << snapshot;
  const std::size_t end = snapshot.find('\n', at);
  EXPECT_EQ(snapshot.substr(0, at),
            "pelkin snapshot, pending until the restore reads back as saved\n"
            "option /a\n");
  EXPECT_EQ(snapshot.substr(end + 1),
            "bmc manufacturer 7a9d00 product 0001 firmware 1.20 digits lower\n"
            "lan 1 source 01 ip 192.168.0.3 mask 192.168.0.6 gateway "
            "192.168.0.12 mac 00:11:22:33:44:55\n"
            "lan-parameter 1 vlan-id 2a 80\n");
  EXPECT_EQ(macfile, "MAC1 00 11 22 33 44 55\n");
}

// A restore that does not read back as saved: one line per difference,
// exit 1, the snapshot (and "mac.cfg") stay for the next run; the result
// message stays last.
TEST_F(MainTest, DifferenceAfterTheRestoreKeepsTheSnapshot) {
  write_file("rom.ima", image_with_module_at_block_1());
  // A BMC that answers 00 to the IP address write and drops it.
  sys.responder = [this](const std::string& c) {
    if (c.rfind("ipmitool 20 30 01 01 03 ", 0) == 0)
      return Reply{"20 34 01 00\n"};
    return board.answer(c);
  };
  EXPECT_EQ(run({"/a"}), 1);
  const std::string line =
      "BMC LAN[1] IP Address not restored: saved 192.168.0.3, now 0.0.0.0\n";
  // In the run log right after the read-back that found it.
  const std::string log = read_file("update.log");
  EXPECT_NE(log.find("ipmitool 20 30 02 01 03 00 00\n"
                     "20 34 02 00 11 00 00 00 00\n" +
                     line),
            std::string::npos)
      << log;
  EXPECT_TRUE(ends_with(log, "\nUpdate firmware completion!!\n\n"));
  EXPECT_TRUE(
      ends_with(sys.screen(), line + "\nUpdate firmware completion!!\n\n"));
  EXPECT_EQ(log.find("reads back as saved"), std::string::npos);
  EXPECT_TRUE(testing::file_exists("snapshot.cfg"));
  EXPECT_EQ(read_file("mac.cfg"), "MAC1 00 11 22 33 44 55\n");
  EXPECT_FALSE(run_outcome().lan.verified);
  EXPECT_TRUE(run_outcome().mac.verified);
}

// Interrupted after the flash (the BMC did not come back in time), the same
// command again finishes the update from the snapshot: nothing is saved
// again from the flashed BMC.
TEST_F(MainTest, RunningTheSameCommandAgainFinishesTheUpdate) {
  for (const char* option : {"/u", "/a"}) {
    SCOPED_TRACE(option);
    ScratchDirectory scratch;
    board = ScriptedBoard{};
    write_file("rom.ima", image_with_module_at_block_1());
    sys.child = [this](const std::string&,
                       const std::vector<std::string>& args) {
      board.silent_polls = 1000;  // restarts and stays silent
      return board.flash(args);
    };
    sys.events.clear();
    EXPECT_EQ(run({option}), 1);
    EXPECT_EQ(run_outcome().exit_code, 1);  // a stop inside bmc_wait
    EXPECT_EQ(run_outcome().firmware_before, "1.20");
    EXPECT_TRUE(testing::file_exists("snapshot.cfg"));
    EXPECT_TRUE(testing::file_exists("FRU.bat"));
    EXPECT_EQ(board.lan["03"], "00 00 00 00");  // the image's settings

    // The board is back.
    board.silent_polls = 0;
    sys.child = [this](const std::string&,
                       const std::vector<std::string>& args) {
      return board.flash(args);
    };
    sys.events.clear();
    EXPECT_EQ(run({option}), 0);
    for (const std::string& cmd : sys.commands()) {
      EXPECT_NE(cmd, "FRUBAT.EXE");
    }
    // The flash of the first run is done: not again.
    EXPECT_TRUE(sys.events_of({"child"}).empty());
    const std::string log = read_file("update.log");
    const std::string again =
        "\nFlash already done 2026-12-17 10:00:00: restoring the saved "
        "settings.\n";
    EXPECT_NE(log.find(again), std::string::npos) << log;
    EXPECT_NE(sys.screen().find(again), std::string::npos);
    EXPECT_TRUE(run_outcome().flash_earlier);
    EXPECT_NE(
        read_file("result.txt").find("\nflash=done\nflashed=earlier-run\n"),
        std::string::npos);
    EXPECT_NE(log.find(std::string("\nPending update found (") + option +
                       "), saved "),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("LAN[1] IP 192.168.0.3\n"), std::string::npos);
    EXPECT_NE(sys.screen().find("\nPending update found ("), std::string::npos);
    EXPECT_EQ(board.lan["03"], "c0 a8 00 03");
    EXPECT_EQ(board.lan["05"], "00 11 22 33 44 55");
    EXPECT_EQ(board.fru[0], 0x01);
    EXPECT_EQ(board.fru[1], 0x02);
    EXPECT_FALSE(testing::file_exists("snapshot.cfg"));
    EXPECT_TRUE(run_outcome().resumed);
    EXPECT_TRUE(ends_with(log, "\nUpdate firmware completion!!\n\n"));
    // The run log of the interrupted run is kept.
    EXPECT_NE(read_file("update.old").find("\nBMC restart Fail!!!\n"),
              std::string::npos);
  }
}

// A flash that failed is not recorded as done: the next run flashes again.
TEST_F(MainTest, FailedFlashIsDoneAgainByTheNextRun) {
  write_file("rom.ima", image_with_module_at_block_1());
  board.flash_status = 1;
  EXPECT_EQ(run({"/u"}), 1);
  EXPECT_EQ(read_file("snapshot.cfg").find("flash done"), std::string::npos);

  board.flash_status = 0;
  sys.events.clear();
  EXPECT_EQ(run({"/u"}), 0);
  EXPECT_EQ(sys.events_of({"child"}).size(), 1u);
  EXPECT_EQ(read_file("update.log").find("Flash already done"),
            std::string::npos);
  EXPECT_NE(read_file("result.txt").find("\nflash=done\nflashed=this-run\n"),
            std::string::npos);
}

// The process holds its secrets before it reads USERS.PW, before the
// flash; the passwords are held across it and used by the users' restore.
// K_g's save holds them again before its read, still before the flash.
TEST_F(MainTest, PasswordsAreReadBeforeTheFlashAsSecrets) {
  write_file("rom.ima", image_with_module_at_block_1());
  EXPECT_EQ(run({"/u"}), 0);
  std::vector<std::string> order;
  for (const std::string& event : sys.events) {
    if (event == "secrets" || event.rfind("private ", 0) == 0 ||
        event.rfind("child ", 0) == 0) {
      order.push_back(event);
    }
  }
  ASSERT_EQ(order.size(), 4u);
  EXPECT_EQ(order[0], "secrets");
  EXPECT_EQ(order[1], "private USERS.PW");
  EXPECT_EQ(order[2], "secrets");
  EXPECT_EQ(order[3].rfind("child socflash.exe ", 0), 0u) << order[3];
}

// A pending update carrying user 3.
std::string pending_with_user(const char* option, bool flash_done) {
  return std::string(
             "pelkin snapshot, pending until the restore reads back "
             "as saved\noption ") +
         option +
         "\nmade 2026-12-17 10:00:00\nbmc manufacturer 7a9d00 product 0001 "
         "firmware 1.20 digits lower\nlan 1 source 01 ip 192.168.0.3 mask "
         "192.168.0.6 gateway 192.168.0.12\n"
         "user 3 enabled yes fixed-name no name ops lan 1 access 33\n" +
         (flash_done ? "flash done 2026-12-17 10:05:00\n" : "");
}

// A pending update checks USERS.PW against the snapshot's users before
// anything is written to the BMC; a mistake stops it with the snapshot
// left pending, also when an earlier run did the flash. Mended, the same
// command goes on and uses the password.
TEST_F(MainTest, PendingUpdateWithAMistakeInUsersPwStopsBeforeAnyWrite) {
  const char kBeforeFlash[] =
      "\nUpdate stopped before the flash, the BMC was not changed!!!\n\n";
  const char kAfterEarlierFlash[] =
      "\nUpdate stopped: the BMC was flashed 2026-12-17 10:05:00 and its "
      "settings are not back yet. Mend USERS.PW and run pelkin /u again to "
      "finish the update!!!\n\n";
  const struct {
    const char* name;
    std::string passwords;
    std::string message;
  } mistakes[] = {
      {"no such user", "user 4 Xq7-secret\n",
       "\nUSERS.PW line 1: this BMC has no user 4!!\n"},
      {"user twice", "user 3 Xq7-secret\n\nuser 3 Xq7-secret\n",
       "\nUSERS.PW line 3: user 3 is given on line 1 already!!\n"},
      {"zero byte", std::string("user 3 Xq7\0secret\n", 18),
       "\nUSERS.PW line 1: the password holds a control character (a zero "
       "byte, a tab, ...)!!\n"},
  };
  for (const bool flash_done : {false, true}) {
    for (const auto& c : mistakes) {
      SCOPED_TRACE(std::string(c.name) + (flash_done ? ", flash done" : ""));
      ScratchDirectory scratch;
      sys.events.clear();
      board = ScriptedBoard{};
      write_file("rom.ima", image_with_module_at_block_1());
      write_file("FRU.bat", "ipmitool 20 28 12 00 00 00 01 02\n");
      const std::string snapshot = pending_with_user("/u", flash_done);
      write_file("snapshot.cfg", snapshot);
      write_password_file(c.passwords);

      EXPECT_EQ(run({"/u"}), 1);
      EXPECT_EQ(requests(sys.commands()),
                std::vector<std::string>{"ipmitool 20 18 01 > tmp.log"});
      EXPECT_TRUE(sys.events_of({"child"}).empty());
      const std::string log = read_file("update.log");
      EXPECT_TRUE(ends_with(
          log, c.message + (flash_done ? kAfterEarlierFlash : kBeforeFlash)))
          << log;
      EXPECT_EQ(log.find("Xq7"), std::string::npos);
      EXPECT_EQ(sys.screen().find("Xq7"), std::string::npos);
      EXPECT_EQ(read_file("snapshot.cfg"), snapshot);
      const std::string result = read_file("result.txt");
      EXPECT_NE(result.find(flash_done ? "\nflash=done\nflashed=earlier-run\n"
                                       : "\nflash=not-run\nflashed=no\n"),
                std::string::npos)
          << result;
      EXPECT_NE(result.find("\nusers=saved\n"), std::string::npos) << result;
      EXPECT_NE(result.find("\npending=yes\n"), std::string::npos) << result;

      // Mended: the update goes on and sets the password.
      write_password_file("user 3 Xq7-secret\n");
      sys.events.clear();
      sys.inputs.clear();
      run({"/u"});
      const auto commands = sys.commands();
      EXPECT_NE(std::find(commands.begin(), commands.end(),
                          "ipmitool 20 18 47 03 02 @16 > tmp.log"),
                commands.end());
      std::string secret = "Xq7-secret";
      secret.resize(16, '\0');
      ASSERT_FALSE(sys.inputs.empty());
      EXPECT_EQ(sys.inputs.front(), secret);
      EXPECT_EQ(sys.events_of({"child"}).size(), flash_done ? 0u : 1u);
    }
  }
}

// "flashed=this-run" only when the programmer was started and ended, with
// any status, and "image=" names the image only then; a flash that stopped
// before it writes "flashed=no", and no "flash done" goes into the
// snapshot.
TEST_F(MainTest, FlashedSaysWhetherTheProgrammerRan) {
  const char kLimit[] =
      "\nsocflash.exe did not end within its limit of 3600 s and was "
      "stopped!!\n";
  const struct {
    const char* name;
    const char* option;
    bool module;  // the image holds a module
    // The programmer's exit status; -1: it could not be started.
    int status;
    bool limit;  // ended at its time limit (killed: 128 + SIGKILL)
    const char* lines;
  } cases[] = {
      {"could not be started", "/u", true, -1, false,
       "\nimage=\nflash=failed\nflashed=no\n"},
      {"could not be started", "/a", true, -1, false,
       "\nimage=\nflash=failed\nflashed=no\n"},
      {"could not be started", "/f", true, -1, false,
       "\nimage=\nflash=failed\nflashed=no\n"},
      {"no module in the image", "/u", false, 0, false,
       "\nimage=\nflash=failed\nflashed=no\n"},
      {"ended at its time limit", "/u", true, 137, true,
       "\nimage=rom.ima\nflash=failed\nflashed=this-run\n"},
      {"ended at its time limit", "/f", true, 137, true,
       "\nimage=rom.ima\nflash=failed\nflashed=this-run\n"},
      {"failed", "/u", true, 2, false,
       "\nimage=rom.ima\nflash=failed\nflashed=this-run\n"},
      {"succeeded", "/f", true, 0, false,
       "\nimage=rom.ima\nflash=done\nflashed=this-run\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.option) + " " + c.name);
    ScratchDirectory scratch;
    sys.events.clear();
    board = ScriptedBoard{};
    write_file("rom.ima", c.module ? image_with_module_at_block_1()
                                   : std::string(0x30000, '\xff'));
    sys.child = [&](const std::string&, const std::vector<std::string>&) {
      if (c.limit) sys.report_event(kLimit, true);
      return c.status;
    };
    EXPECT_EQ(run({c.option}), c.status == 0 && c.module ? 0 : 1);
    EXPECT_EQ(sys.events_of({"child"}).size(), c.module ? 1u : 0u);
    const std::string result = read_file("result.txt");
    EXPECT_NE(result.find(c.lines), std::string::npos) << result;
    EXPECT_EQ(read_file("snapshot.cfg").find("flash done"), std::string::npos);
  }
}

// A pending snapshot of the other option or of another BMC is not used:
// the run stops with nothing sent but the poll.
TEST_F(MainTest, PendingSnapshotOfAnotherUpdateStopsTheRun) {
  const struct {
    const char* saved_option;
    const char* product;
    const char* option;
    const char* message;
  } cases[] = {
      {"/a", "0001", "/u",
       "\nA pending update saved with /a is not finished: run pelkin /a to "
       "finish it!!!\n\n"},
      {"/u", "0001", "/a",
       "\nA pending update saved with /u is not finished: run pelkin /u to "
       "finish it!!!\n\n"},
      {"/u", "0002", "/u",
       "\nThe pending update in snapshot.cfg was saved from another BMC "
       "(manufacturer 7a9d00, product 0002): run pelkin /u on that BMC to "
       "finish it!!!\n\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    ScratchDirectory scratch;
    sys.events.clear();
    write_file("rom.ima", image_with_module_at_block_1());
    write_file("FRU.bat", "ipmitool 20 28 12 00 00 00 01 02\n");
    write_file(
        "snapshot.cfg",
        std::string("pelkin snapshot, pending until the restore reads "
                    "back as saved\noption ") +
            c.saved_option +
            "\nmade 2026-12-17 10:00:00\nbmc manufacturer 7a9d00 "
            "product " +
            c.product +
            " firmware 1.20 digits lower\nlan 1 source 01 ip 10.0.0.2 mask "
            "255.0.0.0 gateway 10.0.0.1\n");
    EXPECT_EQ(run({c.option}), 1);
    EXPECT_EQ(requests(sys.commands()),
              std::vector<std::string>{"ipmitool 20 18 01 > tmp.log"});
    EXPECT_TRUE(sys.events_of({"child"}).empty());
    EXPECT_TRUE(ends_with(read_file("update.log"), c.message));
    EXPECT_TRUE(testing::file_exists("snapshot.cfg"));
  }
}

TEST_F(MainTest, DamagedSnapshotStopsTheUpdate) {
  write_file("rom.ima", image_with_module_at_block_1());
  write_file("snapshot.cfg", "pelkin snapshot\noption /u\n");
  EXPECT_EQ(run({"/u"}), 1);
  EXPECT_TRUE(sys.events_of({"child"}).empty());
  EXPECT_TRUE(ends_with(read_file("update.log"),
                        "\nsnapshot.cfg cannot be read: move it away to start "
                        "a new update!!!\n\n"));
}

// "/r" keeps the "mac.cfg" of a pending "/a"; "/s" names the pending update
// after its usual output.
TEST_F(MainTest, PendingUpdateAllKeepsMacCfgAndShowsItself) {
  write_file("rom.ima", image_with_module_at_block_1());
  write_file("mac.cfg", "MAC1 52 54 00 a7 3c 19\n");
  write_file("snapshot.cfg",
             "pelkin snapshot, pending until the restore reads back as "
             "saved\noption /a\nmade 2026-12-17 10:00:00\nbmc manufacturer "
             "7a9d00 product 0001 firmware 1.20 digits lower\nlan 1 mac "
             "52:54:00:a7:3c:19\n");
  EXPECT_EQ(run({"/r"}), 1);
  EXPECT_EQ(read_file("mac.cfg"), "MAC1 52 54 00 a7 3c 19\n");
  EXPECT_TRUE(ends_with(read_file("update.log"),
                        "\nmac.cfg belongs to a pending update: run pelkin /a "
                        "to finish it!!!\n\n"));
  EXPECT_EQ(requests(sys.commands()),
            std::vector<std::string>{"ipmitool 20 18 01 > tmp.log"});

  sys.events.clear();
  EXPECT_EQ(run({"/s"}), 0);
  EXPECT_TRUE(ends_with(sys.screen(),
                        "\nA pending update saved with /a on 2026-12-17 "
                        "10:00:00 is not finished: run pelkin /a to finish "
                        "it.\n"))
      << sys.screen();
  EXPECT_NE(sys.screen().find("BMC LAN[1] IP Address= 192.168.0.3\n"),
            std::string::npos);
}

TEST_F(MainTest, WriteMacReadsBackAndEndsWithTheFinishMessage) {
  write_file("rom.ima", image_with_module_at_block_1());
  write_file("mac.cfg", "MAC1 52 54 00 a7 3c 19\n");
  EXPECT_EQ(run({"/w"}), 0);
  EXPECT_EQ(board.lan["05"], "52 54 00 a7 3c 19");
  const std::string log = read_file("update.log");
  EXPECT_TRUE(ends_with(log,
                        "\nRead BMC LAN[1] MAC address\n"
                        "ipmitool 20 30 02 01 05 00 00\n"
                        "20 34 02 00 11 52 54 00 a7 3c 19\n"
                        "\nEvery saved setting reads back as saved!!\n"
                        "\nWrite BMC MAC address finish!!\n\n"))
      << log;
  const std::string screen = sys.screen();
  EXPECT_TRUE(ends_with(screen, "\nWrite BMC MAC address finish!!\n"))
      << screen;
  EXPECT_FALSE(testing::file_exists("mac.cfg"));
}

// "mac.cfg" stays whenever the address is not proven back on the BMC, and
// when it belongs to a pending "/a".
TEST_F(MainTest, WriteMacKeepsMacCfgUnlessProven) {
  const struct {
    const char* name;
    const char* refused;  // the request answered C1
    bool pending;
    int exit_code;
  } cases[] = {
      {"refused unlock and write", "ipmitool 20 30 01 01 05 52 54 00 a7 3c 19",
       false, 1},
      {"write not kept", "", false, 1},
      {"pending update all", nullptr, true, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDirectory scratch;
    sys.events.clear();
    board = ScriptedBoard{};
    write_file("rom.ima", image_with_module_at_block_1());
    write_file("mac.cfg", "MAC1 52 54 00 a7 3c 19\n");
    if (c.pending) {
      write_file("snapshot.cfg",
                 "pelkin snapshot, pending until the restore reads back as "
                 "saved\noption /a\nmade 2026-12-17 10:00:00\nbmc "
                 "manufacturer - product - firmware - digits lower\nlan 1 mac "
                 "52:54:00:a7:3c:19\n");
    }
    if (c.refused != nullptr && *c.refused != '\0') {
      board.refuse["ipmitool 20 30 01 01 C2 00"] = "80";
      board.refuse[c.refused] = "C1";
    } else if (c.refused != nullptr) {
      // Answered 00 and dropped.
      sys.responder = [this](const std::string& cmd) {
        if (cmd.rfind("ipmitool 20 30 01 01 05 ", 0) == 0) {
          return Reply{"20 34 01 00\n"};
        }
        return board.answer(cmd);
      };
    }
    EXPECT_EQ(run({"/w"}), c.exit_code);
    sys.responder = [this](const std::string& cmd) {
      return board.answer(cmd);
    };
    EXPECT_EQ(read_file("mac.cfg"), "MAC1 52 54 00 a7 3c 19\n");
    EXPECT_TRUE(ends_with(sys.screen(), "\nWrite BMC MAC address finish!!\n"));
  }
}

// "BMC busy, retry limit reached!!!" with no fallback: the run exits 1,
// and its result says so.
TEST_F(MainTest, ShowWithABmcBusyBeyondTheLimitExitsOne) {
  write_file("rom.ima", image_with_module_at_block_1());
  sys.responder = [this](const std::string& cmd) {
    if (cmd == "ipmitool 20 30 02 01 04 00 00") return Reply{"20 34 02 D5\n"};
    return board.answer(cmd);
  };
  EXPECT_EQ(run({"/s"}), 1);
  EXPECT_NE(sys.screen().find("\nBMC busy, retry limit reached!!!\n"),
            std::string::npos);
  EXPECT_NE(read_file("result.txt").find("\nexit=1\n"), std::string::npos);
  // The next run starts its own count.
  sys.responder = [this](const std::string& cmd) { return board.answer(cmd); };
  EXPECT_EQ(run({"/s"}), 0);
}

TEST_F(MainTest, WriteMacWithoutASavedAddressStops) {
  write_file("rom.ima", image_with_module_at_block_1());
  EXPECT_EQ(run({"/w"}), 1);
  EXPECT_EQ(sys.screen().find("finish"), std::string::npos);
  EXPECT_TRUE(
      ends_with(read_file("update.log"), "\nMACCONF File Doesn't Exist!\n"));
}

TEST_F(MainTest, ThePreviousRunLogIsKeptAsUpdateOld) {
  write_file("rom.ima", image_with_module_at_block_1());
  write_file("update.log", "the run before\n");
  write_file("update.old", "two runs before\n");
  EXPECT_EQ(run({"/s"}), 0);
  EXPECT_EQ(read_file("update.old"), "the run before\n");
  EXPECT_EQ(read_file("update.log").rfind(kBanner, 0), 0u);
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

namespace pelkin {
namespace {

const char kKgWords[] =
    "a1 b2 c3 d4 e5 f6 07 18 29 3a 4b 5c 6d 7e 8f 90 ab cd ef 12";
const char kKgFileText[] =
    "lan 1 key a1b2c3d4e5f60718293a4b5c6d7e8f90abcdef12\n";

// The key as text in every way a message could hold it: with blanks or
// without, in either case, any run of five of its bytes.
bool holds_kg(const std::string& text) {
  const std::string words = kKgWords;
  for (const bool upper : {false, true}) {
    for (std::size_t from = 0; from + 14 <= words.size(); from += 3) {
      std::string spaced = words.substr(from, 14);
      if (upper) {
        for (char& c : spaced) c = static_cast<char>(std::toupper(c));
      }
      std::string packed;
      for (const char c : spaced) {
        if (c != ' ') packed += c;
      }
      if (text.find(spaced) != std::string::npos ||
          text.find(packed) != std::string::npos) {
        return true;
      }
    }
  }
  return false;
}

// Every command text, argument, screen text and progress line of the run,
// and the files it leaves, hold no byte of the key.
void expect_kg_nowhere(const FakePlatform& sys) {
  for (const std::string& event : sys.events) {
    EXPECT_FALSE(holds_kg(event)) << event;
  }
  for (const std::string& line : sys.progress_lines) {
    EXPECT_FALSE(holds_kg(line)) << line;
  }
  for (const char* name :
       {"update.log", "tmp.log", "snapshot.cfg", "result.txt", "mac.cfg"}) {
    EXPECT_FALSE(holds_kg(read_file(name))) << name;
  }
}

struct KeyFile {
  bool present = false;
  mode_t mode = 0;
  uid_t owner = 0;
  std::string content;
};

KeyFile key_file() {
  KeyFile file;
  struct stat st {};
  if (::lstat("kg.key", &st) != 0) return file;
  file.present = S_ISREG(st.st_mode);
  file.mode = st.st_mode & 07777;
  file.owner = st.st_uid;
  file.content = read_file("kg.key");
  return file;
}

// "/u" carries K_g across the flash: in "kg.key" alone, the run's user's
// with mode 0600, during the flash; written back on standard input; gone
// once the update is proven. No byte of it anywhere else.
TEST_F(MainTest, KgIsCarriedAcrossTheFlashAndShownNowhere) {
  write_file("rom.ima", image_with_module_at_block_1());
  board.kg = kKgWords;
  KeyFile during;
  std::string snapshot_during, capture_during;
  sys.child = [&](const std::string&, const std::vector<std::string>& args) {
    during = key_file();
    snapshot_during = read_file("snapshot.cfg");
    capture_during = read_file("tmp.log");
    return board.flash(args);
  };
  EXPECT_EQ(run({"/u"}), 0);
  EXPECT_TRUE(during.present);
  EXPECT_EQ(during.mode, 0600u);
  EXPECT_EQ(during.owner, ::geteuid());
  EXPECT_EQ(during.content, kKgFileText);
  EXPECT_FALSE(snapshot_during.empty());
  EXPECT_FALSE(holds_kg(snapshot_during));
  EXPECT_FALSE(holds_kg(capture_during));

  EXPECT_EQ(board.kg, kKgWords);  // written back over the image's zeros
  EXPECT_FALSE(key_file().present);
  const std::string result = read_file("result.txt");
  EXPECT_NE(result.find("\nkg=verified\n"), std::string::npos) << result;
  const std::string log = read_file("update.log");
  EXPECT_NE(log.find("\nRead BMC LAN[1] K_g\nipmitool 20 18 56 01 00 01\n"
                     "20 1C 56 00 00 <20 bytes withheld>\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("\nWrite BMC LAN[1] K_g\nipmitool 20 18 56 01 01 01 "
                     "@20\n"),
            std::string::npos);
  expect_kg_nowhere(sys);
}

// An update that is not proven back keeps "kg.key" for the run that
// finishes it.
TEST_F(MainTest, KgFileStaysUntilTheUpdateIsProven) {
  write_file("rom.ima", image_with_module_at_block_1());
  board.kg = kKgWords;
  board.refuse["ipmitool 20 18 56 01 01 01 @20"] = "C0";
  EXPECT_EQ(run({"/u"}), 1);
  const KeyFile kept = key_file();
  EXPECT_TRUE(kept.present);
  EXPECT_EQ(kept.mode, 0600u);
  EXPECT_EQ(kept.content, kKgFileText);
  EXPECT_NE(read_file("result.txt").find("\nkg=failed\n"), std::string::npos);
  expect_kg_nowhere(sys);
}

// A pending update whose flash is done: the key of "kg.key" goes back to
// the BMC, and the file goes once the update is proven. One that others
// may read stops the update before anything is written to the BMC.
TEST_F(MainTest, PendingUpdateRestoresKgFromItsFile) {
  const std::string snapshot =
      "pelkin snapshot, pending until the restore reads back as saved\n"
      "option /u\nmade 2026-12-17 10:00:00\nbmc manufacturer 7a9d00 "
      "product 0001 firmware 1.20 digits lower\nlan 1 source 01 ip "
      "192.168.0.3 mask 192.168.0.6 gateway 192.168.0.12\n"
      "flash done 2026-12-17 10:05:00\n";
  for (const mode_t mode : {0600, 0640}) {
    SCOPED_TRACE(mode);
    ScratchDirectory scratch;
    sys.events.clear();
    sys.inputs.clear();
    board.flashed = true;
    board.kg = "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00";
    write_file("rom.ima", image_with_module_at_block_1());
    write_file("FRU.bat", "ipmitool 20 28 12 00 00 00 01 02\n");
    write_file("snapshot.cfg", snapshot);
    write_file("kg.key", kKgFileText);
    ASSERT_EQ(::chmod("kg.key", mode), 0);
    const int code = run({"/u"});
    const auto commands = sys.commands();
    const bool written =
        std::find(commands.begin(), commands.end(),
                  "ipmitool 20 18 56 01 01 01 @20 > tmp.log") != commands.end();
    if (mode == 0600) {
      EXPECT_EQ(code, 0);
      EXPECT_TRUE(written);
      EXPECT_EQ(board.kg, kKgWords);
      EXPECT_FALSE(key_file().present);
    } else {
      EXPECT_EQ(code, 1);
      EXPECT_FALSE(written);
      EXPECT_EQ(requests(commands),
                std::vector<std::string>{"ipmitool 20 18 01 > tmp.log"});
      EXPECT_NE(sys.screen().find("kg.key of the pending update refused"),
                std::string::npos)
          << sys.screen();
      EXPECT_EQ(read_file("snapshot.cfg"), snapshot);
    }
    expect_kg_nowhere(sys);
  }
}

}  // namespace
}  // namespace pelkin
