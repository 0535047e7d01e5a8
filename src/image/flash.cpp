#include <cstring>

#include "common/capture.h"
#include "common/texts.h"
#include "image/flashing.h"

namespace pelkin {

namespace {

// Records the programmer's result: a failure in the run log and on the
// screen, a success in the run log only.
void report_result(Platform& sys, int ret) {
  File log(open_run_log(sys));
  if (ret != 0) {
    log_write(log.get(), "%s", text::kFlashFail);
    screen(sys, "%s", text::kFlashFail);
  } else {
    log_write(log.get(), "%s", text::kFlashDone);
  }
  log.close();
}

}  // namespace

int flash(Platform& sys, const char* imagefile, const char* opt) {
  remove_file(sys, text::kCapture);
  Buffer cmd = {};

  if (std::strcmp(opt, text::kOptionUpdateAll) == 0) {
    compose(cmd, sizeof cmd, text::kFlashWhole, imagefile);
  } else {
    const int i = find_first_module(sys, imagefile);
    if (i == 0) {
      log_append(sys, "%s", text::kModuleMissing);
      screen(sys, "%s", text::kModuleMissing);
      report_result(sys, 1);
      return 1;
    }
    compose(cmd, sizeof cmd, text::kFlashFromModule, imagefile, i, i);
  }

  File log(open_run_log(sys));
  log_write(log.get(), text::kFlashStart, cmd);
  screen(sys, text::kFlashStart, cmd);
  log.close();

  const int ret =
      sys.start_child(text::kFlashProgram, {text::kFlashArgv0, cmd});

  report_result(sys, ret);
  return ret;
}

}  // namespace pelkin
