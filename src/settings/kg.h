// The BMC key K_g of RMCP+ on each LAN channel carried.
//
// K_g is a secret. It never reaches the screen, the run log, the snapshot,
// result.txt, a command text or an argument: it is read through a request
// whose answer comes back through a pipe (the run log shows the answer
// with the key withheld), written with the key on ipmitool's standard
// input, and kept across the flash in "kg.key" beside the snapshot, a
// file private from its creation that goes once the update is proven
// back. Every copy in memory is overwritten when it goes.
//
// A BMC that does not give K_g back (80, C1 or CC to the read: where the
// key is write-only) has none to carry, said once in the run log with the
// answer. A key of all zero bytes is carried as it is.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/secret.h"
#include "platform/platform.h"

namespace pelkin {

struct Carried;

inline constexpr std::size_t kKgSize = 20;

// The key of one LAN's channel; overwritten when it goes.
struct KgKey {
  int lan = 1;
  std::array<std::uint8_t, kKgSize> key{};

  KgKey() = default;
  KgKey(const KgKey&) = default;
  KgKey& operator=(const KgKey&) = default;
  ~KgKey() { wipe_secret(key.data(), key.size()); }
  bool operator==(const KgKey&) const = default;
};

struct KgSettings {
  std::vector<KgKey> keys;  // per LAN carried, in LAN order

  bool empty() const { return keys.empty(); }
  bool operator==(const KgSettings&) const = default;
};

// Saves the key of each LAN whose IP settings were saved, after telling
// the platform that the process holds secrets. Returns false, after saying
// which and what the BMC answered, when one could not be saved. With
// `shown` ("/s") nothing fails and no key is kept: each LAN becomes a line
// there that says whether its key is set, never the key.
bool read_kg(Platform& sys, Carried& carried,
             std::vector<std::string>* shown = nullptr);

// Writes each saved key back, the key on ipmitool's standard input.
// Returns false when a request was not carried out.
bool write_kg(Platform& sys, const Carried& carried);

// Reads each saved key back; one line per difference, naming no byte of
// either key. Returns the number of differences.
int verify_kg(Platform& sys, const Carried& carried);

// "kg.key": one line a LAN, "lan N key HEX" (40 hexadecimal digits).
// Written whole and private from its creation; with no key saved an older
// file goes instead. False when it could not be written.
bool save_kg_file(Platform& sys, const Carried& carried);

// Reads "kg.key" of a pending update into `carried`, after telling the
// platform that the process holds secrets; it must be a private file of
// the run's user. No file: no key to carry (said in the run log), true.
// False, after saying why, when it is refused or damaged.
bool load_kg_file(Platform& sys, Carried& carried);

}  // namespace pelkin
