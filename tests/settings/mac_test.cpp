// read_mac and write_mac against a scripted BMC, with "mac.cfg" on disk.
#include "settings/mac.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/capture.h"
#include "settings/scripted_bmc.h"
#include "support/fake_platform.h"

namespace pelkin {
namespace {

using testing::FakePlatform;
using testing::file_exists;
using testing::ipmi_answer;
using testing::ProcessEnded;
using testing::read_file;
using testing::ScratchDirectory;
using testing::ScriptedBmc;
using testing::write_file;

const char kGetMac[] = "ipmitool 20 30 02 01 05 00 00";
const char kMacParm[] = "ipmitool 20 30 01 01 C2 00";
const char kSetMac[] = "ipmitool 20 30 01 01 05 00 1b 21 aa bb cc";

class MacTest : public ::testing::Test {
 protected:
  void SetUp() override {
    clear_failure();
    sys.responder = std::ref(bmc);
  }

  ScratchDirectory dir;
  FakePlatform sys;
  ScriptedBmc bmc;
};

// ---- read_mac ----

TEST_F(MacTest, ShowPrintsTheAddressAndKeepsMacCfg) {
  write_file("mac.cfg", "MAC1 11 22 33 44 55 66\n");
  bmc.on(kGetMac, {ipmi_answer("00", "11 00 1b 21 aa bb cc")});
  read_mac(sys, "/s");

  EXPECT_EQ(sys.screen(), "\nBMC MAC[1]= 00:1b:21:aa:bb:cc\n\n");
  EXPECT_EQ(read_file("mac.cfg"), "MAC1 11 22 33 44 55 66\n");
  EXPECT_EQ(read_file("update.log"),
            "\nRead BMC LAN[1] MAC address\nipmitool 20 30 02 01 05 00 00\n"
            "20 34 02 00 11 00 1b 21 aa bb cc\n");
  EXPECT_EQ(sys.commands(),
            std::vector<std::string>{std::string(kGetMac) + " > tmp.log"});
  EXPECT_EQ(sys.sleeps(), std::vector<unsigned>{1});
  EXPECT_FALSE(failure_reported());
}

TEST_F(MacTest, ShowJoinsWhatTheAnswerHolds) {
  const struct {
    const char* data;
    const char* shown;
  } cases[] = {
      {"11 00 1B 21 AA BB CC 77", "00:1B:21:AA:BB:CC"},
      {"11 00 1b 21 aa", "00:1b:21:aa::"},
      {"11 001 1b 21 aa bb cc", "001:1b:21:aa:bb:cc"},
      {"11 00111 1b 21 aa bb cc", ""},  // 20 characters: not shown cut
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.data);
    FakePlatform run;
    ScriptedBmc board;
    run.responder = std::ref(board);
    board.on(kGetMac, {ipmi_answer("00", c.data)});
    read_mac(run, "/s");
    EXPECT_EQ(run.screen(), std::string("\nBMC MAC[1]= ") + c.shown + "\n\n");
  }
}

TEST_F(MacTest, SaveReplacesMacCfgWithOneRecord) {
  write_file("mac.cfg", "MAC1 11 22 33 44 55 66\n");
  bmc.on(kGetMac, {ipmi_answer("00", "11 00 1b 21 aa bb cc")});
  read_mac(sys, "/r");

  EXPECT_EQ(read_file("mac.cfg"), "MAC1 00 1b 21 aa bb cc\n");
  EXPECT_EQ(sys.screen(), "\nRead BMC LAN[1] MAC address\n\n");
  EXPECT_EQ(read_file("update.log"),
            "\nRead BMC LAN[1] MAC address\nipmitool 20 30 02 01 05 00 00\n"
            "20 34 02 00 11 00 1b 21 aa bb cc\n\n");
  EXPECT_EQ(sys.commands(),
            (std::vector<std::string>{"del mac.cfg",
                                      std::string(kGetMac) + " > tmp.log"}));
  EXPECT_EQ(sys.sleeps(), std::vector<unsigned>{1});
  EXPECT_FALSE(failure_reported());
}

TEST_F(MacTest, SaveKeepsFieldsAsTheBmcWroteThem) {
  bmc.on(kGetMac, {ipmi_answer("D5", "11 00 1B 21 Aa bB CC 99 98")});
  read_mac(sys, "/a");
  EXPECT_EQ(read_file("mac.cfg"), "MAC1 00 1B 21 Aa bB CC\n");
  EXPECT_EQ(sys.commands().size(), 1u);  // no busy retry
}

TEST_F(MacTest, MissingLanIsPassedOver) {
  for (const char* opt : {"/s", "/r"}) {
    SCOPED_TRACE(opt);
    ScratchDirectory scratch;
    FakePlatform run;
    ScriptedBmc board;
    run.responder = std::ref(board);
    board.on(kGetMac, {ipmi_answer("CC")});
    read_mac(run, opt);

    const bool show = std::string(opt) == "/s";
    EXPECT_EQ(read_file("update.log"),
              std::string("\nRead BMC LAN[1] MAC address\n"
                          "ipmitool 20 30 02 01 05 00 00\n"
                          "20 34 02 CC\nBMC LAN[1] is not Exist!!!\n") +
                  (show ? "" : "\n"));
    EXPECT_EQ(run.screen(), "\n");
    EXPECT_TRUE(run.sleeps().empty());
    EXPECT_FALSE(file_exists("mac.cfg"));
  }
}

TEST_F(MacTest, SaveOfAnInvalidAddressWritesNoRecord) {
  const char* const answers[] = {
      "11 00 1b 21 aa bb",      // five fields
      "11",                     // none
      "11 0 1b 21 aa bb cc",    // one digit
      "11 001 1b 21 aa bb cc",  // three digits
      "11 00 1b 2g aa bb cc",   // not hexadecimal
      "11 00 1b 21 aa bb 0x",
      "11 -1 1b 21 aa bb cc",
  };
  for (const char* data : answers) {
    SCOPED_TRACE(data);
    ScratchDirectory scratch;
    FakePlatform run;
    ScriptedBmc board;
    run.responder = std::ref(board);
    clear_failure();
    write_file("mac.cfg", "MAC1 00 1b 21 aa bb cc\n");
    board.on(kGetMac, {ipmi_answer("00", data)});
    read_mac(run, "/r");

    EXPECT_FALSE(file_exists("mac.cfg"));
    EXPECT_TRUE(failure_reported());
    EXPECT_EQ(run.screen(),
              "\nRead BMC LAN[1] MAC address\n"
              "\nBMC LAN[1] MAC address invalid!!!\n\n");
    EXPECT_EQ(read_file("update.log"),
              "\nRead BMC LAN[1] MAC address\nipmitool 20 30 02 01 05 00 00\n" +
                  ipmi_answer("00", data) +
                  "BMC LAN[1] MAC address invalid!!!\n\n");
    EXPECT_EQ(run.sleeps(), std::vector<unsigned>{1});
  }
}

// ---- write_mac ----

TEST_F(MacTest, RestoreWritesTheSavedAddressAndWaitsForTheRestart) {
  write_file("mac.cfg", "MAC1 00 1b 21 aa bb cc\n");
  bmc.otherwise = "20 34 01 00\n";
  write_mac(sys, "/w");

  EXPECT_EQ(sys.events_of({"run", "sleep", "print"}),
            (std::vector<std::string>{
                "run ipmitool 20 30 01 01 C2 00 > tmp.log",
                "run ipmitool 20 30 01 01 05 00 1b 21 aa bb cc > tmp.log",
                "print \nWrite BMC LAN[1] MAC address\n",
                "sleep 1",
                "run del mac.cfg",
                "print \n",
                "print \nBMC restart, please wait......\n\n",
                "sleep 60",
            }));
  EXPECT_EQ(read_file("update.log"),
            "\nSet BMC LAN[1] MAC parm\nipmitool 20 30 01 01 C2 00\n"
            "20 34 01 00\n"
            "\nWrite BMC LAN[1] MAC address\n"
            "ipmitool 20 30 01 01 05 00 1b 21 aa bb cc\n"
            "20 34 01 00\n"
            "\n");
  EXPECT_FALSE(file_exists("mac.cfg"));
  EXPECT_FALSE(failure_reported());
}

TEST_F(MacTest, RestoreReadsTheFirstRecordWhateverItsFormOnDisk) {
  const char* const files[] = {
      "MAC1 00 1b 21 aa bb cc\r\n",           // DOS line ends
      "MAC1 00 1b 21 aa bb cc",               // no line end
      "MAC7 00 1b 21 aa bb cc\n",             // label not looked at
      "\n  MAC1\t00 1b  21 aa\r\nbb cc\r\n",  // white space of any kind
      "MAC1 00 1b 21 aa bb cc\nMAC2 11 22 33 44 55 66\n",
  };
  for (const char* contents : files) {
    SCOPED_TRACE(contents);
    ScratchDirectory scratch;
    FakePlatform run;
    ScriptedBmc board;
    run.responder = std::ref(board);
    write_file("mac.cfg", contents);
    write_mac(run, "/w");
    EXPECT_EQ(board.times(kSetMac), 1);
    EXPECT_FALSE(file_exists("mac.cfg"));
  }
}

TEST_F(MacTest, MissingLanGetsNoWriteButTheFileGoesAndTheWaitStays) {
  write_file("mac.cfg", "MAC1 00 1b 21 aa bb cc\n");
  bmc.on(kMacParm, {"20 34 01 CC\n"});
  write_mac(sys, "/w");

  EXPECT_EQ(sys.commands(),
            (std::vector<std::string>{std::string(kMacParm) + " > tmp.log",
                                      "del mac.cfg"}));
  EXPECT_EQ(read_file("update.log"),
            "\nSet BMC LAN[1] MAC parm\nipmitool 20 30 01 01 C2 00\n"
            "20 34 01 CC\nBMC LAN[1] is not Exist!!!\n\n");
  EXPECT_EQ(sys.screen(), "\n\nBMC restart, please wait......\n\n");
  EXPECT_EQ(sys.sleeps(), std::vector<unsigned>{60});
  EXPECT_FALSE(file_exists("mac.cfg"));
}

TEST_F(MacTest, BusyRequestsAreRepeated) {
  write_file("mac.cfg", "MAC1 00 1b 21 aa bb cc\n");
  bmc.on(kMacParm, {ipmi_answer("D5"), ipmi_answer("00")});
  bmc.on(kSetMac, {ipmi_answer("D5"), ipmi_answer("00")});
  write_mac(sys, "/w");
  EXPECT_EQ(bmc.times(kMacParm), 2);
  EXPECT_EQ(bmc.times(kSetMac), 2);
}

// A missing or malformed "mac.cfg" sends nothing and keeps the file; "/w"
// stops, after a flash ("/a") the update goes on.
TEST_F(MacTest, UnusableMacCfgSendsNothing) {
  const char kMissingLog[] = "\nMACCONF File Doesn't Exist!\n";
  const char kMissingScreen[] = "MACCONF File Doesn't Exist!\n";
  const char kFormatLog[] = "\nMACCONF File Format Error!\n";
  const char kFormatScreen[] = "MACCONF File Format Error!\n";
  const struct {
    std::optional<std::string> file;
    const char* log;
    const char* shown;
  } cases[] = {
      {std::nullopt, kMissingLog, kMissingScreen},
      {"", kFormatLog, kFormatScreen},
      {"MAC1\n", kFormatLog, kFormatScreen},
      {"MAC1 00 1b 21 aa bb\n", kFormatLog, kFormatScreen},
      {"MAC1 00 1b 21 aa bb cg\n", kFormatLog, kFormatScreen},
      {"MAC1 00:1b:21:aa:bb:cc\n", kFormatLog, kFormatScreen},
      {"MAC1 00 1b 21 aa bb ccc\n", kFormatLog, kFormatScreen},
      {"00 1b 21 aa bb cc\n", kFormatLog, kFormatScreen},  // no label
  };
  for (const char* opt : {"/w", "/a"}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(opt) + " " + c.file.value_or("(none)"));
      ScratchDirectory scratch;
      FakePlatform run;
      ScriptedBmc board;
      run.responder = std::ref(board);
      clear_failure();
      if (c.file) write_file("mac.cfg", *c.file);

      const bool stops = std::string(opt) == "/w";
      if (stops) {
        EXPECT_THROW(write_mac(run, opt), ProcessEnded);
        EXPECT_EQ(run.events.back(), "end 1");
      } else {
        write_mac(run, opt);
        EXPECT_TRUE(failure_reported());
      }
      EXPECT_TRUE(run.commands().empty());
      EXPECT_TRUE(run.sleeps().empty());
      EXPECT_EQ(read_file("update.log"), c.log);
      EXPECT_EQ(run.screen(), c.shown);
      EXPECT_EQ(file_exists("mac.cfg"), c.file.has_value());
      if (c.file) {
        EXPECT_EQ(read_file("mac.cfg"), *c.file);
      }
    }
  }
}

// A save followed by a restore carries the address.
TEST_F(MacTest, SavedAddressIsWrittenBack) {
  bmc.on(kGetMac, {ipmi_answer("00", "11 00 1b 21 aa bb cc")});
  read_mac(sys, "/a");
  write_mac(sys, "/a");
  EXPECT_EQ(bmc.times(kSetMac), 1);
  EXPECT_FALSE(failure_reported());
}

}  // namespace
}  // namespace pelkin
