// The names the BMC keeps for the system and for itself: the system name,
// the primary operating system name, the operating system name, the BMC
// URL and the base OS/hypervisor URL of the System Info Parameters, every
// set selector their length needs; and, where the BMC speaks DCMI, the
// asset tag and the management controller identifier string.
//
// A BMC without the System Info Parameters (C1 to the first) or without
// DCMI (C1 or CC to the asset tag) has none of them to carry, said once in
// the run log; a single name the BMC lacks is skipped, said once.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace pelkin {

struct Carried;

// Data bytes of one set of a System Info string.
inline constexpr std::size_t kSystemInfoSetSize = 16;
using SystemInfoSet = std::array<std::uint8_t, kSystemInfoSetSize>;

// One System Info string as the BMC gave it: its sets from 0 on, each the
// 16 bytes after the set selector. Set 0 starts with the encoding and the
// string's length, then its first 14 bytes.
struct SystemInfoString {
  std::uint8_t parameter = 0;
  std::vector<SystemInfoSet> sets;

  bool operator==(const SystemInfoString&) const = default;
};

struct SystemNames {
  // The System Info strings the BMC has, in table order.
  std::vector<SystemInfoString> strings;
  // The DCMI strings, their bytes as the BMC counts them; nullopt: not
  // carried.
  std::optional<std::vector<std::uint8_t>> asset_tag;
  std::optional<std::vector<std::uint8_t>> controller_id;

  bool empty() const { return strings.empty() && !asset_tag && !controller_id; }
  bool operator==(const SystemNames&) const = default;
};

struct SystemInfoRow {
  std::uint8_t parameter;
  const char* name;  // "System Name"
  const char* key;   // its word on the snapshot line ("system-name")
};

// Every carried System Info string, in the order of the requests.
const std::vector<SystemInfoRow>& system_info_table();

// The number of sets a string of `length` bytes fills: set 0 holds its
// first 14 bytes, every further set 16 more.
std::size_t system_info_sets(std::uint8_t length);

// Saves every name the BMC has into `carried.system_names`. Returns false,
// after saying which and what the BMC answered, when one could not be
// saved. With `shown` ("/s") nothing fails: each name becomes a line there.
bool read_system_names(Platform& sys, Carried& carried,
                       std::vector<std::string>* shown = nullptr);

// Writes the System Info strings back set by set inside set in progress
// (where the BMC has it), then the DCMI strings piece by piece. Returns
// false when a request was not carried out.
bool write_system_names(Platform& sys, const Carried& carried);

// Reads every saved name back; one line per difference. Returns the number
// of differences.
int verify_system_names(Platform& sys, const Carried& carried);

}  // namespace pelkin
