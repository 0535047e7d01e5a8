#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <vector>

#include "common/texts.h"

namespace pelkin {

namespace {

const char* kind_of(mode_t mode) {
  if (S_ISREG(mode)) return nullptr;
  if (S_ISDIR(mode)) return text::kFoundDirectory;
  if (S_ISFIFO(mode)) return text::kFoundFifo;
  if (S_ISCHR(mode) || S_ISBLK(mode)) return text::kFoundDevice;
  if (S_ISSOCK(mode)) return text::kFoundSocket;
  return text::kFoundOther;
}

// The open flags of an fopen mode; false for a mode fopen would refuse.
bool open_flags(const char* mode, int& flags) {
  const std::string m = mode == nullptr ? "" : mode;
  const bool update = m.find('+') != std::string::npos;
  if (m.empty()) return false;
  switch (m[0]) {
    case 'r':
      flags = update ? O_RDWR : O_RDONLY;
      break;
    case 'w':
      flags = (update ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC;
      break;
    case 'a':
      flags = (update ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND;
      break;
    default:
      return false;
  }
  if (m.find('x') != std::string::npos && m[0] == 'w') flags |= O_EXCL;
  return true;
}

}  // namespace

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

const char* non_regular_kind(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) return kind_of(st.st_mode);
  if (errno == ENOENT && ::lstat(path.c_str(), &st) == 0 &&
      S_ISLNK(st.st_mode)) {
    return text::kFoundDanglingLink;
  }
  return nullptr;
}

std::FILE* open_file_nocase(const char* name, const char* mode,
                            const char** refused) {
  if (refused != nullptr) *refused = nullptr;
  int flags = 0;
  if (name == nullptr || !open_flags(mode, flags)) {
    errno = EINVAL;
    return nullptr;
  }
  const std::string path = resolve_name(name);
  // Looked at before opening: opening a FIFO or a device may block or act,
  // and creating through a link to nothing would make a file elsewhere.
  if (const char* kind = non_regular_kind(path)) {
    if (refused != nullptr) *refused = kind;
    errno = kind == text::kFoundDirectory ? EISDIR : EINVAL;
    return nullptr;
  }
  int fd;
  do {
    fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return nullptr;
  // Whatever was swapped in since the look is checked on the open file.
  struct stat st {};
  const char* kind =
      ::fstat(fd, &st) == 0 ? kind_of(st.st_mode) : text::kFoundOther;
  if (kind != nullptr) {
    ::close(fd);
    if (refused != nullptr) *refused = kind;
    errno = kind == text::kFoundDirectory ? EISDIR : EINVAL;
    return nullptr;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  std::FILE* file = ::fdopen(fd, mode);
  if (file == nullptr) ::close(fd);
  return file;
}

bool remove_file_nocase(const char* name) {
  return ::unlink(resolve_name(name).c_str()) == 0;
}

}  // namespace pelkin
