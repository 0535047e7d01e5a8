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
  for (int poll = 0; poll < times; ++poll) {
    word.empty();
    compose(cmd, sizeof cmd, text::kGetDeviceIdCaptured, text::kCapture);
    sys.run_command(cmd);
    File capture(open_capture(sys));
    read_tokens(capture.get(), word, 9);
    capture.close();
    if (std::strcmp(word[1], text::kBmcAnswered) == 0) return true;
    sys.sleep_seconds(5);
  }
  return false;
}

void bmc_wait(Platform& sys) {
  remove_file(sys, text::kCapture);
  screen(sys, "%s", text::kRestartWait);
  sys.sleep_seconds(30);
  if (poll_until_answered(sys)) return;

  log_append(sys, "%s", text::kRestartFail);
  screen(sys, "%s", text::kRestartFail);
  stop(sys, 1);
}

}  // namespace pelkin
