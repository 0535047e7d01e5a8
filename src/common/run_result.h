// The machine-readable result of a run: what was asked, what the BMC ran
// before and after, whether the flash ran, and how far each carried setting
// got. Kept in memory while the run goes on and written once, when the run
// ends by any path (its common end or a stop), to "result.txt" beside the
// run log: key=value lines, written under a temporary name and renamed into
// place, so that a reader finds either the whole record or none.
#pragma once

#include "common/limits.h"
#include "platform/platform.h"

namespace pelkin {

// How far one carried setting got, in the order a good run passes through.
enum class Carried { kNotCarried, kSaved, kRestored, kVerified, kFailed };

// Whether the flash of the run ran and how it ended.
enum class FlashOutcome { kNotRun, kDone, kFailed };

// A firmware version as text ("2.05"); empty when not known.
inline constexpr std::size_t kFirmwareTextSize = 8;

struct RunResult {
  char option[kOptionSize] = {};
  char image[kImageNameSize] = {};
  FlashOutcome flash = FlashOutcome::kNotRun;
  char firmware_before[kFirmwareTextSize] = {};
  char firmware_after[kFirmwareTextSize] = {};
  Carried lan[kLanCount] = {};  // LAN n is lan[n - 1]
  Carried mac = Carried::kNotCarried;
  Carried fru = Carried::kNotCarried;
  bool pending = false;  // a snapshot of the settings is still to be restored
};

// The record of this run.
RunResult& run_result();

// Starts the record of a run of `option` (the option as the run took it)
// and deletes the result of an earlier run, so that a run that never ends
// normally leaves no result behind.
void result_start(Platform& sys, const char* option);

// Notes the firmware version of a Get Device ID answer from its tokens 7
// (major revision; bit 7 means an update is in progress) and 8 (minor
// revision, BCD): before the flash as the version before, after it as the
// version after.
void result_firmware(const char* major_token, const char* minor_token);

// Writes the record of a run started by result_start with `exit_code`, once;
// later calls and calls without a started record do nothing. A record that
// cannot be written is reported on the screen; the exit code stays.
void result_finish(Platform& sys, int exit_code);

// The text of one state ("not-carried", "saved", ...).
const char* carried_text(Carried state);

}  // namespace pelkin
