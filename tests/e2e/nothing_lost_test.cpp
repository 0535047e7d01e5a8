// Nothing lost: "/u" and "/a" against a board that fails them at every
// step. Each row puts one fault on the board (a power cut of the machine
// the tool runs on, one bad answer, a save that cannot be made, a BMC that
// does not come back or stays busy), runs the update, clears the fault and
// runs the same command again. Judged from the board's own state:
// - no run exits 0 while a carried setting differs from the original;
// - the second run leaves every carried setting as it was before the first
//   and the firmware at the image's version;
// - once the first run saw the flash programmer end with success, the
//   second does not flash again (the board's flash write count stays);
// - a restore request that was not carried out leaves its setting "failed"
//   in result.txt, whatever the read-back says.
//
// The tool's pauses, a few minutes per update, run a thousand times faster;
// its limits on its children stay real time.
#include <gtest/gtest.h>
#include <signal.h>

#include <cctype>
#include <filesystem>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "e2e/board.h"

namespace pelkin::e2e {
namespace {

const char kImageVersion[] = "2.00";
// The line a run shows when every restored setting read back as saved.
const char kVerified[] = "\nEvery saved setting reads back as saved!!\n";

bool verified(const Result& r) {
  return r.out.find(kVerified) != std::string::npos;
}

// A board whose every carried setting differs from the image's.
const std::vector<std::string> kBoard = {
    "--mac",        "52:54:00:a7:3c:19", "--ip", "10.40.12.77",
    "--mask",       "255.255.252.0",     "--gw", "10.40.12.1",
    "--fru-serial", "ZRQ7741-0042"};

const std::vector<std::string> kCarried = {"mac",  "source", "ip",
                                           "mask", "gw",     "fru"};
// With the BMC's own configuration set apart from the image's defaults:
// the VLAN, the channel access, and users. User 3 was enabled and no
// password is given, so only its name is bound to come back; user 2 the
// image leaves enabled, user 4 was disabled.
const std::vector<std::string> kCarriedConfig = {
    "lan1_vlan", "lan1_vlan_priority", "channel1_access", "user2_access",
    "user3_name", "user4_access",
    // and one or two settings of each group beyond them
    "pef_control", "pef_filter_1", "pef_filter_4", "pef_policy_2",
    "pef_string_2", "chassis_restore_policy", "chassis_boot_flags",
    "sensor1_thresholds", "sensor1_hysteresis", "sensor4_thresholds",
    "sysinfo_system_name", "sysinfo_os_name", "dcmi_asset_tag", "kg_key"};
// With user 3's password in USERS.PW, user 3 comes back whole.
const char kPasswords[] = "user 3 ops-pass\n";
const std::vector<std::string> kCarriedWithPassword = {
    "user3_enabled", "user3_access", "user3_password", "user3_password_size"};

// What the first run must do besides keeping the two properties.
enum class First {
  kKilled,            // the power cut ended it
  kStopsBeforeFlash,  // exit 1, the flash never written
  kFails,             // exit 1
  kSucceeds,          // exit 0
};

// Something done to the working directory around the first run.
enum class Files {
  kNone,
  kNoFrubat,  // FRUBAT.EXE missing
  kDiskFull,  // the working directory on a small file system
};

struct Row {
  std::string name;  // step and fault
  std::string option;
  std::vector<std::string> fault;  // pelkin-board set KEY=VALUE...
  First first;
  std::vector<std::string> clear;  // set again before the second run
  Files files = Files::kNone;
  bool fires = true;  // a one-shot fault must have hit in the first run
  // The first run saw the programmer end with success: the second restores
  // without flashing.
  bool flashed = false;
  // The result.txt key of the setting whose restore was not carried out.
  std::string failed_key = {};
  bool config = false;  // the BMC's configuration set apart from defaults
  std::string passwords = {};  // USERS.PW, when given
};

void PrintTo(const Row& row, std::ostream* os) {
  *os << row.name;
}

bool all_option(const std::string& option) {
  return option == "/a";
}

// ---- The rows ----

struct Cut {
  const char* step;
  const char* on;
  int at;
  const char* when;
  bool all_only;
  bool after_flash = false;  // the run saw the programmer end with success
};

// Power cuts, in the order of the update.
const Cut kCuts[] = {
    {"AfterFruSave", "FRUBAT", 1, "after", false},
    {"AfterMacSave", "ipmitool 20 30 02 01 05", 1, "after", true},
    {"AfterSourceSave", "ipmitool 20 30 02 01 04", 1, "after", false},
    {"AfterIpSave", "ipmitool 20 30 02 01 03", 1, "after", false},
    {"AfterMaskSave", "ipmitool 20 30 02 01 06", 1, "after", false},
    {"AfterGatewaySave", "ipmitool 20 30 02 01 0c", 1, "after", false},
    {"MidFlash", "socflash", 1, "mid", false},
    // Killed as the programmer ends: the run never learns that it
    // succeeded, so the next one flashes again.
    {"InWaitAfterFlash", "socflash", 1, "after", false},
    // Poll 1 is the one at the start; 2 and 3 find the restarting BMC
    // silent.
    {"InRestartPoll", "ipmitool 20 18 01", 3, "after", false, true},
    {"MidFruReplay", "ipmitool 20 28 12", 8, "before", false, true},
    {"AtMacRestore", "ipmitool 20 30 01 01 05", 1, "before", true, true},
    {"InWaitAfterMacRestore", "ipmitool 20 30 01 01 05", 1, "after", true,
     true},
    {"InWaitBeforeLanRestore", "ipmitool 20 30 01 01 00 01", 1, "after", false,
     true},
    {"MidLanRestore", "ipmitool 20 30 01 01 03", 1, "before", false, true},
    {"BeforeSetComplete", "ipmitool 20 30 01 01 00 00", 1, "before", false,
     true},
    {"MidFruReadBack", "ipmitool 20 28 11", 1, "before", false, true},
};

struct Bad {
  const char* step;
  const char* on;
  int at;
  std::vector<const char*> answers;
  bool all_only;
  const char* key = "";  // result.txt key of the setting it restores
};

// One bad answer to a save request: the update must stop before the flash;
// a busy answer is retried and the update goes through.
const std::vector<Bad> kSaveAnswers = {
    {"SaveMac",
     "ipmitool 20 30 02 01 05",
     1,
     {"none", "c1", "drop", "d5"},
     true},
    {"SaveSource",
     "ipmitool 20 30 02 01 04",
     1,
     {"none", "c1", "drop", "d5"},
     false},
    {"SaveIp",
     "ipmitool 20 30 02 01 03",
     1,
     {"none", "c1", "drop", "d5"},
     false},
    {"SaveMask", "ipmitool 20 30 02 01 06", 1, {"none", "c1", "drop"}, false},
    {"SaveGateway",
     "ipmitool 20 30 02 01 0c",
     1,
     {"none", "c1", "drop"},
     false},
};

// One bad answer to a restore request ("drop": answered 00, not carried
// out): the run must fail, and the next run mend it; a busy answer is
// retried and the update goes through.
const std::vector<Bad> kRestoreAnswers = {
    {"RestoreFru",
     "ipmitool 20 28 12",
     2,
     {"none", "c1", "c9", "drop", "short", "d5"},
     false,
     "fru"},
    {"MacUnlock",
     "ipmitool 20 30 01 01 c2",
     1,
     {"none", "c1", "d5"},
     true,
     "mac"},
    {"RestoreMac",
     "ipmitool 20 30 01 01 05",
     1,
     {"none", "c1", "cc", "drop", "d5"},
     true,
     "mac"},
    {"SetInProgress",
     "ipmitool 20 30 01 01 00 01",
     1,
     {"none", "c1", "d5"},
     false,
     "lan1"},
    {"RestoreSource",
     "ipmitool 20 30 01 01 04",
     1,
     {"none", "c1", "drop", "d5"},
     false,
     "lan1"},
    {"RestoreIp",
     "ipmitool 20 30 01 01 03",
     1,
     {"none", "c7", "drop", "d5"},
     false,
     "lan1"},
    {"RestoreMask",
     "ipmitool 20 30 01 01 06",
     1,
     {"c1", "drop"},
     false,
     "lan1"},
    {"RestoreGateway",
     "ipmitool 20 30 01 01 0c",
     1,
     {"none", "drop"},
     false,
     "lan1"},
    {"Commit", "ipmitool 20 30 01 01 00 02", 1, {"c1"}, false, "lan1"},
    // Not answered, yet carried out: the LAN reads back as saved.
    {"SetComplete", "ipmitool 20 30 01 01 00 00", 1, {"none"}, false, "lan1"},
};

// Rows for the BMC's own configuration: a bad answer to a VLAN or user
// save stops before the flash; a refused VLAN or user write fails the run.
const std::vector<Bad> kConfigSaveAnswers = {
    {"SaveVlan", "ipmitool 20 30 02 01 14", 1, {"none", "c7"}, false},
    {"SaveUserName", "ipmitool 20 18 46 03", 1, {"none", "c7"}, false},
    {"SaveUserAccess", "ipmitool 20 18 44 01 03", 1, {"none"}, false},
    {"SavePefFilter", "ipmitool 20 10 13 06 04", 1, {"none", "drop"}, false},
    {"SaveChassisStatus", "ipmitool 20 00 01", 1, {"none"}, false},
    {"SaveThresholds", "ipmitool 20 10 27", 2, {"none"}, false},
    {"SaveSystemName", "ipmitool 20 18 59 00 02", 1, {"none"}, false},
    {"SaveKg", "ipmitool 20 18 56 01 00", 1, {"none", "drop"}, false},
};
// With USERS.PW: a refused password set or "test password" fails the run,
// and the rerun sets the password.
const std::vector<Bad> kPasswordAnswers = {
    {"SetPassword",
     "ipmitool 20 18 47 03 02",
     1,
     {"none", "cc"},
     false,
     "users"},
    {"TestPassword", "ipmitool 20 18 47 03 03", 1, {"80"}, false, "users"},
};
const std::vector<Bad> kConfigRestoreAnswers = {
    // Filter 4, the third written (the manufacturer's filter 1 gets only
    // its enable): a dropped write there loses the filter.
    {"RestorePefFilter",
     "ipmitool 20 10 12 06",
     3,
     {"none", "c1", "drop", "d5"},
     false,
     "pef"},
    {"RestorePefCommit", "ipmitool 20 10 12 00 02", 1, {"none"}, false, "pef"},
    // The first is the save's question which policies the BMC can set.
    {"RestorePowerPolicy",
     "ipmitool 20 00 06",
     2,
     {"none", "c1", "drop", "d5"},
     false,
     "chassis"},
    {"RestoreBootFlags", "ipmitool 20 00 08 05", 1, {"cc"}, false, "chassis"},
    {"RestoreThresholds",
     "ipmitool 20 10 26",
     1,
     {"none", "cc", "drop", "d5"},
     false,
     "sensors"},
    {"RestoreHysteresis", "ipmitool 20 10 24", 2, {"c1"}, false, "sensors"},
    {"RestoreSystemName",
     "ipmitool 20 18 58 02",
     1,
     {"none", "c1", "drop", "d5"},
     false,
     "system_names"},
    {"RestoreAssetTag",
     "ipmitool 20 b0 08",
     1,
     {"none"},
     false,
     "system_names"},
    {"RestoreKg",
     "ipmitool 20 18 56 01 01",
     1,
     {"none", "c1", "drop", "d5"},
     false,
     "kg"},
    {"RestoreVlan",
     "ipmitool 20 30 01 01 14",
     1,
     {"none", "c1", "drop"},
     false,
     "lan_parameters"},
    {"RestoreUserName",
     "ipmitool 20 18 45 03",
     1,
     {"none", "c1"},
     false,
     "users"},
    {"RestoreUserAccess",
     "ipmitool 20 18 43",
     2,
     {"none", "cc"},
     false,
     "users"},
};

std::string answer_name(const std::string& with) {
  if (with == "none") return "NoAnswer";
  if (with == "drop") return "Dropped";
  if (with == "short") return "ShortCount";
  std::string code = with;
  for (char& c : code) c = static_cast<char>(std::toupper(c));
  return "Answer" + code;
}

std::vector<Row> rows() {
  std::vector<Row> all;
  for (const std::string option : {"/u", "/a"}) {
    const std::string tag = all_option(option) ? "UpdateAll" : "Update";
    for (const Cut& cut : kCuts) {
      if (cut.all_only && !all_option(option)) continue;
      all.push_back({tag + "_PowerCut" + cut.step,
                     option,
                     {std::string("kill-on=") + cut.on,
                      "kill-at=" + std::to_string(cut.at),
                      std::string("kill-when=") + cut.when},
                     First::kKilled,
                     {},
                     Files::kNone,
                     true,
                     cut.after_flash});
    }
    for (const auto* table : {&kSaveAnswers, &kRestoreAnswers}) {
      const bool save = table == &kSaveAnswers;
      for (const Bad& bad : *table) {
        if (bad.all_only && !all_option(option)) continue;
        for (const std::string with : bad.answers) {
          const First first =
              with == "d5" ? First::kSucceeds
                           : (save ? First::kStopsBeforeFlash : First::kFails);
          const bool failed = first == First::kFails;
          all.push_back(
              {tag + "_" + bad.step + answer_name(with),
               option,
               {std::string("answer-on=") + bad.on,
                "answer-at=" + std::to_string(bad.at), "answer-with=" + with},
               first,
               {},
               Files::kNone,
               true,
               failed,
               failed ? bad.key : ""});
        }
      }
    }
    for (const auto* table : {&kConfigSaveAnswers, &kConfigRestoreAnswers}) {
      const bool save = table == &kConfigSaveAnswers;
      for (const Bad& bad : *table) {
        for (const std::string with : bad.answers) {
          // A busy answer is retried: the update goes through.
          const First first =
              with == "d5" ? First::kSucceeds
                           : (save ? First::kStopsBeforeFlash : First::kFails);
          const bool failed = first == First::kFails;
          all.push_back(
              {tag + "_Config" + bad.step + answer_name(with),
               option,
               {std::string("answer-on=") + bad.on,
                "answer-at=" + std::to_string(bad.at), "answer-with=" + with},
               first,
               {},
               Files::kNone,
               true,
               failed,
               failed ? bad.key : "",
               true});
        }
      }
    }
    for (const Bad& bad : kPasswordAnswers) {
      for (const std::string with : bad.answers) {
        all.push_back(
            {tag + "_Config" + bad.step + answer_name(with),
             option,
             {std::string("answer-on=") + bad.on,
              "answer-at=" + std::to_string(bad.at), "answer-with=" + with},
             First::kFails,
             {},
             Files::kNone,
             true,
             true,
             bad.key,
             true,
             kPasswords});
      }
    }
    // A power cut in the middle of each group beyond the users.
    for (const auto& [step, on, at] :
         {std::tuple{"Sol", "ipmitool 20 30 21 01 01", 1},
          std::tuple{"Pef", "ipmitool 20 10 12 06", 2},
          std::tuple{"Chassis", "ipmitool 20 00 06", 2},
          std::tuple{"Sensors", "ipmitool 20 10 26", 2},
          std::tuple{"SystemNames", "ipmitool 20 18 58 03", 1},
          std::tuple{"Kg", "ipmitool 20 18 56 01 01", 1}}) {
      all.push_back({tag + "_ConfigPowerCutMid" + step + "Restore",
                     option,
                     {std::string("kill-on=") + on,
                      "kill-at=" + std::to_string(at), "kill-when=before"},
                     First::kKilled,
                     {},
                     Files::kNone,
                     true,
                     true,
                     "",
                     true});
    }
    all.push_back(
        {tag + "_ConfigPowerCutMidUserRestore",
         option,
         {"kill-on=ipmitool 20 18 43", "kill-at=3", "kill-when=before"},
         First::kKilled,
         {},
         Files::kNone,
         true,
         true,
         "",
         true});
    for (const char* fault : {"nofile", "fail", "partial"}) {
      const std::string name =
          fault == std::string("nofile")
              ? "FrubatLeavesNoFile"
              : (fault == std::string("fail") ? "FrubatFails"
                                              : "FrubatLeavesHalfAFile");
      all.push_back({tag + "_Save" + name,
                     option,
                     {std::string("frubat=") + fault},
                     First::kStopsBeforeFlash,
                     {"frubat=ok"},
                     Files::kNone,
                     false});
    }
    all.push_back({tag + "_SaveFrubatMissing",
                   option,
                   {},
                   First::kStopsBeforeFlash,
                   {},
                   Files::kNoFrubat,
                   false});
    all.push_back({tag + "_SaveDiskFullAfterFrubat",
                   option,
                   {"frubat=fill"},
                   First::kStopsBeforeFlash,
                   {"frubat=ok"},
                   Files::kDiskFull,
                   false});
    all.push_back({tag + "_BoardNeverBackThenBack",
                   option,
                   {"silent=-1"},
                   First::kFails,
                   {"silent=3", "restart=now"},
                   Files::kNone,
                   false,
                   true});
    all.push_back({tag + "_BoardAlwaysBusyThenNot",
                   option,
                   {"busy=-1"},
                   First::kFails,
                   {"busy=0", "restart=now"},
                   Files::kNone,
                   false,
                   true});
    // Busy to Gets, Device ID and FRU writes as well for a while after
    // each restart: after the flash, and again when the run that follows a
    // power cut right after the flash meets the BMC restarting.
    all.push_back({tag + "_BoardBusyToEveryRequestAfterRestart",
                   option,
                   {"busy=3", "busy-on=all"},
                   First::kSucceeds,
                   {},
                   Files::kNone,
                   false});
    all.push_back({tag + "_PowerCutInWaitAfterFlashBoardBusyToEveryRequest",
                   option,
                   {"busy=3", "busy-on=all", "kill-on=socflash", "kill-at=1",
                    "kill-when=after"},
                   First::kKilled,
                   {}});
    // A BMC that rolls back LAN writes not committed before set complete.
    all.push_back({tag + "_RollbackPowerCutBeforeSetComplete",
                   option,
                   {"rollback=on", "kill-on=ipmitool 20 30 01 01 00 00",
                    "kill-at=1", "kill-when=before"},
                   First::kKilled,
                   {},
                   Files::kNone,
                   true,
                   true});
    all.push_back({tag + "_RollbackCommitDropped",
                   option,
                   {"rollback=on", "answer-on=ipmitool 20 30 01 01 00 02",
                    "answer-at=1", "answer-with=drop"},
                   First::kFails,
                   {},
                   Files::kNone,
                   true,
                   true,
                   "lan1"});
    // A BMC without the OEM MAC unlock: the MAC is kept only at a commit
    // inside set in progress.
    all.push_back({tag + "_MacOnlyAtCommit",
                   option,
                   {"mac-write=commit"},
                   First::kSucceeds,
                   {},
                   Files::kNone,
                   false});
  }
  return all;
}

// ---- The test ----

class NothingLost : public ::testing::TestWithParam<Row> {};

void expect_carried(const State& now, const State& original,
                    const std::string& when, const Row& row) {
  for (const std::string& key : kCarried) {
    EXPECT_EQ(now.at(key), original.at(key)) << key << " " << when;
  }
  if (row.config) {
    for (const std::string& key : kCarriedConfig) {
      EXPECT_EQ(now.at(key), original.at(key)) << key << " " << when;
    }
  }
  if (!row.passwords.empty()) {
    for (const std::string& key : kCarriedWithPassword) {
      EXPECT_EQ(now.at(key), original.at(key)) << key << " " << when;
    }
  }
  EXPECT_EQ(now.at("version"), kImageVersion) << when;
}

// The board binary's size: the working directory holds four copies of it.
std::size_t program_bytes() {
  return std::filesystem::file_size(PELKIN_BOARD_BIN);
}

TEST_P(NothingLost, NoRunLiesAndTheSameCommandAgainRestoresEverything) {
  const Row& row = GetParam();
  const bool disk_full = row.files == Files::kDiskFull;
  Board board(kBoard, disk_full ? 4 * program_bytes() + (8u << 20) : 0);
  if (disk_full && !board.on_tmpfs()) {
    GTEST_SKIP() << "cannot mount a tmpfs for the full disk (needs root or "
                    "CAP_SYS_ADMIN)";
  }
  // The rows about the BMC's own configuration carry all 16 user IDs and
  // check them. The others check the LAN, the MAC and the FRU alone, and
  // run on a BMC of two user IDs, as the tests of interrupts do: the same
  // steps with a third fewer requests (331 where 527 were made), since
  // every user ID costs seven requests a run.
  board.set({row.config ? "bmc=distinctive" : "users=2"});
  if (!row.passwords.empty()) {
    spit(board / "USERS.PW", row.passwords);
    std::filesystem::permissions(board / "USERS.PW",
                                 std::filesystem::perms::owner_read |
                                     std::filesystem::perms::owner_write);
  }
  const State original = board.state();
  if (!row.fault.empty()) board.set(row.fault);
  const std::string frubat = board / "FRUBAT.EXE";
  const std::string frubat_aside = board / "../FRUBAT.EXE";
  if (row.files == Files::kNoFrubat) {
    std::filesystem::rename(frubat, frubat_aside);
  }

  const Result first = board.pelkin({row.option}, kFastClock);
  const State after_first = board.state();
  SCOPED_TRACE("first run, exit " + std::to_string(first.exit_code) + ":\n" +
               first.out + "\nboard:\n" + board.history());
  if (first.exit_code == 0) {
    expect_carried(after_first, original, "first run", row);
    EXPECT_TRUE(verified(first));
  }
  if (row.fires) {
    EXPECT_EQ(after_first.at("kill_at"), "0") << "the power cut never came";
    EXPECT_EQ(after_first.at("answer_at"), "0") << "the answer never came";
  }
  switch (row.first) {
    case First::kKilled:
      EXPECT_EQ(first.exit_code, 128 + SIGKILL);
      break;
    case First::kStopsBeforeFlash:
      EXPECT_EQ(first.exit_code, 1);
      EXPECT_EQ(after_first.at("flash_writes"), "0");
      break;
    case First::kFails:
      EXPECT_EQ(first.exit_code, 1);
      break;
    case First::kSucceeds:
      EXPECT_EQ(first.exit_code, 0);
      break;
  }
  if (!row.failed_key.empty()) {
    EXPECT_NE(slurp(board / "result.txt").find(row.failed_key + "=failed\n"),
              std::string::npos)
        << slurp(board / "result.txt");
  }

  // The fault cleared: the BMC as the first run left it, but healthy.
  std::vector<std::string> clear = {"kill-at=0", "answer-at=0"};
  clear.insert(clear.end(), row.clear.begin(), row.clear.end());
  board.set(clear);
  if (row.files == Files::kNoFrubat) {
    std::filesystem::rename(frubat_aside, frubat);
  }
  if (disk_full) std::filesystem::remove(board / "DISKFULL.TMP");

  const Result second = board.pelkin({row.option}, kFastClock);
  SCOPED_TRACE("second run, exit " + std::to_string(second.exit_code) + ":\n" +
               second.out);
  EXPECT_EQ(second.exit_code, 0);
  EXPECT_TRUE(verified(second));
  const State after_second = board.state();
  expect_carried(after_second, original, "after the second run", row);
  if (row.flashed) {
    EXPECT_EQ(after_second.at("flash_writes"), after_first.at("flash_writes"))
        << "flashed again";
    EXPECT_NE(second.out.find("\nFlash already done "), std::string::npos);
    EXPECT_NE(slurp(board / "result.txt").find("\nflashed=earlier-run\n"),
              std::string::npos);
  }
  EXPECT_FALSE(std::filesystem::exists(board / "mac.cfg"));
}

INSTANTIATE_TEST_SUITE_P(Faults, NothingLost, ::testing::ValuesIn(rows()),
                         [](const ::testing::TestParamInfo<Row>& p) {
                           return p.param.name;
                         });

// ---- "/w": the MAC address counts as written only when it reads back ----

struct MacWriteRow {
  const char* name;
  std::vector<std::string> fault;
  bool written;  // the MAC reaches the board: exit 0 and mac.cfg deleted
};

void PrintTo(const MacWriteRow& row, std::ostream* os) {
  *os << row.name;
}

const MacWriteRow kMacWrites[] = {
    {"Written", {}, true},
    {"WrittenWithoutUnlock", {"mac-write=commit"}, true},
    {"NoAnswer",
     {"answer-on=ipmitool 20 30 01 01 05", "answer-at=1", "answer-with=none"},
     false},
    {"AnswerC1",
     {"answer-on=ipmitool 20 30 01 01 05", "answer-at=1", "answer-with=c1"},
     false},
    {"AnswerCC",
     {"answer-on=ipmitool 20 30 01 01 05", "answer-at=1", "answer-with=cc"},
     false},
    {"Dropped",
     {"answer-on=ipmitool 20 30 01 01 05", "answer-at=1", "answer-with=drop"},
     false},
    {"UnlockNoAnswer",
     {"answer-on=ipmitool 20 30 01 01 c2", "answer-at=1", "answer-with=none"},
     false},
};

class WriteMac : public ::testing::TestWithParam<MacWriteRow> {};

TEST_P(WriteMac, ExitsZeroAndDeletesMacCfgOnlyWhenTheMacIsOnTheBoard) {
  const MacWriteRow& row = GetParam();
  Board board(kBoard);
  const std::string saved = "MAC1 02 00 5E 01 02 03\n";
  spit(board / "mac.cfg", saved);
  if (!row.fault.empty()) board.set(row.fault);

  const Result r = board.pelkin({"/w"}, kFastClock);
  const State after = board.state();
  SCOPED_TRACE(r.out + "\nboard:\n" + board.history());
  EXPECT_EQ(after.at("answer_at"), "0") << "the answer never came";
  EXPECT_EQ(after.at("mac"),
            row.written ? "02:00:5e:01:02:03" : "52:54:00:a7:3c:19");
  EXPECT_EQ(r.exit_code, row.written ? 0 : 1);
  EXPECT_EQ(verified(r), row.written);
  if (row.written) {
    EXPECT_FALSE(std::filesystem::exists(board / "mac.cfg"));
  } else {
    EXPECT_EQ(slurp(board / "mac.cfg"), saved);
    EXPECT_NE(slurp(board / "result.txt").find("\nmac=failed\n"),
              std::string::npos);
  }
}

// A MAC write answered CC that the board already holds reads back as
// saved; the write was not carried out all the same, so the run fails and
// says so in its result.
TEST(WriteMacResult, RefusedWriteOfTheAddressAlreadyThereIsFailed) {
  Board board(kBoard);
  const std::string saved = "MAC1 52 54 00 a7 3c 19\n";
  spit(board / "mac.cfg", saved);
  board.set(
      {"answer-on=ipmitool 20 30 01 01 05", "answer-at=1", "answer-with=cc"});
  const Result r = board.pelkin({"/w"}, kFastClock);
  SCOPED_TRACE(r.out);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.out.find("Not carried out: ipmitool 20 30 01 01 05"),
            std::string::npos);
  EXPECT_NE(slurp(board / "result.txt").find("\nexit=1\n"), std::string::npos);
  EXPECT_NE(slurp(board / "result.txt").find("\nmac=failed\n"),
            std::string::npos);
  EXPECT_EQ(slurp(board / "mac.cfg"), saved);
}

INSTANTIATE_TEST_SUITE_P(Faults, WriteMac, ::testing::ValuesIn(kMacWrites),
                         [](const ::testing::TestParamInfo<MacWriteRow>& p) {
                           return std::string(p.param.name);
                         });

}  // namespace
}  // namespace pelkin::e2e
