#include <cstring>

#include "bmc/dialogue.h"
#include "bmc/ipmi.h"
#include "common/capture.h"
#include "common/limits.h"
#include "common/texts.h"

namespace pelkin {

namespace {
int busy_limits = 0;
}  // namespace

int busy_limits_open() {
  return busy_limits;
}

void busy_limit_covered() {
  if (busy_limits > 0) --busy_limits;
}

void reset_busy_limits() {
  busy_limits = 0;
}

bool check_d5(Platform& sys, const char* cmd) {
  return check_d5(sys, cmd, std::string());
}

bool rerun_while_busy(Platform& sys, const std::function<bool()>& busy,
                      const std::function<void()>& rerun) {
  for (int reruns = 0;; ++reruns) {
    if (!busy()) {
      if (reruns > 0) sys.progress("");
      return true;
    }
    // Still busy after the last allowed rerun: give up and keep that answer.
    if (reruns == kBusyRetryLimit) {
      sys.progress("");
      log_append(sys, "%s", text::kBusyLimit);
      screen(sys, "%s", text::kBusyLimit);
      return false;
    }
    char what[64];
    compose(what, sizeof what, text::kProgressBusy, reruns + 1,
            kBusyRetryLimit);
    sys.progress(what);
    sys.sleep_seconds(5);
    rerun();
  }
}

bool check_d5(Platform& sys, const char* cmd, const std::string& input) {
  const bool done = rerun_while_busy(
      sys,
      [&sys] {
        TokenSlots<10> word;
        File capture(open_capture(sys));
        read_tokens(capture.get(), word, 9);
        return std::strcmp(word[4], completion::kBusy) == 0;
      },
      [&sys, cmd, &input] {
        fresh_capture(sys);
        if (input.empty()) {
          sys.run_command(cmd);
        } else {
          sys.run_command_with_input(cmd, input);
        }
      });
  if (!done) ++busy_limits;
  return done;
}

}  // namespace pelkin
