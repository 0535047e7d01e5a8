// read_mac: asks the BMC for the MAC address of each LAN and shows it ("/s")
// or saves it as a record of "mac.cfg" (any other option).
#include <cmath>
#include <cstdio>
#include <cstring>

#include "common/capture.h"
#include "common/limits.h"
#include "common/texts.h"
#include "settings/mac.h"
#include "settings/mac_file.h"

namespace pelkin {

namespace {

// Appends the record of LAN number n to "mac.cfg"; nothing happens when the
// file does not open.
void append_mac_record(Platform& sys, int n, const char* entry) {
  File macfile(sys.open_file(text::kMacFile, "a+"));
  if (macfile) std::fprintf(macfile.get(), text::kMacRecord, n, entry);
}

}  // namespace

void read_mac(Platform& sys, const char* opt) {
  const bool show = std::strcmp(opt, text::kOptionShow) == 0;
  char bmc_lan_mac[kLanSlots][kCellSize];
  Buffer cmd = {};
  MacTokens word;

  // Showing keeps the saved address; saving starts a new file.
  if (!show) remove_file(sys, text::kMacFile);
  remove_file(sys, text::kCapture);

  for (int n = 1; n <= kLanCount; ++n) {
    const int slot = n - 1;
    const int channel = static_cast<int>(std::pow(n, 3.0));
    std::memset(bmc_lan_mac[slot], 0, kCellSize);
    word.empty();

    compose(cmd, sizeof cmd, text::kReadMacRequest, channel);
    log_append(sys, text::kReadMacLog, n, cmd);
    run_to_capture(sys, cmd);

    File capture(open_capture(sys));
    read_tokens(capture.get(), word, 11);
    rewind_file(capture.get());
    File log(open_run_log(sys));
    copy_capture_into(capture.get(), log.get());

    if (std::strcmp(word[4], text::kLanMissing) == 0) {
      log_write(log.get(), text::kLanNotExist, n);
      continue;
    }

    if (show) {
      compose(bmc_lan_mac[slot], kCellSize, text::kMacJoinColons, word[6],
              word[7], word[8], word[9], word[10], word[11]);
      screen(sys, text::kShowMac, n, bmc_lan_mac[slot]);
    } else {
      compose(bmc_lan_mac[slot], kCellSize, text::kMacJoinBlanks, word[6],
              word[7], word[8], word[9], word[10], word[11]);
      screen(sys, text::kReadMacScreen, n);
      if (mac_fields_valid(word, 6)) {
        append_mac_record(sys, n, bmc_lan_mac[slot]);
      } else {
        log_write(log.get(), text::kMacInvalidLog, n);
        screen(sys, text::kMacInvalidScreen, n);
        report_failure();
      }
    }

    log.close();
    capture.close();
    sys.sleep_seconds(1);
  }

  if (!show) log_append(sys, "%s", text::kLineEnd);
  screen(sys, "%s", text::kLineEnd);
}

}  // namespace pelkin
