#include "common/hex_text.h"

#include <cstdio>

namespace pelkin {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string hex_byte(std::uint8_t byte, bool upper) {
  char out[3];
  std::snprintf(out, sizeof out, upper ? "%02X" : "%02x", byte);
  return out;
}

std::string hex_bytes(const std::uint8_t* bytes, std::size_t count,
                      bool upper) {
  std::string out;
  for (std::size_t k = 0; k < count; ++k) {
    if (k > 0) out += ' ';
    out += hex_byte(bytes[k], upper);
  }
  return out;
}

bool has_upper_digit(const std::string& token) {
  for (char c : token) {
    if (c >= 'A' && c <= 'F') return true;
  }
  return false;
}

std::optional<std::uint8_t> parse_hex_byte(const std::string& token) {
  if (token.size() != 2) return std::nullopt;
  const int high = hex_digit(token[0]);
  const int low = hex_digit(token[1]);
  if (high < 0 || low < 0) return std::nullopt;
  return static_cast<std::uint8_t>(high * 16 + low);
}

}  // namespace pelkin
