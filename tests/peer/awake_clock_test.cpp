// The bridge's clock: what its waits show of the time the process was not
// run, and what they leave alone.
#include "awake_clock.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace pelkin::bridge {
namespace {

struct WaitCase {
  const char* what;
  long long started_us, timeout_us, ended_us;
  long long stalled_us;
};

TEST(StallLedger, TakesOffWhatAWaitOverranItsTimeout) {
  const WaitCase cases[] = {
      {"ended at its timeout", 0, 500'000, 500'000, 0},
      {"ended early, something to read", 0, 500'000, 1'000, 0},
      {"late within the scheduler's grace", 0, 500'000, 550'000, 0},
      {"not run for 4 s", 0, 500'000, 4'600'000, 4'050'000},
      {"late just past the grace", 1'000, 100'000, 151'001, 1},
      {"no timeout: nothing can be told", 0, -1, 9'000'000, 0},
  };
  for (const WaitCase& c : cases) {
    StallLedger ledger;
    ledger.waited(c.started_us, c.timeout_us, c.ended_us);
    EXPECT_EQ(ledger.stalled_us(), c.stalled_us) << c.what;
    EXPECT_EQ(StallLedger::late_by(c.started_us, c.timeout_us, c.ended_us),
              c.stalled_us)
        << c.what << ", seen while under way";
  }
}

TEST(StallLedger, AddsUpThePausesOfSuccessiveWaits) {
  StallLedger ledger;
  ledger.waited(0, 100'000, 100'000);            // on time
  ledger.waited(100'000, 100'000, 3'200'000);    // 3 s not run
  ledger.waited(3'200'000, 100'000, 3'210'000);  // an answer came
  ledger.waited(3'210'000, 100'000, 5'310'000);  // 2 s not run
  EXPECT_EQ(ledger.stalled_us(),
            (3'000'000 - kLateGraceUs) + (2'000'000 - kLateGraceUs));
}

TEST(AwakeClock, RunsWithTheMonotonicClockWhileTheProcessRuns) {
  // A wait that something ends at once takes nothing off the clock.
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ASSERT_EQ(::write(fds[1], "x", 1), 1);
  const long long before = awake_clock::now_us();
  pollfd p{fds[0], POLLIN, 0};
  EXPECT_EQ(awake_clock::poll(&p, 1, 10'000), 1);
  const long long after = awake_clock::now_us();
  EXPECT_GE(after, before);
  EXPECT_LT(after - before, 10'000'000);
  ::close(fds[0]);
  ::close(fds[1]);
}

}  // namespace
}  // namespace pelkin::bridge
