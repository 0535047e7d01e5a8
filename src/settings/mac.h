// The MAC address carried across a flash, and "mac.cfg", which keeps it
// between runs.
#pragma once

#include "platform/platform.h"
#include "settings/carried.h"

namespace pelkin {

// "/s" shows the MAC address of each LAN; any other option saves it in
// `carried` (a LAN answered "CC" gets none). Returns false, after saying on
// the run log and the screen which LAN and which answer, when an address
// could not be saved. Show mode always returns true.
bool read_mac(Platform& sys, const char* opt, Carried& carried);

// Writes the saved MAC address of each LAN back to the BMC and waits for
// its restart. A BMC that answers the OEM unlock (parameter C2) with 00
// gets the address write alone; any other answer, and the address goes in
// the standard way: set in progress, the address, commit, set complete.
// Every request follows the busy rule and counts as done only when
// answered 00. Returns false, after reporting each request that was not
// carried out, when any was not.
bool write_mac(Platform& sys, const Carried& carried);

// The read-back after a restore: the MAC address of each LAN that carried one.
// Returns the number of differences.
int verify_mac(Platform& sys, const Carried& carried);

}  // namespace pelkin
