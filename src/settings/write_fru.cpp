// write_fru: replays the ipmitool lines of "FRU.bat", recording each command
// and its answer in the run log.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "driver/capture.h"
#include "driver/limits.h"
#include "driver/texts.h"
#include "settings/fru.h"

namespace pelkin {

namespace {

// The name buffer of the command file.
constexpr std::size_t kFruFileNameSize = 20;
// Characters of the marker less one.
constexpr std::size_t kMarkerOverlap = sizeof text::kFruCommandMarker - 2;

// Reads the next line of the command file. Its first kPieceMax characters
// (line end included) land in `line`; the rest of a longer line is read to
// its line end and dropped. Returns false at the end of the file; else
// `is_command` tells whether the line holds the marker anywhere.
bool read_fru_line(std::FILE* fru, Buffer& line, bool& is_command) {
  const std::size_t length = read_piece(fru, line);
  if (length == 0) return false;
  is_command = std::strstr(line, text::kFruCommandMarker) != nullptr;

  // The rest is searched with the last characters of the piece before it,
  // so that a marker cut by a piece boundary is still found.
  char window[kMarkerOverlap + kBufferSize] = {};
  std::size_t kept = std::min(length, kMarkerOverlap);
  std::memcpy(window, line + length - kept, kept);
  bool at_line_end = line[length - 1] == '\n';
  Buffer rest = {};
  while (!at_line_end) {
    const std::size_t more = read_piece(fru, rest);
    if (more == 0) break;
    std::memcpy(window + kept, rest, more);
    window[kept + more] = '\0';
    if (std::strstr(window, text::kFruCommandMarker) != nullptr) {
      is_command = true;
    }
    const std::size_t total = kept + more;
    kept = std::min(total, kMarkerOverlap);
    std::memmove(window, window + total - kept, kept);
    at_line_end = rest[more - 1] == '\n';
  }
  return true;
}

// The command of a line: the line without its line end.
void take_command(const Buffer& line, Buffer& cmd) {
  std::size_t length = std::strlen(line);
  if (length > 0 && line[length - 1] == '\n') --length;
  std::memcpy(cmd, line, length);
  cmd[length] = '\0';
}

}  // namespace

void write_fru(Platform& sys) {
  char frufile[kFruFileNameSize];
  Buffer line = {};
  Buffer cmd = {};
  const std::size_t redirection = static_cast<std::size_t>(
      std::snprintf(nullptr, 0, text::kRedirect, text::kCapture));

  remove_file(sys, text::kCapture);

  std::memset(frufile, 0, sizeof frufile);
  compose(frufile, sizeof frufile, "%s", text::kFruFile);
  File fru(sys.open_file(frufile, "r"));
  if (!fru) return;

  screen(sys, "%s", text::kWriteFruScreen);
  File log(open_run_log(sys));
  log_write(log.get(), "%s", text::kWriteFruLog);
  log_write(log.get(), text::kFruFileLog, frufile);

  bool is_command = false;
  for (;;) {
    std::memset(cmd, 0, sizeof cmd);
    if (!read_fru_line(fru.get(), line, is_command)) break;
    if (!is_command) continue;
    take_command(line, cmd);
    log_write(log.get(), text::kFruCommandLog, cmd);

    // The interpreter takes at most kCommandMax characters, redirection
    // included: a longer command (a line longer than `line` among them) is
    // not run.
    if (std::strlen(cmd) + redirection > kCommandMax) {
      log_write(log.get(), "%s", text::kFruCommandTooLong);
      report_failure();
      continue;
    }
    run_to_capture(sys, cmd);
    File capture(sys.open_file(text::kCapture, "r"));
    if (capture) copy_capture_into(capture.get(), log.get());
  }

  log_write(log.get(), "%s", text::kFruDone);
  log.close();
  sys.sleep_seconds(1);
  fru.close();
}

}  // namespace pelkin
