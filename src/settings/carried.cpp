#include "settings/carried.h"

#include <cstdio>

#include "common/texts.h"

namespace pelkin {

namespace {

// Splits `text` at every `separator`; the parts must be `count` decimal
// (base 10) or hexadecimal (base 16) numbers of at most `digits` digits
// below 256.
template <std::size_t N>
std::optional<std::array<std::uint8_t, N>> parse_bytes(const std::string& text,
                                                       char separator,
                                                       int base) {
  std::array<std::uint8_t, N> out{};
  std::size_t at = 0;
  for (std::size_t k = 0; k < N; ++k) {
    const std::size_t end = k + 1 < N ? text.find(separator, at) : text.size();
    if (end == std::string::npos || end == at) return std::nullopt;
    const std::string part = text.substr(at, end - at);
    if (part.size() > (base == 16 ? 2u : 3u)) return std::nullopt;
    unsigned value = 0;
    for (char c : part) {
      const int d = hex_digit(c);
      if (d < 0 || d >= base) return std::nullopt;
      value = value * static_cast<unsigned>(base) + static_cast<unsigned>(d);
    }
    if (value > 255) return std::nullopt;
    out[k] = static_cast<std::uint8_t>(value);
    at = end + 1;
  }
  return out;
}

}  // namespace

std::string ip_text(const Ipv4& ip) {
  char out[16];
  std::snprintf(out, sizeof out, "%u.%u.%u.%u", ip[0], ip[1], ip[2], ip[3]);
  return out;
}

std::string mac_text(const MacAddress& mac) {
  char out[18];
  std::snprintf(out, sizeof out, "%02x:%02x:%02x:%02x:%02x:%02x", mac[0],
                mac[1], mac[2], mac[3], mac[4], mac[5]);
  return out;
}

std::optional<Ipv4> parse_ip(const std::string& text) {
  return parse_bytes<4>(text, '.', 10);
}

std::optional<MacAddress> parse_mac(const std::string& text) {
  if (text.size() != 17) return std::nullopt;
  return parse_bytes<6>(text, ':', 16);
}

std::optional<FruWrite> parse_fru_write(const std::string& line) {
  const std::vector<std::string> words = split_words(line);
  const char* const head[] = {"ipmitool", "20", "28", "12"};
  constexpr std::size_t kHeadWords = sizeof head / sizeof head[0];
  if (words.size() < kHeadWords) return std::nullopt;
  for (std::size_t k = 0; k < kHeadWords; ++k) {
    const char* expected = head[k];
    if (expected[0] == 'i'
            ? words[k] != expected
            : parse_hex_byte(words[k]) != parse_hex_byte(expected)) {
      return std::nullopt;
    }
  }
  std::vector<std::uint8_t> bytes;
  for (std::size_t k = kHeadWords; k < words.size(); ++k) {
    const auto byte = parse_hex_byte(words[k]);
    if (!byte) return std::nullopt;
    bytes.push_back(*byte);
  }
  if (bytes.size() < 4) return std::nullopt;  // device, offset, one byte
  FruWrite out;
  out.device = bytes[0];
  out.offset = bytes[1] | (static_cast<unsigned>(bytes[2]) << 8);
  out.bytes.assign(bytes.begin() + 3, bytes.end());
  return out;
}

std::vector<FruWrite> parse_fru_file(const std::string& text) {
  std::vector<FruWrite> out;
  for (const std::string& line : split_lines(text)) {
    if (line.find(text::kFruCommandMarker) == std::string::npos) continue;
    if (auto write = parse_fru_write(line)) out.push_back(std::move(*write));
  }
  return out;
}

std::vector<std::string> split_words(const std::string& text) {
  std::vector<std::string> out;
  std::string word;
  for (const char c : text) {
    const bool blank = c == ' ' || c == '\t' || c == '\n' || c == '\r' ||
                       c == '\v' || c == '\f';
    if (!blank) {
      word += c;
    } else if (!word.empty()) {
      out.push_back(std::move(word));
      word.clear();
    }
  }
  if (!word.empty()) out.push_back(std::move(word));
  return out;
}

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    if (end == std::string::npos) {
      out.push_back(text.substr(start));
      break;
    }
    out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

const LanSettings* find_lan(const Carried& carried, int n) {
  for (const LanSettings& lan : carried.lans) {
    if (lan.n == n) return &lan;
  }
  return nullptr;
}

LanSettings* saved_lan(Carried& carried, const std::vector<std::string>& w) {
  if (w.size() < 2 || w[1].size() != 1) return nullptr;
  for (LanSettings& lan : carried.lans) {
    if (lan.has_lan && lan.n == w[1][0] - '0') return &lan;
  }
  return nullptr;
}

}  // namespace pelkin
