// The access settings of each carried LAN channel, non-volatile and
// volatile (Get and Set Channel Access): access mode, PEF alerting,
// per-message and user-level authentication, privilege limit.
#pragma once

#include <string>
#include <vector>

#include "platform/platform.h"
#include "settings/carried.h"

namespace pelkin {

// Saves both sets of each LAN whose IP settings were saved. A BMC that
// answers 80, C1, CC or C9 has none: not carried, said once in the run log.
// Returns false, after saying why, when a save failed. With `shown` ("/s")
// they become lines there instead and nothing fails.
bool read_channel_access(Platform& sys, Carried& carried,
                         std::vector<std::string>* shown = nullptr);

// Writes the non-volatile settings back, then the volatile ones; every
// request under the busy rule. Returns false when one was not carried out.
bool write_channel_access(Platform& sys, const Carried& carried);

// Reads both back; one line per setting that differs. Returns the number
// of differences.
int verify_channel_access(Platform& sys, const Carried& carried);

}  // namespace pelkin
