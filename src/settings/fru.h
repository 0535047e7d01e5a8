// The FRU inventory carried across a flash in "FRU.bat".
#pragma once

#include "platform/platform.h"
#include "settings/carried.h"

namespace pelkin {

// Deletes an older "FRU.bat", runs FRUBAT.EXE, which saves the FRU contents
// as "FRU.bat", and keeps its Write FRU Data commands in `carried`. Returns
// false, after saying why on the run log and the screen, when FRUBAT.EXE
// could not run, ended with a status other than 0 or left no "FRU.bat".
bool read_fru(Platform& sys, Carried& carried);

// Reads the Write FRU Data commands of "FRU.bat" into `carried`. Returns
// false when the file does not open.
bool load_fru_file(Platform& sys, Carried& carried);

// Replays the lines of "FRU.bat" that hold "ipmitool". Each command follows
// the busy rule and counts as done only when answered 00. Returns false,
// after reporting each command that was not carried out, when any was not
// (a missing "FRU.bat" included).
bool write_fru(Platform& sys);

// The read-back after a restore: the range of every Write FRU Data command of
// "FRU.bat" with Read FRU Data and compares it byte for byte. Returns the
// number of commands whose range differs.
int verify_fru(Platform& sys, const Carried& carried);

}  // namespace pelkin
