#include "settings/mac_file.h"

#include <string>
#include <vector>

#include "bmc/ipmi.h"
#include "common/capture.h"
#include "common/save_file.h"
#include "common/texts.h"
#include "settings/report.h"

namespace pelkin {

namespace {

// The record of the LAN on this channel stands on the second line.
constexpr int kSecondLineChannel = 8;

}  // namespace

std::string format_mac_file(const Carried& carried) {
  std::string out;
  for (const LanSettings& lan : carried.lans) {
    if (!lan.mac) continue;
    char record[kBufferSize];
    compose(record, sizeof record, text::kMacRecord, lan.n,
            hex_bytes(*lan.mac, carried.upper_digits).c_str());
    out += record;
  }
  return out;
}

bool save_mac_file(Platform& sys, const Carried& carried) {
  const std::string text = format_mac_file(carried);
  if (text.empty()) {
    remove_file(sys, text::kMacFile);
    return true;
  }
  // The file that is there is replaced, in whatever letter case its name
  // is written: DOS sees one file, and a second one beside it would be
  // read by a later "/w" in its place.
  const std::vector<std::string> names = sys.names_nocase(text::kMacFile);
  const std::string name = names.empty() ? text::kMacFile : names.front();
  return sys.write_file(name.c_str(), text);
}

MacFile read_mac_file(Platform& sys, Carried& carried) {
  if (!File(sys.open_file(text::kMacFile, "r"))) return MacFile::kMissing;
  for (int n = 1; n <= kLanCount; ++n) {
    const int channel = lan_channel(n);
    File macfile(sys.open_file(text::kMacFile, "r"));
    if (!macfile) return MacFile::kMissing;
    if (channel == kSecondLineChannel) {
      Buffer line = {};
      read_piece(macfile.get(), line);
    }
    TokenSlots<7> word;
    read_tokens(macfile.get(), word, 7);
    MacAddress mac{};
    for (int k = 0; k < 6; ++k) {
      const auto byte = parse_hex_byte(word[k + 2]);
      if (!byte) return MacFile::kMalformed;
      if (has_upper_digit(word[k + 2])) carried.upper_digits = true;
      mac[static_cast<std::size_t>(k)] = *byte;
    }
    lan_entry(carried, n).mac = mac;
  }
  return MacFile::kUsable;
}

}  // namespace pelkin
