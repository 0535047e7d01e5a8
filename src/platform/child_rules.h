// How long each outside program may run, and which one writes the flash.
#pragma once

#include <string>

namespace pelkin {

struct ChildRule {
  unsigned limit_seconds;  // on the monotonic clock
  bool writes_flash;       // the flash programmer: never cut by a signal
};

// The rule of the program file at `path`, known by its name without
// directory, extension and letter case: ipmitool, read.exe, FRUBAT.EXE,
// socflash.exe; any other program gets the general limit.
ChildRule child_rule(const std::string& path);

}  // namespace pelkin
