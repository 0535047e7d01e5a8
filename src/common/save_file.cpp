#include "common/save_file.h"

#include <cstdio>

#include "common/capture.h"

namespace pelkin {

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
