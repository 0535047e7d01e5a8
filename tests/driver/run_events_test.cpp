// The run's answer to what the platform notices: a stop ends the run with
// 128 + the signal and one line in the run log; a report goes into the run
// log and onto the screen, and a failing one makes the run end with 1.
#include "driver/run_events.h"

#include <gtest/gtest.h>
#include <signal.h>

#include "common/capture.h"
#include "support/fake_platform.h"

namespace pelkin {
namespace {

using testing::FakePlatform;
using testing::ProcessEnded;
using testing::read_file;
using testing::ScratchDirectory;

TEST(DriverEvents, AStopEndsTheRunWithOneLineAndTheSignalsCode) {
  struct Case {
    int signal;
    const char* name;
  };
  for (const Case c : {Case{SIGINT, "SIGINT"}, Case{SIGTERM, "SIGTERM"},
                       Case{SIGHUP, "SIGHUP"}}) {
    SCOPED_TRACE(c.name);
    ScratchDirectory dir;
    FakePlatform sys;
    DriverEvents events(sys);
    try {
      events.stopped(c.signal, "in a pause of 60 s after \"ipmitool 20\"");
      FAIL() << "went on";
    } catch (const ProcessEnded& end) {
      EXPECT_EQ(end.code, 128 + c.signal);
    }
    const std::string line = std::string("\nRun stopped by ") + c.name +
                             " in a pause of 60 s after \"ipmitool 20\".\n";
    EXPECT_EQ(read_file("update.log"), line);
    EXPECT_EQ(sys.screen(), line);
  }
}

TEST(DriverEvents, AFailingReportMakesTheRunEndWithOne) {
  ScratchDirectory dir;
  FakePlatform sys;
  DriverEvents events(sys);
  events.report("\nnote\n", false);
  EXPECT_FALSE(events.failed());
  events.report("\nlimit\n", true);
  EXPECT_TRUE(events.failed());
  EXPECT_EQ(read_file("update.log"), "\nnote\n\nlimit\n");
  EXPECT_EQ(sys.screen(), "\nnote\n\nlimit\n");
}

}  // namespace
}  // namespace pelkin
