/*
 * Writes and reads whole files, reporting failure by return value; a write touches the real name
 * only in its last step, the rename.
 */
#include "common/save_file.h"

#include <unistd.h>

#include <cstdio>

#include "common/capture.h"
#include "platform/files.h"

namespace pelkin {

bool write_file_safely(Platform& sys, const char* name, const char* temp,
                       const std::string& text) {
  std::FILE* out = sys.open_file(temp, "w");
  if (out == nullptr) return false;
  bool ok = std::fwrite(text.data(), 1, text.size(), out) == text.size();
  ok = std::fflush(out) == 0 && ok;
  // The bytes must reach the disk before the rename, or a power loss could leave the new name on
  // an empty file.
  ok = ::fsync(::fileno(out)) == 0 && ok;
  ok = std::fclose(out) == 0 && ok;
  if (ok && sys.replace_file(temp, name)) return true;
  remove_file_nocase(temp);
  return false;
}

std::optional<std::string> read_whole_file(Platform& sys, const char* name) {
  File in(sys.open_file(name, "r"));
  if (!in) return std::nullopt;
  std::string text;
  char chunk[4096];
  std::size_t got;
  while ((got = std::fread(chunk, 1, sizeof chunk, in.get())) > 0) {
    text.append(chunk, got);
  }
  if (std::ferror(in.get())) return std::nullopt;
  return text;
}

}  // namespace pelkin
