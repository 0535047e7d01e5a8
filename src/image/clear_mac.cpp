#include "bmc/dialogue.h"
#include "common/capture.h"
#include "common/texts.h"
#include "image/flashing.h"

namespace pelkin {

void clear_mac(Platform& sys, const char* imagefile) {
  remove_file(sys, text::kRunLog);
  remove_file(sys, text::kCapture);

  const int i = find_first_module(sys, imagefile);
  if (i == 0) {
    log_append(sys, "%s", text::kModuleMissing);
    screen(sys, "%s", text::kModuleMissing);
    stop(sys, 1);
  }
  // Everything in front of the first module, which holds the MAC address.
  Buffer cmd = {};
  compose(cmd, sizeof cmd, text::kFlashBootArea, imagefile, i - 1);

  {
    File log(open_run_log(sys));
    log_real_name(log.get(), sys, imagefile);
    log_write(log.get(), text::kClearStartLog, cmd);
  }
  screen(sys, "%s", text::kClearStartScreen);
  sys.run_command(cmd);

  log_append(sys, "%s", text::kRestartWait);
  bmc_wait(sys);

  log_append(sys, "%s", text::kClearDoneLog);
  screen(sys, "%s", text::kClearDoneScreen);
}

}  // namespace pelkin
