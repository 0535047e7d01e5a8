#include "process.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace pelkin::bridge {
namespace {

bool starts_with(const char* text, const char* prefix) {
  return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

}  // namespace

std::vector<std::string> child_environment(const char* const* env) {
  std::vector<std::string> kept;
  for (; env != nullptr && *env != nullptr; ++env) {
    if (starts_with(*env, "LD_PRELOAD=") || starts_with(*env, "FAKETIME")) {
      continue;
    }
    kept.emplace_back(*env);
  }
  return kept;
}

void keep_standard_descriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    int null_fd = ::open("/dev/null", O_RDWR);
    if (null_fd >= 0 && null_fd != fd) {
      ::dup2(null_fd, fd);
      ::close(null_fd);
    }
  }
}

void keep_out_of_core_files() {
  ::prctl(PR_SET_DUMPABLE, 0);
}

}  // namespace pelkin::bridge
