// What one run did, in one place: the option, the exit code, the firmware
// version before and after, and for each kind of carried setting whether it
// was saved, restored and read back as saved.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "settings/group.h"

namespace pelkin {

struct SettingOutcome {
  bool carried = false;   // the run carries it
  bool saved = false;     // on disk before the flash (or taken from a
                          // pending snapshot)
  bool restored = false;  // every restore request answered 00
  bool verified = false;  // the read-back matched
};

// How far an update got, in the order of its sequence.
enum class UpdateStage { kStart, kSaved, kFlashed, kRestored, kVerified };

// Whether the run flashed and how the flash ended.
enum class FlashOutcome { kNotRun, kDone, kFailed };

struct RunOutcome {
  std::string option;
  int exit_code = 1;  // 1 until the run reaches an end of its own
  std::string image;  // the image flashed
  FlashOutcome flash = FlashOutcome::kNotRun;
  // The programmer was started in this run and has ended, with any exit
  // status (also at its time limit). A flash that stopped before it (no
  // module in the image, no programmer to start) leaves it false.
  bool programmer_ran = false;
  // The flash is done, by an earlier run whose snapshot this run finished:
  // the programmer did not run again.
  bool flash_earlier = false;
  UpdateStage stage = UpdateStage::kStart;
  std::vector<int> lans;  // the numbers of the LANs carried
  bool resumed = false;   // restored from a pending snapshot
  std::string firmware_before;
  std::string firmware_after;
  SettingOutcome lan;
  SettingOutcome mac;
  SettingOutcome fru;
  // The further groups, by their key in result.txt.
  std::map<std::string, SettingOutcome> further;
  // Users that stay disabled: no password was carried for them.
  std::vector<std::uint8_t> users_kept_disabled;

  // The record of a group; one the run never noted is not carried.
  SettingOutcome& of(const CarriedGroup& group);
  SettingOutcome of(const CarriedGroup& group) const;
};

// The outcome of the last run of pelkin::main.
const RunOutcome& run_outcome();

}  // namespace pelkin
