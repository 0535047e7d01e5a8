// The real platform's files: opened, renamed and named as the DOS tool
// sees them, in the current directory, under the rule of files.h. The run
// log is opened once: from then on the run writes it through the
// descriptor kept here, so that whatever is put at its name later is
// never written.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/output.h"
#include "platform/posix_platform.h"
#include "platform/texts.h"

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
  if (name == nullptr) return false;
  let_go_of(name);
  return write_whole_file(name, text);
}

std::string PosixPlatform::long_name(const char* name) {
  return name != nullptr ? long_name_of(name) : std::string();
}

bool PosixPlatform::replace_file(const char* from, const char* to) {
  take_run_lock();
  check_stop();
  if (from == nullptr || to == nullptr) return false;
  let_go_of(from);
  let_go_of(to);
  if (std::rename(resolve_name(from).c_str(), to) != 0) return false;
  return sync_directory(".");
}

int PosixPlatform::fresh_file(const char* name) {
  take_run_lock();
  check_stop();
  if (name == nullptr) return EINVAL;
  let_go_of(name);
  if (const char* kind = non_regular_kind(resolve_name(name))) {
    refuse(format(text::kFileRefused, name, kind));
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
  int flags = 0;
  bool writing = false;
  if (name == nullptr || !open_flags(mode, flags, writing)) {
    errno = EINVAL;
    return nullptr;
  }
  const bool run_log = same_name_nocase(name, text::kRunLog);
  if (run_log && run_log_fd_ < 0 && writing) {
    // Opened for reading and appending whatever the mode asks, so that
    // every later open can be served from this one descriptor.
    std::string refusal;
    const int fd =
        open_checked(resolve_name(name), O_RDWR | O_APPEND | (flags & O_CREAT),
                     true, refusal);
    if (fd < 0) {
      if (!refusal.empty()) refuse(refusal);
      return nullptr;
    }
    run_log_fd_ = fd;
  }
  if (run_log && run_log_fd_ >= 0) {
    const int fd = ::fcntl(run_log_fd_, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return nullptr;
    // The copies share one position: each open starts where its mode
    // starts, writes always land at the end.
    if ((flags & O_TRUNC) != 0 && ::ftruncate(fd, 0) != 0) {
      ::close(fd);
      return nullptr;
    }
    ::lseek(fd, 0, SEEK_SET);
    std::FILE* file = ::fdopen(fd, mode);
    if (file == nullptr) ::close(fd);
    return file;
  }
  std::string refusal;
  std::FILE* file = open_file_nocase(name, mode, &refusal);
  if (!refusal.empty()) refuse(refusal);
  return file;
}

void PosixPlatform::let_go_of(const char* name) {
  if (run_log_fd_ >= 0 && same_name_nocase(name, text::kRunLog)) {
    ::close(run_log_fd_);
    run_log_fd_ = -1;
  }
}

}  // namespace pelkin
