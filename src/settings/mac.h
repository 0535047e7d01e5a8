// The MAC address carried across a flash in "mac.cfg".
#pragma once

#include "platform/platform.h"

namespace pelkin {

// "/s" shows the MAC address of each LAN; any other option saves it in
// "mac.cfg".
void read_mac(Platform& sys, const char* opt);

// Writes the MAC address of "mac.cfg" back to the BMC, deletes the file and
// waits for the BMC's restart. A missing or malformed "mac.cfg" ends the run
// with exit code 1 for "/w"; for any other option it is reported and
// write_mac returns without sending anything.
void write_mac(Platform& sys, const char* opt);

}  // namespace pelkin
