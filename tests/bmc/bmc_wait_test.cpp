/*
 * Drives bmc_wait against a fake platform whose responder plays a BMC that stays silent for a
 * chosen number of polls. The expected course is the restart message, one pause of 30 seconds,
 * then Get Device ID requests with 5 seconds after each silent one, up to twenty. An answer makes
 * bmc_wait return; silence to the end, or a missing capture, ends the process with code 1, which
 * the fake reports as a ProcessEnded exception. The tests read the course back from the recorded
 * events, sleeps, screen, progress lines and run log.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "bmc/dialogue.h"
#include "common/texts.h"
#include "support/fake_platform.h"

namespace pelkin {
namespace {

using testing::FakePlatform;
using testing::ProcessEnded;
using testing::Reply;

// The poll as the fake records it, redirection included; the responder is handed the same command
// without " > tmp.log".
constexpr char kPoll[] = "ipmitool 20 18 01 > tmp.log";
constexpr char kAnswer[] = "20 01 51 02 02 BF 00 00 00\r\n";

// A BMC that prints `silence` for its first `silent_polls` requests and
// answers after that.
void answer_after(FakePlatform& sys, int silent_polls,
                  std::string silence = "Error: no response\r\n") {
  // The count lives in the lambda, hence mutable, and starts at 0 for each call of answer_after.
  // With silent_polls 2, polls 1 and 2 get the silence and poll 3 the answer.
  sys.responder = [polls = 0, silent_polls,
                   silence](const std::string& command) mutable -> Reply {
    EXPECT_EQ(command, "ipmitool 20 18 01");
    // Each poll starts from a new, empty capture: the silence of the poll
    // before is never read as this one's answer.
    EXPECT_EQ(testing::read_file(text::kCapture), "");
    return {++polls > silent_polls ? kAnswer : silence};
  };
}

// The exit code with which bmc_wait ended the process; nullopt when it
// returned.
std::optional<int> wait_for_bmc(FakePlatform& sys) {
  // Ending the process is an exception here, so the test goes on and can check what was left
  // behind.
  try {
    bmc_wait(sys);
  } catch (const ProcessEnded& ended) {
    return ended.code;
  }
  return std::nullopt;
}

// The 30 seconds of the restart, then one 5 for each silent poll: restart_then_pauses(2) is {30,
// 5, 5}.
std::vector<unsigned> restart_then_pauses(int pauses) {
  std::vector<unsigned> sleeps{30};
  sleeps.insert(sleeps.end(), pauses, 5);
  return sleeps;
}

TEST(BmcWait, FirstAnswerEndsTheWaitWithoutPause) {
  testing::ScratchDirectory dir;
  FakePlatform sys;
  answer_after(sys, 0);

  EXPECT_EQ(wait_for_bmc(sys), std::nullopt);
  // The whole event list is compared, so the order counts too: the message comes before the long
  // sleep. No delete command shows up, as the new directory holds no old capture.
  EXPECT_EQ(sys.events, (std::vector<std::string>{
                            std::string("print ") + text::kRestartWait,
                            "sleep 30", std::string("run ") + kPoll}));
  EXPECT_FALSE(testing::file_exists(text::kRunLog));
}

TEST(BmcWait, PollsFiveSecondsApartUntilTheBmcAnswers) {
  // 19 is the longest silence that still ends well: the answer then comes on the twentieth and
  // last poll.
  for (int silent : {1, 2, 19}) {
    SCOPED_TRACE(silent);
    testing::ScratchDirectory dir;
    FakePlatform sys;
    answer_after(sys, silent);

    EXPECT_EQ(wait_for_bmc(sys), std::nullopt);
    EXPECT_EQ(sys.sleeps(), restart_then_pauses(silent));
    EXPECT_EQ(sys.commands(),
              std::vector<std::string>(silent + 1, std::string(kPoll)));
    EXPECT_EQ(sys.screen(), text::kRestartWait);
    EXPECT_FALSE(testing::file_exists(text::kRunLog));
  }
}

TEST(BmcWait, SilentBmcEndsTheRunAfterTwentyPolls) {
  testing::ScratchDirectory dir;
  testing::write_file(text::kRunLog, "earlier\n");
  FakePlatform sys;
  // A silence far beyond the limit, so the answer is never reached.
  answer_after(sys, 1000);

  EXPECT_EQ(wait_for_bmc(sys), 1);
  // The twentieth silent poll is followed by a pause as well, which makes 30 + 20 * 5 = 130
  // seconds.
  EXPECT_EQ(sys.sleeps(), restart_then_pauses(20));
  EXPECT_EQ(sys.total_sleep(), 130u);
  EXPECT_EQ(sys.commands().size(), 20u);
  EXPECT_EQ(testing::read_file(text::kRunLog),
            std::string("earlier\n") + text::kRestartFail);
  EXPECT_EQ(sys.screen(), std::string(text::kRestartWait) + text::kRestartFail);
  EXPECT_EQ(sys.events.back(), "end 1");
}

TEST(BmcWait, OnlyAFirstTokenOfExactly20IsAnAnswer) {
  // "200", "0x20" and "20:" contain 20 but are not equal to it, "2 0" splits it, and in the
  // "Error" line it is only the second token. Each must count as silence, so all twenty polls are
  // used up.
  for (const char* silence :
       {"", "\r\n\r\n", "200 01 51\r\n", "2 0 01\r\n", "0x20 01 51\r\n",
        "Error 20 18 01\r\n", "20: 01 51\r\n"}) {
    SCOPED_TRACE(silence);
    testing::ScratchDirectory dir;
    FakePlatform sys;
    answer_after(sys, 1000, silence);

    EXPECT_EQ(wait_for_bmc(sys), 1);
    EXPECT_EQ(sys.commands().size(), 20u);
  }
}

TEST(BmcWait, StaleCaptureIsDeletedSoAMissingCaptureStops) {
  testing::ScratchDirectory dir;
  testing::write_file(text::kCapture, kAnswer);
  FakePlatform sys;
  // A reply of nullopt leaves no capture file behind the command.
  sys.responder = [](const std::string&) { return Reply{std::nullopt}; };

  EXPECT_EQ(wait_for_bmc(sys), 1);
  EXPECT_EQ(sys.commands(), (std::vector<std::string>{"del tmp.log", kPoll}));
  // A missing capture is not taken for silence: the run ends at the first poll, with no 5 second
  // pause after it.
  EXPECT_EQ(sys.sleeps(), restart_then_pauses(0));
  EXPECT_EQ(testing::read_file(text::kRunLog), text::kCaptureMissingLog);
}

// A fake platform that notes the progress text in effect at each sleep.
struct LabelledSleeps : FakePlatform {
  std::vector<std::string> at_sleep;
  void sleep_seconds(unsigned seconds) override {
    // The label is noted before the base class records the sleep; a sleep with no progress text
    // yet is noted as empty.
    at_sleep.push_back(progress_lines.empty() ? "" : progress_lines.back());
    FakePlatform::sleep_seconds(seconds);
  }
};

std::string poll_text(int request) {
  return "Waiting for the BMC: request " + std::to_string(request) + " of 20";
}

TEST(BmcWait, EveryPauseNamesWhatItAwaitsAndTheEndErasesIt) {
  const struct {
    int silent;
    std::optional<int> ended;
  } cases[] = {{0, std::nullopt}, {2, std::nullopt}, {1000, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.silent);
    testing::ScratchDirectory dir;
    LabelledSleeps sys;
    answer_after(sys, c.silent);

    EXPECT_EQ(wait_for_bmc(sys), c.ended);
    // The answered request counts too, up to the limit: 2 silent polls make 3 requests, 1000 make
    // 20.
    const int requests = std::min(c.silent + 1, 20);
    std::vector<std::string> labels = {"BMC restart"};
    std::vector<std::string> shown = {"BMC restart"};
    for (int r = 1; r <= requests; ++r) {
      shown.push_back(poll_text(r));
      // A text is shown for every request, but only a silent one is followed by a sleep. With 2
      // silent polls, request 3 is shown and never slept on.
      if (r <= c.silent) labels.push_back(poll_text(r));
    }
    // The empty text that erases the line is expected on both ways out, also when the process
    // ends.
    shown.push_back("");
    EXPECT_EQ(sys.at_sleep, labels);
    EXPECT_EQ(sys.progress_lines, shown);
    // The screen and the run log never see it.
    EXPECT_EQ(sys.screen().find("Waiting for"), std::string::npos);
    EXPECT_EQ(testing::read_file(text::kRunLog).find("Waiting for"),
              std::string::npos);
  }
}

}  // namespace
}  // namespace pelkin
