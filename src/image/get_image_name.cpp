#include <cstdio>
#include <cstring>

#include "common/capture.h"
#include "common/texts.h"
#include "image/probe.h"

namespace pelkin {

namespace {

// Empties the run log down to the message, shows it, ends the run.
[[noreturn]] void image_missing_stop(Platform& sys, const char* name) {
  File log(sys.open_file(text::kRunLog, "w"));
  log_write(log.get(), text::kImageMissingLog, name);
  log.close();
  screen(sys, text::kImageMissingScreen, name);
  stop(sys, 1);
}

}  // namespace

void get_image_name(Platform& sys, int bmcflag,
                    char (&imagefile)[kImageNameSize]) {
  remove_file(sys, text::kCapture);
  char name[kExtensionSize] = {};
  compose(name, sizeof name, "%s",
          bmcflag == 1 ? text::kDirectExtension : text::kIpmiExtension);
  Buffer cmd = {};
  compose(cmd, sizeof cmd, text::kListImages, name, text::kCapture);
  fresh_capture(sys);
  sys.run_command(cmd);

  File capture(open_capture(sys));
  TokenSlots<10> word;
  word.empty();
  Buffer line = {};
  // The first token after the heading line is the first file's base name.
  do {
    read_piece(capture.get(), line);
    if (std::strstr(line, text::kListingHeading) != nullptr) {
      read_tokens(capture.get(), word, 9);
      compose(imagefile, sizeof imagefile, "%s", word[1]);
    }
  } while (!std::feof(capture.get()) && !std::ferror(capture.get()));
  capture.close();

  const std::size_t used = strnlen(imagefile, sizeof imagefile - 1);
  imagefile[used] = '\0';
  std::snprintf(imagefile + used, sizeof imagefile - used,
                text::kImageExtension, name);

  File image(sys.open_file(imagefile, "r"));
  if (image) return;
  image_missing_stop(sys, name);
}

}  // namespace pelkin
