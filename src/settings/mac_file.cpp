#include "settings/mac_file.h"

#include <cctype>

#include "common/texts.h"

namespace pelkin {

namespace {

// The record of the LAN on this channel stands on the second line.
constexpr int kSecondLineChannel = 8;

}  // namespace

bool mac_field_valid(const char* field) {
  return std::isxdigit(static_cast<unsigned char>(field[0])) &&
         std::isxdigit(static_cast<unsigned char>(field[1])) &&
         field[2] == '\0';
}

bool mac_fields_valid(const MacTokens& word, int first) {
  for (int k = first; k < first + 6; ++k) {
    if (!mac_field_valid(word[k])) return false;
  }
  return true;
}

bool read_mac_record(Platform& sys, int channel, MacTokens& word) {
  File macfile(sys.open_file(text::kMacFile, "r"));
  if (!macfile) return false;
  if (channel == kSecondLineChannel) {
    Buffer line = {};
    read_piece(macfile.get(), line);
  }
  read_tokens(macfile.get(), word, 11);
  return true;
}

}  // namespace pelkin
