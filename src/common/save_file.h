// Whole files of the current directory: written safely (a temporary name,
// flushed to disk, renamed into place), read whole, renamed.
#pragma once

#include <optional>
#include <string>

#include "platform/platform.h"

namespace pelkin {

// Writes `text` to `temp`, flushes it to disk and renames it to `name`.
// Returns false when any step failed; `temp` is then gone and `name` is
// as it was.
bool write_file_safely(Platform& sys, const char* name, const char* temp,
                       const std::string& text);

// The whole text of a file; nullopt when it does not open or cannot be
// read.
std::optional<std::string> read_whole_file(Platform& sys, const char* name);

}  // namespace pelkin
