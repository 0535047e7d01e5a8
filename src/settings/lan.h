// The LAN configuration carried across a flash: IP address source, IP
// address, subnet mask and default gateway, held in memory as the BMC's
// answer tokens.
#pragma once

#include "common/limits.h"
#include "platform/platform.h"

namespace pelkin {

// The LAN tables, indexed by LAN slot. Each cell holds answer tokens as
// text ("01"; "c0 a8 00 01"); an empty cell means nothing was saved.
extern char bmc_lan_source[kLanSlots][kCellSize];
extern char bmc_lan_ip[kLanSlots][kCellSize];
extern char bmc_lan_mask[kLanSlots][kCellSize];
extern char bmc_lan_gw[kLanSlots][kCellSize];

// Empties every cell of the four LAN tables.
void empty_lan_tables();

// "/s" shows the LAN settings of each LAN; any other option saves them in
// the LAN tables.
void read_lan(Platform& sys, const char* opt);

// Writes the saved LAN settings back between set in progress and set
// complete.
void write_lan(Platform& sys);

}  // namespace pelkin
