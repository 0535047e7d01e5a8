// One run per directory: a lock that the kernel drops when the process
// ends, however it ends.
#pragma once

#include <string>

namespace pelkin {

struct DirectoryLock {
  int fd = -1;                  // held while open; -1: not taken
  bool held_elsewhere = false;  // another process holds it
  std::string error;            // why it could not be taken otherwise
};

// Takes the write lock of the file `name` in the current directory
// (created when missing, never truncated), without waiting. The lock lasts
// while the returned descriptor (close-on-exec) stays open.
DirectoryLock lock_directory(const char* name);

}  // namespace pelkin
