#include "settings/snapshot_text.h"

#include <vector>

namespace pelkin {

namespace {

constexpr char kHeader[] =
    "pelkin snapshot, pending until the restore reads back as saved";
constexpr char kUnknown[] = "-";

std::string or_unknown(const std::string& value) {
  return value.empty() ? kUnknown : value;
}

std::string from_field(const std::string& value) {
  return value == kUnknown ? std::string() : value;
}

bool plain_field(const std::string& value) {
  if (value.empty() || value.size() > 32) return false;
  for (char c : value) {
    const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') ||
                    (c >= 'A' && c <= 'Z') || c == '.' || c == '-';
    if (!ok) return false;
  }
  return true;
}

std::vector<std::string> words(const std::string& line) {
  return split_words(line);
}

// A local time as "made" and "flash done" write it: printable, not empty.
bool plain_time(const std::string& value) {
  if (value.empty() || value.size() > 40) return false;
  for (char c : value) {
    if (static_cast<unsigned char>(c) < ' ' || c == 0x7f) return false;
  }
  return true;
}

constexpr char kFlashDone[] = "flash done ";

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

}  // namespace

std::string format_snapshot(const Carried& carried) {
  std::string out = std::string(kHeader) + "\n";
  out += "option " + carried.option + "\n";
  out += "made " + carried.made + "\n";
  out += "bmc manufacturer " + or_unknown(carried.bmc.manufacturer) +
         " product " + or_unknown(carried.bmc.product) + " firmware " +
         or_unknown(carried.bmc.firmware) + " digits " +
         (carried.upper_digits ? "upper" : "lower") + "\n";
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
  if (!carried.flash_done.empty()) {
    out += kFlashDone + carried.flash_done + "\n";
  }
  return out;
}

std::optional<Carried> parse_snapshot(const std::string& text) {
  std::vector<std::string> lines;
  for (std::string line : split_lines(text)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  if (lines.size() < 4 || lines[0] != kHeader) return std::nullopt;

  Carried out;
  const auto option = words(lines[1]);
  if (option.size() != 2 || option[0] != "option" ||
      (option[1] != "/u" && option[1] != "/a")) {
    return std::nullopt;
  }
  out.option = option[1];

  const std::string made = "made ";
  if (lines[2].compare(0, made.size(), made) != 0) return std::nullopt;
  out.made = lines[2].substr(made.size());
  if (!plain_time(out.made)) return std::nullopt;

  const auto bmc = words(lines[3]);
  if (bmc.size() != 9 || bmc[0] != "bmc" || bmc[1] != "manufacturer" ||
      bmc[3] != "product" || bmc[5] != "firmware" || bmc[7] != "digits" ||
      (bmc[8] != "upper" && bmc[8] != "lower") || !plain_field(bmc[2]) ||
      !plain_field(bmc[4]) || !plain_field(bmc[6])) {
    return std::nullopt;
  }
  out.upper_digits = bmc[8] == "upper";
  out.bmc.manufacturer = from_field(bmc[2]);
  out.bmc.product = from_field(bmc[4]);
  out.bmc.firmware = from_field(bmc[6]);

  std::size_t end = lines.size();
  const std::string flash_done = kFlashDone;
  if (end > 4 &&
      lines[end - 1].compare(0, flash_done.size(), flash_done) == 0) {
    out.flash_done = lines[end - 1].substr(flash_done.size());
    if (!plain_time(out.flash_done)) return std::nullopt;
    --end;
  }
  for (std::size_t k = 4; k < end; ++k) {
    const auto w = words(lines[k]);
    if (w.empty() || w[0] != "lan") return std::nullopt;
    auto lan = parse_lan(w);
    if (!lan || find_lan(out, lan->n) != nullptr) return std::nullopt;
    out.lans.push_back(*lan);
  }
  return out;
}

}  // namespace pelkin
