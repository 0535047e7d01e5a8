// The IPMI facts that every request of the tool shares: which channel
// each LAN is, what the completion codes mean, and the BMC's identity as
// Get Device ID gives it. One home each; the request texts themselves are
// in common/texts.h.
#pragma once

#include <string>

#include "common/limits.h"

namespace pelkin {

// The channel of LAN n (n from 1): LAN 1 is channel 1, LAN 2 channel 8.
inline constexpr int kLanChannels[] = {1, 8};
static_assert(kLanCount <= static_cast<int>(std::size(kLanChannels)),
              "every LAN has its channel");
constexpr int lan_channel(int n) {
  return kLanChannels[n - 1];
}

// Completion codes, as ipmitool prints them.
namespace completion {
inline constexpr char kOk[] = "00";
// The parameter is not supported.
inline constexpr char kParameterNotSupported[] = "80";
// The BMC left "set in progress" set by a session that was cut off.
inline constexpr char kSetInProgress[] = "81";
// The parameter is read-only now.
inline constexpr char kReadOnly[] = "82";
// The command is not known.
inline constexpr char kInvalidCommand[] = "C1";
// A data field is invalid; for a LAN's parameters: the LAN does not exist.
inline constexpr char kInvalidData[] = "CC";
// A parameter is out of range.
inline constexpr char kOutOfRange[] = "C9";
// The BMC is busy: the request is asked again.
inline constexpr char kBusy[] = "D5";
}  // namespace completion

// The BMC a snapshot was taken from, as Get Device ID names it: the
// manufacturer ID and product ID bytes as lower-case hex digits (empty when
// the answer did not hold them) and the firmware version ("1.20"; empty when
// unknown).
struct BmcIdentity {
  std::string manufacturer;
  std::string product;
  std::string firmware;

  bool operator==(const BmcIdentity&) const = default;
};

}  // namespace pelkin
