// The MAC save file "mac.cfg": one record a LAN, "MAC<n>" followed by the
// six fields of the address.
#pragma once

#include <string>

#include "platform/platform.h"
#include "settings/carried.h"

namespace pelkin {

// The text of "mac.cfg" for the MAC addresses of `carried` ("" when there
// is none).
std::string format_mac_file(const Carried& carried);

// Writes "mac.cfg" whole and safely from `carried`; with no address in
// `carried` an older "mac.cfg" is deleted instead. Returns false when the
// file could not be written.
bool save_mac_file(Platform& sys, const Carried& carried);

enum class MacFile { kUsable, kMissing, kMalformed };

// Reads the record of each LAN from "mac.cfg" into `carried`: the first
// record serves LAN 1, the second LAN 2; the label is not compared. Every
// LAN needs six fields of two hexadecimal digits.
MacFile read_mac_file(Platform& sys, Carried& carried);

}  // namespace pelkin
