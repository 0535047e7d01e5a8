/*
 * Keeps one in-memory record per run and turns it into key=value lines at the end. result_start
 * clears the record and arms the write, callers then fill it through run_result and
 * result_firmware, and result_finish disarms first and writes second. That order lets a stop and
 * the common end both call it while one file is written.
 */
#include "common/run_result.h"

#include <cstdlib>

#include "common/capture.h"
#include "common/texts.h"

namespace pelkin {

namespace {

RunResult record;
bool started = false;

const char* flash_text(FlashOutcome flash) {
  switch (flash) {
    case FlashOutcome::kDone:
      return text::kResultFlashDone;
    case FlashOutcome::kFailed:
      return text::kResultFlashFailed;
    case FlashOutcome::kNotRun:
      break;
  }
  return text::kResultFlashNotRun;
}

// A hex token as its value; -1 when it is not one or one byte.
long byte_of(const char* token) {
  // "2g" stops at the g and an empty token moves end nowhere, so both give -1; so does "100",
  // which is 256.
  char* end = nullptr;
  const long value = std::strtol(token, &end, 16);
  if (end == token || *end != '\0' || value < 0 || value > 0xff) return -1;
  return value;
}

bool write_record(Platform& sys, int exit_code) {
  File out(sys.open_file(text::kResultTemporary, "w"));
  if (!out) return false;
  std::FILE* f = out.get();
  bool ok = true;
  auto line = [&](const char* key, const char* value) {
    // The print stands left of &&, so later lines are still written after a failure and one
    // failure keeps ok false.
    ok = std::fprintf(f, text::kResultLine, key, value) > 0 && ok;
  };
  char number[12];
  line(text::kResultKeyOption, record.option);
  compose(number, sizeof number, "%d", exit_code);
  line(text::kResultKeyExit, number);
  line(text::kResultKeyImage, record.image);
  line(text::kResultKeyFlash, flash_text(record.flash));
  line(text::kResultKeyFirmwareBefore, record.firmware_before);
  line(text::kResultKeyFirmwareAfter, record.firmware_after);
  for (int n = 1; n <= kLanCount; ++n) {
    ok = std::fprintf(f, text::kResultLanLine, n,
                      carried_text(record.lan[n - 1])) > 0 &&
         ok;
  }
  line(text::kResultKeyMac, carried_text(record.mac));
  line(text::kResultKeyFru, carried_text(record.fru));
  line(text::kResultKeyPending,
       record.pending ? text::kResultYes : text::kResultNo);
  ok = std::fflush(f) == 0 && ok;
  ok = !std::ferror(f) && ok;
  out.close();
  // The rename comes after the close and only when every write succeeded.
  return ok && sys.replace_file(text::kResultTemporary, text::kResultFile);
}

}  // namespace

RunResult& run_result() {
  return record;
}

void result_start(Platform& sys, const char* option) {
  record = RunResult{};
  compose(record.option, sizeof record.option, "%s", option);
  started = true;
  remove_file(sys, text::kResultFile);
}

void result_firmware(const char* major_token, const char* minor_token) {
  const long major = byte_of(major_token);
  const long minor = byte_of(minor_token);
  // The outcome picks the field, so record.flash has to be set before the version read after the
  // flash is noted.
  char* into = record.flash == FlashOutcome::kNotRun ? record.firmware_before
                                                     : record.firmware_after;
  if (major < 0 || minor < 0) {
    into[0] = '\0';
    return;
  }
  // Bit 7 is masked off: tokens 82 and 05 give major 2, minor 05.
  compose(into, kFirmwareTextSize, text::kResultFirmware,
          static_cast<int>(major & 0x7f), static_cast<unsigned>(minor));
}

void result_finish(Platform& sys, int exit_code) {
  if (!started) return;
  started = false;
  if (!write_record(sys, exit_code)) {
    screen(sys, text::kResultNotWritten, text::kResultFile);
  }
}

const char* carried_text(Carried state) {
  switch (state) {
    case Carried::kSaved:
      return text::kCarriedSaved;
    case Carried::kRestored:
      return text::kCarriedRestored;
    case Carried::kVerified:
      return text::kCarriedVerified;
    case Carried::kFailed:
      return text::kCarriedFailed;
    case Carried::kNotCarried:
      break;
  }
  return text::kCarriedNot;
}

}  // namespace pelkin
