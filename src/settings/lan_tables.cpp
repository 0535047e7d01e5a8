#include <cstring>

#include "settings/lan.h"

namespace pelkin {

char bmc_lan_source[kLanSlots][kCellSize];
char bmc_lan_ip[kLanSlots][kCellSize];
char bmc_lan_mask[kLanSlots][kCellSize];
char bmc_lan_gw[kLanSlots][kCellSize];

void empty_lan_tables() {
  std::memset(bmc_lan_source, 0, sizeof bmc_lan_source);
  std::memset(bmc_lan_ip, 0, sizeof bmc_lan_ip);
  std::memset(bmc_lan_mask, 0, sizeof bmc_lan_mask);
  std::memset(bmc_lan_gw, 0, sizeof bmc_lan_gw);
}

}  // namespace pelkin
