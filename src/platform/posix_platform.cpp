// The real platform: the parts every job shares, the run lock and the stop
// of a run. The command interpreter and its children are in
// posix_children.cpp, the pauses and the progress line in posix_waits.cpp,
// the files in posix_files.cpp.

#include "platform/posix_platform.h"

#include <sys/prctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "platform/children.h"
#include "platform/files.h"
#include "platform/output.h"
#include "platform/run_lock.h"
#include "platform/stop_signals.h"
#include "platform/texts.h"

namespace pelkin {

PosixPlatform::PosixPlatform() {
  install_signal_handlers();
  inherited_close_on_exec();
}

PosixPlatform::~PosixPlatform() {
  if (run_log_fd_ >= 0) ::close(run_log_fd_);
  if (lock_fd_ >= 0) ::close(lock_fd_);
}

void PosixPlatform::take_run_lock() {
  if (lock_checked_) return;
  lock_checked_ = true;
  const std::string unsafe = directory_refusal();
  if (!unsafe.empty()) {
    report_to_stderr(unsafe.c_str());
    PosixPlatform::end_process(1);
  }
  const DirectoryLock lock = lock_directory(text::kLockFile);
  if (lock.fd >= 0) {
    lock_fd_ = lock.fd;
    return;
  }
  report_to_stderr(lock.held_elsewhere
                       ? text::kAnotherRun
                       : format(text::kLockFailed, lock.error.c_str()).c_str());
  PosixPlatform::end_process(1);
}

std::string PosixPlatform::last_step() const {
  return last_step_.empty() ? std::string(text::kNoStepYet)
                            : format(text::kLastStep, last_step_.c_str());
}

void PosixPlatform::check_stop() {
  if (stopping_ || quiet_ > 0 || pending_stop_signal() == 0) return;
  stop_now(format(text::kStoppedAfterStep, last_step().c_str()));
}

void PosixPlatform::stop_now(const std::string& where) {
  stopping_ = true;
  const int signal = take_stop_signal();
  drain_wake(stop_wake_fd());
  if (RunEvents* handler = events()) handler->stopped(signal, where.c_str());
  report_to_stderr(
      format(text::kStopLine, stop_signal_name(signal), where.c_str()).c_str());
  PosixPlatform::end_process(128 + signal);
}

void PosixPlatform::report(const std::string& message, bool failure) {
  RunEvents* handler = events();
  if (handler == nullptr || reporting_) {
    // No run to tell, or a report already under way (whose own files may be
    // what was refused): the screen only.
    report_to_stderr(message.c_str());
    return;
  }
  // Whatever the report does through this platform must not stop the run
  // half-way through it.
  reporting_ = true;
  ++quiet_;
  handler->report(message.c_str(), failure);
  --quiet_;
  reporting_ = false;
}

void PosixPlatform::refuse(const std::string& message) {
  RunEvents* handler = events();
  if (handler == nullptr || refusing_ || reporting_ || stopping_) {
    // Once per message: a refused run log would otherwise be reported at
    // every line the stop writes.
    if (refusals_reported_.insert(message).second) {
      report_to_stderr(message.c_str());
    }
    return;
  }
  refusals_reported_.insert(message);
  refusing_ = true;
  stopping_ = true;
  handler->refused(message.c_str());
}

void PosixPlatform::end_process(int code) {
  erase_progress();
  flush_screen();
  std::exit(code);
}

void PosixPlatform::hold_secrets() {
  // Not dumpable: no core file, whatever the limits and the kernel's core
  // pattern say, and no ptrace or /proc/PID/mem for processes of the same
  // user. It cannot fail for these arguments; an exec would reset it, and
  // the tool never replaces itself.
  ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
}

void PosixPlatform::print(const char* text) {
  erase_progress();
  std::fputs(text, stdout);
}

std::string PosixPlatform::local_time() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  char out[32] = "-";
  if (::localtime_r(&now, &local) != nullptr) {
    std::strftime(out, sizeof out, "%Y-%m-%d %H:%M:%S", &local);
  }
  return out;
}

}  // namespace pelkin
