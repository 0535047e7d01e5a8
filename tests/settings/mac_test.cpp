// read_mac and write_mac against a scripted BMC, with "mac.cfg" on disk.
#include "settings/mac.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "bmc/dialogue.h"
#include "common/capture.h"
#include "settings/carried.h"
#include "settings/mac_file.h"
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
  void SetUp() override { sys.responder = std::ref(bmc); }

  ScratchDirectory dir;
  FakePlatform sys;
  ScriptedBmc bmc;
  Carried carried;
};

const MacAddress kSaved = {0x00, 0x1b, 0x21, 0xaa, 0xbb, 0xcc};

Carried carrying(const MacAddress& mac) {
  Carried out;
  LanSettings lan;
  lan.mac = mac;
  out.lans.push_back(lan);
  return out;
}

// ---- read_mac ----

TEST_F(MacTest, ShowPrintsTheAddressAndKeepsMacCfg) {
  write_file("mac.cfg", "MAC1 11 22 33 44 55 66\n");
  bmc.on(kGetMac, {ipmi_answer("00", "11 00 1b 21 aa bb cc")});
  EXPECT_TRUE(read_mac(sys, "/s", carried));

  EXPECT_EQ(sys.screen(), "\nBMC MAC[1]= 00:1b:21:aa:bb:cc\n\n");
  EXPECT_EQ(read_file("mac.cfg"), "MAC1 11 22 33 44 55 66\n");
  EXPECT_EQ(read_file("update.log"),
            "\nRead BMC LAN[1] MAC address\nipmitool 20 30 02 01 05 00 00\n"
            "20 34 02 00 11 00 1b 21 aa bb cc\n");
  EXPECT_EQ(sys.commands(),
            std::vector<std::string>{std::string(kGetMac) + " > tmp.log"});
  EXPECT_EQ(sys.sleeps(), std::vector<unsigned>{1});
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
    Carried shown;
    read_mac(run, "/s", shown);
    EXPECT_EQ(run.screen(), std::string("\nBMC MAC[1]= ") + c.shown + "\n\n");
  }
}

TEST_F(MacTest, SaveKeepsTheAddressAndMacCfgIsWrittenWhole) {
  write_file("mac.cfg", "MAC1 11 22 33 44 55 66\n");
  bmc.on(kGetMac,
         {ipmi_answer("D5"), ipmi_answer("00", "11 00 1B 21 AA BB CC")});
  EXPECT_TRUE(read_mac(sys, "/r", carried));

  EXPECT_EQ(carried.lans.size(), 1u);
  EXPECT_EQ(carried.lans[0].mac, kSaved);
  EXPECT_EQ(bmc.times(kGetMac), 2);  // busy rule
  EXPECT_EQ(sys.screen(), "\nRead BMC LAN[1] MAC address\n\n");
  EXPECT_EQ(read_file("update.log"),
            "\nRead BMC LAN[1] MAC address\nipmitool 20 30 02 01 05 00 00\n"
            "20 34 02 00 11 00 1B 21 AA BB CC\n\n");
  EXPECT_EQ(read_file("mac.cfg"), "MAC1 11 22 33 44 55 66\n");  // not yet

  // Written as the BMC wrote it.
  EXPECT_TRUE(save_mac_file(sys, carried));
  EXPECT_EQ(read_file("mac.cfg"), "MAC1 00 1B 21 AA BB CC\n");
  EXPECT_FALSE(file_exists("mac.tmp"));
}

TEST_F(MacTest, MissingLanIsPassedOver) {
  for (const char* opt : {"/s", "/r"}) {
    SCOPED_TRACE(opt);
    ScratchDirectory scratch;
    FakePlatform run;
    ScriptedBmc board;
    run.responder = std::ref(board);
    board.on(kGetMac, {ipmi_answer("CC")});
    Carried saved;
    EXPECT_TRUE(read_mac(run, opt, saved));

    const bool show = std::string(opt) == "/s";
    EXPECT_EQ(read_file("update.log"),
              std::string("\nRead BMC LAN[1] MAC address\n"
                          "ipmitool 20 30 02 01 05 00 00\n"
                          "20 34 02 CC\nBMC LAN[1] is not Exist!!!\n") +
                  (show ? "" : "\n"));
    EXPECT_EQ(run.screen(), "\n");
    EXPECT_TRUE(run.sleeps().empty());
    EXPECT_TRUE(saved.lans.empty());

    // Nothing to keep: an older "mac.cfg" goes, as a save starts afresh.
    write_file("mac.cfg", "MAC1 11 22 33 44 55 66\n");
    EXPECT_TRUE(save_mac_file(run, saved));
    EXPECT_FALSE(file_exists("mac.cfg"));
  }
}

// Anything but 00 with six bytes is no address to carry: the save fails
// and says which answer.
TEST_F(MacTest, SaveOfAnIncompleteAnswerFails) {
  const struct {
    std::string answer;
    const char* said;
  } cases[] = {
      {ipmi_answer("00", "11 00 1b 21 aa bb"), "00, data incomplete"},
      {ipmi_answer("00", "11"), "00, data incomplete"},
      {ipmi_answer("00", "11 0 1b 21 aa bb cc"), "00, data incomplete"},
      {ipmi_answer("00", "11 00 1b 2g aa bb cc"), "00, data incomplete"},
      {ipmi_answer("C1"), "C1"},
      {"Error: no response\n", "none"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    ScratchDirectory scratch;
    FakePlatform run;
    ScriptedBmc board;
    run.responder = std::ref(board);
    board.on(kGetMac, {c.answer});
    Carried saved;
    EXPECT_FALSE(read_mac(run, "/a", saved));
    const std::string message = std::string(
                                    "\nBMC LAN[1] MAC address not saved: "
                                    "ipmitool 20 30 02 01 05 00 00 (answer: ") +
                                c.said + ")\n";
    EXPECT_EQ(run.screen(), message);
    EXPECT_EQ(read_file("update.log"),
              "\nRead BMC LAN[1] MAC address\nipmitool 20 30 02 01 05 00 00\n" +
                  c.answer + message);
    EXPECT_TRUE(saved.lans.empty());
  }
}

// ---- mac.cfg ----

TEST_F(MacTest, MacCfgGivesTheFirstRecordWhateverItsFormOnDisk) {
  const char* const files[] = {
      "MAC1 00 1b 21 aa bb cc\r\n",           // DOS line ends
      "MAC1 00 1b 21 aa bb cc",               // no line end
      "MAC7 00 1B 21 aa bb cc\n",             // label not looked at
      "\n  MAC1\t00 1b  21 aa\r\nbb cc\r\n",  // white space of any kind
      "MAC1 00 1b 21 aa bb cc\nMAC2 11 22 33 44 55 66\n",
  };
  for (const char* contents : files) {
    SCOPED_TRACE(contents);
    ScratchDirectory scratch;
    write_file("mac.cfg", contents);
    Carried read;
    EXPECT_EQ(read_mac_file(sys, read), MacFile::kUsable);
    EXPECT_EQ(read.lans, carrying(kSaved).lans);
  }
}

TEST_F(MacTest, UnusableMacCfgIsToldApart) {
  const struct {
    std::optional<std::string> file;
    MacFile result;
  } cases[] = {
      {std::nullopt, MacFile::kMissing},
      {"", MacFile::kMalformed},
      {"MAC1\n", MacFile::kMalformed},
      {"MAC1 00 1b 21 aa bb\n", MacFile::kMalformed},
      {"MAC1 00 1b 21 aa bb cg\n", MacFile::kMalformed},
      {"MAC1 00:1b:21:aa:bb:cc\n", MacFile::kMalformed},
      {"MAC1 00 1b 21 aa bb ccc\n", MacFile::kMalformed},
      {"00 1b 21 aa bb cc\n", MacFile::kMalformed},  // no label
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file.value_or("(none)"));
    ScratchDirectory scratch;
    if (c.file) write_file("mac.cfg", *c.file);
    Carried read;
    EXPECT_EQ(read_mac_file(sys, read), c.result);
    EXPECT_TRUE(sys.events.empty());
  }
}

TEST_F(MacTest, MacCfgThatCannotBeWrittenKeepsTheOldOne) {
  write_file("mac.cfg", "MAC1 11 22 33 44 55 66\n");
  sys.unwritable = {"mac.cfg"};
  EXPECT_FALSE(save_mac_file(sys, carrying(kSaved)));
  EXPECT_EQ(read_file("mac.cfg"), "MAC1 11 22 33 44 55 66\n");
}

// ---- write_mac ----

TEST_F(MacTest, RestoreWritesTheSavedAddressAndWaitsForTheRestart) {
  bmc.otherwise = "20 34 01 00\n";
  EXPECT_TRUE(write_mac(sys, carrying(kSaved)));

  EXPECT_EQ(sys.events_of({"run", "sleep", "print"}),
            (std::vector<std::string>{
                "run ipmitool 20 30 01 01 C2 00 > tmp.log",
                "run ipmitool 20 30 01 01 05 00 1b 21 aa bb cc > tmp.log",
                "print \nWrite BMC LAN[1] MAC address\n",
                "sleep 1",
                "print \n",
                "print \nBMC restart, please wait......\n\n",
                "sleep 60",
            }));
  EXPECT_EQ(sys.progress_lines,
            (std::vector<std::string>{"MAC restore: BMC restart", ""}));
  EXPECT_EQ(read_file("update.log"),
            "\nSet BMC LAN[1] MAC parm\nipmitool 20 30 01 01 C2 00\n"
            "20 34 01 00\n"
            "\nWrite BMC LAN[1] MAC address\n"
            "ipmitool 20 30 01 01 05 00 1b 21 aa bb cc\n"
            "20 34 01 00\n"
            "\n");
}

// A BMC without the OEM unlock gets the address the standard way, inside
// set in progress with a commit.
TEST_F(MacTest, RefusedUnlockWritesTheStandardWay) {
  for (const std::string& answer :
       {ipmi_answer("80"), ipmi_answer("CC"), ipmi_answer("C1"),
        std::string("Error: no response\n")}) {
    SCOPED_TRACE(answer);
    ScratchDirectory scratch;
    FakePlatform run;
    ScriptedBmc board;
    run.responder = std::ref(board);
    board.on(kMacParm, {answer});
    EXPECT_TRUE(write_mac(run, carrying(kSaved)));
    EXPECT_EQ(run.commands(),
              (std::vector<std::string>{
                  "ipmitool 20 30 01 01 C2 00 > tmp.log",
                  "ipmitool 20 30 01 01 00 01 > tmp.log",
                  "ipmitool 20 30 01 01 05 00 1b 21 aa bb cc > tmp.log",
                  "ipmitool 20 30 01 01 00 02 > tmp.log",
                  "ipmitool 20 30 01 01 00 00 > tmp.log",
              }));
    EXPECT_NE(read_file("update.log")
                  .find("\nSet BMC LAN[1] Configuration parm\n"
                        "ipmitool 20 30 01 01 00 01\n20 34 02 00\n"
                        "\nWrite BMC LAN[1] MAC address\n"
                        "ipmitool 20 30 01 01 05 00 1b 21 aa bb cc\n"
                        "20 34 02 00\n"
                        "\nSet BMC LAN[1] Configuration parm\n"
                        "ipmitool 20 30 01 01 00 02\n20 34 02 00\n"),
              std::string::npos);
  }
}

// A "mac.cfg" in upper case is written back in upper case.
TEST_F(MacTest, UpperCaseMacCfgIsWrittenAsItStands) {
  write_file("mac.cfg", "MAC1 52 54 00 A7 3C 19\n");
  ASSERT_EQ(read_mac_file(sys, carried), MacFile::kUsable);
  EXPECT_TRUE(write_mac(sys, carried));
  EXPECT_EQ(bmc.times("ipmitool 20 30 01 01 05 52 54 00 A7 3C 19"), 1);
}

TEST_F(MacTest, BusyRequestsAreRepeated) {
  bmc.on(kMacParm, {ipmi_answer("D5"), ipmi_answer("00")});
  bmc.on(kSetMac, {ipmi_answer("D5"), ipmi_answer("00")});
  EXPECT_TRUE(write_mac(sys, carrying(kSaved)));
  EXPECT_EQ(bmc.times(kMacParm), 2);
  EXPECT_EQ(bmc.times(kSetMac), 2);
}

// An unlock that stays busy past the retry limit: the address goes in the
// standard way, and the run says so right after the busy line. Only when
// that way is carried out does the busy limit not fail the run.
TEST_F(MacTest, BusyUnlockFallsBackToTheStandardWayAndSaysSo) {
  for (const bool standard_way_done : {true, false}) {
    SCOPED_TRACE(standard_way_done);
    ScratchDirectory scratch;
    FakePlatform run;
    ScriptedBmc board;
    run.responder = std::ref(board);
    board.on(kMacParm, {ipmi_answer("D5")});
    if (!standard_way_done) board.on(kSetMac, {ipmi_answer("C1")});
    reset_busy_limits();
    EXPECT_EQ(write_mac(run, carrying(kSaved)), standard_way_done);
    EXPECT_EQ(board.times(kMacParm), 21);
    const std::string shown = run.screen();
    const std::size_t busy = shown.find("\nBMC busy, retry limit reached!!!\n");
    const std::size_t fallback = shown.find(
        "BMC LAN[1] MAC unlock busy: the MAC address went in the standard way "
        "instead (set in progress, commit), checked by the read-back.\n");
    ASSERT_NE(busy, std::string::npos) << shown;
    if (standard_way_done) {
      EXPECT_LT(busy, fallback) << shown;
      EXPECT_EQ(busy_limits_open(), 0);
    } else {
      EXPECT_EQ(fallback, std::string::npos) << shown;
      EXPECT_EQ(busy_limits_open(), 1);
    }
  }
}

TEST_F(MacTest, RefusedAddressWriteFails) {
  for (const std::string& answer :
       {ipmi_answer("C1"), ipmi_answer("CC"), std::string("")}) {
    SCOPED_TRACE(answer);
    ScratchDirectory scratch;
    FakePlatform run;
    ScriptedBmc board;
    run.responder = std::ref(board);
    board.on(kSetMac, {answer});
    EXPECT_FALSE(write_mac(run, carrying(kSaved)));
    EXPECT_NE(run.screen().find(std::string("\nNot carried out: ") + kSetMac +
                                " (answer: "),
              std::string::npos);
    EXPECT_EQ(run.sleeps(), (std::vector<unsigned>{1, 60}));
  }
}

// A save followed by a restore carries the address.
TEST_F(MacTest, SavedAddressIsWrittenBack) {
  bmc.on(kGetMac, {ipmi_answer("00", "11 00 1b 21 aa bb cc")});
  EXPECT_TRUE(read_mac(sys, "/a", carried));
  EXPECT_TRUE(write_mac(sys, carried));
  EXPECT_EQ(bmc.times(kSetMac), 1);
}

}  // namespace
}  // namespace pelkin
