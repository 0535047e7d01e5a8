#include "e2e/terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace pelkin::e2e {

namespace {

constexpr char kFakeTime[] =
    "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1";

double now_seconds() {
  return std::chrono::duration<double>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

bool starts_with(const std::string& text, const char* prefix) {
  return text.rfind(prefix, 0) == 0;
}

}  // namespace

std::vector<std::string> fast_clock(int speed) {
  return {std::string("LD_PRELOAD=") + kFakeTime,
          "FAKETIME=+0 x" + std::to_string(speed),
          // The children's time limits, on the monotonic clock, stay real
          // time: a child slowed by a busy machine never looks hung.
          "FAKETIME_DONT_FAKE_MONOTONIC=1",
          // The sanitized build's runtime would otherwise refuse a
          // preloaded library ahead of it.
          "ASAN_OPTIONS=verify_asan_link_order=0"};
}

TerminalRun::TerminalRun(const std::string& dir,
                         const std::vector<std::string>& argv,
                         const std::vector<std::string>& env, int speed,
                         bool core_files) {
  std::vector<std::string> environment;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    if (starts_with(entry, "LD_PRELOAD=") || starts_with(entry, "FAKETIME") ||
        starts_with(entry, "ASAN_OPTIONS=")) {
      continue;
    }
    environment.push_back(entry);
  }
  for (const std::string& entry : fast_clock(speed)) {
    environment.push_back(entry);
  }
  for (const std::string& entry : env) {
    const std::string name = entry.substr(0, entry.find('=') + 1);
    std::erase_if(environment, [&name](const std::string& e) {
      return e.rfind(name, 0) == 0;
    });
    environment.push_back(entry);
  }
  std::vector<char*> args;
  for (const std::string& a : argv)
    args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<char*> envp;
  for (std::string& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);

  // A terminal as a shell leaves it: Ctrl-C interrupts, TOSTOP set so that
  // a background write would be stopped unless the writer allows for it.
  termios mode{};
  mode.c_iflag = ICRNL;
  mode.c_oflag = OPOST | ONLCR;
  mode.c_cflag = CS8 | CREAD;
  mode.c_lflag = ISIG | ICANON | ECHO | TOSTOP;
  mode.c_cc[VINTR] = 003;
  mode.c_cc[VQUIT] = 034;
  mode.c_cc[VSUSP] = 032;
  mode.c_cc[VEOF] = 004;
  mode.c_cc[VMIN] = 1;
  cfsetispeed(&mode, B38400);
  cfsetospeed(&mode, B38400);
  winsize size{24, 80, 0, 0};

  started_ = now_seconds();
  pid_ = ::forkpty(&master_, nullptr, &mode, &size);
  if (pid_ == 0) {
    // Only the terminal: no descriptor of the test reaches the tool.
    ::close_range(3, ~0U, 0);
    if (::chdir(dir.c_str()) != 0) ::_exit(126);
    const rlimit unlimited{RLIM_INFINITY, RLIM_INFINITY};
    if (core_files && ::setrlimit(RLIMIT_CORE, &unlimited) != 0) ::_exit(125);
    ::execve(args[0], args.data(), envp.data());
    ::_exit(127);
  }
}

TerminalRun::~TerminalRun() {
  if (pid_ > 0 && !ended_) {
    ::kill(-pid_, SIGKILL);
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  if (master_ >= 0) ::close(master_);
}

void TerminalRun::read_some(int timeout_ms) {
  if (master_ < 0) return;
  pollfd fd{master_, POLLIN, 0};
  if (::poll(&fd, 1, timeout_ms) <= 0) return;
  char buffer[4096];
  const ssize_t got = ::read(master_, buffer, sizeof buffer);
  if (got > 0) screen_.append(buffer, static_cast<std::size_t>(got));
}

bool TerminalRun::wait_for(const std::string& text, int seconds) {
  const double deadline = now_seconds() + seconds;
  while (screen_.find(text) == std::string::npos) {
    if (now_seconds() > deadline) return false;
    if (!ended_) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        ended_ = true;
        taken_ = now_seconds() - started_;
        exit_code_ =
            WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
    }
    const size_t before = screen_.size();
    read_some(20);
    if (ended_ && screen_.size() == before) {
      return screen_.find(text) != std::string::npos;
    }
  }
  return true;
}

void TerminalRun::type(const std::string& keys) {
  [[maybe_unused]] const ssize_t n = ::write(master_, keys.data(), keys.size());
}

int TerminalRun::wait_exit(int seconds) {
  const double deadline = now_seconds() + seconds;
  while (!ended_) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      ended_ = true;
      taken_ = now_seconds() - started_;
      exit_code_ =
          WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      break;
    }
    if (now_seconds() > deadline) {
      ::kill(-pid_, SIGKILL);
      return -1;
    }
    read_some(20);
  }
  // What is left on the terminal.
  for (std::size_t before = ~std::size_t{0}; before != screen_.size();) {
    before = screen_.size();
    read_some(0);
  }
  return exit_code_;
}

}  // namespace pelkin::e2e
