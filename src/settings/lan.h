// The LAN configuration carried across a flash: IP address source, IP
// address, subnet mask and default gateway of each LAN.
#pragma once

#include "platform/platform.h"
#include "settings/carried.h"

namespace pelkin {

// "/s" shows the LAN settings of each LAN; any other option saves them in
// `carried`. A LAN answered "CC" does not exist: it is kept as absent.
// Returns false, after saying on the run log and the screen which setting
// and which answer, when a setting could not be saved (an answer other
// than 00 with all its data). Show mode always returns true.
bool read_lan(Platform& sys, const char* opt, Carried& carried);

// Writes the saved LAN settings back between set in progress and set
// complete, with a commit before set complete. Every request follows the
// busy rule and counts as done only when answered 00. Returns false, after
// reporting each request that was not carried out, when any was not.
bool write_lan(Platform& sys, const Carried& carried);

// The read-back after a restore: the IP address source, IP address, subnet mask
// and default gateway of each LAN carried, with the requests of the save. For a
// LAN whose saved source is DHCP (02) only the source is compared: its
// addresses come from the DHCP server. Returns the number of differences.
int verify_lan(Platform& sys, const Carried& carried);

}  // namespace pelkin
