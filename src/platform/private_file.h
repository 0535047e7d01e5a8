// Files that hold secrets, written private from their creation.
#pragma once

#include <string>

namespace pelkin {

// Writes `text` as the file `name` (its letter case resolved) as
// write_whole_file does (files.h): into a new file of an unpredictable name
// beside it, made exclusively and never through a link, flushed to disk,
// renamed over `name`, the directory synced. The new file has mode 0600
// from the moment it exists, whatever the umask, and belongs to this
// process's user. False when a step failed; the temporary is gone then and
// `name` is as it was.
bool write_private_whole_file(const char* name, const std::string& text);

}  // namespace pelkin
