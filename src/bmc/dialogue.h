// The BMC dialogue shared by the update sequences and the settings
// operations: waiting for the BMC after a restart, repeating requests that
// it refuses as busy, and recording the firmware version.
#pragma once

#include <functional>
#include <string>

#include "bmc/ipmi.h"
#include "common/hex_text.h"
#include "platform/platform.h"

namespace pelkin {

// Polls Get Device ID until token 1 of the answer reads "20": at most 20
// requests, with a 5-second pause after each one that fails (the last one
// included). Returns false when the BMC never answered. Takes the
// capture-missing stop when a poll leaves no capture.
bool poll_until_answered(Platform& sys);

// Waits 30 seconds, then polls Get Device ID up to 20 times, 5 seconds
// apart, until token 1 of the answer reads "20". Ends the run with exit code
// 1 when the BMC never answers.
void bmc_wait(Platform& sys);

// The busy rule around one request: while `busy()` says the BMC answered
// D5, waits 5 seconds (shown as progress) and calls `rerun()`, at most 20
// times. Returns false when the BMC was still busy after the last rerun,
// said on the run log and the screen.
bool rerun_while_busy(Platform& sys, const std::function<bool()>& busy,
                      const std::function<void()>& rerun);

// The busy retry. `cmd` is the command text that the caller has just run
// with run_to_capture, redirection included. Reruns it, 5 seconds apart,
// while token 4 of the capture reads "D5", at most 20 times; on return the
// capture holds the last answer. Returns false when the BMC was still busy
// after the last rerun (reported on the run log and the screen).
bool check_d5(Platform& sys, const char* cmd);
// The same for a command that gets `input` on its standard input.
bool check_d5(Platform& sys, const char* cmd, const std::string& input);

// The times in this run that the busy retry gave up, less those whose
// value a documented fallback carried out instead (write_mac: the MAC
// address the standard way, proven by the read-back that follows). A run
// with any left exits 1.
int busy_limits_open();
// A fallback carried out what a request refused as busy was for.
void busy_limit_covered();
// Starts the count of a run afresh.
void reset_busy_limits();

// Appends the firmware version record to the run log: through read.exe when
// `bmcflag` is 1 (direct path), through Get Device ID otherwise. Returns
// what the Get Device ID answer names (empty on the direct path).
BmcIdentity get_version(Platform& sys, int bmcflag);

}  // namespace pelkin
