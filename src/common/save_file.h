// Whole files of the current directory, read whole. (They are written
// whole with Platform::write_file.)
#pragma once

#include <optional>
#include <string>

#include "platform/platform.h"

namespace pelkin {

// The whole text of a file; nullopt when it does not open or cannot be
// read.
std::optional<std::string> read_whole_file(Platform& sys, const char* name);

}  // namespace pelkin
