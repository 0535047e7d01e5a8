// write_mac: writes the saved MAC address of each LAN back to the BMC and
// waits for the BMC's restart.
#include <string>

#include "bmc/dialogue.h"
#include "bmc/request.h"
#include "common/capture.h"
#include "common/limits.h"
#include "common/texts.h"
#include "settings/mac.h"
#include "settings/report.h"

namespace pelkin {

namespace {

// Sends one request of LAN n under its header, busy rule included, and
// checks that it was carried out.
bool send(Platform& sys, const std::string& header, const std::string& cmd) {
  log_append(sys, "%s", header.c_str());
  return carried_out(sys, cmd.c_str(), bmc_request(sys, cmd.c_str()));
}

bool write_mac_address(Platform& sys, const LanSettings& lan, bool upper) {
  const int n = lan.n;
  const int slot = n - 1;
  const int channel = lan_channel(n);
  const std::string address = hex_bytes(*lan.mac, upper);
  const std::string write =
      textf(text::kWriteMacRequest, channel, address.c_str());
  const std::string write_header = textf(text::kWriteMacLog, n, write.c_str());

  // OEM unlock, with the LAN slot as its data
  const std::string unlock = textf(text::kMacParmRequest, slot);
  log_append(sys, text::kMacParmLog, n, unlock.c_str());
  const BmcAnswer unlocked = bmc_request(sys, unlock.c_str());
  bool done;
  if (unlocked.ok()) {
    done = send(sys, write_header, write);
  } else {
    // No OEM unlock: the standard way, which BMCs apply at the commit.
    std::string cmd;
    const BmcAnswer begun = begin_lan_set(sys, n, channel, cmd);
    done = carried_out(sys, cmd.c_str(), begun);
    done = send(sys, write_header, write) && done;
    cmd = textf(text::kSetCommit, channel);
    done = send(sys, textf(text::kSetLanLog, n, cmd.c_str()), cmd) && done;
    cmd = textf(text::kSetComplete, channel);
    done = send(sys, textf(text::kSetLanLog, n, cmd.c_str()), cmd) && done;
    // An unlock that stayed busy is no failure when the standard way
    // carried the address out; the read-back after the restore proves it.
    if (unlocked.busy_exhausted && done) {
      busy_limit_covered();
      say(sys, text::kBusyMacFallback, n);
    }
  }
  screen(sys, text::kWriteMacScreen, n);
  sys.sleep_seconds(1);
  return done;
}

}  // namespace

bool write_mac(Platform& sys, const Carried& carried) {
  bool done = true;
  remove_file(sys, text::kCapture);
  for (const LanSettings& lan : carried.lans) {
    if (lan.mac)
      done = write_mac_address(sys, lan, carried.upper_digits) && done;
  }

  log_append(sys, "%s", text::kLineEnd);
  screen(sys, "%s", text::kLineEnd);
  screen(sys, "%s", text::kRestartWait);
  sys.progress(text::kProgressMacRestart);
  sys.sleep_seconds(60);
  sys.progress("");
  return done;
}

}  // namespace pelkin
