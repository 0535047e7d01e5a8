// File names of the current directory, matched as DOS matches them.
#pragma once

#include <cstdio>
#include <string>

namespace pelkin {

// The name under which `name` stands on disk: `name` itself when a file of
// exactly that name exists, else the first entry of its directory (in
// directory order sorted by name) whose name differs only in letter case,
// else `name` unchanged (so that a new file gets the name as given).
std::string resolve_name(const std::string& name);

// What stands at `path` when it is there but is no regular file: one of
// the kFound* texts ("a directory", "a FIFO", "a device", "a socket", "a
// link to nothing", ...); nullptr for a regular file or when nothing is
// there.
const char* non_regular_kind(const std::string& path);

// fopen of the resolved name, with these differences: the descriptor is
// close-on-exec, and only a regular file is taken. Anything else (a
// directory, a FIFO, a device, a link to nothing) gives nullptr without
// being opened or waited on, and `*refused`, when given, names what was
// found (it is nullptr after every other outcome).
std::FILE* open_file_nocase(const char* name, const char* mode,
                            const char** refused = nullptr);

// Deletes the file of the resolved name (never a directory). Returns true
// when one was deleted.
bool remove_file_nocase(const char* name);

// Letter-case-blind comparison of two file names (ASCII letters only).
bool same_name_nocase(const std::string& a, const std::string& b);

}  // namespace pelkin
