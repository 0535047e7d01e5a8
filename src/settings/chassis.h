// The chassis settings the BMC keeps: the power restore policy, which
// front panel buttons are disabled (where the BMC reports the buttons),
// and the boot flags when they are valid and persistent. Boot flags for
// the next boot only belong to that boot and are not carried; the power
// cycle interval can only be written and is not carried either. A BMC that
// answers Get Chassis Status with 80, C1, CC or C9 has no chassis to
// carry, and the run log says so once.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace pelkin {

struct Carried;

struct ChassisSettings {
  // 0 always off, 1 previous state, 2 always on.
  std::optional<std::uint8_t> restore_policy;
  // Byte 4 of Get Chassis Status: the buttons that may be disabled (bits
  // 7:4) and those that are (bits 3:0: standby, diagnostic interrupt,
  // reset, power off).
  std::optional<std::uint8_t> front_panel;
  // The five data bytes of the boot flags parameter (5).
  std::optional<std::array<std::uint8_t, 5>> boot_flags;

  bool operator==(const ChassisSettings&) const = default;
};

// Saves the chassis settings into `carried.chassis`. Returns false, after
// saying which and what the BMC answered, when one could not be saved.
// With `shown` ("/s") nothing fails: each becomes a line there instead.
bool read_chassis(Platform& sys, Carried& carried,
                  std::vector<std::string>* shown = nullptr);

// Writes the saved settings back: the policy, the front panel enables, and
// the boot flags inside boot option set in progress where the BMC has it.
// Returns false when a request was not carried out.
bool write_chassis(Platform& sys, const Carried& carried);

// Reads the saved settings back; one line per difference. Returns the
// number of differences.
int verify_chassis(Platform& sys, const Carried& carried);

}  // namespace pelkin
