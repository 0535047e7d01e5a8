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

// fopen of the resolved name. A directory is no file: nullptr.
std::FILE* open_file_nocase(const char* name, const char* mode);

// Deletes the file of the resolved name (never a directory). Returns true
// when one was deleted.
bool remove_file_nocase(const char* name);

// Letter-case-blind comparison of two file names (ASCII letters only).
bool same_name_nocase(const std::string& a, const std::string& b);

}  // namespace pelkin
