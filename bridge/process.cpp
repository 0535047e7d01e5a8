#include "process.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>

extern char** environ;

namespace pelkin::bridge {
namespace {

// More output than any IPMI answer needs; the rest is read and dropped.
constexpr std::size_t kOutputLimit = 1 << 20;

bool starts_with(const char* text, const char* prefix) {
  return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

// A child asked to end gets this long before it is killed.
constexpr long long kGraceMs = 2000;
// The longest single wait for output, so that the clock is looked at often
// even when the poll's timeout is shortened or stretched from outside.
constexpr int kPollSliceMs = 100;

// The running child's process group, for the stop signal handler.
volatile std::sig_atomic_t running_group = 0;

// Milliseconds of the kernel's monotonic clock, asked of the kernel itself:
// a clock speed-up preloaded into the bridge does not reach it, so the
// limit runs in the same real time as the system ipmitool's own timeouts.
long long real_ms() {
  timespec now{};
  ::syscall(SYS_clock_gettime, CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

void on_stop_signal(int signal) {
  const pid_t group = static_cast<pid_t>(running_group);
  if (group > 0) ::kill(-group, SIGKILL);
  ::signal(signal, SIG_DFL);
  ::raise(signal);
}

void handle_stop_signals() {
  struct sigaction action {};
  action.sa_handler = on_stop_signal;
  sigemptyset(&action.sa_mask);
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    ::sigaction(signal, &action, nullptr);
  }
}

// Whether the child has ended, leaving it unreaped.
bool has_ended(pid_t pid) {
  siginfo_t info{};
  return ::waitid(P_PID, static_cast<id_t>(pid), &info,
                  WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == pid;
}

// Ends the child's process group: SIGTERM, SIGKILL after the grace time;
// the child is reaped by the caller.
void end_group(pid_t pid) {
  ::kill(-pid, SIGTERM);
  const long long deadline = real_ms() + kGraceMs;
  while (real_ms() < deadline && !has_ended(pid)) {
    pollfd none{-1, 0, 0};
    ::poll(&none, 1, 10);
  }
  // Not reaped yet: the group id is still the child's.
  ::kill(-pid, SIGKILL);
}

// Reads both pipes until both are at their end, or until `deadline` (real
// milliseconds), when the child's group is ended and reading stops.
// Returns false when the deadline came first.
bool drain(pid_t pid, int out_fd, int err_fd, std::string& out,
           std::string& err, long long deadline) {
  pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  std::string* sinks[2] = {&out, &err};
  int open_count = 2;
  char buffer[4096];
  while (open_count > 0) {
    const long long left = deadline - real_ms();
    if (left <= 0) {
      end_group(pid);
      return false;
    }
    const int ready = ::poll(
        fds, 2, static_cast<int>(std::min<long long>(left, kPollSliceMs)));
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        fds[i].fd = -1;
        --open_count;
        continue;
      }
      std::string& sink = *sinks[i];
      std::size_t room = kOutputLimit - std::min(kOutputLimit, sink.size());
      sink.append(buffer, std::min(room, static_cast<std::size_t>(got)));
    }
  }
  return true;
}

int wait_for(pid_t pid) {
  int raw = 0;
  while (::waitpid(pid, &raw, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  if (WIFEXITED(raw)) return WEXITSTATUS(raw);
  if (WIFSIGNALED(raw)) return 128 + WTERMSIG(raw);
  return -1;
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

RawOutcome run_captured(const std::string& program,
                        const std::vector<std::string>& args, int pass_fd,
                        unsigned limit_seconds) {
  RawOutcome outcome;
  const long long deadline = real_ms() + limit_seconds * 1000LL;
  int out_pipe[2] = {-1, -1};
  int err_pipe[2] = {-1, -1};
  if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0) {
    outcome.err = std::string("cannot make a pipe: ") + std::strerror(errno);
    for (int fd : {out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) {
      if (fd >= 0) ::close(fd);
    }
    return outcome;
  }
  // A descriptor already numbered 3 would lose nothing by dup2 onto itself,
  // but it would keep its close-on-exec flag: move it out of the way.
  int moved_fd = -1;
  if (pass_fd == 3) {
    moved_fd = ::fcntl(pass_fd, F_DUPFD_CLOEXEC, 10);
    pass_fd = moved_fd;
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  if (pass_fd >= 0) posix_spawn_file_actions_adddup2(&actions, pass_fd, 3);
#if defined(__GLIBC__) && __GLIBC_PREREQ(2, 34)
  posix_spawn_file_actions_addclosefrom_np(&actions, pass_fd >= 0 ? 4 : 3);
#endif

  std::vector<char*> argv;
  for (const std::string& arg : args)
    argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  std::vector<std::string> env_text = child_environment(environ);
  std::vector<char*> envp;
  for (std::string& entry : env_text) envp.push_back(entry.data());
  envp.push_back(nullptr);

  // A group of its own, which the limit and a stop signal end as a whole.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attributes, 0);
  handle_stop_signals();

  pid_t pid = -1;
  int spawn_error = ::posix_spawn(&pid, program.c_str(), &actions, &attributes,
                                  argv.data(), envp.data());
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (spawn_error == 0) running_group = pid;
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  if (moved_fd >= 0) ::close(moved_fd);

  if (spawn_error != 0) {
    ::close(out_pipe[0]);
    ::close(err_pipe[0]);
    outcome.err = "cannot start " + program + ": " + std::strerror(spawn_error);
    return outcome;
  }
  outcome.timed_out =
      !drain(pid, out_pipe[0], err_pipe[0], outcome.out, outcome.err, deadline);
  ::close(out_pipe[0]);
  ::close(err_pipe[0]);
  // Output closed is not the end: the program may still run.
  while (!outcome.timed_out && !has_ended(pid)) {
    if (real_ms() >= deadline) {
      end_group(pid);
      outcome.timed_out = true;
      break;
    }
    pollfd none{-1, 0, 0};
    ::poll(&none, 1, 10);
  }
  outcome.started = true;
  outcome.status = wait_for(pid);
  running_group = 0;
  if (outcome.timed_out) {
    outcome.err = program + " did not end within its limit of " +
                  std::to_string(limit_seconds) + " s and was stopped";
  }
  return outcome;
}

}  // namespace pelkin::bridge
