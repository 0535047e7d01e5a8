// The LAN configuration parameters carried besides the IP address source,
// IP address, subnet mask and default gateway: one table, one row a
// parameter, and one loop each that saves, writes back, reads back and
// shows them. A parameter the BMC does not support (answer 80, C1, CC or
// C9 at the save) is not carried, and the run log says so once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "settings/carried.h"

namespace pelkin {

// How a value is shown to a technician.
enum class Shown {
  kHex,     // "2a 80"
  kNumber,  // the first byte in decimal
  kIp,      // "10.40.12.1"
  kIpv6,    // "fd00:0:0:0:0:0:0:1"
  kMac,     // "52:54:00:a7:3c:19"
  kText,    // "\"public\"", up to the first zero byte
  kVlan,    // "42 (on)" or "off"
};

// Which way the read-back compares a value with the saved one.
enum class Compared {
  kAllBytes,       // every saved byte
  kAfterReserved,  // every byte but the first, which the BMC reserves
  kVlanWhenOn,     // on or off; the ID only when on
  kNot,            // read-only: saved and shown, never compared
};

// The set selectors a parameter has; their count comes from an earlier
// row.
enum class Sets {
  kNone,              // one value, set selector 00
  kAlertDestination,  // 1 to the count of "Number of Alert Destinations"
  kIpv6Static,        // 0 to the count of "IPv6 Static Addresses" - 1
};

struct LanParameterRow {
  std::uint8_t number;
  const char* name;   // "VLAN ID"; with sets the part before the selector
  const char* after;  // with sets the part after it (" Type"), else ""
  const char* key;    // the word of the snapshot line ("vlan-id")
  std::size_t size;   // data bytes at least (a set selector included)
  Shown shown;
  bool writable;
  Compared compared;
  Sets sets;
};

// Every row, in the order of the requests.
const std::vector<LanParameterRow>& lan_parameter_table();
// The row of a parameter number or a snapshot key; nullptr when none.
const LanParameterRow* lan_parameter_row(std::uint8_t number);
const LanParameterRow* lan_parameter_row(const std::string& key);

// "VLAN ID", "Alert Destination 1 Type".
std::string lan_parameter_name(const LanParameterRow& row, std::uint8_t set);
// The value as a technician reads it.
std::string lan_parameter_value(const LanParameterRow& row,
                                const std::vector<std::uint8_t>& data);

// Saves the parameters of each LAN whose IP settings were saved. Returns
// false, after saying which one and what the BMC answered, when one could
// not be saved (no answer, a malformed answer, busy past the retry limit).
// With `shown` ("/s") nothing fails: each value becomes a line
// "BMC LAN[n] NAME= VALUE" there instead, an unreadable one as such.
bool read_lan_parameters(Platform& sys, Carried& carried,
                         std::vector<std::string>* shown = nullptr);

// Writes the saved writable parameters back between set in progress and
// set complete, with a commit before set complete; every request under the
// busy rule. A write answered 82 (read-only now) is noted, not counted as
// failed: the read-back compares it. Returns false when any request was
// not carried out.
bool write_lan_parameters(Platform& sys, const Carried& carried);

// Reads every compared parameter back; one line per difference. Returns
// the number of differences.
int verify_lan_parameters(Platform& sys, const Carried& carried);

}  // namespace pelkin
