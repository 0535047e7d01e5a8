// The machine-readable result of a run, "result.txt" beside the run log:
// one key=value line each for the option, the exit code, the image, the
// flash, the firmware version before and after, each carried setting (LAN n,
// MAC address, FRU) and whether a snapshot is still pending. Written whole
// under a temporary name and renamed into place whenever a run ends, by its
// common end or by a stop; the run's start deletes the previous one, so a
// run that never got to its end leaves none.
#pragma once

#include <string>

#include "driver/outcome.h"
#include "platform/platform.h"

namespace pelkin {

// The result's text for `outcome` ended with `exit_code`, `pending` telling
// whether a snapshot is left.
std::string result_text(const RunOutcome& outcome, int exit_code, bool pending);

// Deletes the result of an earlier run.
void clear_result(Platform& sys);

// Writes the result of the run. A result that cannot be written is said on
// the screen; the exit code stays.
void write_result(Platform& sys, const RunOutcome& outcome, int exit_code);

}  // namespace pelkin
