// read_fru: has FRUBAT.EXE save the FRU contents as "FRU.bat".
#include "common/capture.h"
#include "common/save_file.h"
#include "common/texts.h"
#include "settings/fru.h"

namespace pelkin {

bool read_fru(Platform& sys, Carried& carried) {
  // The file must be this run's: an older one never stands in for it. It
  // is made here, empty, before the program writes it, so that no one can
  // put a link of theirs at its name for the program to write through.
  remove_file(sys, text::kFruFile);
  const bool made = sys.fresh_file(text::kFruFile) == 0;

  File log(open_run_log(sys));
  screen(sys, "%s", text::kReadFruScreen);
  log_write(log.get(), "%s", text::kReadFruLog);
  log.close();

  const int status = sys.run_command(text::kFruSaveProgram);
  sys.progress(text::kProgressFruSave);
  sys.sleep_seconds(10);
  sys.progress("");

  if (status < 0 || !made) {
    log_append(sys, "%s", text::kFruProgramFailed);
    screen(sys, "%s", text::kFruProgramFailed);
    return false;
  }
  if (status != 0) {
    log_append(sys, text::kFruProgramStatus, status);
    screen(sys, text::kFruProgramStatus, status);
    return false;
  }
  // Still empty: the program wrote nothing.
  const auto saved = read_whole_file(sys, text::kFruFile);
  if (!saved || saved->empty()) {
    log_append(sys, text::kFruFileNotMade, text::kFruFile);
    screen(sys, text::kFruFileNotMade, text::kFruFile);
    return false;
  }
  carried.fru = parse_fru_file(*saved);
  return true;
}

bool load_fru_file(Platform& sys, Carried& carried) {
  const auto text = read_whole_file(sys, text::kFruFile);
  if (!text) return false;
  carried.fru = parse_fru_file(*text);
  return true;
}

}  // namespace pelkin
