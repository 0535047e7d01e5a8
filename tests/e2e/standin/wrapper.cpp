// A stand-in in front of a stand-in, for the end-to-end tests of hangs,
// interrupts and leaked descriptors. Copied into a working directory under
// a program's name (socflash.exe, ipmitool, ...), it runs the program of
// that name from $PELKIN_WRAP_REAL with the same arguments, after doing
// what its environment asks:
//   PELKIN_WRAP_FDS=FILE    append "NAME ARGS: FD FD ..." (its open
//                           descriptors but libfaketime's own) to FILE
//   PELKIN_WRAP_HANG=TEXT   when its arguments hold TEXT: write its process
//                           id to $PELKIN_WRAP_HANG_PID, say "NAME: hung"
//                           on standard error and never end
//   PELKIN_WRAP_HOLD=FIFO   say "NAME: held" on standard error, then wait
//                           until someone opens FIFO for writing and closes
//                           it again
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::string own_name() {
  char path[4096];
  const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return "";
  const std::string file(path, static_cast<std::size_t>(n));
  return file.substr(file.rfind('/') + 1);
}

std::string open_descriptors() {
  std::string list;
  DIR* d = ::opendir("/proc/self/fd");
  if (d == nullptr) return "?";
  std::vector<int> fds;
  while (const dirent* entry = ::readdir(d)) {
    if (entry->d_name[0] == '.') continue;
    const int fd = std::atoi(entry->d_name);
    if (fd == ::dirfd(d)) continue;
    // The clock speed-up preloaded into this process keeps descriptors of
    // its own; they were not handed down.
    char target[4096] = {};
    const std::string link = std::string("/proc/self/fd/") + entry->d_name;
    if (::readlink(link.c_str(), target, sizeof target - 1) > 0 &&
        std::string(target).rfind("/dev/shm/faketime_shm_", 0) == 0) {
      continue;
    }
    fds.push_back(fd);
  }
  ::closedir(d);
  std::sort(fds.begin(), fds.end());
  for (const int fd : fds)
    list += (list.empty() ? "" : " ") + std::to_string(fd);
  return list;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string name = own_name();
  std::string args;
  for (int i = 1; i < argc; ++i)
    args += (i > 1 ? " " : "") + std::string(argv[i]);

  if (const char* fds_file = std::getenv("PELKIN_WRAP_FDS")) {
    const std::string line =
        name + " " + args + ": " + open_descriptors() + "\n";
    const int fd =
        ::open(fds_file, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0) {
      [[maybe_unused]] const ssize_t n = ::write(fd, line.data(), line.size());
      ::close(fd);
    }
  }
  const char* hang = std::getenv("PELKIN_WRAP_HANG");
  if (hang != nullptr && *hang != '\0' &&
      args.find(hang) != std::string::npos) {
    if (const char* pid_file = std::getenv("PELKIN_WRAP_HANG_PID")) {
      if (std::FILE* f = std::fopen(pid_file, "we")) {
        std::fprintf(f, "%d\n", static_cast<int>(::getpid()));
        std::fclose(f);
      }
    }
    std::fprintf(stderr, "%s: hung\n", name.c_str());
    std::fflush(stderr);
    for (;;) ::pause();
  }
  if (const char* hold = std::getenv("PELKIN_WRAP_HOLD")) {
    // The FIFO is open for reading before "held" is said: a test that
    // releases right after seeing it finds a reader there, however late
    // this process is scheduled (a writer's non-blocking open fails while
    // there is none). Linux reports a hang-up to a reader only after a
    // writer has come since it opened, so poll waits for the release.
    int fd;
    do {
      fd = ::open(hold, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    std::fprintf(stderr, "%s: held\n", name.c_str());
    std::fflush(stderr);
    while (fd >= 0) {
      pollfd ready = {fd, POLLIN, 0};
      if (::poll(&ready, 1, -1) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      char bytes[64];
      if ((ready.revents & POLLIN) != 0 &&
          ::read(fd, bytes, sizeof bytes) > 0) {
        continue;
      }
      if ((ready.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) break;
    }
    if (fd >= 0) ::close(fd);
  }
  const char* real = std::getenv("PELKIN_WRAP_REAL");
  if (real == nullptr) return 99;
  const std::string program = std::string(real) + "/" + name;
  ::execv(program.c_str(), argv);
  std::perror(program.c_str());
  return 98;
}
