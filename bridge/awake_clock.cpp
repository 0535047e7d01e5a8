#include "awake_clock.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <ctime>

namespace pelkin::bridge {

void StallLedger::waited(long long started_us, long long timeout_us,
                         long long ended_us) {
  stalled_us_ += late_by(started_us, timeout_us, ended_us);
}

long long StallLedger::late_by(long long started_us, long long timeout_us,
                               long long now_us) {
  if (timeout_us < 0) return 0;
  const long long late = now_us - started_us - timeout_us - kLateGraceUs;
  return late > 0 ? late : 0;
}

namespace awake_clock {
namespace {

// The longest single wait: a pause of the process is seen within it.
constexpr long long kSliceUs = 100'000;

// The pauses seen so far, and the wait under way, where a signal handler
// reads them.
std::atomic<long long> stalled_us{0};
std::atomic<bool> waiting{false};
std::atomic<long long> wait_started_us{0};
std::atomic<long long> wait_timeout_us{-1};
volatile std::sig_atomic_t resume_wait = 0;

// The monotonic clock, from the kernel itself: a clock speed-up preloaded
// into the process does not reach it.
long long monotonic_us() {
  timespec now{};
  ::syscall(SYS_clock_gettime, CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1'000'000 + now.tv_nsec / 1000;
}

}  // namespace

long long now_us() {
  return monotonic_us() - stalled_us.load();
}

long long now_ms() {
  return now_us() / 1000;
}

long long now_us_in_handler() {
  const long long now = monotonic_us();
  long long stalled = stalled_us.load();
  if (waiting.load()) {
    stalled += StallLedger::late_by(wait_started_us.load(),
                                    wait_timeout_us.load(), now);
  }
  return now - stalled;
}

void extend_interrupted_wait() {
  resume_wait = 1;
}

int poll(pollfd* fds, nfds_t count, int timeout_ms) {
  long long left_us = timeout_ms < 0 ? -1 : timeout_ms * 1000LL;
  for (;;) {
    // In slices: a pause inside a slice shows when it ends.
    const long long slice_us =
        left_us < 0 || left_us > kSliceUs ? kSliceUs : left_us;
    const long long started = monotonic_us();
    timespec timeout{};
    timeout.tv_sec = static_cast<time_t>(slice_us / 1'000'000);
    timeout.tv_nsec = static_cast<long>(slice_us % 1'000'000) * 1000;
    wait_started_us.store(started);
    wait_timeout_us.store(slice_us);
    waiting.store(true);
    resume_wait = 0;
    const int ready = ::ppoll(fds, count, &timeout, nullptr);
    const int error = errno;
    const long long ended = monotonic_us();
    waiting.store(false);
    const long long late = StallLedger::late_by(started, slice_us, ended);
    stalled_us.fetch_add(late);
    const bool resumed = ready < 0 && error == EINTR && resume_wait != 0;
    resume_wait = 0;
    if (ready != 0 && !resumed) {
      errno = error;
      return ready;
    }
    if (left_us >= 0) {
      left_us -= ended - started - late;
      if (left_us <= 0) return 0;
    }
  }
}

}  // namespace awake_clock
}  // namespace pelkin::bridge
