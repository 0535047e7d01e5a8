// read_fru: has FRUBAT.EXE save the FRU contents as "FRU.bat".
#include "common/capture.h"
#include "common/texts.h"
#include "settings/fru.h"

namespace pelkin {

void read_fru(Platform& sys) {
  File log(open_run_log(sys));
  screen(sys, "%s", text::kReadFruScreen);
  log_write(log.get(), "%s", text::kReadFruLog);
  log.close();

  sys.run_command(text::kFruSaveProgram);
  sys.sleep_seconds(10);
}

}  // namespace pelkin
