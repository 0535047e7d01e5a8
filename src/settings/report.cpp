#include "settings/report.h"

#include "common/capture.h"
#include "common/limits.h"
#include "common/texts.h"

namespace pelkin {

namespace {

// What the BMC said; a 00 answer without its data says so.
std::string said(const BmcAnswer& answer) {
  if (!answer.ok()) return answer.said();
  char out[64];
  compose(out, sizeof out, text::kAnswerShort, answer.code().c_str());
  return out;
}

}  // namespace

void note_digits(Carried& carried, const BmcAnswer& answer) {
  for (std::size_t k = 4; k < answer.tokens.size(); ++k) {
    if (has_upper_digit(answer.tokens[k])) carried.upper_digits = true;
  }
}

LanSettings& lan_entry(Carried& carried, int n) {
  for (LanSettings& lan : carried.lans) {
    if (lan.n == n) return lan;
  }
  LanSettings lan;
  lan.n = n;
  carried.lans.push_back(lan);
  return carried.lans.back();
}

void report_not_saved(Platform& sys, const std::string& name,
                      const std::string& request, const BmcAnswer& answer) {
  say(sys, text::kNotSaved, name.c_str(), request.c_str(),
      said(answer).c_str());
}

bool carried_out(Platform& sys, const char* request, const BmcAnswer& answer) {
  if (answer.ok()) return true;
  say(sys, text::kRequestFailed, request, answer.said().c_str());
  return false;
}

BmcAnswer begin_lan_set(Platform& sys, int n, int channel, std::string& cmd) {
  cmd = textf(text::kSetInProgress, channel);
  log_append(sys, text::kSetLanLog, n, cmd.c_str());
  BmcAnswer answer = bmc_request(sys, cmd.c_str());
  if (answer.answered() && answer.code() == completion::kSetInProgress) {
    log_append(sys, text::kLeftInProgress, n);
    const std::string complete = textf(text::kSetComplete, channel);
    log_append(sys, text::kSetLanLog, n, complete.c_str());
    bmc_request(sys, complete.c_str());
    log_append(sys, text::kSetLanLog, n, cmd.c_str());
    answer = bmc_request(sys, cmd.c_str());
  }
  return answer;
}

void report_difference(Platform& sys, const std::string& name,
                       const std::string& saved, const std::string& now) {
  say(sys, text::kNotRestored, name.c_str(), saved.c_str(), now.c_str());
}

std::string privilege_text(std::uint8_t limit) {
  const unsigned value = limit & 0x0fu;
  if (value == text::kPrivilegeNoAccess) return text::kNoAccess;
  return value < 6 ? text::kPrivileges[value] : std::to_string(value);
}

std::string unreadable(const BmcAnswer& answer) {
  return "unreadable (" + said(answer) + ")";
}

void note_not_carried(Platform& sys, const std::string& name) {
  log_append(sys, text::kNotSupported, name.c_str());
}

}  // namespace pelkin
