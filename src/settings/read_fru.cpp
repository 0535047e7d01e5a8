// read_fru: has FRUBAT.EXE save the FRU contents as "FRU.bat".
#include "common/capture.h"
#include "common/save_file.h"
#include "common/texts.h"
#include "settings/fru.h"

namespace pelkin {

bool read_fru(Platform& sys, Carried& carried) {
  // The file must be this run's: an older one never stands in for it.
  remove_file(sys, text::kFruFile);

  File log(open_run_log(sys));
  screen(sys, "%s", text::kReadFruScreen);
  log_write(log.get(), "%s", text::kReadFruLog);
  log.close();

  const int status = sys.run_command(text::kFruSaveProgram);
  sys.progress(text::kProgressFruSave);
  sys.sleep_seconds(10);
  sys.progress("");

  if (status < 0) {
    log_append(sys, "%s", text::kFruProgramFailed);
    screen(sys, "%s", text::kFruProgramFailed);
    return false;
  }
  if (status != 0) {
    log_append(sys, text::kFruProgramStatus, status);
    screen(sys, text::kFruProgramStatus, status);
    return false;
  }
  if (!load_fru_file(sys, carried)) {
    log_append(sys, text::kFruFileNotMade, text::kFruFile);
    screen(sys, text::kFruFileNotMade, text::kFruFile);
    return false;
  }
  return true;
}

bool load_fru_file(Platform& sys, Carried& carried) {
  const auto text = read_whole_file(sys, text::kFruFile);
  if (!text) return false;
  carried.fru = parse_fru_file(*text);
  return true;
}

}  // namespace pelkin
