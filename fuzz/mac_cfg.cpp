// The reading of "mac.cfg" records.
//
// Property: the record of LAN 1 is accepted exactly when the file's tokens
// 2 to 7 are six fields of two hexadecimal digits each, and then carries
// exactly those six bytes.
#include <cctype>
#include <cstdio>
#include <string>

#include "check.h"
#include "common/texts.h"
#include "settings/carried.h"
#include "settings/mac_file.h"
#include "support/fake_platform.h"

namespace {

using pelkin::fuzz::check;
using pelkin::fuzz::shown;

// The size test comes first, so token[0] and token[1] exist. The casts keep bytes above 0x7F from
// reaching isxdigit as negative values, for which it is undefined. "0a" passes; "a", "0g" and
// "00a" do not.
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
  pelkin::Carried carried;
  const pelkin::MacFile result = pelkin::read_mac_file(sys, carried);
  check(result != pelkin::MacFile::kMissing, "mac.cfg opens");
  const bool accepted = result == pelkin::MacFile::kUsable;

  const std::vector<std::string> tokens = pelkin::fuzz::tokens_of(file);
  // Token 0 is not looked at, so six fields need at least seven tokens; further tokens change
  // nothing. The loop stops at the first bad field.
  bool expected = tokens.size() >= 7;
  for (std::size_t k = 1; expected && k <= 6; ++k) {
    expected = two_hex_digits(tokens[k]);
  }
  check(accepted == expected,
        expected ? "six two-digit hexadecimal fields are accepted"
                 : "a record is accepted only with six two-digit fields",
        shown(file));
  if (accepted) {
    const pelkin::LanSettings* lan = pelkin::find_lan(carried, 1);
    // This must hold before the loop below dereferences lan and its address.
    check(lan != nullptr && lan->mac.has_value(), "LAN 1 gets the address");
    for (std::size_t k = 0; k < 6; ++k) {
      // Acceptance matched the expectation above, so each field is two hexadecimal digits and
      // stoul cannot throw: "1F" gives 31.
      check((*lan->mac)[k] == std::stoul(tokens[k + 1], nullptr, 16),
            "the address holds the file's fields", shown(file));
    }
  }
  return 0;
}
