#include <cstring>

#include "common/capture.h"
#include "common/texts.h"
#include "image/probe.h"

namespace pelkin {

int checkBMC(Platform& sys) {
  remove_file(sys, text::kCapture);
  Buffer cmd = {};
  compose(cmd, sizeof cmd, text::kReadProbe, text::kReadProgram,
          text::kCapture);
  fresh_capture(sys);
  sys.run_command(cmd);

  File capture(open_capture(sys));
  TokenSlots<3> word;
  read_tokens(capture.get(), word, 3);
  capture.close();

  if (std::strcmp(word[3], text::kDirectValueA) == 0 ||
      std::strcmp(word[3], text::kDirectValueB) == 0) {
    return 1;
  }
  return 0;
}

}  // namespace pelkin
