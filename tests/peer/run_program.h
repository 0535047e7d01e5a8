// Running the built bridge in the bridge's tests: its output, its exit
// status, and a silent BMC that notes whether anything was sent to it.
#pragma once

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace pelkin::bridge::testing {

struct Ran {
  int status = -1;  // exit status; 128 + signal number when killed
  std::string out;
  std::string err;
};

inline std::string file_text(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Runs `program` with `args` (args[0] its name), `input` on its standard
// input, and waits for it; its output goes through files, so that no pipe
// can fill up.
inline Ran run_program(const std::string& program,
                       const std::vector<std::string>& args,
                       const std::string& input = "") {
  char out_name[] = "/tmp/pelkin-bridge-out.XXXXXX";
  char err_name[] = "/tmp/pelkin-bridge-err.XXXXXX";
  char in_name[] = "/tmp/pelkin-bridge-in.XXXXXX";
  const int out_fd = ::mkstemp(out_name);
  const int err_fd = ::mkstemp(err_name);
  const int in_fd = ::mkstemp(in_name);
  Ran ran;
  if (out_fd < 0 || err_fd < 0 || in_fd < 0) return ran;
  if (::write(in_fd, input.data(), input.size()) !=
      static_cast<ssize_t>(input.size())) {
    return ran;
  }
  ::lseek(in_fd, 0, SEEK_SET);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in_fd, 0);
  posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
  posix_spawn_file_actions_adddup2(&actions, err_fd, 2);
  std::vector<char*> argv;
  for (const std::string& arg : args) {
    argv.push_back(const_cast<char*>(arg.c_str()));
  }
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(),
                    environ) == 0) {
    int raw = 0;
    ::waitpid(pid, &raw, 0);
    ran.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
  }
  posix_spawn_file_actions_destroy(&actions);
  for (int fd : {out_fd, err_fd, in_fd}) ::close(fd);
  ran.out = file_text(out_name);
  ran.err = file_text(err_name);
  for (const char* name : {out_name, err_name, in_name}) ::unlink(name);
  return ran;
}

// Starts `program` with `args` (args[0] its name) in `directory`, `input`
// on its standard input and its output to /dev/null, allowed a core file
// of any size, and does not wait for it. -1 when it cannot be started.
inline pid_t start_with_cores(const std::string& program,
                              const std::vector<std::string>& args,
                              const std::string& directory,
                              const std::string& input = "") {
  char in_name[] = "/tmp/pelkin-bridge-in.XXXXXX";
  const int in_fd = ::mkstemp(in_name);
  if (in_fd < 0) return -1;
  ::unlink(in_name);
  const int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null_fd < 0 ||
      ::write(in_fd, input.data(), input.size()) !=
          static_cast<ssize_t>(input.size()) ||
      ::lseek(in_fd, 0, SEEK_SET) != 0) {
    ::close(in_fd);
    if (null_fd >= 0) ::close(null_fd);
    return -1;
  }
  std::vector<char*> argv;
  for (const std::string& arg : args) {
    argv.push_back(const_cast<char*>(arg.c_str()));
  }
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    const rlimit unlimited{RLIM_INFINITY, RLIM_INFINITY};
    if (::setrlimit(RLIMIT_CORE, &unlimited) != 0 ||
        ::chdir(directory.c_str()) != 0 || ::dup2(in_fd, 0) < 0 ||
        ::dup2(null_fd, 1) < 0 || ::dup2(null_fd, 2) < 0) {
      ::_exit(126);
    }
    ::execve(program.c_str(), argv.data(), environ);
    ::_exit(127);
  }
  ::close(in_fd);
  ::close(null_fd);
  return pid;
}

// Waits for child `pid` to end; its raw wait status, -1 when it cannot.
inline int wait_status(pid_t pid) {
  int raw = 0;
  while (::waitpid(pid, &raw, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return raw;
}

// A UDP port on the loopback address that takes every datagram and
// answers none: a BMC that is there but never answers.
class SilentBmc {
 public:
  SilentBmc() {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (fd_ >= 0 &&
        ::bind(fd_, reinterpret_cast<sockaddr*>(&address), size) == 0 &&
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
      port_ = ntohs(address.sin_port);
    }
  }
  ~SilentBmc() {
    if (fd_ >= 0) ::close(fd_);
  }
  SilentBmc(const SilentBmc&) = delete;
  SilentBmc& operator=(const SilentBmc&) = delete;

  unsigned port() const { return port_; }
  // Whether a datagram is waiting, or comes within `ms` milliseconds.
  bool wait_for_datagram(int ms) {
    pollfd ready{fd_, POLLIN, 0};
    return ::poll(&ready, 1, ms) > 0;
  }
  // Datagrams that came since the last call (and empties the queue).
  int datagrams() {
    int count = 0;
    char buffer[2048];
    while (::recv(fd_, buffer, sizeof buffer, 0) >= 0) ++count;
    return count;
  }

 private:
  int fd_ = -1;
  unsigned port_ = 0;
};

}  // namespace pelkin::bridge::testing
