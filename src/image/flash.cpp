#include <cstring>
#include <string>
#include <vector>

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

// The programmer's argument list: the command text split into words at
// blanks, as a program started through the command interpreter gets it.
// The text's first word, "socflash", is the programmer's own name.
std::vector<std::string> argument_words(const char* cmd) {
  std::vector<std::string> words;
  for (const char* p = cmd; *p != '\0';) {
    while (*p == ' ') ++p;
    const char* start = p;
    while (*p != '\0' && *p != ' ') ++p;
    if (p > start) words.emplace_back(start, p);
  }
  return words;
}

}  // namespace

void log_real_name(std::FILE* log, Platform& sys, const char* imagefile) {
  const std::string real = sys.long_name(imagefile);
  if (!real.empty())
    log_write(log, text::kImageRealName, imagefile, real.c_str());
}

int flash(Platform& sys, const char* imagefile, const char* opt,
          bool* started) {
  if (started != nullptr) *started = false;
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
  log_real_name(log.get(), sys, imagefile);
  log_write(log.get(), text::kFlashStart, cmd);
  screen(sys, text::kFlashStart, cmd);
  log.close();

  const int ret = sys.start_child(text::kFlashProgram, argument_words(cmd));
  if (started != nullptr) *started = ret != -1;

  report_result(sys, ret);
  return ret;
}

}  // namespace pelkin
