#include <cstring>

#include "bmc/dialogue.h"
#include "common/capture.h"
#include "common/limits.h"
#include "common/texts.h"

namespace pelkin {

bool poll_until_answered(Platform& sys) {
  const int times = kPollTimes;
  TokenSlots<10> word;
  Buffer cmd = {};
  Buffer waiting = {};
  for (int poll = 0; poll < times; ++poll) {
    compose(waiting, sizeof waiting, text::kProgressPoll, poll + 1, times);
    sys.progress(waiting);
    word.empty();
    compose(cmd, sizeof cmd, text::kGetDeviceIdCaptured, text::kCapture);
    fresh_capture(sys);
    sys.run_command(cmd);
    File capture(open_capture(sys));
    read_tokens(capture.get(), word, 9);
    capture.close();
    if (std::strcmp(word[1], text::kBmcAnswered) == 0) {
      sys.progress("");
      return true;
    }
    sys.sleep_seconds(5);
  }
  sys.progress("");
  return false;
}

void bmc_wait(Platform& sys) {
  remove_file(sys, text::kCapture);
  screen(sys, "%s", text::kRestartWait);
  sys.progress(text::kProgressRestart);
  sys.sleep_seconds(30);
  if (poll_until_answered(sys)) return;

  log_append(sys, "%s", text::kRestartFail);
  screen(sys, "%s", text::kRestartFail);
  stop(sys, 1);
}

}  // namespace pelkin
