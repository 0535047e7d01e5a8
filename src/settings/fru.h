// The FRU inventory carried across a flash in "FRU.bat".
#pragma once

#include "platform/platform.h"

namespace pelkin {

// Runs FRUBAT.EXE, which saves the FRU contents as "FRU.bat".
void read_fru(Platform& sys);

// Replays the lines of "FRU.bat" that hold "ipmitool".
void write_fru(Platform& sys);

}  // namespace pelkin
