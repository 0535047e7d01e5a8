#include "platform/stop_signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>

namespace pelkin {

namespace {

volatile std::sig_atomic_t pending_signal = 0;
int stop_pipe[2] = {-1, -1};
int child_pipe[2] = {-1, -1};
bool installed = false;

void wake(int fd) {
  if (fd < 0) return;
  const int saved = errno;
  const char byte = 0;
  // A full pipe is awake already.
  [[maybe_unused]] const ssize_t n = ::write(fd, &byte, 1);
  errno = saved;
}

void on_stop_signal(int signal) {
  if (pending_signal == 0) pending_signal = signal;
  wake(stop_pipe[1]);
}

void on_child_signal(int /*signal*/) {
  wake(child_pipe[1]);
}

bool make_wake_pipe(int (&fds)[2]) {
  if (::pipe(fds) != 0) return false;
  for (const int fd : fds) {
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  }
  return true;
}

void handle(int signal, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  // No SA_RESTART: a blocking call returns early, and the waits look.
  action.sa_flags = signal == SIGCHLD ? SA_NOCLDSTOP : 0;
  ::sigaction(signal, &action, nullptr);
}

}  // namespace

void install_signal_handlers() {
  if (installed) return;
  installed = true;
  make_wake_pipe(stop_pipe);
  make_wake_pipe(child_pipe);
  handle(SIGINT, on_stop_signal);
  handle(SIGTERM, on_stop_signal);
  handle(SIGHUP, on_stop_signal);
  handle(SIGCHLD, on_child_signal);
  handle(SIGTTOU, SIG_IGN);
  handle(SIGTTIN, SIG_IGN);
}

int pending_stop_signal() {
  return pending_signal;
}

int take_stop_signal() {
  const int signal = pending_signal;
  pending_signal = 0;
  return signal;
}

int stop_wake_fd() {
  return stop_pipe[0];
}

int child_wake_fd() {
  return child_pipe[0];
}

void drain_wake(int fd) {
  if (fd < 0) return;
  char buffer[64];
  while (::read(fd, buffer, sizeof buffer) > 0) {
  }
}

const char* stop_signal_name(int signal) {
  switch (signal) {
    case SIGINT:
      return "SIGINT";
    case SIGTERM:
      return "SIGTERM";
    case SIGHUP:
      return "SIGHUP";
    default: {
      static char other[24];
      std::snprintf(other, sizeof other, "signal %d", signal);
      return other;
    }
  }
}

}  // namespace pelkin
