// What the settings operations share: the entry of a LAN in the carried
// settings, and the reports of a setting that could not be saved or a
// request that was not carried out.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "bmc/request.h"
#include "common/capture.h"
#include "common/texts.h"
#include "platform/platform.h"
#include "settings/carried.h"

namespace pelkin {

// Notes in `carried` when the data tokens of `answer` write hexadecimal
// letters in upper case.
void note_digits(Carried& carried, const BmcAnswer& answer);

// The entry of LAN n, added when missing.
LanSettings& lan_entry(Carried& carried, int n);

// What the BMC does not support at the save (an answer for which
// BmcAnswer::unsupported holds) is not carried: the run log says so, once
// per setting, "<name>: not supported by this BMC, not carried".
void note_not_carried(Platform& sys, const std::string& name);

// "<setting> not saved: <request> answered <code>" on the run log and the
// screen; `name` names the setting ("BMC LAN[1] IP Address").
void report_not_saved(Platform& sys, const std::string& name,
                      const std::string& request, const BmcAnswer& answer);

// Checks a restore request: true when answered 00; otherwise reports
// "Not carried out: <request> answered <code>" on the run log and the
// screen and returns false.
bool carried_out(Platform& sys, const char* request, const BmcAnswer& answer);

// Set in progress for LAN n on `channel`, its header logged, busy rule
// included. A BMC left in set in progress by a run that was cut off (no
// flash since, to restart it) answers 81: set complete ends that session,
// and set in progress is asked once more. Returns the request text and
// the last answer.
BmcAnswer begin_lan_set(Platform& sys, int n, int channel, std::string& cmd);

// Set in progress of a configuration other than the LAN's, through `set`
// (one request of its parameter 0 with the value given, header logged,
// its text into `cmd`): as begin_lan_set, a BMC that answers 81, left in
// set in progress by a run that was cut off, gets set complete first,
// "<name> was left in set in progress" in the run log, and set in
// progress once more. Returns the last answer.
template <typename Set>
BmcAnswer begin_set_in_progress(Platform& sys, const char* name, Set set,
                                std::string& cmd) {
  constexpr std::uint8_t kComplete = 0x00, kInProgress = 0x01;
  BmcAnswer answer = set(kInProgress, cmd);
  if (answer.answered() && answer.code() == completion::kSetInProgress) {
    log_append(sys, text::kLeftInProgressOf, name);
    std::string complete;
    set(kComplete, complete);
    answer = set(kInProgress, cmd);
  }
  return answer;
}

// One difference found by the read-back, on the run log and the screen:
// "<name> not restored: saved <saved>, now <now>".
void report_difference(Platform& sys, const std::string& name,
                       const std::string& saved, const std::string& now);

// A privilege limit in words: "Administrator", "No Access".
std::string privilege_text(std::uint8_t limit);

// What the read-back says of a setting it could not read.
std::string unreadable(const BmcAnswer& answer);

// One read-back request, its header already in the run log: `N` bytes of
// parameter data after the revision byte land in `now`, or the answer
// says why not.
template <std::size_t N>
bool read_back(Platform& sys, const std::string& request, BmcAnswer& answer,
               std::array<std::uint8_t, N>& now) {
  answer = bmc_request(sys, request.c_str());
  std::vector<std::uint8_t> data;
  if (!answer.ok_with(N + 1, data)) return false;
  std::copy_n(data.begin() + 1, N, now.begin());
  return true;
}

// Reads one setting back and compares it with the saved bytes; `show`
// turns bytes into text. Returns 1 for a difference (said), else 0.
template <std::size_t N, typename Show>
int compare_with_saved(Platform& sys, const std::string& name,
                       const std::string& request,
                       const std::array<std::uint8_t, N>& saved, Show show) {
  BmcAnswer answer;
  std::array<std::uint8_t, N> now{};
  if (!read_back(sys, request, answer, now)) {
    report_difference(sys, name, show(saved), unreadable(answer));
    return 1;
  }
  if (now == saved) return 0;
  report_difference(sys, name, show(saved), show(now));
  return 1;
}

}  // namespace pelkin
