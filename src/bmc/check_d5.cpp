#include <cstring>

#include "bmc/dialogue.h"
#include "common/capture.h"
#include "common/limits.h"
#include "common/texts.h"

namespace pelkin {

void check_d5(Platform& sys, const char* cmd) {
  TokenSlots<10> word;
  for (int reruns = 0;; ++reruns) {
    word.empty();
    File capture(open_capture(sys));
    read_tokens(capture.get(), word, 9);
    capture.close();
    if (std::strcmp(word[4], text::kBmcBusy) != 0) return;

    // Still busy after the last allowed rerun: give up and keep that answer.
    if (reruns == kBusyRetryLimit) {
      log_append(sys, "%s", text::kBusyLimit);
      screen(sys, "%s", text::kBusyLimit);
      report_failure();
      return;
    }
    sys.sleep_seconds(5);
    sys.run_command(cmd);
  }
}

}  // namespace pelkin
