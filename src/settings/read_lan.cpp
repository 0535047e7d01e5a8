// read_lan: asks the BMC for the IP address source, IP address, subnet mask
// and default gateway of each LAN, and shows them ("/s") or keeps them in
// the carried settings (any other option).
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bmc/request.h"
#include "common/capture.h"
#include "common/limits.h"
#include "common/texts.h"
#include "settings/lan.h"
#include "settings/report.h"

namespace pelkin {

namespace {

// Token k of an answer, "" when it has fewer.
const char* token(const BmcAnswer& answer, std::size_t k) {
  return k <= answer.tokens.size() ? answer.tokens[k - 1].c_str() : "";
}

// One answer byte, written in hexadecimal, as a number.
long byte_value(const BmcAnswer& answer, std::size_t k) {
  return std::strtol(token(answer, k), nullptr, 16);
}

// Runs a request whose header is already in the run log. Returns false when
// the BMC said that LAN n does not exist, after logging that.
bool ask(Platform& sys, int n, const std::string& cmd, BmcAnswer& answer) {
  answer = bmc_request(sys, cmd.c_str());
  if (answer.lan_missing()) {
    log_append(sys, text::kLanNotExist, n);
    return false;
  }
  return true;
}

// Keeps `count` bytes of parameter data (after the revision byte) in `out`,
// or says why the setting `name` could not be saved.
bool keep(Platform& sys, const std::string& name, const std::string& cmd,
          const BmcAnswer& answer, std::size_t count, std::uint8_t* out) {
  std::vector<std::uint8_t> data;
  if (answer.ok_with(count + 1, data)) {
    std::memcpy(out, data.data() + 1, count);
    return true;
  }
  report_not_saved(sys, name, cmd, answer);
  return false;
}

// The four parameters of LAN number n, in order; a "CC" answer ends the
// LAN. Returns false when a save failed.
bool read_lan_settings(Platform& sys, int n, bool show, LanSettings& lan,
                       Carried& carried) {
  const int channel = lan_channel(n);
  BmcAnswer answer;
  std::string cmd;

  // IP address source
  cmd = textf(text::kReadLanSource, channel);
  log_append(sys, text::kReadLanSourceLog, n, cmd.c_str());
  if (!ask(sys, n, cmd, answer)) return true;
  if (!show) note_digits(carried, answer);
  screen(sys, text::kReadLanHeading, n);
  if (show) {
    screen(sys, text::kShowLanSource, n, token(answer, 6));
    const bool is_static =
        std::strcmp(token(answer, 6), text::kLanSourceStatic) == 0;
    screen(sys, "%s", is_static ? text::kShowStatic : text::kShowDhcp);
  } else if (!keep(sys, textf(text::kNameLanSource, n), cmd, answer, 1,
                   &lan.source)) {
    return false;
  }

  // IP address
  cmd = textf(text::kReadLanIp, channel);
  log_append(sys, text::kReadLanIpLog, n, cmd.c_str());
  if (!ask(sys, n, cmd, answer)) return true;
  if (!show) note_digits(carried, answer);
  if (show) {
    screen(sys, text::kShowLanIp, n, byte_value(answer, 6),
           byte_value(answer, 7), byte_value(answer, 8), byte_value(answer, 9));
  } else if (!keep(sys, textf(text::kNameLanIp, n), cmd, answer, 4,
                   lan.ip.data())) {
    return false;
  }

  // Subnet mask
  cmd = textf(text::kReadLanMask, channel);
  log_append(sys, text::kReadLanMaskLog, n, cmd.c_str());
  if (!ask(sys, n, cmd, answer)) return true;
  if (!show) note_digits(carried, answer);
  if (show) {
    screen(sys, text::kShowLanMask, n, byte_value(answer, 6),
           byte_value(answer, 7), byte_value(answer, 8), byte_value(answer, 9));
  } else if (!keep(sys, textf(text::kNameLanMask, n), cmd, answer, 4,
                   lan.mask.data())) {
    return false;
  }

  // Default gateway
  cmd = textf(text::kReadLanGateway, channel);
  log_append(sys, text::kReadLanGatewayLog, n, cmd.c_str());
  if (!ask(sys, n, cmd, answer)) return true;
  if (!show) note_digits(carried, answer);
  if (show) {
    screen(sys, text::kShowLanGateway, n, byte_value(answer, 6),
           byte_value(answer, 7), byte_value(answer, 8), byte_value(answer, 9));
  } else if (!keep(sys, textf(text::kNameLanGateway, n), cmd, answer, 4,
                   lan.gateway.data())) {
    return false;
  }
  lan.has_lan = !show;
  return true;
}

}  // namespace

bool read_lan(Platform& sys, const char* opt, Carried& carried) {
  const bool show = std::strcmp(opt, text::kOptionShow) == 0;

  remove_file(sys, text::kCapture);
  for (int n = 1; n <= kLanCount; ++n) {
    LanSettings lan;
    lan.n = n;
    if (!read_lan_settings(sys, n, show, lan, carried)) return false;
    LanSettings& entry = lan_entry(carried, n);
    entry.has_lan = lan.has_lan;
    entry.source = lan.source;
    entry.ip = lan.ip;
    entry.mask = lan.mask;
    entry.gateway = lan.gateway;
  }
  log_append(sys, "%s", text::kLineEnd);
  screen(sys, "%s", text::kReadLanEndScreen);
  return true;
}

}  // namespace pelkin
