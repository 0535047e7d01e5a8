// The chassis group against a scripted BMC: what a save keeps and what it
// leaves with a reason, the requests of the restore, and how the
// read-back words a difference.
#include "settings/chassis.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "settings/carried.h"
#include "settings/scripted_bmc.h"
#include "settings/snapshot_text.h"
#include "support/fake_platform.h"

namespace pelkin {
namespace {

using testing::FakePlatform;
using testing::ipmi_answer;
using testing::read_file;
using testing::ScratchDirectory;
using testing::ScriptedBmc;

const char kStatus[] = "ipmitool 20 00 01";
const char kPolicySupport[] = "ipmitool 20 00 06 03";
const char kBootFlags[] = "ipmitool 20 00 09 05 00 00";

// Power on, policy "previous"; power off and reset may be disabled, power
// off is; persistent boot flags for PXE.
ScriptedBmc chassis_board() {
  ScriptedBmc bmc;
  bmc.otherwise = ipmi_answer("C1");
  bmc.on(kStatus, {ipmi_answer("00", "21 00 00 31")});
  bmc.on(kPolicySupport, {ipmi_answer("00", "07")});
  bmc.on(kBootFlags, {ipmi_answer("00", "01 05 c0 04 00 00 00")});
  return bmc;
}

ChassisSettings full_chassis() {
  ChassisSettings c;
  c.restore_policy = 1;
  c.front_panel = 0x31;
  c.boot_flags = std::array<std::uint8_t, 5>{0xc0, 0x04, 0x00, 0x00, 0x00};
  return c;
}

int count_of(const std::string& text, const std::string& part) {
  int n = 0;
  for (auto at = text.find(part); at != std::string::npos;
       at = text.find(part, at + 1)) {
    ++n;
  }
  return n;
}

class ChassisTest : public ::testing::Test {
 protected:
  ScratchDirectory dir;
  FakePlatform sys;
};

TEST_F(ChassisTest, SaveKeepsThePolicyTheButtonsAndPersistentBootFlags) {
  ScriptedBmc bmc = chassis_board();
  sys.responder = std::ref(bmc);
  Carried carried;
  ASSERT_TRUE(read_chassis(sys, carried));
  EXPECT_EQ(carried.chassis, full_chassis());
  EXPECT_EQ(sys.screen(), "");
  EXPECT_NE(read_file("update.log")
                .find("\nRead BMC Boot Flags\nipmitool 20 00 09 05 00 00\n"
                      "20 34 02 00 01 05 c0 04 00 00 00\n"),
            std::string::npos);
}

// What the BMC lacks, or flags that belong to one boot, are left out and
// said once in the run log; the update goes on.
TEST_F(ChassisTest, WhatCannotBeCarriedIsLeftAndSaidOnce) {
  const auto without_policy = [] {
    ChassisSettings c = full_chassis();
    c.restore_policy.reset();
    return c;
  };
  const auto without_flags = [] {
    ChassisSettings c = full_chassis();
    c.boot_flags.reset();
    return c;
  };
  ChassisSettings without_buttons = full_chassis();
  without_buttons.front_panel.reset();
  const struct {
    const char* request;
    std::string answer;
    ChassisSettings saved;
    std::string said;
  } cases[] = {
      {kStatus,
       ipmi_answer("C1"),
       {},
       "BMC Chassis: not supported by this BMC, not carried\n"},
      {kStatus, ipmi_answer("00", "61 00 00 31"), without_policy(),
       "BMC Power Restore Policy: the BMC reports it as unknown, not "
       "carried\n"},
      {kPolicySupport, ipmi_answer("C1"), without_policy(),
       "BMC Power Restore Policy: the BMC cannot set it, not carried\n"},
      {kPolicySupport, ipmi_answer("00", "05"), without_policy(),
       "BMC Power Restore Policy: the BMC cannot set it, not carried\n"},
      {kStatus, ipmi_answer("00", "21 00 00"), without_buttons, ""},
      {kBootFlags, ipmi_answer("00", "01 05 80 04 00 00 00"), without_flags(),
       "BMC Boot Flags: valid for the next boot only, not persistent, not "
       "carried\n"},
      {kBootFlags, ipmi_answer("00", "01 05 40 04 00 00 00"), without_flags(),
       "BMC Boot Flags: not valid, not carried\n"},
      {kBootFlags, ipmi_answer("00", "01 85 c0 04 00 00 00"), without_flags(),
       "BMC Boot Flags: the BMC marks them invalid, not carried\n"},
      {kBootFlags, ipmi_answer("80"), without_flags(),
       "BMC Boot Flags: not supported by this BMC, not carried\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    ScratchDirectory scratch;
    FakePlatform run;
    ScriptedBmc bmc = chassis_board();
    bmc.on(c.request, {c.answer});
    run.responder = std::ref(bmc);
    Carried carried;
    ASSERT_TRUE(read_chassis(run, carried));
    EXPECT_EQ(carried.chassis, c.saved);
    const std::string log = read_file("update.log");
    if (!c.said.empty()) {
      EXPECT_EQ(count_of(log, c.said), 1) << log;
    }
    EXPECT_EQ(count_of(log, "not carried"), c.said.empty() ? 0 : 1) << log;
    EXPECT_EQ(run.screen(), "");
  }
  // Without a chassis nothing else of it is asked.
  ScriptedBmc bmc = chassis_board();
  bmc.on(kStatus, {ipmi_answer("C1")});
  sys.responder = std::ref(bmc);
  Carried carried;
  ASSERT_TRUE(read_chassis(sys, carried));
  EXPECT_EQ(sys.commands(), std::vector<std::string>{"ipmitool 20 00 01 > "
                                                     "tmp.log"});
}

// No answer, a short or refused answer, a BMC busy past the retry limit:
// the save fails and says which request and what the BMC answered.
TEST_F(ChassisTest, BadAnswersFailTheSave) {
  const struct {
    const char* request;
    std::string answer;
    std::string said;
  } cases[] = {
      {kStatus, "",
       "BMC Chassis Status not saved: ipmitool 20 00 01 (answer: "
       "none)"},
      {kStatus, ipmi_answer("00", "21 00"),
       "BMC Chassis Status not saved: ipmitool 20 00 01 (answer: 00, data "
       "incomplete)"},
      {kStatus, ipmi_answer("D5"),
       "BMC Chassis Status not saved: ipmitool 20 00 01 (answer: D5)"},
      {kPolicySupport, ipmi_answer("00"),
       "BMC Power Restore Policy Support not saved: ipmitool 20 00 06 03 "
       "(answer: 00, data incomplete)"},
      {kBootFlags, ipmi_answer("00", "01 05 c0 04 00 00"),
       "BMC Boot Flags not saved: ipmitool 20 00 09 05 00 00 (answer: 00, "
       "data incomplete)"},
      {kBootFlags, ipmi_answer("C0"),
       "BMC Boot Flags not saved: ipmitool 20 00 09 05 00 00 (answer: C0)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.said);
    ScratchDirectory scratch;
    FakePlatform run;
    ScriptedBmc bmc = chassis_board();
    bmc.on(c.request, {c.answer});
    run.responder = std::ref(bmc);
    Carried carried;
    EXPECT_FALSE(read_chassis(run, carried));
    EXPECT_NE(run.screen().find(c.said), std::string::npos) << run.screen();
  }
}

// The policy, the buttons' disable bits, then the boot flags inside boot
// option set in progress; without set in progress where the BMC has none,
// after set complete where a cut-off run left it in progress.
TEST_F(ChassisTest, RestoreWritesEachSettingBootFlagsInsideSetInProgress) {
  const std::vector<std::string> plain = {
      "ipmitool 20 00 06 01 > tmp.log",
      "ipmitool 20 00 0a 01 > tmp.log",
      "ipmitool 20 00 08 00 01 > tmp.log",
      "ipmitool 20 00 08 05 c0 04 00 00 00 > tmp.log",
      "ipmitool 20 00 08 00 02 > tmp.log",
      "ipmitool 20 00 08 00 00 > tmp.log",
  };
  const struct {
    std::string in_progress;  // the answers to set in progress
    std::vector<std::string> requests;
  } cases[] = {
      {ipmi_answer("00"), plain},
      {ipmi_answer("80"),
       {"ipmitool 20 00 06 01 > tmp.log", "ipmitool 20 00 0a 01 > tmp.log",
        "ipmitool 20 00 08 00 01 > tmp.log",
        "ipmitool 20 00 08 05 c0 04 00 00 00 > tmp.log"}},
      {ipmi_answer("81"),
       {"ipmitool 20 00 06 01 > tmp.log", "ipmitool 20 00 0a 01 > tmp.log",
        "ipmitool 20 00 08 00 01 > tmp.log",
        "ipmitool 20 00 08 00 00 > tmp.log",
        "ipmitool 20 00 08 00 01 > tmp.log",
        "ipmitool 20 00 08 05 c0 04 00 00 00 > tmp.log",
        "ipmitool 20 00 08 00 02 > tmp.log",
        "ipmitool 20 00 08 00 00 > tmp.log"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in_progress);
    ScratchDirectory scratch;
    FakePlatform run;
    ScriptedBmc bmc;
    bmc.on("ipmitool 20 00 08 00 01", {c.in_progress, ipmi_answer("00")});
    run.responder = std::ref(bmc);
    Carried carried;
    carried.chassis = full_chassis();
    EXPECT_TRUE(write_chassis(run, carried));
    EXPECT_EQ(run.commands(), c.requests);
  }
  // Saved bytes go back in the case of the BMC's digits.
  ScriptedBmc bmc;
  sys.responder = std::ref(bmc);
  Carried carried;
  carried.upper_digits = true;
  carried.chassis.boot_flags =
      std::array<std::uint8_t, 5>{0xc0, 0x0c, 0x00, 0x00, 0x00};
  EXPECT_TRUE(write_chassis(sys, carried));
  EXPECT_EQ(sys.commands()[1], "ipmitool 20 00 08 05 C0 0C 00 00 00 > tmp.log");
  // Nothing saved: nothing written.
  sys.events.clear();
  EXPECT_TRUE(write_chassis(sys, Carried{}));
  EXPECT_TRUE(sys.commands().empty());
}

// A refused write fails the group and is said; the other writes are still
// made.
TEST_F(ChassisTest, ARefusedWriteFailsTheRestore) {
  for (const char* refused :
       {"ipmitool 20 00 06 01", "ipmitool 20 00 0a 01",
        "ipmitool 20 00 08 05 c0 04 00 00 00", "ipmitool 20 00 08 00 02"}) {
    SCOPED_TRACE(refused);
    ScratchDirectory scratch;
    FakePlatform run;
    ScriptedBmc bmc;
    bmc.on(refused, {ipmi_answer("CC")});
    run.responder = std::ref(bmc);
    Carried carried;
    carried.chassis = full_chassis();
    EXPECT_FALSE(write_chassis(run, carried));
    EXPECT_NE(run.screen().find("Not carried out: " + std::string(refused) +
                                " (answer: CC)"),
              std::string::npos)
        << run.screen();
    EXPECT_EQ(bmc.times("ipmitool 20 00 08 00 00"), 1);
  }
}

TEST_F(ChassisTest, ReadBackCountsAndWordsEachDifference) {
  const struct {
    std::string status;
    std::string flags;
    std::string lines;  // "" when all equal
  } cases[] = {
      {ipmi_answer("00", "21 00 00 31"),
       ipmi_answer("00", "01 05 c0 04 00 00 00"), ""},
      // Bits other than the policy and the disable bits do not count.
      {ipmi_answer("00", "20 10 40 f1"),
       ipmi_answer("00", "01 05 c0 04 00 00 00 ff"), ""},
      {ipmi_answer("00", "01 00 00 31"),
       ipmi_answer("00", "01 05 c0 04 00 00 00"),
       "BMC Power Restore Policy not restored: saved previous, now always "
       "off\n"},
      {ipmi_answer("00", "21 00 00 32"),
       ipmi_answer("00", "01 05 c0 04 00 00 00"),
       "BMC Front Panel Buttons not restored: saved power off disabled, reset "
       "enabled, now power off enabled, reset disabled\n"},
      {ipmi_answer("00", "21 00 00"), ipmi_answer("00", "01 05 c0 04 00 00 00"),
       "BMC Front Panel Buttons not restored: saved power off disabled, reset "
       "enabled, now not reported\n"},
      {ipmi_answer("00", "21 00 00 31"),
       ipmi_answer("00", "01 05 00 00 00 00 00"),
       "BMC Boot Flags not restored: saved c0 04 00 00 00, now 00 00 00 00 "
       "00\n"},
      {"", ipmi_answer("80"),
       "BMC Power Restore Policy not restored: saved previous, now unreadable "
       "(none)\n"
       "BMC Front Panel Buttons not restored: saved power off disabled, reset "
       "enabled, now unreadable (none)\n"
       "BMC Boot Flags not restored: saved c0 04 00 00 00, now unreadable "
       "(80)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status + c.flags);
    ScratchDirectory scratch;
    FakePlatform run;
    ScriptedBmc bmc;
    bmc.on(kStatus, {c.status});
    bmc.on(kBootFlags, {c.flags});
    run.responder = std::ref(bmc);
    Carried carried;
    carried.chassis = full_chassis();
    EXPECT_EQ(verify_chassis(run, carried), count_of(c.lines, "\n"));
    EXPECT_EQ(run.screen(), c.lines);
  }
}

TEST_F(ChassisTest, SnapshotLinesReadBackTheSame) {
  Carried carried;
  carried.option = "/u";
  carried.made = "2026-12-17 14:30:05";
  carried.chassis = full_chassis();
  const std::string text = format_snapshot(carried);
  EXPECT_NE(text.find("chassis restore-policy 01\nchassis front-panel 31\n"
                      "chassis boot-flags c0 04 00 00 00\n"),
            std::string::npos)
      << text;
  const auto back = parse_snapshot(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, carried);
  for (const char* bad :
       {"chassis restore-policy 03\n", "chassis restore-policy 01 02\n",
        "chassis restore-policy 02\n", "chassis front-panel zz\n",
        "chassis boot-flags c0 04 00 00\n", "chassis colour 01\n",
        "chassis\n"}) {
    EXPECT_FALSE(parse_snapshot(text + bad)) << bad;
  }
}

TEST_F(ChassisTest, ShowListsEachSettingAndSavesNothing) {
  ScriptedBmc bmc = chassis_board();
  bmc.on(kBootFlags, {ipmi_answer("00", "01 05 80 04 00 00 00")});
  sys.responder = std::ref(bmc);
  Carried carried;
  std::vector<std::string> lines;
  ASSERT_TRUE(read_chassis(sys, carried, &lines));
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "BMC Power Restore Policy= previous\n",
                       "BMC Front Panel Buttons= power off disabled, reset "
                       "enabled\n",
                       "BMC Boot Flags= 80 04 00 00 00 (valid for the next "
                       "boot only, not persistent)\n"}));
  EXPECT_EQ(carried.chassis, ChassisSettings{});
  EXPECT_EQ(bmc.times(kPolicySupport), 0);
}

}  // namespace
}  // namespace pelkin
