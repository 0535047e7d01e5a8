// The IPMI library's clock, in the full bridge (and so in the keeper).
//
// libfreeipmi times a LAN session with gettimeofday() and waits for an
// answer with poll(): a message is sent again after its timeout, and the
// session counts as lost once nothing has been received in it for the
// message's timeout times its tries. On the wall clock a pause of the
// process (see awake_clock.h) uses that up: after it the library gives up
// with "session timeout" at once, without reading the answer that came
// meanwhile, and the session is lost with it. These two definitions,
// which the dynamic linker gives the library in place of the C library's,
// put its timing on the bridge's clock: it counts the time the process
// could run. Nothing else in the bridge calls them.
#undef _FORTIFY_SOURCE
#include <poll.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>

#include <ctime>

#include "awake_clock.h"

namespace {

// Where the bridge's clock stands against the time of day, taken once: the
// library only ever compares its readings.
long long day_offset_us() {
  static const long long offset = [] {
    timespec day{};
    ::syscall(SYS_clock_gettime, CLOCK_REALTIME, &day);
    return static_cast<long long>(day.tv_sec) * 1'000'000 + day.tv_nsec / 1000 -
           pelkin::bridge::awake_clock::now_us();
  }();
  return offset;
}

}  // namespace

extern "C" int gettimeofday(struct timeval* __restrict tv,
                            void* __restrict) noexcept {
  const long long now = pelkin::bridge::awake_clock::now_us() + day_offset_us();
  tv->tv_sec = static_cast<time_t>(now / 1'000'000);
  tv->tv_usec = static_cast<suseconds_t>(now % 1'000'000);
  return 0;
}

extern "C" int poll(struct pollfd* fds, nfds_t count, int timeout_ms) {
  return pelkin::bridge::awake_clock::poll(fds, count, timeout_ms);
}
