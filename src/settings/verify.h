// The read-back after a restore: what the BMC holds now, compared with what
// was saved. Every difference gets one line on the run log and the screen,
// "<setting> not restored: saved <value>, now <value>".
#pragma once

#include "platform/platform.h"
#include "settings/carried.h"

namespace pelkin {

// Reads back the IP address source, IP address, subnet mask and default
// gateway of each LAN carried, with the requests of the save. For a LAN
// whose saved source is DHCP (02) only the source is compared: its
// addresses come from the DHCP server. Returns the number of differences.
int verify_lan(Platform& sys, const Carried& carried);

// Reads back the MAC address of each LAN that carried one. Returns the
// number of differences.
int verify_mac(Platform& sys, const Carried& carried);

// Reads back the range of every Write FRU Data command of "FRU.bat" with
// Read FRU Data and compares it byte for byte. Returns the number of
// commands whose range differs.
int verify_fru(Platform& sys, const Carried& carried);

}  // namespace pelkin
