// The further LAN parameters and the channel access against a scripted
// BMC: what a save keeps, how answers count, what the restore writes and
// how the read-back words a difference.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "settings/carried.h"
#include "settings/channel_access.h"
#include "settings/lan_parameters.h"
#include "settings/scripted_bmc.h"
#include "settings/snapshot_text.h"
#include "settings/sol.h"
#include "settings/users.h"
#include "support/fake_platform.h"

namespace pelkin {
namespace {

using testing::FakePlatform;
using testing::ipmi_answer;
using testing::read_file;
using testing::ScratchDirectory;
using testing::ScriptedBmc;

const char kVlanRead[] = "ipmitool 20 30 02 01 14 00 00";
const char kCountRead[] = "ipmitool 20 30 02 01 11 00 00";

// A BMC that supports the VLAN ID and two alert destinations, nothing else.
ScriptedBmc vlan_board() {
  ScriptedBmc bmc;
  bmc.otherwise = ipmi_answer("80");
  bmc.on(kVlanRead, {ipmi_answer("00", "11 2a 80")});
  bmc.on(kCountRead, {ipmi_answer("00", "11 02")});
  bmc.on("ipmitool 20 30 02 01 12 01 00",
         {ipmi_answer("00", "11 01 00 03 03")});
  bmc.on("ipmitool 20 30 02 01 12 02 00",
         {ipmi_answer("00", "11 02 80 03 03")});
  bmc.on("ipmitool 20 30 02 01 13 01 00",
         {ipmi_answer("00", "11 01 00 00 0a 00 00 09 00 11 22 33 44 55")});
  bmc.on("ipmitool 20 30 02 01 13 02 00", {ipmi_answer("C9")});
  return bmc;
}

Carried one_lan() {
  Carried carried;
  LanSettings lan;
  lan.n = 1;
  lan.has_lan = true;
  carried.lans.push_back(lan);
  return carried;
}

class FurtherTest : public ::testing::Test {
 protected:
  ScratchDirectory dir;
  FakePlatform sys;
};

TEST_F(FurtherTest, SaveKeepsWhatTheBmcSupportsAndSaysOnceWhatItDoesNot) {
  ScriptedBmc bmc = vlan_board();
  sys.responder = std::ref(bmc);
  Carried carried = one_lan();
  ASSERT_TRUE(read_lan_parameters(sys, carried));
  const std::vector<LanParameter> expected = {
      {0x11, 0, {0x02}},
      {0x12, 1, {0x01, 0x00, 0x03, 0x03}},
      {0x12, 2, {0x02, 0x80, 0x03, 0x03}},
      {0x13,
       1,
       {0x01, 0x00, 0x00, 0x0a, 0x00, 0x00, 0x09, 0x00, 0x11, 0x22, 0x33, 0x44,
        0x55}},
      {0x14, 0, {0x2a, 0x80}},
  };
  EXPECT_EQ(carried.lans[0].parameters, expected);
  // Every row asked once, each alert destination by its selector; the IPv6
  // static addresses not at all, their count being unsupported.
  EXPECT_EQ(bmc.times(kVlanRead), 1);
  EXPECT_EQ(bmc.times("ipmitool 20 30 02 01 13 02 00"), 1);
  EXPECT_EQ(bmc.times("ipmitool 20 30 02 01 38 00 00"), 0);
  const std::string log = read_file("update.log");
  EXPECT_NE(log.find("\nRead BMC LAN[1] VLAN ID\n" + std::string(kVlanRead) +
                     "\n20 34 02 00 11 2a 80\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("\nRead BMC LAN[1] Alert Destination 2 Address\n"),
            std::string::npos);
  EXPECT_NE(log.find("BMC LAN[1] Community String: not supported by this "
                     "BMC, not carried\n"),
            std::string::npos);
  EXPECT_NE(log.find("BMC LAN[1] Alert Destination 2 Address: not supported"),
            std::string::npos);
  EXPECT_EQ(sys.screen(), "");  // nothing failed
}

// An answer that is not "not supported" and not 00 with the whole value
// stops the save, and the run log and the screen say which and why.
TEST_F(FurtherTest, BadAnswersFailTheSave) {
  const struct {
    std::string answer;
    std::string said;
  } cases[] = {
      {"", "none"},
      {"Error: no response\n", "none"},
      {ipmi_answer("00", "11 2a"), "00, data incomplete"},
      {ipmi_answer("00", "11 2a zz"), "00, data incomplete"},
      {ipmi_answer("C0"), "C0"},
      {ipmi_answer("D5"), "D5"},  // busy past the retry limit
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    ScratchDirectory scratch;
    FakePlatform run;
    ScriptedBmc bmc = vlan_board();
    bmc.on(kVlanRead, {c.answer});
    run.responder = std::ref(bmc);
    Carried carried = one_lan();
    EXPECT_FALSE(read_lan_parameters(run, carried));
    EXPECT_NE(
        run.screen().find("BMC LAN[1] VLAN ID not saved: " +
                          std::string(kVlanRead) + " (answer: " + c.said + ")"),
        std::string::npos)
        << run.screen();
  }
}

// The restore writes every writable parameter between set in progress and
// set complete, never the read-only count; a write answered 82 is noted,
// any other refusal fails the restore.
TEST_F(FurtherTest, RestoreWritesTheWritableParametersInsideSetInProgress) {
  Carried carried = one_lan();
  carried.lans[0].parameters = {
      {0x11, 0, {0x02}},
      {0x12, 1, {0x01, 0x00, 0x03, 0x03}},
      {0x14, 0, {0x2a, 0x80}},
      {0x02, 0, {0x15, 0x15, 0x15, 0x15, 0x00}},
  };
  const struct {
    std::string auth_answer;
    bool done;
  } cases[] = {{ipmi_answer("00"), true},
               {ipmi_answer("82"), true},
               {ipmi_answer("CC"), false},
               {"", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.auth_answer);
    ScratchDirectory scratch;
    FakePlatform run;
    ScriptedBmc bmc;
    bmc.on("ipmitool 20 30 01 01 02 15 15 15 15 00", {c.auth_answer});
    run.responder = std::ref(bmc);
    EXPECT_EQ(write_lan_parameters(run, carried), c.done);
    EXPECT_EQ(run.commands(),
              (std::vector<std::string>{
                  "ipmitool 20 30 01 01 00 01 > tmp.log",
                  "ipmitool 20 30 01 01 12 01 00 03 03 > tmp.log",
                  "ipmitool 20 30 01 01 14 2a 80 > tmp.log",
                  "ipmitool 20 30 01 01 02 15 15 15 15 00 > tmp.log",
                  "ipmitool 20 30 01 01 00 02 > tmp.log",
                  "ipmitool 20 30 01 01 00 00 > tmp.log"}));
    const std::string log = read_file("update.log");
    EXPECT_NE(log.find("\nWrite BMC LAN[1] VLAN ID\n"
                       "ipmitool 20 30 01 01 14 2a 80\n"),
              std::string::npos);
    EXPECT_EQ(log.find("read-only on this BMC now") != std::string::npos,
              c.auth_answer == ipmi_answer("82"));
  }
}

// The read-back words each value as a technician reads it; a VLAN that is
// off is off whatever ID it holds.
TEST_F(FurtherTest, ReadBackReportsOneLinePerDifference) {
  const struct {
    std::string saved;  // VLAN ID bytes
    std::string now;
    std::string line;  // "" when equal
  } cases[] = {
      {"2a 80", "2a 80", ""},
      {"2a 00", "07 00", ""},
      {"2a 80", "00 00",
       "BMC LAN[1] VLAN ID not restored: saved 42 (on), now off\n"},
      {"2a 81", "2a 80",
       "BMC LAN[1] VLAN ID not restored: saved 298 (on), now 42 (on)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.saved + " / " + c.now);
    ScratchDirectory scratch;
    FakePlatform run;
    ScriptedBmc bmc;
    bmc.on(kVlanRead, {ipmi_answer("00", "11 " + c.now)});
    bmc.on(kCountRead, {ipmi_answer("00", "11 05")});
    run.responder = std::ref(bmc);
    Carried carried = one_lan();
    LanParameter vlan{0x14, 0, {}};
    for (const std::string& w : split_words(c.saved))
      vlan.data.push_back(*parse_hex_byte(w));
    carried.lans[0].parameters = {{0x11, 0, {0x02}}, vlan};
    EXPECT_EQ(verify_lan_parameters(run, carried), c.line.empty() ? 0 : 1);
    EXPECT_EQ(run.screen(), c.line);
    EXPECT_EQ(bmc.times(kCountRead), 0);  // read-only: not compared
  }
}

TEST_F(FurtherTest, ValuesAreShownInTechnicianTerms) {
  const struct {
    std::uint8_t number;
    std::vector<std::uint8_t> data;
    std::string shown;
  } cases[] = {
      {0x0d, {0x52, 0x54, 0x00, 0xa7, 0x3c, 0x19}, "52:54:00:a7:3c:19"},
      {0x0e, {10, 40, 12, 2}, "10.40.12.2"},
      {0x10,
       {'p', 'u', 'b', 'l', 'i', 'c', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
       "\"public\""},
      {0x15, {3}, "3"},
      {0x14, {0x2a, 0x00}, "off"},
      {0x41,
       {0xfd, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1},
       "fd00:0:0:0:0:0:0:1"},
      {0x07, {0x40, 0x40, 0x10}, "40 40 10"},
      {0x07, {0x40}, "40"},  // too short for its row: bytes as they are
  };
  for (const auto& c : cases) {
    const LanParameterRow* row = lan_parameter_row(c.number);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(lan_parameter_value(*row, c.data), c.shown);
  }
}

// Channel access: both sets saved, written back with the set bits of each
// (non-volatile first), compared field by field.
TEST_F(FurtherTest, ChannelAccessIsSavedWrittenAndComparedByField) {
  ScriptedBmc bmc;
  bmc.on("ipmitool 20 18 41 01 40", {ipmi_answer("00", "22 04")});
  bmc.on("ipmitool 20 18 41 01 80", {ipmi_answer("00", "32 03")});
  sys.responder = std::ref(bmc);
  Carried carried = one_lan();
  ASSERT_TRUE(read_channel_access(sys, carried));
  ASSERT_TRUE(carried.lans[0].access);
  EXPECT_EQ(carried.lans[0].access->nonvolatile,
            (std::array<std::uint8_t, 2>{0x22, 0x04}));
  EXPECT_EQ(carried.lans[0].access->volatile_now,
            (std::array<std::uint8_t, 2>{0x32, 0x03}));

  sys.events.clear();
  ASSERT_TRUE(write_channel_access(sys, carried));
  EXPECT_EQ(sys.commands(),
            (std::vector<std::string>{"ipmitool 20 18 40 01 62 44 > tmp.log",
                                      "ipmitool 20 18 40 01 b2 83 > tmp.log"}));

  // After a flash that reset the non-volatile set to the image's.
  bmc.on("ipmitool 20 18 41 01 40", {ipmi_answer("00", "02 02")});
  sys.events.clear();
  EXPECT_EQ(verify_channel_access(sys, carried), 2);
  EXPECT_EQ(sys.screen(),
            "BMC LAN[1] Channel Access (non-volatile) privilege limit not "
            "restored: saved Administrator, now User\n"
            "BMC LAN[1] Channel Access (non-volatile) PEF alerting not "
            "restored: saved off, now on\n");
}

TEST_F(FurtherTest, ChannelAccessUnsupportedIsNotCarriedAndMalformedFails) {
  for (const std::string& answer :
       {ipmi_answer("C1"), ipmi_answer("00", "22")}) {
    SCOPED_TRACE(answer);
    ScratchDirectory scratch;
    FakePlatform run;
    ScriptedBmc bmc;
    bmc.otherwise = answer;
    run.responder = std::ref(bmc);
    Carried carried = one_lan();
    const bool unsupported = answer == ipmi_answer("C1");
    EXPECT_EQ(read_channel_access(run, carried), unsupported);
    EXPECT_FALSE(carried.lans[0].access);
    EXPECT_EQ(bmc.times("ipmitool 20 18 41 01 80"), 0);
  }
}

// SOL: every parameter saved, written back between set in progress and set
// complete with a commit, and read back byte for byte.
TEST_F(FurtherTest, SolIsSavedWrittenInsideSetInProgressAndCompared) {
  ScriptedBmc bmc;
  bmc.on("ipmitool 20 30 22 01 01 00 00", {ipmi_answer("00", "11 01")});
  bmc.on("ipmitool 20 30 22 01 02 00 00", {ipmi_answer("00", "11 43")});
  bmc.on("ipmitool 20 30 22 01 03 00 00", {ipmi_answer("00", "11 0a 50")});
  bmc.on("ipmitool 20 30 22 01 04 00 00", {ipmi_answer("00", "11 07 32")});
  bmc.on("ipmitool 20 30 22 01 05 00 00", {ipmi_answer("00", "11 09")});
  bmc.on("ipmitool 20 30 22 01 06 00 00", {ipmi_answer("00", "11 09")});
  sys.responder = std::ref(bmc);
  Carried carried = one_lan();
  ASSERT_TRUE(read_sol(sys, carried));
  const std::vector<LanParameter> expected = {
      {0x01, 0, {0x01}},       {0x02, 0, {0x43}}, {0x03, 0, {0x0a, 0x50}},
      {0x04, 0, {0x07, 0x32}}, {0x05, 0, {0x09}}, {0x06, 0, {0x09}},
  };
  EXPECT_EQ(carried.lans[0].sol, expected);
  EXPECT_NE(read_file("update.log")
                .find("\nRead BMC LAN[1] SOL Character Accumulate\n"
                      "ipmitool 20 30 22 01 03 00 00\n"),
            std::string::npos);

  sys.events.clear();
  ASSERT_TRUE(write_sol(sys, carried));
  EXPECT_EQ(sys.commands(), (std::vector<std::string>{
                                "ipmitool 20 30 21 01 00 01 > tmp.log",
                                "ipmitool 20 30 21 01 01 01 > tmp.log",
                                "ipmitool 20 30 21 01 02 43 > tmp.log",
                                "ipmitool 20 30 21 01 03 0a 50 > tmp.log",
                                "ipmitool 20 30 21 01 04 07 32 > tmp.log",
                                "ipmitool 20 30 21 01 05 09 > tmp.log",
                                "ipmitool 20 30 21 01 06 09 > tmp.log",
                                "ipmitool 20 30 21 01 00 02 > tmp.log",
                                "ipmitool 20 30 21 01 00 00 > tmp.log",
                            }));

  // A refused write fails the restore.
  bmc.on("ipmitool 20 30 21 01 03 0a 50", {ipmi_answer("CC")});
  EXPECT_FALSE(write_sol(sys, carried));

  // After a flash that reset the bit rates to the image's.
  bmc.on("ipmitool 20 30 22 01 05 00 00", {ipmi_answer("00", "11 0a")});
  bmc.on("ipmitool 20 30 22 01 06 00 00", {ipmi_answer("C1")});
  sys.events.clear();
  EXPECT_EQ(verify_sol(sys, carried), 2);
  EXPECT_EQ(sys.screen(),
            "BMC LAN[1] SOL Bit Rate (non-volatile) not restored: saved 09, "
            "now 0a\n"
            "BMC LAN[1] SOL Bit Rate (volatile) not restored: saved 09, now "
            "unreadable (C1)\n");
}

// A BMC without SOL (ipmi_sim answers C1) has none to carry: said once,
// nothing else asked, nothing written. No answer stops the save.
TEST_F(FurtherTest, SolUnsupportedIsNotCarriedAndNoAnswerFails) {
  for (const std::string& answer : {ipmi_answer("C1"), std::string()}) {
    SCOPED_TRACE(answer);
    ScratchDirectory scratch;
    FakePlatform run;
    ScriptedBmc bmc;
    bmc.otherwise = answer;
    run.responder = std::ref(bmc);
    Carried carried = one_lan();
    const bool unsupported = !answer.empty();
    EXPECT_EQ(read_sol(run, carried), unsupported);
    EXPECT_TRUE(carried.lans[0].sol.empty());
    EXPECT_EQ(bmc.times("ipmitool 20 30 22 01 02 00 00"), 0);
    const std::string log = read_file("update.log");
    EXPECT_EQ(log.find("BMC LAN[1] SOL: not supported by this BMC, not "
                       "carried\n") != std::string::npos,
              unsupported)
        << log;
    run.events.clear();
    EXPECT_TRUE(write_sol(run, carried));
    EXPECT_TRUE(run.commands().empty());
  }
}

// The snapshot holds the further settings as readable lines and reads
// them back the same; a damaged line makes the snapshot unreadable.
TEST_F(FurtherTest, SnapshotLinesReadBackTheSame) {
  Carried carried = one_lan();
  carried.option = "/u";
  carried.made = "2026-12-17 14:30:05";
  carried.lans[0].parameters = {
      {0x11, 0, {0x02}},
      {0x12, 1, {0x01, 0x00, 0x03, 0x03}},
      {0x14, 0, {0x2a, 0x80}},
  };
  carried.lans[0].access = ChannelAccess{{0x22, 0x04}, {0x32, 0x03}};
  carried.lans[0].sol = {{0x01, 0, {0x01}}, {0x03, 0, {0x0a, 0x50}}};
  const std::string text = format_snapshot(carried);
  EXPECT_NE(text.find("lan-parameter 1 vlan-id 2a 80\n"
                      "sol-parameter 1 sol-enable 01\n"
                      "sol-parameter 1 sol-accumulate 0a 50\n"
                      "channel-access 1 non-volatile 22 04 volatile 32 03\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("lan-parameter 1 alert-type.1 01 00 03 03\n"),
            std::string::npos);
  const auto back = parse_snapshot(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, carried);
  for (const char* bad :
       {"lan-parameter 1 vlan-id 2a\n", "lan-parameter 2 vlan-id 2a 80\n",
        "lan-parameter 1 vlan-id.1 2a 80\n",
        "lan-parameter 1 alert-type 01 00 03 03\n",
        "lan-parameter 1 no-such 2a 80\n",
        "channel-access 1 non-volatile 22 volatile 32 03\n",
        "sol-parameter 1 sol-accumulate 0a\n",
        "sol-parameter 1 sol-enable 01\n", "sol-parameter 2 sol-enable 01\n",
        "sol-parameter 1 sol-payload-port 6f 02\n"}) {
    EXPECT_FALSE(parse_snapshot(text + bad)) << bad;
  }
}

}  // namespace
}  // namespace pelkin

namespace pelkin {
namespace {

using testing::FakePlatform;
using testing::ipmi_answer;
using testing::read_file;
using testing::ScratchDirectory;
using testing::ScriptedBmc;

// A BMC with three users; user 1 has a fixed name. Access bytes: user 2
// Administrator with messaging, user 3 "ops" Operator with messaging and
// link authentication.
ScriptedBmc users_board(const std::string& user3_status) {
  ScriptedBmc bmc;
  bmc.on("ipmitool 20 18 44 01 01", {ipmi_answer("00", "03 02 01 0f")});
  bmc.on("ipmitool 20 18 44 01 02", {ipmi_answer("00", "03 42 01 14")});
  bmc.on("ipmitool 20 18 44 01 03",
         {ipmi_answer("00", "03 " + user3_status + " 01 33")});
  bmc.on(
      "ipmitool 20 18 46 01",
      {ipmi_answer("00", "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00")});
  bmc.on(
      "ipmitool 20 18 46 02",
      {ipmi_answer("00", "61 64 6d 69 6e 00 00 00 00 00 00 00 00 00 00 00")});
  bmc.on(
      "ipmitool 20 18 46 03",
      {ipmi_answer("00", "6f 70 73 00 00 00 00 00 00 00 00 00 00 00 00 00")});
  return bmc;
}

Carried lan_one() {
  Carried carried;
  LanSettings lan;
  lan.n = 1;
  lan.has_lan = true;
  carried.lans.push_back(lan);
  return carried;
}

TEST(UsersTest, EveryUserIsSavedWithNameAccessAndState) {
  ScratchDirectory dir;
  FakePlatform sys;
  ScriptedBmc bmc = users_board("42");
  sys.responder = std::ref(bmc);
  Carried carried = lan_one();
  ASSERT_TRUE(read_users(sys, carried));
  ASSERT_EQ(carried.users.size(), 3u);
  EXPECT_TRUE(carried.users[0].fixed_name);
  EXPECT_EQ(user_name_text(carried.users[2].name), "ops");
  EXPECT_EQ(carried.users[2].enabled, 1);
  EXPECT_EQ(carried.users[2].access,
            (std::vector<std::pair<int, std::uint8_t>>{{1, 0x33}}));
  EXPECT_EQ(bmc.times("ipmitool 20 18 44 01 01"), 1);  // its answer reused
  // The snapshot holds them readable, and reads them back the same.
  carried.option = "/u";
  carried.made = "2026-12-17 14:30:05";
  const std::string text = format_snapshot(carried);
  EXPECT_NE(text.find("user 3 enabled yes fixed-name no name ops lan 1 "
                      "access 33\n"),
            std::string::npos)
      << text;
  const auto back = parse_snapshot(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, carried);
}

TEST(UsersTest, UnsupportedUsersAreNotCarriedAndBadAnswersFail) {
  const struct {
    std::string answer;  // to Get User Name of user 3
    bool saved;
  } cases[] = {{ipmi_answer("00", "6f 70"), false},
               {"", false},
               {ipmi_answer("D5"), false},
               {ipmi_answer("CC"), true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    ScratchDirectory dir;
    FakePlatform sys;
    ScriptedBmc bmc = users_board("42");
    bmc.on("ipmitool 20 18 46 03", {c.answer});
    sys.responder = std::ref(bmc);
    Carried carried = lan_one();
    EXPECT_EQ(read_users(sys, carried), c.saved);
    if (!c.saved) {
      EXPECT_NE(sys.screen().find("BMC User[3] () not saved: ipmitool 20 18 "
                                  "46 03"),
                std::string::npos)
          << sys.screen();
    }
  }
  ScratchDirectory dir;
  FakePlatform sys;
  ScriptedBmc bmc;
  bmc.otherwise = ipmi_answer("C1");
  sys.responder = std::ref(bmc);
  Carried carried = lan_one();
  EXPECT_TRUE(read_users(sys, carried));
  EXPECT_TRUE(carried.users.empty());
  EXPECT_NE(read_file("update.log")
                .find("BMC users: not supported by this BMC, not carried\n"),
            std::string::npos);
}

// No password is set in this run: a user that the image left disabled
// stays disabled, IPMI messaging off, and the run says so; one the image
// left enabled gets its access back whole; a saved disabled user is
// disabled again.
TEST(UsersTest, RestoreNeverTurnsOnAUserWithoutItsPassword) {
  Carried carried = lan_one();
  UserAccount ops;
  ops.id = 3;
  ops.name = {'o', 'p', 's'};
  ops.enabled = 1;
  ops.access = {{1, 0x33}};
  UserAccount old = ops;
  old.id = 4;
  old.name = {'o', 'l', 'd'};
  old.enabled = 2;
  old.access = {{1, 0x02}};
  carried.users = {ops, old};
  const struct {
    std::string image_status;  // user 3 and 4 after the flash
    std::vector<std::string> writes;
    std::vector<std::uint8_t> kept;
  } cases[] = {
      {"82",  // disabled by the image
       {"ipmitool 20 18 45 03 6f 70 73 00 00 00 00 00 00 00 00 00 00 00 00 00",
        "ipmitool 20 18 44 01 03", "ipmitool 20 18 43 a1 03 03",
        "ipmitool 20 18 45 04 6f 6c 64 00 00 00 00 00 00 00 00 00 00 00 00 00",
        "ipmitool 20 18 44 01 04", "ipmitool 20 18 43 81 04 02"},
       {3}},
      {"42",  // enabled by the image
       {"ipmitool 20 18 45 03 6f 70 73 00 00 00 00 00 00 00 00 00 00 00 00 00",
        "ipmitool 20 18 44 01 03", "ipmitool 20 18 43 b1 03 03",
        "ipmitool 20 18 45 04 6f 6c 64 00 00 00 00 00 00 00 00 00 00 00 00 00",
        "ipmitool 20 18 44 01 04", "ipmitool 20 18 43 81 04 02",
        "ipmitool 20 18 47 04 00"},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.image_status);
    ScratchDirectory dir;
    FakePlatform sys;
    ScriptedBmc bmc;
    bmc.on("ipmitool 20 18 44 01 03",
           {ipmi_answer("00", "10 " + c.image_status + " 01 00")});
    bmc.on("ipmitool 20 18 44 01 04",
           {ipmi_answer("00", "10 " + c.image_status + " 01 00")});
    sys.responder = std::ref(bmc);
    UsersRestored restored;
    EXPECT_TRUE(write_users(sys, carried, Passwords{}, restored));
    std::vector<std::string> want;
    for (const std::string& w : c.writes) want.push_back(w + " > tmp.log");
    EXPECT_EQ(sys.commands(), want);
    EXPECT_EQ(restored.kept_disabled, c.kept);
    const std::string line =
        "User 3 (ops): password not carried; it stays disabled. Give it in "
        "USERS.PW to carry it.\n";
    EXPECT_EQ(sys.screen().find(line) != std::string::npos, !c.kept.empty());

    // The read-back expects what was written: messaging off for user 3
    // when it was kept disabled.
    sys.events.clear();
    bmc.on("ipmitool 20 18 46 03", {ipmi_answer("00",
                                                "6f 70 73 00 00 00 00 "
                                                "00 00 00 00 00 00 00 00 "
                                                "00")});
    bmc.on("ipmitool 20 18 46 04", {ipmi_answer("00",
                                                "6f 6c 64 00 00 00 00 "
                                                "00 00 00 00 00 00 00 00 "
                                                "00")});
    bmc.on("ipmitool 20 18 44 01 03",
           {ipmi_answer("00", c.kept.empty() ? "10 42 01 33" : "10 82 01 23")});
    bmc.on("ipmitool 20 18 44 01 04", {ipmi_answer("00", "10 82 01 02")});
    EXPECT_EQ(verify_users(sys, carried, restored), 0) << sys.screen();
  }
}

// A slot never given access reads privilege limit 0, which is reserved:
// a BMC refuses it in Set User Access (ipmi_sim answers CC), so nothing is
// written for it, and the read-back still compares it.
// A slot whose privilege limit was reserved (0) at the save never had
// access: it is left alone where the image leaves it reserved or gives it
// No Access, and given No Access where the image gave it more; either way
// it reads back as saved.
TEST(UsersTest, ReservedPrivilegeComesBackAsNoAccess) {
  const struct {
    const char* image;    // Get User Access data byte 4 after the flash
    const char* written;  // the Set User Access made, or ""
  } cases[] = {
      {"00", ""},
      {"0f", ""},
      {"14", "ipmitool 20 18 43 81 09 0f"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.image);
    Carried carried = lan_one();
    UserAccount unused;
    unused.id = 9;
    unused.access = {{1, 0x00}};
    carried.users = {unused};
    ScratchDirectory dir;
    FakePlatform sys;
    ScriptedBmc bmc;
    const std::string access = std::string("10 02 01 ") + c.image;
    bmc.on("ipmitool 20 18 44 01 09", {ipmi_answer("00", access)});
    bmc.on(
        "ipmitool 20 18 46 09",
        {ipmi_answer("00", "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00")});
    sys.responder = std::ref(bmc);
    UsersRestored restored;
    EXPECT_TRUE(write_users(sys, carried, Passwords{}, restored));
    std::vector<std::string> writes;
    for (const std::string& command : sys.commands()) {
      if (command.rfind("ipmitool 20 18 43", 0) == 0) writes.push_back(command);
    }
    EXPECT_EQ(writes, *c.written == '\0'
                          ? std::vector<std::string>{}
                          : std::vector<std::string>{std::string(c.written) +
                                                     " > tmp.log"});
    if (*c.written != '\0') {
      bmc.on("ipmitool 20 18 44 01 09", {ipmi_answer("00", "10 02 01 0f")});
    }
    EXPECT_EQ(verify_users(sys, carried, restored), 0) << sys.screen();
  }
}

TEST(UsersTest, ReadBackWordsEachDifference) {
  ScratchDirectory dir;
  FakePlatform sys;
  ScriptedBmc bmc;
  bmc.on("ipmitool 20 18 46 03", {ipmi_answer("00",
                                              "00 00 00 00 00 00 00 "
                                              "00 00 00 00 00 00 00 00 "
                                              "00")});
  bmc.on("ipmitool 20 18 44 01 03", {ipmi_answer("00", "10 82 01 0f")});
  sys.responder = std::ref(bmc);
  Carried carried = lan_one();
  UserAccount ops;
  ops.id = 3;
  ops.name = {'o', 'p', 's'};
  ops.enabled = 1;
  ops.access = {{1, 0x33}};
  carried.users = {ops};
  EXPECT_EQ(verify_users(sys, carried, UsersRestored{}), 5);
  EXPECT_EQ(sys.screen(),
            "BMC User[3] (ops) name not restored: saved \"ops\", now \"\"\n"
            "BMC LAN[1] User[3] (ops) privilege limit not restored: saved "
            "Operator, now No Access\n"
            "BMC LAN[1] User[3] (ops) IPMI messaging not restored: saved on, "
            "now off\n"
            "BMC LAN[1] User[3] (ops) link authentication not restored: saved "
            "on, now off\n"
            "BMC User[3] (ops) enabled not restored: saved on, now off\n");
}

}  // namespace
}  // namespace pelkin

namespace pelkin {
namespace {

using testing::FakePlatform;
using testing::ipmi_answer;
using testing::read_file;
using testing::ScratchDirectory;
using testing::ScriptedBmc;
using testing::write_file;

Carried ops_user() {
  Carried carried;
  LanSettings lan;
  lan.n = 1;
  lan.has_lan = true;
  carried.lans.push_back(lan);
  UserAccount ops;
  ops.id = 3;
  ops.name = {'o', 'p', 's'};
  ops.enabled = 1;
  ops.access = {{1, 0x33}};
  carried.users = {ops};
  return carried;
}

// A password from USERS.PW reaches ipmitool on its standard input only:
// the command text, the run log and the screen hold "@16"; then "test
// password" with the same bytes, and the user is enabled as saved.
TEST(PasswordTest, PasswordGoesThroughStandardInputOnly) {
  const char kSecret[] = "S3cr3t-Pa55 word";  // 16 characters, a blank
  const struct {
    std::string line;
    std::string request;  // Set User Password, without the operation
    std::size_t size;
  } cases[] = {{std::string("user 3 ") + kSecret, "ipmitool 20 18 47 03", 16},
               {"user 3 twenty-characters-xy", "ipmitool 20 18 47 83", 20},
               {"user 3 short", "ipmitool 20 18 47 03", 16}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    ScratchDirectory dir;
    FakePlatform sys;
    ScriptedBmc bmc;
    bmc.on("ipmitool 20 18 44 01 03", {ipmi_answer("00", "10 82 01 00")});
    sys.responder = std::ref(bmc);
    write_file("USERS.PW", c.line + "\n");
    ASSERT_EQ(::chmod("USERS.PW", 0600), 0);
    const Carried carried = ops_user();
    Passwords passwords;
    ASSERT_TRUE(read_password_file(sys, carried, passwords));
    UsersRestored restored;
    EXPECT_TRUE(write_users(sys, carried, passwords, restored));
    const std::string password = c.line.substr(7);
    const std::string at = " @" + std::to_string(c.size);
    const auto commands = sys.commands();
    // The password before the access: IPMI messaging may be what turns
    // the user on.
    ASSERT_GE(commands.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(commands.end() - 4, commands.end()),
              (std::vector<std::string>{c.request + " 02" + at + " > tmp.log",
                                        c.request + " 03" + at + " > tmp.log",
                                        "ipmitool 20 18 43 b1 03 03 > tmp.log",
                                        "ipmitool 20 18 47 03 01 > tmp.log"}));
    std::string padded = password;
    padded.resize(c.size, '\0');
    EXPECT_EQ(sys.inputs, (std::vector<std::string>{padded, padded}));
    EXPECT_TRUE(restored.kept_disabled.empty());
    const std::string log = read_file("update.log");
    for (const std::string& seen : {log, sys.screen()}) {
      EXPECT_EQ(seen.find(password), std::string::npos);
      EXPECT_NE(seen.find("\nuser 3: password set\n"), std::string::npos);
    }
    for (const std::string& event : sys.events) {
      EXPECT_EQ(event.find(password), std::string::npos) << event;
    }
    // Forgotten: no password is left to use.
    passwords.forget();
    EXPECT_TRUE(passwords.by_user.empty());
  }
}

// The process holds secrets before the file is opened, and so before a
// byte of it is read; also when there is no file.
TEST(PasswordTest, SecretsAreHeldBeforeTheFileIsRead) {
  for (const bool file : {true, false}) {
    SCOPED_TRACE(file ? "with USERS.PW" : "without USERS.PW");
    ScratchDirectory dir;
    FakePlatform sys;
    if (file) {
      write_file("USERS.PW", "user 3 secret\n");
      ASSERT_EQ(::chmod("USERS.PW", 0600), 0);
    }
    Passwords passwords;
    ASSERT_TRUE(read_password_file(sys, ops_user(), passwords));
    EXPECT_EQ(sys.events,
              (std::vector<std::string>{"secrets", "private USERS.PW"}));
    EXPECT_EQ(passwords.by_user.size(), file ? 1u : 0u);
  }
}

using namespace std::string_literals;

Carried ops_and_admin() {
  Carried carried = ops_user();
  UserAccount admin;
  admin.id = 4;
  admin.access = {{1, 0x14}};
  carried.users.push_back(admin);
  return carried;
}

// The files and lines that are used: a file no one else may use, lines
// ending in CR LF, blank lines, a password of 20 bytes, bytes above ASCII.
TEST(PasswordTest, GoodFilesGiveEveryPassword) {
  const struct {
    std::string content;
    mode_t mode;
    std::vector<std::pair<std::uint8_t, std::string>> passwords;
  } cases[] = {
      {"user 3 Xq7-one\n", 0400, {{3, "Xq7-one"}}},
      {"user 3 Xq7-one\r\n\r\n\nuser 4 Xq7 two\r\n",
       0600,
       {{3, "Xq7-one"}, {4, "Xq7 two"}}},
      {"user 4 Xq7-20-bytes-exactly", 0600, {{4, "Xq7-20-bytes-exactly"}}},
      {"user 04 Xq7-\xc3\xa9t\xc3\xa9\n", 0600, {{4, "Xq7-\xc3\xa9t\xc3\xa9"}}},
      {"", 0600, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content);
    ScratchDirectory dir;
    FakePlatform sys;
    write_file("USERS.PW", c.content);
    ASSERT_EQ(::chmod("USERS.PW", c.mode), 0);
    Passwords passwords;
    EXPECT_TRUE(read_password_file(sys, ops_and_admin(), passwords));
    EXPECT_EQ(passwords.by_user, c.passwords);
    EXPECT_EQ(sys.screen(), "");
  }
}

// Each mistake is said with the file's name and the line's number, never a
// byte of a password, and no password is kept: the caller stops the update.
TEST(PasswordTest, MistakesAreSaidByLineAndKeepNoPassword) {
  const struct {
    const char* name;
    std::string content;
    mode_t mode;
    std::vector<std::string> said;
  } cases[] = {
      {"group may read",
       "user 3 Xq7-one\n",
       0640,
       {"\nUSERS.PW refused: group or others have access to it (chmod "
        "600)!!\n"}},
      {"others may write",
       "user 3 Xq7-one\n",
       0602,
       {"\nUSERS.PW refused: group or others have access to it (chmod "
        "600)!!\n"}},
      {"not user N PASSWORD",
       "usr 3 Xq7-one\n",
       0600,
       {"\nUSERS.PW line 1 is not \"user N PASSWORD\"!!\n"}},
      {"no password",
       "user 3 \n",
       0600,
       {"\nUSERS.PW line 1 is not \"user N PASSWORD\"!!\n"}},
      {"user 64",
       "user 64 Xq7-one\n",
       0600,
       {"\nUSERS.PW line 1 is not \"user N PASSWORD\"!!\n"}},
      {"too long",
       "user 3 Xq7-twenty-one-bytes!\n",
       0600,
       {"\nUSERS.PW line 1: the password is longer than 20 bytes!!\n"}},
      {"zero byte",
       "user 3 Xq7\0one\n"s,
       0600,
       {"\nUSERS.PW line 1: the password holds a control character (a zero "
        "byte, a tab, ...)!!\n"}},
      {"tab",
       "\nuser 3 Xq7\tone\n",
       0600,
       {"\nUSERS.PW line 2: the password holds a control character"}},
      {"carriage return inside",
       "user 3 Xq7\rone\n",
       0600,
       {"\nUSERS.PW line 1: the password holds a control character"}},
      {"escape",
       "user 3 Xq7\x1bone\n",
       0600,
       {"\nUSERS.PW line 1: the password holds a control character"}},
      {"delete",
       "user 3 Xq7\x7fone\n",
       0600,
       {"\nUSERS.PW line 1: the password holds a control character"}},
      {"no such user",
       "\nuser 9 Xq7-one\n",
       0600,
       {"\nUSERS.PW line 2: this BMC has no user 9!!\n"}},
      {"user twice",
       "user 3 Xq7-one\nuser 4 Xq7-two\nuser 03 Xq7-three\n",
       0600,
       {"\nUSERS.PW line 3: user 3 is given on line 1 already!!\n"}},
      {"every mistake said",
       "user 3 Xq7-one\nuser 5 Xq7-two\nuser 4 Xq7\0\nuser x\n"s,
       0600,
       {"\nUSERS.PW line 2: this BMC has no user 5!!\n",
        "\nUSERS.PW line 3: the password holds a control character",
        "\nUSERS.PW line 4 is not \"user N PASSWORD\"!!\n"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDirectory dir;
    FakePlatform sys;
    write_file("USERS.PW", c.content);
    ASSERT_EQ(::chmod("USERS.PW", c.mode), 0);
    Passwords passwords;
    EXPECT_FALSE(read_password_file(sys, ops_and_admin(), passwords));
    EXPECT_TRUE(passwords.by_user.empty());
    const std::string screen = sys.screen();
    for (const std::string& said : c.said) {
      EXPECT_NE(screen.find(said), std::string::npos) << screen;
    }
    const std::string log = read_file("update.log");
    for (const std::string& seen : {screen, log}) {
      EXPECT_EQ(seen.find("Xq7"), std::string::npos) << seen;
      EXPECT_EQ(seen.find("one"), std::string::npos) << seen;
    }
  }
}

// Files that are not the run's user's own regular file are refused with
// what is wrong and how to mend it.
TEST(PasswordTest, FilesOfAnotherKindOrOwnerAreRefused) {
  const struct {
    const char* name;
    std::function<void()> make;
    std::string said;
    bool needs_root = false;  // to give the file to another user
  } cases[] = {
      {"link",
       [] {
         write_file("passwords", "user 3 Xq7-one\n");
         ASSERT_EQ(::chmod("passwords", 0600), 0);
         ASSERT_EQ(::symlink("passwords", "USERS.PW"), 0);
       },
       "\nUSERS.PW refused: it is not a regular file (put the file itself "
       "in the place of the link, FIFO or directory, then chmod 600)!!\n"},
      {"FIFO", [] { ASSERT_EQ(::mkfifo("USERS.PW", 0600), 0); },
       "\nUSERS.PW refused: it is not a regular file"},
      {"another user's",
       [] {
         write_file("USERS.PW", "user 3 Xq7-one\n");
         ASSERT_EQ(::chmod("USERS.PW", 0600), 0);
         ASSERT_EQ(::chown("USERS.PW", ::geteuid() + 1, ::getegid()), 0);
       },
       "\nUSERS.PW refused: it is not owned by the user who runs pelkin "
       "(chown it to that user)!!\n",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needs_root && ::geteuid() != 0) continue;
    ScratchDirectory dir;
    FakePlatform sys;
    c.make();
    Passwords passwords;
    EXPECT_FALSE(read_password_file(sys, ops_user(), passwords));
    EXPECT_TRUE(passwords.by_user.empty());
    EXPECT_NE(sys.screen().find(c.said), std::string::npos) << sys.screen();
  }
}

// A password that was not set counts as not given: the user, whom the image
// left disabled, is not turned on by its access either.
TEST(PasswordTest, AFailedSetOrTestFailsTheRestore) {
  for (const char* refused :
       {"ipmitool 20 18 47 03 02 @16", "ipmitool 20 18 47 03 03 @16"}) {
    SCOPED_TRACE(refused);
    ScratchDirectory dir;
    FakePlatform sys;
    ScriptedBmc bmc;
    bmc.on("ipmitool 20 18 44 01 03", {ipmi_answer("00", "10 82 01 00")});
    bmc.on(refused, {ipmi_answer("80")});
    sys.responder = std::ref(bmc);
    Passwords passwords;
    passwords.by_user = {{3, "secret"}};
    UsersRestored restored;
    EXPECT_FALSE(write_users(sys, ops_user(), passwords, restored));
    EXPECT_NE(sys.screen().find("Not carried out: " + std::string(refused) +
                                " (answer: 80)"),
              std::string::npos);
    EXPECT_EQ(sys.screen().find("password set"), std::string::npos);
    EXPECT_EQ(bmc.times("ipmitool 20 18 47 03 01"), 0);     // not enabled
    EXPECT_EQ(bmc.times("ipmitool 20 18 43 b1 03 03"), 0);  // messaging on
    EXPECT_EQ(bmc.times("ipmitool 20 18 43 a1 03 03"), 1);
    EXPECT_EQ(restored.kept_disabled, std::vector<std::uint8_t>{3});
  }
}

}  // namespace
}  // namespace pelkin
