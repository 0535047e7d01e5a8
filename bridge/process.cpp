#include "process.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace pelkin::bridge {
namespace {

// More output than any IPMI answer needs; the rest is read and dropped.
constexpr std::size_t kOutputLimit = 1 << 20;

bool starts_with(const char* text, const char* prefix) {
  return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

// Reads both pipes until both are at their end.
void drain(int out_fd, int err_fd, std::string& out, std::string& err) {
  pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  std::string* sinks[2] = {&out, &err};
  int open_count = 2;
  char buffer[4096];
  while (open_count > 0) {
    if (::poll(fds, 2, -1) < 0) {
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
                        const std::vector<std::string>& args, int pass_fd) {
  RawOutcome outcome;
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

  pid_t pid = -1;
  int spawn_error = ::posix_spawn(&pid, program.c_str(), &actions, nullptr,
                                  argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  if (moved_fd >= 0) ::close(moved_fd);

  if (spawn_error != 0) {
    ::close(out_pipe[0]);
    ::close(err_pipe[0]);
    outcome.err = "cannot start " + program + ": " + std::strerror(spawn_error);
    return outcome;
  }
  drain(out_pipe[0], err_pipe[0], outcome.out, outcome.err);
  ::close(out_pipe[0]);
  ::close(err_pipe[0]);
  outcome.started = true;
  outcome.status = wait_for(pid);
  return outcome;
}

}  // namespace pelkin::bridge
