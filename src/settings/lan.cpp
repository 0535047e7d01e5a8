// The LAN settings of each LAN: IP address source, IP address, subnet
// mask and default gateway. Saved (or shown, "/s") with Get LAN
// Configuration Parameters, written back between set in progress and set
// complete, read back with the requests of the save.
#include "settings/lan.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bmc/request.h"
#include "common/capture.h"
#include "common/limits.h"
#include "common/texts.h"
#include "settings/group.h"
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

std::string source_text(const std::array<std::uint8_t, 1>& source) {
  return hex_byte(source[0]);
}

// IP address source: addresses from a DHCP server.
constexpr std::uint8_t kDhcp = 0x02;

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

int verify_lan(Platform& sys, const Carried& carried) {
  int differences = 0;
  for (const LanSettings& lan : carried.lans) {
    if (!lan.has_lan) continue;
    const int n = lan.n;
    const int channel = lan_channel(n);
    std::string cmd;

    cmd = textf(text::kReadLanSource, channel);
    log_append(sys, text::kReadLanSourceLog, n, cmd.c_str());
    differences += compare_with_saved(sys, textf(text::kNameLanSource, n), cmd,
                                      std::array<std::uint8_t, 1>{lan.source},
                                      source_text);
    if (lan.source == kDhcp) continue;  // addresses from the DHCP server

    cmd = textf(text::kReadLanIp, channel);
    log_append(sys, text::kReadLanIpLog, n, cmd.c_str());
    differences += compare_with_saved(sys, textf(text::kNameLanIp, n), cmd,
                                      lan.ip, ip_text);

    cmd = textf(text::kReadLanMask, channel);
    log_append(sys, text::kReadLanMaskLog, n, cmd.c_str());
    differences += compare_with_saved(sys, textf(text::kNameLanMask, n), cmd,
                                      lan.mask, ip_text);

    cmd = textf(text::kReadLanGateway, channel);
    log_append(sys, text::kReadLanGatewayLog, n, cmd.c_str());
    differences += compare_with_saved(sys, textf(text::kNameLanGateway, n), cmd,
                                      lan.gateway, ip_text);
  }
  return differences;
}

// ---- The group's row ----

namespace {

bool save_lan(Platform& sys, Carried& carried, GroupRun&) {
  return read_lan(sys, text::kOptionUpdate, carried);
}

void describe_lan(const LanSettings& lan, std::string& out) {
  if (lan.has_lan) {
    out += textf(text::kResumeIp, lan.n, ip_text(lan.ip).c_str());
  }
}

bool restore_lan(Platform& sys, const Carried& carried, GroupRun&) {
  return write_lan(sys, carried);
}

int verify_lan_group(Platform& sys, const Carried& carried, const GroupRun&) {
  return verify_lan(sys, carried);
}

void show_lan(Platform& sys, Carried&, std::vector<std::string>&) {
  Carried shown;
  read_lan(sys, text::kOptionShow, shown);
}

// "lan 1 source 01 ip 10.40.12.77 mask 255.255.252.0 gateway 10.40.12.1
// mac 52:54:00:a7:3c:19", or "lan N absent" for a LAN that the BMC said
// does not exist: the LAN settings (all or none) and the MAC address (when
// carried).
void format_lans(const Carried& carried, std::string& out) {
  for (const LanSettings& lan : carried.lans) {
    out += "lan " + std::to_string(lan.n);
    if (!lan.has_lan && !lan.mac) {
      out += " absent\n";
      continue;
    }
    if (lan.has_lan) {
      out += " source " + hex_byte(lan.source) + " ip " + ip_text(lan.ip) +
             " mask " + ip_text(lan.mask) + " gateway " + ip_text(lan.gateway);
    }
    if (lan.mac) out += " mac " + mac_text(*lan.mac);
    out += "\n";
  }
}

std::optional<LanSettings> parse_lan(const std::vector<std::string>& w) {
  // w[0] is "lan".
  if (w.size() < 3 || w[1].size() != 1 || w[1][0] < '1' || w[1][0] > '9') {
    return std::nullopt;
  }
  LanSettings lan;
  lan.n = w[1][0] - '0';
  if (w.size() == 3 && w[2] == "absent") return lan;
  std::size_t at = 2;
  if (w[at] == "source") {
    if (w.size() < at + 8 || w[at + 2] != "ip" || w[at + 4] != "mask" ||
        w[at + 6] != "gateway") {
      return std::nullopt;
    }
    const auto source = parse_hex_byte(w[at + 1]);
    const auto ip = parse_ip(w[at + 3]);
    const auto mask = parse_ip(w[at + 5]);
    const auto gateway = parse_ip(w[at + 7]);
    if (!source || !ip || !mask || !gateway) return std::nullopt;
    lan.has_lan = true;
    lan.source = *source;
    lan.ip = *ip;
    lan.mask = *mask;
    lan.gateway = *gateway;
    at += 8;
  }
  if (at < w.size()) {
    if (w[at] != "mac" || at + 2 != w.size()) return std::nullopt;
    const auto mac = parse_mac(w[at + 1]);
    if (!mac) return std::nullopt;
    lan.mac = *mac;
    at += 2;
  }
  if (at != w.size() || (!lan.has_lan && !lan.mac)) return std::nullopt;
  return lan;
}

bool parse_lan_line(const std::vector<std::string>& w, Carried& carried) {
  auto lan = parse_lan(w);
  if (!lan || find_lan(carried, lan->n) != nullptr) return false;
  carried.lans.push_back(*lan);
  return true;
}

}  // namespace

extern const CarriedGroup kLanGroup = {
    .key = text::kResultKeyLan,
    .line_per_lan = true,
    .result_line = 1,
    .snapshot_line = 1,
    .update_all_only = false,
    .read_back_last = true,
    .own_file = false,
    .save = save_lan,
    .keep = nullptr,
    .load = nullptr,
    .prepare = nullptr,
    .prepared_from = nullptr,
    .describe = describe_lan,
    .holds = nullptr,
    .restore = restore_lan,
    .verify = verify_lan_group,
    .finished = nullptr,
    .show = show_lan,
    .format = format_lans,
    .snapshot_word = "lan",
    .parse = parse_lan_line,
};

}  // namespace pelkin
