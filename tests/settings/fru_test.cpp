// read_fru and the replay of "FRU.bat" by write_fru.
#include "settings/fru.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/capture.h"
#include "settings/carried.h"
#include "settings/scripted_bmc.h"
#include "support/fake_platform.h"

namespace pelkin {
namespace {

using testing::FakePlatform;
using testing::file_exists;
using testing::read_file;
using testing::Reply;
using testing::ScratchDirectory;
using testing::ScriptedBmc;
using testing::write_file;

const char kOpening[] =
    "\nFRU will update, please wait......\nFRU file=FRU.bat\n";
const char kFinish[] = "\nFRU update finish!!\n\n";

class FruTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sys.responder = [](const std::string&) { return Reply{"20 2c 12 00\n"}; };
  }

  ScratchDirectory dir;
  FakePlatform sys;
};

// The commands run, without their redirection.
std::vector<std::string> replayed(const FakePlatform& run) {
  const std::string redirection = " > tmp.log";
  std::vector<std::string> out;
  for (std::string cmd : run.commands()) {
    if (cmd.size() >= redirection.size() &&
        cmd.compare(cmd.size() - redirection.size(), redirection.size(),
                    redirection) == 0) {
      cmd.erase(cmd.size() - redirection.size());
    }
    out.push_back(cmd);
  }
  return out;
}

// A command line of exactly `length` characters.
std::string command_of_length(std::size_t length) {
  std::string cmd = "ipmitool 20 0a 12 00";
  while (cmd.size() + 3 <= length) cmd += " 01";
  cmd.append(length - cmd.size(), '2');
  return cmd;
}

TEST_F(FruTest, ReadRunsTheSaveProgramAndKeepsItsWrites) {
  sys.responder = [](const std::string& cmd) {
    if (cmd == "FRUBAT.EXE") {
      write_file("FRU.bat",
                 "@ECHO OFF\r\nipmitool 20 28 12 00 10 01 5a 52\r\n"
                 "ipmitool 20 28 12\r\nipmitool 20 28 12 00 00 00 01\r\n");
    }
    return Reply{"FRU saved\n"};
  };
  Carried carried;
  EXPECT_TRUE(read_fru(sys, carried));

  // The program's output goes to the screen, not into a capture.
  EXPECT_EQ(sys.events,
            (std::vector<std::string>{"print \nRead FRU\n\n", "run FRUBAT.EXE",
                                      "print FRU saved\n", "sleep 10"}));
  EXPECT_EQ(sys.progress_lines, (std::vector<std::string>{"FRU save", ""}));
  EXPECT_EQ(read_file("update.log"), "\nRead FRU, please wait......");
  EXPECT_FALSE(file_exists("tmp.log"));
  EXPECT_EQ(carried.fru, (std::vector<FruWrite>{{0x00, 0x0110, {0x5a, 0x52}},
                                                {0x00, 0x0000, {0x01}}}));
}

// A save that did not happen stops the update: FRUBAT.EXE missing, failing,
// or leaving no file; an older "FRU.bat" never stands in for this run's.
TEST_F(FruTest, ReadFailsUnlessFrubatMadeTheFile) {
  const struct {
    const char* name;
    int status;
    bool writes;
    const char* message;
  } cases[] = {
      {"could not run", -1, false,
       "\nFRU not saved: FRUBAT.EXE could not be run\n"},
      {"exit 1 after writing", 1, true,
       "\nFRU not saved: FRUBAT.EXE ended with status 1\n"},
      {"exit 0 without a file", 0, false,
       "\nFRU not saved: no FRU.bat was made\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDirectory scratch;
    FakePlatform run;
    write_file("FRU.bat", "ipmitool 20 28 12 00 00 00 ee\r\n");  // older
    run.responder = [&c](const std::string& cmd) {
      if (cmd == "FRUBAT.EXE" && c.writes) {
        write_file("FRU.bat", "ipmitool 20 28 12 00 00 00 01\r\n");
      }
      return Reply{"", c.status};
    };
    Carried carried;
    EXPECT_FALSE(read_fru(run, carried));
    EXPECT_EQ(run.commands().front(), "del FRU.bat");
    const std::string log = read_file("update.log");
    EXPECT_EQ(log.substr(log.size() - std::strlen(c.message)), c.message);
    EXPECT_NE(run.screen().find(c.message), std::string::npos);
  }
}

// The program writes a file this run made, empty, at the name: a link put
// there before the run is gone, and what it pointed to stays untouched.
TEST_F(FruTest, TheSaveProgramWritesAFileOfThisRun) {
  std::filesystem::create_directory("elsewhere");
  write_file("elsewhere/canary", "canary\n");
  std::filesystem::create_symlink("elsewhere/canary", "FRU.bat");
  bool fresh = false;
  sys.responder = [&fresh](const std::string& cmd) {
    if (cmd == "FRUBAT.EXE") {
      const auto status = std::filesystem::symlink_status("FRU.bat");
      fresh = std::filesystem::is_regular_file(status) &&
              std::filesystem::file_size("FRU.bat") == 0;
      write_file("FRU.bat", "ipmitool 20 28 12 00 00 00 01\r\n");
    }
    return Reply{""};
  };
  Carried carried;
  EXPECT_TRUE(read_fru(sys, carried));
  EXPECT_TRUE(fresh);
  EXPECT_EQ(read_file("elsewhere/canary"), "canary\n");
}

TEST_F(FruTest, WithoutFruBatNothingHappensAndTheRestoreFails) {
  EXPECT_FALSE(write_fru(sys));
  EXPECT_TRUE(sys.events.empty());
  EXPECT_FALSE(file_exists("update.log"));
}

// Every replayed command counts only when answered 00 after the busy rule.
TEST_F(FruTest, ReplayChecksEachAnswer) {
  const struct {
    const char* name;
    std::vector<std::string> answers;
    bool done;
    int runs;
  } cases[] = {
      {"00", {"20 2c 12 00 01\n"}, true, 1},
      {"busy, then 00", {"20 2c 12 D5\n", "20 2c 12 00 01\n"}, true, 2},
      {"C9", {"20 2c 12 C9\n"}, false, 1},
      {"00 without the count written", {"20 2c 12 00\n"}, false, 1},
      {"00, nothing written", {"20 2c 12 00 00\n"}, false, 1},
      {"no answer", {"Error: no response\n"}, false, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDirectory scratch;
    FakePlatform run;
    ScriptedBmc bmc;
    bmc.on("ipmitool 20 28 12 00 00 00 01", c.answers);
    run.responder = std::ref(bmc);
    write_file("FRU.bat", "ipmitool 20 28 12 00 00 00 01\r\n");
    EXPECT_EQ(write_fru(run), c.done);
    EXPECT_EQ(bmc.times("ipmitool 20 28 12 00 00 00 01"), c.runs);
    const bool reported =
        run.screen().find(
            "\nNot carried out: ipmitool 20 28 12 00 00 00 01 "
            "(answer: ") != std::string::npos;
    EXPECT_EQ(reported, !c.done);
  }
}

TEST_F(FruTest, ReplayRecordsEachCommandAndItsAnswer) {
  sys.responder = [](const std::string& cmd) {
    return Reply{cmd.size() == 29 ? "20 2c 12 00 01\n" : "20 2c 12 00 02\n"};
  };
  write_file("FRU.bat",
             "@echo off\r\nipmitool 20 28 12 00 00 00 01\r\n\r\n"
             "ipmitool 20 28 12 00 08 00 02 03\r\n");
  EXPECT_TRUE(write_fru(sys));

  EXPECT_EQ(sys.events, (std::vector<std::string>{
                            "print \nWrite FRU\n\n",
                            "run ipmitool 20 28 12 00 00 00 01 > tmp.log",
                            "run ipmitool 20 28 12 00 08 00 02 03 > tmp.log",
                            "sleep 1",
                        }));
  EXPECT_EQ(read_file("update.log"),
            std::string(kOpening) +
                "\nipmitool 20 28 12 00 00 00 01\n20 2c 12 00 01\n"
                "\nipmitool 20 28 12 00 08 00 02 03\n20 2c 12 00 02\n" +
                kFinish);
  EXPECT_TRUE(file_exists("FRU.bat"));
}

TEST_F(FruTest, ReplayRunsExactlyTheLinesHoldingIpmitool) {
  const struct {
    const char* name;
    const char* file;
    std::vector<std::string> run;
  } cases[] = {
      {"no command lines", "@echo off\r\nrem FRU of board 7\r\n\r\n", {}},
      {"empty file", "", {}},
      {"upper case", "IPMITOOL 20 28 12 00\r\nIpmiTool 20 28 12 01\r\n", {}},
      {"after other text",
       "C:\\BIN\\ipmitool 20 28 12 00\r\nrem run ipmitool later\r\n",
       {"C:\\BIN\\ipmitool 20 28 12 00", "rem run ipmitool later"}},
      {"inside a word", "xipmitoolx 1\n", {"xipmitoolx 1"}},
      {"unix line ends",
       "ipmitool 20 28 12 00\nipmitool 20 28 12 01\n",
       {"ipmitool 20 28 12 00", "ipmitool 20 28 12 01"}},
      {"last line without line end",
       "ipmitool 20 28 12 00\r\nipmitool 20 28 12 01 ff",
       {"ipmitool 20 28 12 00", "ipmitool 20 28 12 01 ff"}},
      {"same line twice",
       "ipmitool 20 28 12 00\r\nipmitool 20 28 12 00\r\n",
       {"ipmitool 20 28 12 00", "ipmitool 20 28 12 00"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDirectory scratch;
    FakePlatform run;
    run.responder = sys.responder;
    write_file("FRU.bat", c.file);
    write_fru(run);

    EXPECT_EQ(replayed(run), c.run);
    EXPECT_EQ(run.screen(), "\nWrite FRU\n\n");
    EXPECT_EQ(run.sleeps(), std::vector<unsigned>{1});
    if (c.run.empty()) {
      EXPECT_EQ(read_file("update.log"), std::string(kOpening) + kFinish);
    }
  }
}

// The interpreter takes 123 characters with the redirection: 113 of command.
// Longer command lines are logged, reported and not run; the replay goes on.
TEST_F(FruTest, CommandTooLongForTheInterpreterIsNotRun) {
  const std::string fits = command_of_length(113);
  const std::string too_long = command_of_length(114);
  ASSERT_EQ(fits.size(), 113u);
  ASSERT_EQ(too_long.size(), 114u);
  write_file("FRU.bat", fits + "\r\n" + too_long + "\r\nipmitool 20 28 12\r\n");
  EXPECT_FALSE(write_fru(sys));

  EXPECT_EQ(replayed(sys),
            (std::vector<std::string>{fits, "ipmitool 20 28 12"}));
  EXPECT_EQ(read_file("update.log"),
            std::string(kOpening) + "\n" + fits + "\n20 2c 12 00\n" + "\n" +
                too_long + "\nFRU command too long, not run!!\n" +
                "\nipmitool 20 28 12\n20 2c 12 00\n" + kFinish);
}

// A zero byte would cut the command text short: the interpreter would run
// only what stands before it, which need not even hold "ipmitool".
TEST_F(FruTest, CommandWithAZeroByteIsNotRun) {
  write_file("FRU.bat", std::string("del FRU.bat\0ipmitool 20 28 12\r\n"
                                    "ipmitool 20 28 12 00\0 00\r\n"
                                    "ipmitool 20 28 12\r\n",
                                    76));
  EXPECT_FALSE(write_fru(sys));

  EXPECT_EQ(replayed(sys), std::vector<std::string>{"ipmitool 20 28 12"});
  EXPECT_EQ(read_file("update.log"),
            std::string(kOpening) + "\ndel FRU.bat\n" +
                "FRU command holds a zero byte, not run!!\n" +
                "\nipmitool 20 28 12 00\n" +
                "FRU command holds a zero byte, not run!!\n" +
                "\nipmitool 20 28 12\n20 2c 12 00\n" + kFinish);
}

// Lines longer than the 199-character line buffer are read to their line end;
// one holding "ipmitool" anywhere is a command line that is too long.
TEST_F(FruTest, OverlongLinesAreReadWhole) {
  const std::string filler(195, 'x');
  const struct {
    const char* name;
    std::string line;
    bool command;
  } cases[] = {
      {"marker first", "ipmitool " + std::string(300, '1'), true},
      {"marker after the buffer", std::string(250, ' ') + "ipmitool 20", true},
      {"marker across the buffer end", filler + "ipmitool", true},
      {"marker across a later piece end",
       std::string(199, '-') + filler + "ipmitool", true},
      {"no marker", std::string(450, '#'), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDirectory scratch;
    FakePlatform run;
    run.responder = sys.responder;
    write_file("FRU.bat", c.line + "\r\nipmitool 20 28 12\r\n");
    EXPECT_EQ(write_fru(run), !c.command);

    EXPECT_EQ(run.commands(),
              std::vector<std::string>{"ipmitool 20 28 12 > tmp.log"});
    const std::string log = read_file("update.log");
    if (c.command) {
      EXPECT_EQ(log, std::string(kOpening) + "\n" + c.line.substr(0, 199) +
                         "\nFRU command too long, not run!!\n" +
                         "\nipmitool 20 28 12\n20 2c 12 00\n" + kFinish);
    } else {
      EXPECT_EQ(log, std::string(kOpening) +
                         "\nipmitool 20 28 12\n20 2c 12 00\n" + kFinish);
    }
  }
}

TEST_F(FruTest, CommandWithoutCaptureDoesNotStopTheReplay) {
  sys.responder = [](const std::string& cmd) {
    if (cmd == "ipmitool 20 28 12 00") return Reply{std::nullopt};
    return Reply{"20 2c 12 00\n"};
  };
  write_file("FRU.bat", "ipmitool 20 28 12 00\r\nipmitool 20 28 12 01\r\n");
  EXPECT_FALSE(write_fru(sys));

  EXPECT_EQ(read_file("update.log"),
            std::string(kOpening) + "\nipmitool 20 28 12 00\n" +
                "\nNot carried out: ipmitool 20 28 12 00 (answer: none)\n" +
                "\nipmitool 20 28 12 01\n20 2c 12 00\n" + kFinish);
  EXPECT_EQ(sys.sleeps(), std::vector<unsigned>{1});
}

}  // namespace
}  // namespace pelkin
