// write_lan: writes the LAN settings kept by read_lan back to the BMC,
// between set in progress and set complete.
#include <cmath>
#include <cstring>

#include "bmc/dialogue.h"
#include "common/capture.h"
#include "common/limits.h"
#include "common/texts.h"
#include "settings/lan.h"

namespace pelkin {

namespace {

// Runs a Set In Progress request whose text is already in the run log, with
// the busy retry, and copies the answer into the run log.
void send_set_state(Platform& sys, Buffer& cmd) {
  run_to_capture(sys, cmd);
  check_d5(sys, cmd);
  File capture(open_capture(sys));
  copy_capture_to_log(sys, capture.get());
}

// Runs a parameter write whose text is already in the run log, with the busy
// retry when `busy_retry` holds, copies the answer into the run log and
// gives the BMC a second.
void send_parameter(Platform& sys, Buffer& cmd, bool busy_retry) {
  run_to_capture(sys, cmd);
  if (busy_retry) check_d5(sys, cmd);
  File capture(open_capture(sys));
  copy_capture_to_log(sys, capture.get());
  capture.close();
  sys.sleep_seconds(1);
}

// The restore of LAN number n. A "CC" answer to set in progress means the
// LAN does not exist: nothing is written then.
void write_lan_settings(Platform& sys, int n) {
  const int slot = n - 1;
  const int channel = static_cast<int>(std::pow(n, 3.0));
  Buffer cmd = {};
  TokenSlots<9> word;

  // Set in progress
  compose(cmd, sizeof cmd, text::kSetInProgress, channel);
  log_append(sys, text::kSetLanLog, n, cmd);
  run_to_capture(sys, cmd);
  check_d5(sys, cmd);
  word.empty();
  File capture(open_capture(sys));
  read_tokens(capture.get(), word, 9);
  rewind_file(capture.get());
  copy_capture_to_log(sys, capture.get());
  if (std::strcmp(word[4], text::kLanMissing) == 0) {
    log_append(sys, text::kLanNotExist, n);
    return;
  }
  screen(sys, text::kWriteLanHeading, n);
  sys.sleep_seconds(60);
  capture.close();

  // The address writes are not retried when the saved source is DHCP; the
  // source write never is.
  const bool address_retry =
      std::strcmp(bmc_lan_source[slot], text::kLanSourceDhcp) != 0;

  compose(cmd, sizeof cmd, text::kWriteLanSource, channel,
          bmc_lan_source[slot]);
  log_append(sys, text::kWriteLanSourceLog, n, cmd);
  send_parameter(sys, cmd, false);

  compose(cmd, sizeof cmd, text::kWriteLanIp, channel, bmc_lan_ip[slot]);
  log_append(sys, text::kWriteLanIpLog, n, cmd);
  send_parameter(sys, cmd, address_retry);

  compose(cmd, sizeof cmd, text::kWriteLanMask, channel, bmc_lan_mask[slot]);
  log_append(sys, text::kWriteLanMaskLog, n, cmd);
  send_parameter(sys, cmd, address_retry);

  compose(cmd, sizeof cmd, text::kWriteLanGateway, channel, bmc_lan_gw[slot]);
  log_append(sys, text::kWriteLanGatewayLog, n, cmd);
  send_parameter(sys, cmd, address_retry);

  // Commit, so that a BMC with rollback keeps the writes at set complete.
  compose(cmd, sizeof cmd, text::kSetCommit, channel);
  log_append(sys, text::kSetLanLog, n, cmd);
  send_set_state(sys, cmd);

  // Set complete
  compose(cmd, sizeof cmd, text::kSetComplete, channel);
  log_append(sys, text::kSetLanLog, n, cmd);
  send_set_state(sys, cmd);
}

}  // namespace

void write_lan(Platform& sys) {
  remove_file(sys, text::kCapture);
  for (int n = 1; n <= kLanCount; ++n) write_lan_settings(sys, n);
  log_append(sys, "%s", text::kLineEnd);
  screen(sys, "%s", text::kLineEnd);
}

}  // namespace pelkin
