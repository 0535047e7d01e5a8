// The further LAN configuration parameters: their table, and the save,
// restore, read-back and show loops over it.
#include "settings/lan_parameters.h"

#include <algorithm>
#include <cstdio>

#include "bmc/request.h"
#include "common/capture.h"
#include "common/limits.h"
#include "common/texts.h"
#include "settings/group.h"
#include "settings/parameter_table.h"
#include "settings/report.h"

namespace pelkin {

namespace {

// Parameters that give the count of a set-selected parameter.
constexpr std::uint8_t kAlertDestinationCount = 0x11;
constexpr std::uint8_t kIpv6Status = 0x37;

using enum Shown;
using enum Compared;
using enum Sets;

// clang-format off
const std::vector<LanParameterRow> kTable = {
  {0x02, "Authentication Type Enables", "", "auth-enables", 5, kHex, true, kAllBytes, kNone},
  {0x07, "IP Header Parameters", "", "ip-header", 3, kHex, true, kAllBytes, kNone},
  {0x0d, "Default Gateway MAC", "", "gateway-mac", 6, kMac, true, kAllBytes, kNone},
  {0x0e, "Backup Gateway", "", "backup-gateway", 4, kIp, true, kAllBytes, kNone},
  {0x0f, "Backup Gateway MAC", "", "backup-gateway-mac", 6, kMac, true, kAllBytes, kNone},
  {0x10, "Community String", "", "community", 18, kText, true, kAllBytes, kNone},
  {0x11, "Number of Alert Destinations", "", "alert-destinations", 1, kNumber, false, kNot, kNone},
  {0x12, "Alert Destination", " Type", "alert-type", 4, kHex, true, kAllBytes, kAlertDestination},
  {0x13, "Alert Destination", " Address", "alert-address", 3, kHex, true, kAllBytes, kAlertDestination},
  {0x14, "VLAN ID", "", "vlan-id", 2, kVlan, true, kVlanWhenOn, kNone},
  {0x15, "VLAN Priority", "", "vlan-priority", 1, kNumber, true, kAllBytes, kNone},
  {0x18, "Cipher Suite Privilege Levels", "", "cipher-privileges", 9, kHex, true, kAfterReserved, kNone},
  {0x1a, "Bad Password Threshold", "", "bad-password", 6, kHex, true, kAllBytes, kNone},
  {0x33, "IPv6/IPv4 Addressing", "", "ipv6-enables", 1, kHex, true, kAllBytes, kNone},
  {0x34, "IPv6 Traffic Class", "", "ipv6-traffic-class", 1, kNumber, true, kAllBytes, kNone},
  {0x35, "IPv6 Hop Limit", "", "ipv6-hop-limit", 1, kNumber, true, kAllBytes, kNone},
  {0x36, "IPv6 Flow Label", "", "ipv6-flow-label", 3, kHex, true, kAllBytes, kNone},
  {0x37, "IPv6 Status", "", "ipv6-status", 3, kHex, false, kNot, kNone},
  {0x38, "IPv6 Static Address", "", "ipv6-address", 20, kHex, true, kAllBytes, kIpv6Static},
  {0x40, "IPv6 Router Configuration", "", "ipv6-router-config", 1, kHex, true, kAllBytes, kNone},
  {0x41, "IPv6 Static Router 1", "", "ipv6-router1", 16, kIpv6, true, kAllBytes, kNone},
  {0x42, "IPv6 Static Router 1 MAC", "", "ipv6-router1-mac", 6, kMac, true, kAllBytes, kNone},
  {0x43, "IPv6 Static Router 1 Prefix Length", "", "ipv6-router1-prefix-length", 1, kNumber, true, kAllBytes, kNone},
  {0x44, "IPv6 Static Router 1 Prefix", "", "ipv6-router1-prefix", 16, kIpv6, true, kAllBytes, kNone},
  {0x45, "IPv6 Static Router 2", "", "ipv6-router2", 16, kIpv6, true, kAllBytes, kNone},
  {0x46, "IPv6 Static Router 2 MAC", "", "ipv6-router2-mac", 6, kMac, true, kAllBytes, kNone},
  {0x47, "IPv6 Static Router 2 Prefix Length", "", "ipv6-router2-prefix-length", 1, kNumber, true, kAllBytes, kNone},
  {0x48, "IPv6 Static Router 2 Prefix", "", "ipv6-router2-prefix", 16, kIpv6, true, kAllBytes, kNone},
};
// clang-format on

const LanParameter* saved(const LanSettings& lan, std::uint8_t number) {
  for (const LanParameter& p : lan.parameters) {
    if (p.number == number) return &p;
  }
  return nullptr;
}

// The set selectors of `row` on this LAN, from the saved count; none when
// the count was not saved.
std::vector<std::uint8_t> set_selectors(const LanParameterRow& row,
                                        const LanSettings& lan) {
  if (row.sets == kNone) return {0};
  std::vector<std::uint8_t> out;
  if (row.sets == kAlertDestination) {
    const LanParameter* count = saved(lan, kAlertDestinationCount);
    if (count == nullptr || count->data.empty()) return out;
    for (unsigned s = 1; s <= (count->data[0] & 0x0fu); ++s) {
      out.push_back(static_cast<std::uint8_t>(s));
    }
  } else {
    const LanParameter* status = saved(lan, kIpv6Status);
    if (status == nullptr || status->data.empty()) return out;
    for (unsigned s = 0; s < status->data[0]; ++s) {
      out.push_back(static_cast<std::uint8_t>(s));
    }
  }
  return out;
}

std::string full_name(int n, const LanParameterRow& row, std::uint8_t set) {
  return textf(text::kNameLanParameter, n,
               lan_parameter_name(row, set).c_str());
}

bool same(const LanParameterRow& row, const std::vector<std::uint8_t>& was,
          const std::vector<std::uint8_t>& now) {
  if (now.size() < was.size()) return false;
  switch (row.compared) {
    case kVlanWhenOn: {
      const bool on = (was[1] & 0x80) != 0;
      if (on != ((now[1] & 0x80) != 0)) return false;
      return !on || (was[0] == now[0] && (was[1] & 0x0f) == (now[1] & 0x0f));
    }
    case kAfterReserved:
      return std::equal(was.begin() + 1, was.end(), now.begin() + 1);
    case kAllBytes:
    case kNot:
      break;
  }
  return std::equal(was.begin(), was.end(), now.begin());
}

// The data after the revision byte of an answer that has at least `size`.
bool parameter_data(const BmcAnswer& answer, std::size_t size,
                    std::vector<std::uint8_t>& out) {
  std::vector<std::uint8_t> data;
  if (!answer.ok_with(size + 1, data)) return false;
  out.assign(data.begin() + 1, data.end());
  return true;
}

}  // namespace

const std::vector<LanParameterRow>& lan_parameter_table() {
  return kTable;
}

const LanParameterRow* lan_parameter_row(std::uint8_t number) {
  return row_of_number(kTable, number);
}

const LanParameterRow* lan_parameter_row(const std::string& key) {
  return row_of_key(kTable, key);
}

std::string lan_parameter_name(const LanParameterRow& row, std::uint8_t set) {
  if (row.sets == kNone) return row.name;
  return textf(text::kNameWithSet, row.name, set, row.after);
}

std::string lan_parameter_value(const LanParameterRow& row,
                                const std::vector<std::uint8_t>& data) {
  if (data.size() < row.size || data.empty()) return hex_bytes(data);
  char out[64];
  switch (row.shown) {
    case kNumber:
      return std::to_string(data[0]);
    case kIp:
      return ip_text(Ipv4{data[0], data[1], data[2], data[3]});
    case kMac:
      return mac_text(
          MacAddress{data[0], data[1], data[2], data[3], data[4], data[5]});
    case kIpv6: {
      std::string text;
      for (std::size_t k = 0; k + 1 < 16; k += 2) {
        std::snprintf(out, sizeof out, "%s%x", k == 0 ? "" : ":",
                      (data[k] << 8) | data[k + 1]);
        text += out;
      }
      return text;
    }
    case kText: {
      std::string text = "\"";
      for (const std::uint8_t c : data) {
        if (c == 0) break;
        if (c >= ' ' && c < 0x7f) {
          text += static_cast<char>(c);
        } else {
          std::snprintf(out, sizeof out, "\\x%02x", c);
          text += out;
        }
      }
      return text + "\"";
    }
    case kVlan: {
      if ((data[1] & 0x80) == 0) return "off";
      std::snprintf(out, sizeof out, "%u (on)",
                    static_cast<unsigned>(((data[1] & 0x0f) << 8) | data[0]));
      return out;
    }
    case kHex:
      break;
  }
  return hex_bytes(data);
}

bool read_lan_parameters(Platform& sys, Carried& carried,
                         std::vector<std::string>* shown) {
  for (LanSettings& lan : carried.lans) {
    if (!lan.has_lan) continue;
    const int n = lan.n;
    const int channel = lan_channel(n);
    for (const LanParameterRow& row : kTable) {
      bool said_unsupported = false;
      for (const std::uint8_t set : set_selectors(row, lan)) {
        const std::string name = full_name(n, row, set);
        const std::string cmd =
            textf(text::kReadLanParameter, channel, row.number, set);
        log_append(sys, text::kReadLanParameterLog, n,
                   lan_parameter_name(row, set).c_str(), cmd.c_str());
        const BmcAnswer answer = bmc_request(sys, cmd.c_str());
        if (answer.unsupported()) {
          if (!said_unsupported) note_not_carried(sys, name);
          said_unsupported = true;
          continue;
        }
        LanParameter kept;
        kept.number = row.number;
        kept.set = set;
        if (!parameter_data(answer, row.size, kept.data)) {
          if (shown != nullptr) {
            shown->push_back(textf(text::kShowMoreLine, name.c_str(),
                                   unreadable(answer).c_str()));
            continue;
          }
          report_not_saved(sys, name, cmd, answer);
          return false;
        }
        if (shown != nullptr) {
          shown->push_back(textf(text::kShowMoreLine, name.c_str(),
                                 lan_parameter_value(row, kept.data).c_str()));
        } else {
          note_digits(carried, answer);
        }
        lan.parameters.push_back(std::move(kept));
      }
    }
  }
  return true;
}

bool write_lan_parameters(Platform& sys, const Carried& carried) {
  bool done = true;
  for (const LanSettings& lan : carried.lans) {
    bool any = false;
    for (const LanParameter& p : lan.parameters) {
      const LanParameterRow* row = lan_parameter_row(p.number);
      any = any || (row != nullptr && row->writable);
    }
    if (!any) continue;
    const int n = lan.n;
    const int channel = lan_channel(n);

    std::string cmd = textf(text::kSetInProgress, channel);
    log_append(sys, text::kSetLanLog, n, cmd.c_str());
    if (!carried_out(sys, cmd.c_str(), bmc_request(sys, cmd.c_str()))) {
      done = false;
      continue;
    }
    for (const LanParameter& p : lan.parameters) {
      const LanParameterRow* row = lan_parameter_row(p.number);
      if (row == nullptr || !row->writable) continue;
      const std::string data = hex_bytes(p.data, carried.upper_digits);
      cmd = textf(text::kWriteLanParameter, channel, p.number, data.c_str());
      log_append(sys, text::kWriteLanParameterLog, n,
                 lan_parameter_name(*row, p.set).c_str(), cmd.c_str());
      const BmcAnswer answer = bmc_request(sys, cmd.c_str());
      if (answer.answered() && answer.code() == completion::kReadOnly) {
        log_append(sys, text::kReadOnlyNow, full_name(n, *row, p.set).c_str());
        continue;
      }
      done = carried_out(sys, cmd.c_str(), answer) && done;
    }
    cmd = textf(text::kSetCommit, channel);
    log_append(sys, text::kSetLanLog, n, cmd.c_str());
    done = carried_out(sys, cmd.c_str(), bmc_request(sys, cmd.c_str())) && done;
    cmd = textf(text::kSetComplete, channel);
    log_append(sys, text::kSetLanLog, n, cmd.c_str());
    done = carried_out(sys, cmd.c_str(), bmc_request(sys, cmd.c_str())) && done;
  }
  return done;
}

int verify_lan_parameters(Platform& sys, const Carried& carried) {
  int differences = 0;
  for (const LanSettings& lan : carried.lans) {
    const int n = lan.n;
    const int channel = lan_channel(n);
    for (const LanParameter& p : lan.parameters) {
      const LanParameterRow* row = lan_parameter_row(p.number);
      if (row == nullptr || row->compared == kNot) continue;
      const std::string cmd =
          textf(text::kReadLanParameter, channel, p.number, p.set);
      log_append(sys, text::kReadLanParameterLog, n,
                 lan_parameter_name(*row, p.set).c_str(), cmd.c_str());
      const BmcAnswer answer = bmc_request(sys, cmd.c_str());
      const std::string name = full_name(n, *row, p.set);
      std::vector<std::uint8_t> now;
      if (!parameter_data(answer, p.data.size(), now)) {
        report_difference(sys, name, lan_parameter_value(*row, p.data),
                          unreadable(answer));
        ++differences;
      } else if (!same(*row, p.data, now)) {
        now.resize(p.data.size());
        report_difference(sys, name, lan_parameter_value(*row, p.data),
                          lan_parameter_value(*row, now));
        ++differences;
      }
    }
  }
  return differences;
}

// ---- The group's row ----

namespace {

bool save_parameters(Platform& sys, Carried& carried, GroupRun&) {
  return read_lan_parameters(sys, carried);
}

bool holds_parameters(const Carried& carried) {
  for (const LanSettings& lan : carried.lans) {
    if (!lan.parameters.empty()) return true;
  }
  return false;
}

bool restore_parameters(Platform& sys, const Carried& carried, GroupRun&) {
  return write_lan_parameters(sys, carried);
}

int verify_parameters(Platform& sys, const Carried& carried, const GroupRun&) {
  return verify_lan_parameters(sys, carried);
}

void show_parameters(Platform& sys, Carried& each_lan,
                     std::vector<std::string>& lines) {
  read_lan_parameters(sys, each_lan, &lines);
}

// "lan-parameter 1 vlan-id 2a 80", "lan-parameter 1 alert-type.1 01 00 03
// 03": each saved parameter, with its set selector where it has one.
void format_parameters(const Carried& carried, std::string& out) {
  for (const LanSettings& lan : carried.lans) {
    for (const LanParameter& p : lan.parameters) {
      const LanParameterRow* row = lan_parameter_row(p.number);
      if (row == nullptr) continue;
      out += "lan-parameter " + std::to_string(lan.n) + " " + row->key;
      if (row->sets != Sets::kNone) out += "." + std::to_string(p.set);
      out += " " + hex_bytes(p.data) + "\n";
    }
  }
}

// "vlan-id 2a 80", "alert-type.1 01 00 03 03" after "lan-parameter N".
bool parse_parameter(const std::vector<std::string>& w, LanSettings& lan) {
  if (w.size() < 4) return false;
  std::string key = w[2];
  unsigned set = 0;
  if (const auto dot = key.find('.'); dot != std::string::npos) {
    const std::string digits = key.substr(dot + 1);
    if (digits.empty() || digits.size() > 3) return false;
    for (char c : digits) {
      if (c < '0' || c > '9') return false;
      set = set * 10 + static_cast<unsigned>(c - '0');
    }
    key.resize(dot);
  }
  const LanParameterRow* row = lan_parameter_row(key);
  if (row == nullptr || set > 255 ||
      (row->sets == Sets::kNone) != (w[2] == key)) {
    return false;
  }
  LanParameter p;
  p.number = row->number;
  p.set = static_cast<std::uint8_t>(set);
  for (std::size_t k = 3; k < w.size(); ++k) {
    const auto byte = parse_hex_byte(w[k]);
    if (!byte) return false;
    p.data.push_back(*byte);
  }
  if (p.data.size() < row->size || p.data.size() > 64) return false;
  lan.parameters.push_back(std::move(p));
  return true;
}

bool parse_parameter_line(const std::vector<std::string>& w, Carried& carried) {
  LanSettings* lan = saved_lan(carried, w);
  return lan != nullptr && parse_parameter(w, *lan);
}

}  // namespace

extern const CarriedGroup kLanParametersGroup = {
    .key = text::kResultKeyLanParameters,
    .line_per_lan = false,
    .result_line = 4,
    .snapshot_line = 2,
    .update_all_only = false,
    .read_back_last = false,
    .own_file = false,
    .save = save_parameters,
    .keep = nullptr,
    .load = nullptr,
    .prepare = nullptr,
    .prepared_from = nullptr,
    .describe = nullptr,
    .holds = holds_parameters,
    .restore = restore_parameters,
    .verify = verify_parameters,
    .finished = nullptr,
    .show = show_parameters,
    .format = format_parameters,
    .snapshot_word = "lan-parameter",
    .parse = parse_parameter_line,
};

}  // namespace pelkin
