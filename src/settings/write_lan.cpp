// write_lan: writes the saved LAN settings back to the BMC, between set in
// progress and set complete.
#include <string>

#include "bmc/request.h"
#include "common/capture.h"
#include "common/limits.h"
#include "common/texts.h"
#include "settings/lan.h"
#include "settings/report.h"

namespace pelkin {

namespace {

// Sends one request whose header is already in the run log, busy rule
// included, and checks that it was carried out.
bool send(Platform& sys, const std::string& cmd) {
  return carried_out(sys, cmd.c_str(), bmc_request(sys, cmd.c_str()));
}

// The restore of one LAN. A "CC" answer to set in progress means the LAN
// does not exist now: nothing is written then, and the restore failed.
bool write_lan_settings(Platform& sys, const LanSettings& lan, bool upper) {
  const int n = lan.n;
  const int channel = lan_channel(n);
  bool done = true;

  // Set in progress
  std::string cmd;
  const BmcAnswer answer = begin_lan_set(sys, n, channel, cmd);
  if (answer.lan_missing()) {
    log_append(sys, text::kLanNotExist, n);
    return carried_out(sys, cmd.c_str(), answer);
  }
  done = carried_out(sys, cmd.c_str(), answer) && done;
  screen(sys, text::kWriteLanHeading, n);
  sys.progress(text::kProgressLanRestore);
  sys.sleep_seconds(60);
  sys.progress("");

  const std::string source = hex_byte(lan.source, upper);
  cmd = textf(text::kWriteLanSource, channel, source.c_str());
  log_append(sys, text::kWriteLanSourceLog, n, cmd.c_str());
  done = send(sys, cmd) && done;
  sys.sleep_seconds(1);

  const std::string ip = hex_bytes(lan.ip, upper);
  cmd = textf(text::kWriteLanIp, channel, ip.c_str());
  log_append(sys, text::kWriteLanIpLog, n, cmd.c_str());
  done = send(sys, cmd) && done;
  sys.sleep_seconds(1);

  const std::string mask = hex_bytes(lan.mask, upper);
  cmd = textf(text::kWriteLanMask, channel, mask.c_str());
  log_append(sys, text::kWriteLanMaskLog, n, cmd.c_str());
  done = send(sys, cmd) && done;
  sys.sleep_seconds(1);

  const std::string gateway = hex_bytes(lan.gateway, upper);
  cmd = textf(text::kWriteLanGateway, channel, gateway.c_str());
  log_append(sys, text::kWriteLanGatewayLog, n, cmd.c_str());
  done = send(sys, cmd) && done;
  sys.sleep_seconds(1);

  // Commit, so that a BMC with rollback keeps the writes at set complete;
  // then set complete.
  cmd = textf(text::kSetCommit, channel);
  log_append(sys, text::kSetLanLog, n, cmd.c_str());
  done = send(sys, cmd) && done;
  cmd = textf(text::kSetComplete, channel);
  log_append(sys, text::kSetLanLog, n, cmd.c_str());
  done = send(sys, cmd) && done;
  return done;
}

// A LAN that did not exist at the save: set in progress is still asked,
// and "CC" confirms that there is nothing to restore. A LAN that exists now
// is left as it is, set complete at once.
void pass_over_lan(Platform& sys, int n) {
  const int channel = lan_channel(n);
  std::string cmd;
  if (begin_lan_set(sys, n, channel, cmd).lan_missing()) {
    log_append(sys, text::kLanNotExist, n);
    return;
  }
  cmd = textf(text::kSetComplete, channel);
  log_append(sys, text::kSetLanLog, n, cmd.c_str());
  bmc_request(sys, cmd.c_str());
}

}  // namespace

bool write_lan(Platform& sys, const Carried& carried) {
  bool done = true;
  remove_file(sys, text::kCapture);
  for (int n = 1; n <= kLanCount; ++n) {
    const LanSettings* lan = find_lan(carried, n);
    if (lan != nullptr && lan->has_lan) {
      done = write_lan_settings(sys, *lan, carried.upper_digits) && done;
    } else {
      pass_over_lan(sys, n);
    }
  }
  log_append(sys, "%s", text::kLineEnd);
  screen(sys, "%s", text::kLineEnd);
  return done;
}

}  // namespace pelkin
