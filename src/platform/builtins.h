// The command interpreter's built-in commands: del and dir.
#pragma once

#include <string>
#include <vector>

#include "platform/output.h"

namespace pelkin {

// "del NAME": deletes one file of the current directory (letter case
// resolved). Says why on `out` when it cannot; 0 when deleted.
int run_del(const std::vector<std::string>& words, const CommandOutput& out);

// "dir [PATTERN]": lists the regular files of the current directory that
// match the pattern (no extension in it: any extension), names that are not
// 8.3 under their DOS short names, with sizes, times and the free space. 1
// when nothing matches.
int run_dir(const std::vector<std::string>& words, const CommandOutput& out);

}  // namespace pelkin
