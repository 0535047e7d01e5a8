// read_lan and write_lan against a scripted BMC.
#include "settings/lan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "bmc/dialogue.h"
#include "common/capture.h"
#include "settings/carried.h"
#include "settings/scripted_bmc.h"
#include "support/fake_platform.h"

namespace pelkin {
namespace {

using testing::FakePlatform;
using testing::ipmi_answer;
using testing::ProcessEnded;
using testing::read_file;
using testing::Reply;
using testing::ScratchDirectory;
using testing::ScriptedBmc;

// In these IPMI requests the sixth word picks the LAN parameter: 04 source, 03 address, 06 mask
// and 0c gateway. The 01 before it is the channel, shown as LAN[1] in the messages.
const char kGetSource[] = "ipmitool 20 30 02 01 04 00 00";
const char kGetIp[] = "ipmitool 20 30 02 01 03 00 00";
const char kGetMask[] = "ipmitool 20 30 02 01 06 00 00";
const char kGetGateway[] = "ipmitool 20 30 02 01 0c 00 00";
// Kept in the order in which read_lan asks, because the missing-LAN test uses an index here as the
// point where the read ends. Its expected output breaks if the order changes.
const std::vector<std::string> kGets = {kGetSource, kGetIp, kGetMask,
                                        kGetGateway};

// The platform records a command together with its redirection into tmp.log, while the scripted
// board matches and counts the bare request. Use this for sys.commands(), and the plain string for
// on() and times().
std::string captured(const std::string& request) {
  return request + " > tmp.log";
}

class LanTest : public ::testing::Test {
 protected:
  // Passed by reference, so answers scripted after SetUp reach the same board and its counters can
  // be read after the run. A copy would miss both.
  void SetUp() override { sys.responder = std::ref(bmc); }

  // A static LAN: 192.168.0.1/255.255.255.0 via 192.168.0.254.
  static void script_static_lan(ScriptedBmc& board) {
    // The first data byte, 11, is the parameter revision and not part of the value. The source is
    // thus the second byte, and an address is the four bytes after the revision.
    board.on(kGetSource, {ipmi_answer("00", "11 01")});
    board.on(kGetIp, {ipmi_answer("00", "11 c0 a8 00 01")});
    board.on(kGetMask, {ipmi_answer("00", "11 ff ff ff 00")});
    board.on(kGetGateway, {ipmi_answer("00", "11 c0 a8 00 fe")});
  }

  // Declared first, so the directory is set up before the other members and outlives them.
  ScratchDirectory dir;
  FakePlatform sys;
  ScriptedBmc bmc;
  Carried carried;
};

// The static LAN as saved.
LanSettings static_lan() {
  // Serves two ways: as the exact result a save of the scripted board must give, and as the input
  // the write tests restore. It has to agree byte for byte with script_static_lan.
  LanSettings lan;
  lan.n = 1;
  lan.has_lan = true;
  lan.source = 0x01;
  lan.ip = {0xc0, 0xa8, 0x00, 0x01};
  lan.mask = {0xff, 0xff, 0xff, 0x00};
  lan.gateway = {0xc0, 0xa8, 0x00, 0xfe};
  return lan;
}

// ---- read_lan ----

// The run log of reading the static LAN, the same in show and save mode.
const char kStaticLanLog[] =
    "\nRead BMC LAN[1] IP Source\nipmitool 20 30 02 01 04 00 00\n"
    "20 34 02 00 11 01\n"
    "\nRead BMC LAN[1] IP Address\nipmitool 20 30 02 01 03 00 00\n"
    "20 34 02 00 11 c0 a8 00 01\n"
    "\nRead BMC LAN[1] Subnet Mask\nipmitool 20 30 02 01 06 00 00\n"
    "20 34 02 00 11 ff ff ff 00\n"
    "\nRead BMC LAN[1] Default Gateway\nipmitool 20 30 02 01 0c 00 00\n"
    "20 34 02 00 11 c0 a8 00 fe\n"
    "\n";

// What show mode prints for each parameter of the static LAN.
const std::vector<std::string> kStaticLanShown = {
    "\nRead BMC LAN[1] Configuration\nBMC LAN[1] Configuration= 01(Static)\n",
    "BMC LAN[1] IP Address= 192.168.0.1\n",
    "BMC LAN[1] Subnet Mask= 255.255.255.0\n",
    "BMC LAN[1] Default Gateway= 192.168.0.254\n",
};

// In show mode the values go to the screen only. The heading comes once, with the source, and the
// run closes with two newlines.
TEST_F(LanTest, ShowDecodesTheAnswersAndKeepsNothing) {
  script_static_lan(bmc);
  EXPECT_TRUE(read_lan(sys, "/s", carried));

  EXPECT_EQ(sys.screen(), kStaticLanShown[0] + kStaticLanShown[1] +
                              kStaticLanShown[2] + kStaticLanShown[3] + "\n\n");
  EXPECT_EQ(read_file("update.log"), kStaticLanLog);
  EXPECT_EQ(sys.commands(), (std::vector<std::string>{
                                captured(kGetSource), captured(kGetIp),
                                captured(kGetMask), captured(kGetGateway)}));
  EXPECT_TRUE(sys.sleeps().empty());
  // An entry for the LAN is added even when nothing is kept, so has_lan and not the list size
  // tells whether there are settings. The size is asserted first because the next line indexes the
  // list.
  ASSERT_EQ(carried.lans.size(), 1u);
  EXPECT_FALSE(carried.lans[0].has_lan);
}

// Save mode sends the same requests and writes the same log as show mode. The difference lies in
// the screen, which gets no values, and in the filled entry.
TEST_F(LanTest, SaveKeepsTheAnswerTextAndPrintsOnlyTheHeading) {
  script_static_lan(bmc);
  EXPECT_TRUE(read_lan(sys, "/u", carried));

  EXPECT_EQ(sys.screen(), "\nRead BMC LAN[1] Configuration\n\n\n");
  EXPECT_EQ(read_file("update.log"), kStaticLanLog);
  EXPECT_EQ(carried.lans, std::vector<LanSettings>{static_lan()});
}

// The source is compared as text, not as a number: 1 and 001 both have the value one, yet are
// shown as DHCP because they are not exactly 01. A missing token prints as empty text, also with
// DHCP.
TEST_F(LanTest, ShowNamesOnlySource01Static) {
  const struct {
    const char* data;  // answer tokens 5 on
    const char* shown;
  } cases[] = {
      {"11 01", "BMC LAN[1] Configuration= 01(Static)\n"},
      {"11 02", "BMC LAN[1] Configuration= 02(DHCP)\n"},
      {"11 00", "BMC LAN[1] Configuration= 00(DHCP)\n"},
      {"11 1", "BMC LAN[1] Configuration= 1(DHCP)\n"},
      {"11 001", "BMC LAN[1] Configuration= 001(DHCP)\n"},
      {"11 010", "BMC LAN[1] Configuration= 010(DHCP)\n"},
      {"11", "BMC LAN[1] Configuration= (DHCP)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.data);
    // A fresh platform and board for each case keep one case's screen text out of the next search.
    FakePlatform run;
    ScriptedBmc board;
    board.on(kGetSource, {ipmi_answer("00", c.data)});
    run.responder = std::ref(board);
    Carried shown;
    read_lan(run, "/s", shown);
    // Searched for rather than compared whole, since the other three parameters are not scripted
    // here and add lines of their own.
    EXPECT_NE(run.screen().find(c.shown), std::string::npos) << run.screen();
  }
}

// Conversion stops at the first character that is not a hexadecimal digit, after an optional 0x.
// So 0xC0 gives 192, g0 gives 0 and 1g gives 1, while an absent token counts as 0. Show mode
// accepts such answers and still returns true, where a save would fail.
TEST_F(LanTest, ShowConvertsEachAddressTokenAsHexadecimal) {
  bmc.on(kGetIp, {ipmi_answer("00", "11 0xC0 A8 g0 7f")});
  bmc.on(kGetMask, {ipmi_answer("00", "11 ff 1g")});  // two tokens missing
  bmc.on(kGetGateway, {ipmi_answer("00")});
  EXPECT_TRUE(read_lan(sys, "/s", carried));

  const std::string shown = sys.screen();
  EXPECT_NE(shown.find("BMC LAN[1] IP Address= 192.168.0.127\n"),
            std::string::npos)
      << shown;
  EXPECT_NE(shown.find("BMC LAN[1] Subnet Mask= 255.1.0.0\n"),
            std::string::npos)
      << shown;
  EXPECT_NE(shown.find("BMC LAN[1] Default Gateway= 0.0.0.0\n"),
            std::string::npos)
      << shown;
}

// "/s" with the IP source always busy: 21 requests, 20 pauses, the busy
// line, and a busy limit left open, which fails the run.
TEST_F(LanTest, ShowWithTheSourceAlwaysBusyLeavesTheBusyLimitOpen) {
  script_static_lan(bmc);
  // Scripting a request again replaces its earlier answer, so the static LAN can be set up whole
  // and then changed in one place. The single D5 is given again at each repeat.
  bmc.on(kGetSource, {ipmi_answer("D5")});
  // The count of open limits is kept outside the fixture's objects, so what an earlier test left
  // in it must be cleared before the check for exactly 1.
  reset_busy_limits();
  read_lan(sys, "/s", carried);
  // One first request plus 20 repeats makes 21, with a pause of 5 seconds before each repeat and
  // none after the last answer.
  EXPECT_EQ(bmc.times(kGetSource), 21);
  const auto sleeps = sys.sleeps();
  EXPECT_EQ(std::count(sleeps.begin(), sleeps.end(), 5u), 20);
  EXPECT_NE(sys.screen().find("\nBMC busy, retry limit reached!!!\n"),
            std::string::npos);
  EXPECT_EQ(busy_limits_open(), 1);
}

// A token is cut to the 9 characters of a slot wherever a capture is read:
// a longer one shows as its first 9 digits, never as all of them.
TEST_F(LanTest, ShowCutsATokenOverNineCharacters) {
  script_static_lan(bmc);
  // The cut leaves 123456789, which is 4886718345 in decimal. The shown number is not limited to a
  // byte, and it needs more than 32 bits. Uncut, the token would give the 20015998343868 that is
  // ruled out below.
  bmc.on(kGetGateway, {ipmi_answer("00", "11 c0 a8 00 123456789ABC")});
  EXPECT_TRUE(read_lan(sys, "/s", carried));

  const std::string shown = sys.screen();
  EXPECT_NE(shown.find("BMC LAN[1] Default Gateway= 192.168.0.4886718345\n"),
            std::string::npos)
      << shown;
  EXPECT_EQ(shown.find("20015998343868"), std::string::npos) << shown;
}

// A save counts only with completion code 00 and all its data: anything
// else names the setting, the request and the answer, and ends the save.
TEST_F(LanTest, SaveFailsOnAnyAnswerButACompleteOne) {
  // The cases cover a refusal code, a capture without an answer, and code 00 with unusable data. A
  // byte must be two digits, so a lone 0 makes the address incomplete, and a source answer without
  // any data fails as well.
  const struct {
    const char* name;
    const char* request;
    std::string answer;
    const char* message;
  } cases[] = {
      {"source C1", kGetSource, ipmi_answer("C1"),
       "BMC LAN[1] IP Source not saved: ipmitool 20 30 02 01 04 00 00 "
       "(answer: C1)"},
      {"no answer", kGetIp, "Error: no response\n",
       "BMC LAN[1] IP Address not saved: ipmitool 20 30 02 01 03 00 00 "
       "(answer: none)"},
      {"three bytes", kGetMask, ipmi_answer("00", "11 ff ff ff"),
       "BMC LAN[1] Subnet Mask not saved: ipmitool 20 30 02 01 06 00 00 "
       "(answer: 00, data incomplete)"},
      {"not a byte", kGetGateway, ipmi_answer("00", "11 c0 a8 0 fe"),
       "BMC LAN[1] Default Gateway not saved: ipmitool 20 30 02 01 0c 00 00 "
       "(answer: 00, data incomplete)"},
      {"no revision", kGetSource, ipmi_answer("00"),
       "BMC LAN[1] IP Source not saved: ipmitool 20 30 02 01 04 00 00 "
       "(answer: 00, data incomplete)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDirectory scratch;
    FakePlatform run;
    ScriptedBmc board;
    script_static_lan(board);
    // Has to follow script_static_lan, so that it replaces the good answer of just this one
    // parameter and the reads before it succeed.
    board.on(c.request, {c.answer});
    run.responder = std::ref(board);
    Carried saved;
    EXPECT_FALSE(read_lan(run, "/u", saved));
    const std::string message = std::string("\n") + c.message + "\n";
    const std::string log = read_file("update.log");
    // Guards the subtraction below: with a shorter log the unsigned difference would wrap around
    // and substr would throw.
    ASSERT_GE(log.size(), message.size());
    EXPECT_EQ(log.substr(log.size() - message.size()), message);
    EXPECT_NE(run.screen().find(message), std::string::npos);
    // The failing request is the last one sent, so a save that fails at the source does not go on
    // to ask for the address.
    EXPECT_EQ(run.commands().back(), captured(c.request));  // nothing more
  }
}

// A BMC that writes hexadecimal letters in upper case gets its bytes back
// the same way.
TEST_F(LanTest, UpperCaseAnswersAreWrittenBackInUpperCase) {
  script_static_lan(bmc);
  // Only the address comes in upper case; the gateway is still answered as c0 a8 00 fe. One flag
  // covers the whole carried data, so the gateway too is written back in capitals, as C0 A8 00 FE.
  bmc.on(kGetIp, {ipmi_answer("00", "11 C0 A8 00 01")});
  EXPECT_TRUE(read_lan(sys, "/u", carried));
  EXPECT_TRUE(carried.upper_digits);
  EXPECT_EQ(carried.lans, std::vector<LanSettings>{static_lan()});

  // Works on what the read above just filled in, so this checks the flag across the full path from
  // save to restore.
  EXPECT_TRUE(write_lan(sys, carried));
  EXPECT_EQ(bmc.times("ipmitool 20 30 01 01 03 C0 A8 00 01"), 1);
  EXPECT_EQ(bmc.times("ipmitool 20 30 01 01 0c C0 A8 00 FE"), 1);
}

TEST_F(LanTest, BusyAnswersAreRepeatedWhileReading) {
  script_static_lan(bmc);
  // Answers are used in order: D5 for the first request, then the address for the repeat. That
  // gives two requests and one pause of 5 seconds.
  bmc.on(kGetIp, {ipmi_answer("D5"), ipmi_answer("00", "11 c0 a8 00 01")});
  EXPECT_TRUE(read_lan(sys, "/u", carried));

  EXPECT_EQ(bmc.times(kGetIp), 2);
  EXPECT_EQ(sys.sleeps(), std::vector<unsigned>{5});
  EXPECT_EQ(carried.lans, std::vector<LanSettings>{static_lan()});
}

// "CC" at parameter k ends the LAN there: the parameters before it are kept
// or shown, nothing more is asked.
TEST_F(LanTest, MissingLanEndsTheReadAtTheParameterThatSaysSo) {
  for (const char* opt : {"/s", "/u"}) {
    // With k = 2, for example, source and address are answered, the mask gets CC, and the gateway
    // is not asked for. The read still returns true, because a missing LAN is not a failure.
    for (std::size_t k = 0; k < kGets.size(); ++k) {
      SCOPED_TRACE(std::string(opt) + " CC at parameter " + std::to_string(k));
      ScratchDirectory scratch;
      FakePlatform run;
      ScriptedBmc board;
      run.responder = std::ref(board);
      script_static_lan(board);
      board.on(kGets[k], {ipmi_answer("CC")});
      Carried saved;
      EXPECT_TRUE(read_lan(run, opt, saved));

      std::vector<std::string> asked;
      for (std::size_t i = 0; i <= k; ++i) asked.push_back(captured(kGets[i]));
      EXPECT_EQ(run.commands(), asked);

      const std::string log = read_file("update.log");
      // The completion code is the fourth token of the answer, and the note about the missing LAN
      // follows the answer directly in the log.
      const std::string tail =
          kGets[k] + "\n20 34 02 CC\nBMC LAN[1] is not Exist!!!\n\n";
      ASSERT_GE(log.size(), tail.size());
      EXPECT_EQ(log.substr(log.size() - tail.size()), tail);

      const bool show = std::string(opt) == "/s";
      std::string screen;
      // The heading is printed once the source has been answered with success, so CC at k = 0
      // leaves just the closing newlines. In show mode the heading is already part of the first
      // shown string.
      if (show) {
        for (std::size_t i = 0; i < k; ++i) screen += kStaticLanShown[i];
      } else if (k > 0) {
        screen = "\nRead BMC LAN[1] Configuration\n";
      }
      EXPECT_EQ(run.screen(), screen + "\n\n");

      // A LAN that does not exist carries nothing.
      ASSERT_EQ(saved.lans.size(), 1u);
      // Holds even when CC comes at the last parameter, after three good answers. write_lan relies
      // on this flag to pass such a LAN over.
      EXPECT_FALSE(saved.lans[0].has_lan);
    }
  }
}

TEST_F(LanTest, MissingLanOnTheFirstReadLogsOnlyThatRequest) {
  bmc.on(kGetSource, {ipmi_answer("CC")});
  EXPECT_TRUE(read_lan(sys, "/u", carried));

  EXPECT_EQ(read_file("update.log"),
            "\nRead BMC LAN[1] IP Source\nipmitool 20 30 02 01 04 00 00\n"
            "20 34 02 CC\nBMC LAN[1] is not Exist!!!\n\n");
  EXPECT_EQ(sys.screen(), "\n\n");
}

TEST_F(LanTest, ReadWithoutCaptureStops) {
  // No value here means the command left no capture at all, which ends the process with code 1. A
  // capture holding an error text is different: a save then returns false with the answer given as
  // none.
  sys.responder = [](const std::string&) { return Reply{std::nullopt}; };
  EXPECT_THROW(
      {
        try {
          read_lan(sys, "/u", carried);
        } catch (const ProcessEnded& end) {
          EXPECT_EQ(end.code, 1);
          // Thrown on so that the outer EXPECT_THROW sees it; the inner catch is there just to
          // check the exit code.
          throw;
        }
      },
      ProcessEnded);
  EXPECT_EQ(read_file("update.log"),
            "\nRead BMC LAN[1] IP Source\nipmitool 20 30 02 01 04 00 00\n"
            "\nTemp File Doesn't Exist!\n");
}

// ---- write_lan ----

const char kSetInProgress[] = "ipmitool 20 30 01 01 00 01";
// Parameter 00 holds the state of the update session: 01 opens it, 02 commits the writes and 00
// closes it. The restore sends commit and then complete, after the four values.
const char kSetCommit[] = "ipmitool 20 30 01 01 00 02";
const char kSetComplete[] = "ipmitool 20 30 01 01 00 00";

class WriteLanTest : public LanTest {
 protected:
  void SetUp() override {
    // The base SetUp connects the board to the platform. Without this call the scripted answers
    // would not be used.
    LanTest::SetUp();
    carried.lans = {static_lan()};
  }
};

// A run cut off inside set in progress, resumed without a flash, finds the
// BMC still in set in progress (81): set complete ends that session, and
// the restore goes on as usual.
TEST_F(WriteLanTest, BmcLeftInSetInProgressIsSetCompleteFirst) {
  // The answer for requests with no script of their own. It lets a test script just the requests
  // it is about.
  bmc.otherwise = "20 34 01 00\n";
  bmc.on(kSetInProgress, {"20 34 01 81\n", "20 34 01 00\n"});
  EXPECT_TRUE(write_lan(sys, carried));
  const auto commands = sys.commands();
  ASSERT_GE(commands.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(commands.begin(), commands.begin() + 3),
            (std::vector<std::string>{
                "ipmitool 20 30 01 01 00 01 > tmp.log",
                "ipmitool 20 30 01 01 00 00 > tmp.log",
                "ipmitool 20 30 01 01 00 01 > tmp.log",
            }));
  // One set complete ends the old session and the other closes the restore itself.
  EXPECT_EQ(bmc.times(kSetComplete), 2);
  EXPECT_NE(read_file("update.log")
                .find("BMC LAN[1] was left in set in progress: set complete "
                      "first\n"),
            std::string::npos);
  EXPECT_EQ(sys.screen().find("Not carried out"), std::string::npos);
}

TEST_F(WriteLanTest, RestoreSendsSevenSetsWithTheirWaits) {
  bmc.otherwise = "20 34 01 00\n";
  EXPECT_TRUE(write_lan(sys, carried));

  // The events are compared as one list to fix their order: the heading and the 60 second wait
  // come after set in progress is accepted, and each of the four values is followed by a 1 second
  // wait. Commit and complete follow without a pause.
  EXPECT_EQ(sys.events_of({"run", "sleep", "print"}),
            (std::vector<std::string>{
                "run ipmitool 20 30 01 01 00 01 > tmp.log",
                "print \nWrite BMC LAN[1] Configuration\n",
                "sleep 60",
                "run ipmitool 20 30 01 01 04 01 > tmp.log",
                "sleep 1",
                "run ipmitool 20 30 01 01 03 c0 a8 00 01 > tmp.log",
                "sleep 1",
                "run ipmitool 20 30 01 01 06 ff ff ff 00 > tmp.log",
                "sleep 1",
                "run ipmitool 20 30 01 01 0c c0 a8 00 fe > tmp.log",
                "sleep 1",
                "run ipmitool 20 30 01 01 00 02 > tmp.log",
                "run ipmitool 20 30 01 01 00 00 > tmp.log",
                "print \n",
            }));
  // The progress line carries its label during the restore and is set to empty text at the end.
  EXPECT_EQ(sys.progress_lines, (std::vector<std::string>{"LAN restore", ""}));
  EXPECT_EQ(
      read_file("update.log"),
      "\nSet BMC LAN[1] Configuration parm\nipmitool 20 30 01 01 00 01\n"
      "20 34 01 00\n"
      "\nWrite BMC LAN[1] IP Source\nipmitool 20 30 01 01 04 01\n"
      "20 34 01 00\n"
      "\nWrite BMC LAN[1] IP Address\nipmitool 20 30 01 01 03 c0 a8 00 01\n"
      "20 34 01 00\n"
      "\nWrite BMC LAN[1] Subnet Mask\nipmitool 20 30 01 01 06 ff ff ff 00\n"
      "20 34 01 00\n"
      "\nWrite BMC LAN[1] Default Gateway\n"
      "ipmitool 20 30 01 01 0c c0 a8 00 fe\n"
      "20 34 01 00\n"
      "\nSet BMC LAN[1] Configuration parm\nipmitool 20 30 01 01 00 02\n"
      "20 34 01 00\n"
      "\nSet BMC LAN[1] Configuration parm\nipmitool 20 30 01 01 00 00\n"
      "20 34 01 00\n"
      "\n");
}

// Every request is first refused as busy: each one is repeated, the source
// write too and whatever the saved source.
TEST_F(WriteLanTest, EveryRestoreRequestFollowsTheBusyRule) {
  for (const std::uint8_t source : {0x01, 0x02}) {
    // Cast to int because a std::uint8_t would be printed as a character.
    SCOPED_TRACE(static_cast<int>(source));
    ScratchDirectory scratch;
    FakePlatform run;
    ScriptedBmc board;
    run.responder = std::ref(board);
    // Changes the fixture's settings in place, so the expected source request is built from the
    // same value: source 2 gives a request ending in 04 02.
    carried.lans[0].source = source;
    const std::string requests[] = {
        kSetInProgress,
        "ipmitool 20 30 01 01 04 0" + std::to_string(source),
        "ipmitool 20 30 01 01 03 c0 a8 00 01",
        "ipmitool 20 30 01 01 06 ff ff ff 00",
        "ipmitool 20 30 01 01 0c c0 a8 00 fe",
        kSetCommit,
        kSetComplete,
    };
    for (const std::string& r : requests) {
      // Busy once and then accepted, so two sendings of each request prove that it was repeated
      // and that the repeat ended with the first good answer.
      board.on(r, {ipmi_answer("D5"), ipmi_answer("00")});
    }
    EXPECT_TRUE(write_lan(run, carried));
    for (const std::string& r : requests) EXPECT_EQ(board.times(r), 2) << r;
  }
}

// A write answered anything but 00 is reported with its request and answer;
// the restore goes on to set complete and fails.
TEST_F(WriteLanTest, RefusedWritesAreReportedAndTheRestoreGoesOn) {
  const struct {
    const char* request;
    std::vector<std::string> answers;
    const char* said;
  } cases[] = {
      {"ipmitool 20 30 01 01 03 c0 a8 00 01", {ipmi_answer("C7")}, "C7"},
      {"ipmitool 20 30 01 01 04 01", {"Error: no response\n"}, "none"},
      {"ipmitool 20 30 01 01 06 ff ff ff 00",
       std::vector<std::string>(25, ipmi_answer("D5")), "D5"},
      {kSetComplete, {ipmi_answer("C1")}, "C1"},
      {kSetInProgress, {ipmi_answer("81")}, "81"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    ScratchDirectory scratch;
    FakePlatform run;
    ScriptedBmc board;
    run.responder = std::ref(board);
    board.on(c.request, c.answers);
    EXPECT_FALSE(write_lan(run, carried));
    const std::string line = std::string("\nNot carried out: ") + c.request +
                             " (answer: " + c.said + ")\n";
    EXPECT_NE(read_file("update.log").find(line), std::string::npos);
    EXPECT_NE(run.screen().find(line), std::string::npos);
    // Sent whatever failed; a BMC that stays in set in progress (81) gets
    // one more before set in progress is asked again.
    EXPECT_EQ(board.times(kSetComplete),
              std::string(c.request) == kSetInProgress ? 2 : 1);
    // The gateway is the last value written, so finding it sent once shows that no failure before
    // it cut the restore short.
    EXPECT_EQ(board.times("ipmitool 20 30 01 01 0c c0 a8 00 fe"), 1);
  }
}

// The code is compared as text, so lower-case cc does not mark a missing LAN. It counts as a
// refused request, and the writes still follow. Short or empty answers are treated the same way.
TEST_F(WriteLanTest, OnlyCCToSetInProgressSkipsTheRestore) {
  const struct {
    const char* answer;
    bool restored;
  } cases[] = {
      {"20 34 01 CC\n", false},
      {"20 34 01 cc\n", true},
      {"20 34\n", true},  // fewer than four tokens
      {"", true},
  };
  // Each of them is a failure; only "CC" skips the writes.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    ScratchDirectory scratch;
    FakePlatform run;
    ScriptedBmc board;
    run.responder = std::ref(board);
    board.on(kSetInProgress, {c.answer});
    EXPECT_FALSE(write_lan(run, carried));

    EXPECT_EQ(run.commands().size(), c.restored ? 7u : 1u);
    // 64 seconds is the 60 second wait plus 1 second after each of the four values. A skipped
    // restore does not wait.
    EXPECT_EQ(run.total_sleep(), c.restored ? 64u : 0u);
    if (!c.restored) {
      EXPECT_EQ(read_file("update.log"),
                "\nSet BMC LAN[1] Configuration parm\n"
                "ipmitool 20 30 01 01 00 01\n"
                "20 34 01 CC\nBMC LAN[1] is not Exist!!!\n"
                "\nNot carried out: ipmitool 20 30 01 01 00 01 (answer: CC)"
                "\n\n");
      EXPECT_EQ(run.screen(),
                "\nNot carried out: ipmitool 20 30 01 01 00 01 (answer: CC)"
                "\n\n");
    }
  }
}

// A LAN that did not exist at the save is asked for set in progress, as
// before; "CC" confirms it, and a LAN that exists now is left at once.
TEST_F(WriteLanTest, LanAbsentAtTheSaveIsPassedOver) {
  // With nothing saved, CC is the expected answer and the result is true, whereas for a saved LAN
  // it is a failure. If the LAN now answers 00, set in progress has taken effect and set complete
  // must close it again, with no values written and no wait.
  const struct {
    std::string answer;
    std::vector<std::string> sent;
  } cases[] = {
      {ipmi_answer("CC"), {captured(kSetInProgress)}},
      {ipmi_answer("00"), {captured(kSetInProgress), captured(kSetComplete)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    ScratchDirectory scratch;
    FakePlatform run;
    ScriptedBmc board;
    run.responder = std::ref(board);
    board.on(kSetInProgress, {c.answer});
    Carried absent;
    // The new entry keeps its default values, the same state a read leaves for a missing LAN.
    absent.lans.resize(1);  // LAN 1, nothing saved
    EXPECT_TRUE(write_lan(run, absent));
    EXPECT_EQ(run.commands(), c.sent);
    EXPECT_TRUE(run.sleeps().empty());
    EXPECT_EQ(run.screen(), "\n");
  }
}

}  // namespace
}  // namespace pelkin
