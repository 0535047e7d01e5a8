// Bytes as the BMC's answers and requests write them: two hexadecimal
// digits each, separated by blanks.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pelkin {

// The value of one hexadecimal digit (either case); -1 for any other
// character.
int hex_digit(char c);

// "c0 a8 00 01" ("C0 A8 00 01" with `upper`): bytes as request data.
std::string hex_bytes(const std::uint8_t* bytes, std::size_t count,
                      bool upper = false);
template <std::size_t N>
std::string hex_bytes(const std::array<std::uint8_t, N>& bytes,
                      bool upper = false) {
  return hex_bytes(bytes.data(), N, upper);
}
inline std::string hex_bytes(const std::vector<std::uint8_t>& bytes,
                             bool upper = false) {
  return hex_bytes(bytes.data(), bytes.size(), upper);
}
// "0a" ("0A" with `upper`) for one byte.
std::string hex_byte(std::uint8_t byte, bool upper = false);

// True when a token holds an upper-case hexadecimal letter.
bool has_upper_digit(const std::string& token);

// A token of exactly two hexadecimal digits as its byte.
std::optional<std::uint8_t> parse_hex_byte(const std::string& token);

}  // namespace pelkin
