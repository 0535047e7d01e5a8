#include "platform/files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <vector>

namespace pelkin {

bool same_name_nocase(const std::string& a, const std::string& b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

std::string resolve_name(const std::string& name) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path path(name);
  if (name.empty() || fs::exists(fs::symlink_status(path, ec))) return name;

  const fs::path dir =
      path.has_parent_path() ? path.parent_path() : fs::path(".");
  const std::string wanted = path.filename().string();
  std::vector<std::string> matches;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end;
       it.increment(ec)) {
    const std::string candidate = it->path().filename().string();
    if (same_name_nocase(candidate, wanted)) matches.push_back(candidate);
  }
  if (matches.empty()) return name;
  std::sort(matches.begin(), matches.end());
  return path.has_parent_path() ? (dir / matches.front()).string()
                                : matches.front();
}

std::FILE* open_file_nocase(const char* name, const char* mode) {
  std::FILE* file = std::fopen(resolve_name(name).c_str(), mode);
  if (file == nullptr) return nullptr;
  // A directory opens for reading here but is no file on DOS.
  struct stat st {};
  if (::fstat(::fileno(file), &st) == 0 && S_ISDIR(st.st_mode)) {
    std::fclose(file);
    errno = EISDIR;
    return nullptr;
  }
  return file;
}

bool remove_file_nocase(const char* name) {
  return ::unlink(resolve_name(name).c_str()) == 0;
}

}  // namespace pelkin
