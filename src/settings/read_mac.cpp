// read_mac: asks the BMC for the MAC address of each LAN and shows it ("/s")
// or keeps it in the carried settings (any other option).
#include <cstring>
#include <string>
#include <vector>

#include "bmc/request.h"
#include "common/capture.h"
#include "common/limits.h"
#include "common/texts.h"
#include "settings/mac.h"
#include "settings/report.h"

namespace pelkin {

namespace {

// The position k counts from 1 and must not be 0. One past the end gives an empty string, so a
// short answer shows blanks in "/s" instead of reading outside the tokens.
const char* token(const BmcAnswer& answer, std::size_t k) {
  return k <= answer.tokens.size() ? answer.tokens[k - 1].c_str() : "";
}

}  // namespace

bool read_mac(Platform& sys, const char* opt, Carried& carried) {
  const bool show = std::strcmp(opt, text::kOptionShow) == 0;
  Buffer cmd = {};

  remove_file(sys, text::kCapture);

  for (int n = 1; n <= kLanCount; ++n) {
    const int channel = lan_channel(n);

    compose(cmd, sizeof cmd, text::kReadMacRequest, channel);
    log_append(sys, text::kReadMacLog, n, cmd);
    const BmcAnswer answer = bmc_request(sys, cmd);
    if (answer.lan_missing()) {
      log_append(sys, text::kLanNotExist, n);
      continue;
    }

    if (show) {
      char entry[kCellSize];
      compose(entry, sizeof entry, text::kMacJoinColons, token(answer, 6),
              token(answer, 7), token(answer, 8), token(answer, 9),
              token(answer, 10), token(answer, 11));
      screen(sys, text::kShowMac, n, entry);
    } else {
      std::vector<std::uint8_t> data;  // parameter revision, six bytes
      if (!answer.ok_with(7, data)) {
        report_not_saved(sys, textf(text::kNameLanMac, n), cmd, answer);
        return false;
      }
      MacAddress mac{};
      for (std::size_t k = 0; k < mac.size(); ++k) mac[k] = data[k + 1];
      lan_entry(carried, n).mac = mac;
      note_digits(carried, answer);
      screen(sys, text::kReadMacScreen, n);
    }
    sys.sleep_seconds(1);
  }

  if (!show) log_append(sys, "%s", text::kLineEnd);
  screen(sys, "%s", text::kLineEnd);
  return true;
}

}  // namespace pelkin
