/*
 * Checks the busy rule of check_d5, which looks at the answer already in the capture and reruns
 * the command while its fourth token is D5. The script function puts the first answer in place and
 * queues those of the reruns; the fake's event list then shows a pause of 5 seconds before each
 * rerun. Twenty reruns are allowed, after which check_d5 gives up with false and a message.
 */
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "bmc/dialogue.h"
#include "common/capture.h"
#include "common/texts.h"
#include "support/fake_platform.h"

namespace pelkin {
namespace {

using testing::FakePlatform;
using testing::ProcessEnded;
using testing::Reply;

// The command is passed with its redirection, just as the caller ran it, so that a rerun fills the
// same capture.
constexpr char kCmd[] = "ipmitool 20 30 01 01 04 01 > tmp.log";
constexpr char kBusy[] = "20 30 01 D5\r\n";
constexpr char kDone[] = "20 30 01 00\r\n";

// The caller has just run kCmd, which left `first` in the capture; the
// reruns get `reruns` in order.
void script(FakePlatform& sys, const std::string& first,
            std::vector<std::string> reruns) {
  testing::write_file(text::kCapture, first);
  // The queue belongs to the lambda, which is mutable because each rerun takes one answer off the
  // front.
  sys.responder = [answers =
                       std::deque<std::string>(reruns.begin(), reruns.end())](
                      const std::string& command) mutable -> Reply {
    EXPECT_EQ(command, "ipmitool 20 30 01 01 04 01");
    // Each rerun starts from a new, empty capture, never from the busy
    // answer before it.
    EXPECT_EQ(testing::read_file(text::kCapture), "");
    // The failure is noted without ending the test, and the done answer lets the loop under test
    // finish.
    if (answers.empty()) {
      ADD_FAILURE() << "rerun beyond the script";
      return {kDone};
    }
    std::string answer = answers.front();
    answers.pop_front();
    return {answer};
  };
}

// The events expected of this many reruns; the pause comes before the run, so the BMC has time to
// get free.
std::vector<std::string> reruns_of(int count) {
  std::vector<std::string> events;
  for (int k = 0; k < count; ++k) {
    events.push_back("sleep 5");
    events.push_back(std::string("run ") + kCmd);
  }
  return events;
}

struct BusyCase {
  const char* name;
  std::string first;
  std::vector<std::string> reruns;
};

TEST(CheckD5, RerunsWhileToken4ReadsD5) {
  // The first answer is not a rerun: nineteen busy ones and a done one make exactly the twenty
  // allowed.
  const std::vector<std::string> nineteen_busy(19, kBusy);
  std::vector<std::string> busy_then_done = nineteen_busy;
  busy_then_done.push_back(kDone);
  const BusyCase cases[] = {
      {"answered at once", kDone, {}},
      {"busy once", kBusy, {kDone}},
      {"busy until the last allowed rerun", kBusy, busy_then_done},
      {"lower-case d5", "20 30 01 d5\r\n", {}},
      {"fewer than four tokens", "20 30 01\r\n", {}},
      {"D5 as token 3", "20 30 D5\r\n", {}},
      {"D5 as token 5", "20 30 01 00 D5\r\n", {}},
      {"empty capture", "", {}},
      {"token 4 on the next line", "20 30\r\n01 D5\r\n", {kDone}},
  };
  for (const BusyCase& c : cases) {
    SCOPED_TRACE(c.name);
    testing::ScratchDirectory dir;
    FakePlatform sys;
    script(sys, c.first, c.reruns);

    // True means only that the BMC is not busy, not that the command worked: a short or empty
    // capture gives true as well.
    EXPECT_TRUE(check_d5(sys, kCmd));
    const int reruns = static_cast<int>(c.reruns.size());
    EXPECT_EQ(sys.events, reruns_of(reruns));
    // The last answer stays in the capture, where the caller can still read it.
    EXPECT_EQ(testing::read_file(text::kCapture),
              c.reruns.empty() ? c.first : c.reruns.back());
    EXPECT_FALSE(testing::file_exists(text::kRunLog));
    // A progress line before each pause, and the end of the wait.
    std::vector<std::string> progress;
    for (int k = 1; k <= reruns; ++k) {
      progress.push_back("Busy, retry " + std::to_string(k) + " of 20");
    }
    // Without a rerun no progress text was shown, so none is erased either.
    if (reruns > 0) progress.push_back("");
    EXPECT_EQ(sys.progress_lines, progress);
  }
}

TEST(CheckD5, GivesUpAfterTwentyBusyReruns) {
  testing::ScratchDirectory dir;
  FakePlatform sys;
  script(sys, kBusy, std::vector<std::string>(20, kBusy));

  EXPECT_FALSE(check_d5(sys, kCmd));
  // The limit message is printed once, after the twentieth rerun and with no further pause.
  std::vector<std::string> expected = reruns_of(20);
  expected.push_back(std::string("print ") + text::kBusyLimit);
  EXPECT_EQ(sys.events, expected);
  EXPECT_EQ(testing::read_file(text::kRunLog), text::kBusyLimit);
  EXPECT_EQ(testing::read_file(text::kCapture), kBusy);
  // Twenty retry texts and the erasing one. The assertion stops the test here on a shorter list,
  // since index 19 is read next.
  ASSERT_EQ(sys.progress_lines.size(), 21u);
  EXPECT_EQ(sys.progress_lines[19], "Busy, retry 20 of 20");
  EXPECT_EQ(sys.progress_lines.back(), "");
}

TEST(CheckD5, MissingCaptureStops) {
  testing::ScratchDirectory dir;
  FakePlatform sys;

  try {
    check_d5(sys, kCmd);
    ADD_FAILURE() << "returned";
  } catch (const ProcessEnded& ended) {
    EXPECT_EQ(ended.code, 1);
  }
  EXPECT_EQ(testing::read_file(text::kRunLog), text::kCaptureMissingLog);
  // With no capture there is no answer to judge, so the command is not run again.
  EXPECT_TRUE(sys.commands().empty());
}

}  // namespace
}  // namespace pelkin
