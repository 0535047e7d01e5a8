// read.exe: prints the value of a 32-bit controller register as
// "ADDRESS : VALUE", the value in hexadecimal without leading zeros.
//   1e6e207c  the configured register (its value selects the update path)
//   1e7221c4  the firmware version word of the first module in the flash
// Any other address reads 0.
#include <cstdio>

#include "standins.h"

namespace pelkin::sim {

Outcome read_register(const Board& board, const std::string& arguments) {
  const std::vector<std::string> words = split_words(arguments);
  if (words.size() != 1) return {"Usage: read ADDRESS (hexadecimal)\n", 1};
  std::string digits = words[0];
  if (digits.size() > 2 && digits[0] == '0' &&
      (digits[1] == 'x' || digits[1] == 'X')) {
    digits = digits.substr(2);
  }
  const auto address = parse_hex(digits);
  if (!address || *address > 0xFFFFFFFFULL) {
    return {"Error: \"" + words[0] + "\" is not a 32-bit hexadecimal address\n",
            1};
  }
  std::uint32_t value = 0;
  if (*address == kRegisterAddress) value = board.config.register_value;
  if (*address == kVersionAddress) value = version_word(board.flash);
  char line[48];
  std::snprintf(line, sizeof line, "%08llx : %x\n", *address,
                static_cast<unsigned>(value));
  return {line, 0};
}

int read_main(const std::vector<std::string>& args) {
  const std::string arguments =
      join_words(std::vector<std::string>(args.begin() + 1, args.end()));
  return run_on_board("read", arguments, [&](Board& board) {
    return read_register(board, arguments);
  });
}

}  // namespace pelkin::sim
