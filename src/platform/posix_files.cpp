// The real platform's files: opened, renamed and named as the DOS tool
// sees them, in the current directory.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/posix_platform.h"

namespace pelkin {

std::FILE* PosixPlatform::open_private_file(const char* name,
                                            const char** why) {
  take_run_lock();
  check_stop();
  return open_private_nocase(name, why);
}

bool PosixPlatform::write_file(const char* name, const std::string& text) {
  take_run_lock();
  check_stop();
  return write_whole_file(name, text);
}

std::string PosixPlatform::long_name(const char* name) {
  return name != nullptr ? long_name_of(name) : std::string();
}

bool PosixPlatform::replace_file(const char* from, const char* to) {
  take_run_lock();
  check_stop();
  if (from == nullptr || to == nullptr) return false;
  if (std::rename(resolve_name(from).c_str(), to) != 0) return false;
  // The new directory entry is on disk only once the directory is synced.
  const int dir = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return false;
  const bool synced = ::fsync(dir) == 0;
  ::close(dir);
  return synced;
}

int PosixPlatform::fresh_file(const char* name) {
  take_run_lock();
  check_stop();
  if (name == nullptr) return EINVAL;
  if (const char* kind = non_regular_kind(resolve_name(name))) {
    refuse_file(name, kind);
  }
  return make_fresh_file(name);
}

std::vector<std::string> PosixPlatform::names_nocase(const char* name) {
  take_run_lock();
  return name != nullptr ? pelkin::names_nocase(name)
                         : std::vector<std::string>();
}

std::FILE* PosixPlatform::open_file(const char* name, const char* mode) {
  take_run_lock();
  check_stop();
  const char* refused = nullptr;
  std::FILE* file = open_file_nocase(name, mode, &refused);
  if (refused != nullptr) refuse_file(name, refused);
  return file;
}

}  // namespace pelkin
