// write_mac: writes the MAC address saved in "mac.cfg" back to the BMC,
// deletes the file and waits for the BMC's restart.
#include <cmath>
#include <cstring>

#include "bmc/dialogue.h"
#include "common/capture.h"
#include "common/limits.h"
#include "common/texts.h"
#include "settings/mac.h"
#include "settings/mac_file.h"

namespace pelkin {

namespace {

// True when "mac.cfg" is there and holds six valid fields for every LAN.
// Otherwise logs and shows why and returns false; nothing has been sent.
bool mac_file_usable(Platform& sys) {
  // Opened and closed at once: only a test that the file is there.
  if (!File(sys.open_file(text::kMacFile, "r"))) {
    log_append(sys, "%s", text::kMacFileMissingLog);
    screen(sys, "%s", text::kMacFileMissingScreen);
    return false;
  }

  for (int n = 1; n <= kLanCount; ++n) {
    const int channel = static_cast<int>(std::pow(n, 3.0));
    MacTokens record;
    if (!read_mac_record(sys, channel, record) ||
        !mac_fields_valid(record, 2)) {
      log_append(sys, "%s", text::kMacFileFormatLog);
      screen(sys, "%s", text::kMacFileFormatScreen);
      return false;
    }
  }
  return true;
}

}  // namespace

void write_mac(Platform& sys, const char* opt) {
  char bmc_lan_mac[kLanSlots][kCellSize];
  Buffer cmd = {};
  MacTokens word;

  remove_file(sys, text::kCapture);

  // Without a usable "mac.cfg" "/w" stops; after a flash the update goes on.
  if (!mac_file_usable(sys)) {
    if (std::strcmp(opt, text::kOptionWriteMac) == 0) stop(sys, 1);
    report_failure();
    return;
  }

  for (int n = 1; n <= kLanCount; ++n) {
    const int slot = n - 1;
    const int channel = static_cast<int>(std::pow(n, 3.0));
    std::memset(bmc_lan_mac[slot], 0, kCellSize);
    word.empty();

    // MAC parameter request, with the LAN slot as its data
    compose(cmd, sizeof cmd, text::kMacParmRequest, slot);
    log_append(sys, text::kMacParmLog, n, cmd);
    run_to_capture(sys, cmd);
    check_d5(sys, cmd);

    File capture(open_capture(sys));
    read_tokens(capture.get(), word, 11);
    rewind_file(capture.get());
    File log(open_run_log(sys));
    copy_capture_into(capture.get(), log.get());
    if (std::strcmp(word[4], text::kLanMissing) == 0) {
      log_write(log.get(), text::kLanNotExist, n);
      continue;
    }
    log.close();
    capture.close();

    // The saved address; the file was checked above and is read the same way.
    if (!read_mac_record(sys, channel, word) || !mac_fields_valid(word, 2)) {
      log_append(sys, "%s", text::kMacFileFormatLog);
      screen(sys, "%s", text::kMacFileFormatScreen);
      report_failure();
      continue;
    }
    compose(bmc_lan_mac[slot], kCellSize, text::kMacJoinBlanks, word[2],
            word[3], word[4], word[5], word[6], word[7]);

    // MAC write request
    compose(cmd, sizeof cmd, text::kWriteMacRequest, channel,
            bmc_lan_mac[slot]);
    log_append(sys, text::kWriteMacLog, n, cmd);
    run_to_capture(sys, cmd);
    check_d5(sys, cmd);
    File answer(open_capture(sys));
    copy_capture_to_log(sys, answer.get());
    answer.close();

    screen(sys, text::kWriteMacScreen, n);
    sys.sleep_seconds(1);
  }

  remove_file(sys, text::kMacFile);
  log_append(sys, "%s", text::kLineEnd);
  screen(sys, "%s", text::kLineEnd);
  screen(sys, "%s", text::kRestartWait);
  sys.sleep_seconds(60);
}

}  // namespace pelkin
