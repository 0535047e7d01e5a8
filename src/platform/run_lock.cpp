#include "platform/run_lock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/files.h"

namespace pelkin {

DirectoryLock lock_directory(const char* name) {
  DirectoryLock lock;
  if (const char* kind = non_regular_kind(name)) {
    lock.error = std::string(name) + " is " + kind;
    return lock;
  }
  int fd;
  do {
    // Never through a link: the lock is taken on the file the run opened,
    // and a link could lead to anyone's file.
    fd = ::open(
        name, O_RDWR | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW,
        0644);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0 && errno == ELOOP) {
    lock.error = std::string(name) + " is a link";
    return lock;
  }
  if (fd < 0) {
    lock.error = std::string(name) + ": " + std::strerror(errno);
    return lock;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    lock.error = std::string(name) + " is no regular file";
    return lock;
  }
  struct flock whole {};
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;
  whole.l_start = 0;
  whole.l_len = 0;
  int result;
  do {
    result = ::fcntl(fd, F_SETLK, &whole);
  } while (result != 0 && errno == EINTR);
  if (result != 0) {
    const int error = errno;
    ::close(fd);
    if (error == EACCES || error == EAGAIN) {
      lock.held_elsewhere = true;
    } else {
      lock.error = std::string(name) + ": " + std::strerror(error);
    }
    return lock;
  }
  lock.fd = fd;
  return lock;
}

}  // namespace pelkin
