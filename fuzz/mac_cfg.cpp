// The reading of "mac.cfg" records.
//
// Property: the record of LAN 1 is accepted exactly when the file's tokens
// 2 to 7 are six fields of two hexadecimal digits each; then the six fields
// joined by blanks fit a MAC entry.
#include <cctype>
#include <cstdio>
#include <string>

#include "check.h"
#include "common/texts.h"
#include "settings/mac_file.h"
#include "support/fake_platform.h"

namespace {

using pelkin::fuzz::check;
using pelkin::fuzz::shown;

bool two_hex_digits(const std::string& token) {
  return token.size() == 2 &&
         std::isxdigit(static_cast<unsigned char>(token[0])) &&
         std::isxdigit(static_cast<unsigned char>(token[1]));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  pelkin::fuzz::enter_scratch_directory();
  const std::string file(reinterpret_cast<const char*>(data), size);
  pelkin::fuzz::put_file(pelkin::text::kMacFile, file);

  pelkin::testing::FakePlatform sys;
  pelkin::MacTokens word;
  word.empty();
  check(pelkin::read_mac_record(sys, 1, word), "mac.cfg opens");
  const bool accepted = pelkin::mac_fields_valid(word, 2);

  const std::vector<std::string> tokens = pelkin::fuzz::tokens_of(file);
  bool expected = tokens.size() >= 7;
  for (std::size_t k = 1; expected && k <= 6; ++k) {
    expected = two_hex_digits(tokens[k]);
  }
  check(accepted == expected,
        expected ? "six two-digit hexadecimal fields are accepted"
                 : "a record is accepted only with six two-digit fields",
        shown(file));
  if (accepted) {
    char entry[pelkin::kCellSize];
    check(pelkin::compose(entry, sizeof entry, pelkin::text::kMacJoinBlanks,
                          word[2], word[3], word[4], word[5], word[6], word[7]),
          "the fields fit a MAC entry");
    check(std::string(entry) == tokens[1] + " " + tokens[2] + " " + tokens[3] +
                                    " " + tokens[4] + " " + tokens[5] + " " +
                                    tokens[6],
          "the entry holds the file's fields", shown(entry));
  }
  return 0;
}
