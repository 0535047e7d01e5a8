// The clock the bridge's waits run on: the monotonic clock less the time
// this process was seen not to run.
//
// A busy admin host may leave a bridge or a keeper unscheduled for a while
// (a stopped process, a machine that runs hundreds of programs on a few
// cores). On the monotonic clock alone such a pause uses up the waits that
// were under way: a deadline passes although the process never got the
// chance to look at its socket, and the IPMI library counts a session as
// lost after its timeout of silence although the answer is waiting to be
// read. On this clock a wait uses up only the time the process could run.
//
// The evidence of a pause is a wait that ended late: a wait asked to last
// T ms that returns after T ms and more than kLateGraceUs more was not
// run for that excess (had it run, it would have returned at its timeout,
// or earlier with something to read). Only that excess is taken off; a
// process that runs normally sees the monotonic clock. A BMC that does not
// answer still gets its whole timeout, and no more, of time the process
// could run.
#pragma once

#include <poll.h>

namespace pelkin::bridge {

// Microseconds a wait may return past its timeout and still count as on
// time: the scheduler's latency on a loaded machine.
inline constexpr long long kLateGraceUs = 50'000;

// What the waits of one process show: how long it was not run. Fed with
// clock readings, so that it can be shown at work without waiting.
class StallLedger {
 public:
  // A wait that began at `started_us`, was asked to last `timeout_us` (a
  // negative timeout: no limit) and ended at `ended_us`.
  void waited(long long started_us, long long timeout_us, long long ended_us);
  // What a wait under way since `started_us`, asked to last `timeout_us`,
  // shows at `now_us` (nothing until it is late).
  static long long late_by(long long started_us, long long timeout_us,
                           long long now_us);
  // Microseconds this process was not run, so far.
  long long stalled_us() const { return stalled_us_; }

 private:
  long long stalled_us_ = 0;
};

namespace awake_clock {

// Microseconds of the monotonic clock, less the pauses seen so far.
long long now_us();
long long now_ms();

// poll(2) on this clock, in slices of at most 100 ms: a slice that
// returns late is taken off the clock, and the wait lasts `timeout_ms` of
// this clock (a negative timeout: until something is ready). A signal that
// only moved the bridge's time limit on (see extend_interrupted_wait) does
// not end the wait.
int poll(pollfd* fds, nfds_t count, int timeout_ms);

// For a signal handler: this clock's reading now, counting a wait under
// way that is late already (async-signal-safe).
long long now_us_in_handler();

// Called by a signal handler that interrupted a wait only to move a time
// limit on: the wait goes on for what was left of it.
void extend_interrupted_wait();

}  // namespace awake_clock
}  // namespace pelkin::bridge
