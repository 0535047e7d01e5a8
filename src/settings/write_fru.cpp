// write_fru: replays the ipmitool lines of "FRU.bat", recording each command
// and its answer in the run log.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bmc/request.h"
#include "common/capture.h"
#include "common/limits.h"
#include "common/texts.h"
#include "settings/carried.h"
#include "settings/fru.h"
#include "settings/report.h"

namespace pelkin {

namespace {

// The name buffer of the command file.
constexpr std::size_t kFruFileNameSize = 20;

// Reads the next line of the command file. Its first kPieceMax characters
// (line end included) land in `line`; the rest of a longer line is read to
// its line end and dropped. Returns false at the end of the file; else
// `is_command` tells whether the whole line holds the marker anywhere.
bool read_fru_line(std::FILE* fru, Buffer& line, bool& is_command) {
  std::size_t length = read_piece(fru, line);
  if (length == 0) return false;
  std::string whole(line, length);
  Buffer rest = {};
  while (whole.back() != '\n' && (length = read_piece(fru, rest)) > 0) {
    whole.append(rest, length);
  }
  is_command = whole.find(text::kFruCommandMarker) != std::string::npos;
  return true;
}

// The command of a line: the line without its line end.
void take_command(const Buffer& line, Buffer& cmd) {
  std::size_t length = std::strlen(line);
  if (length > 0 && line[length - 1] == '\n') --length;
  std::memcpy(cmd, line, length);
  cmd[length] = '\0';
}

// Runs one command line; a Write FRU Data command counts as done only when
// the BMC also says it wrote every byte.
bool replay(Platform& sys, const char* cmd) {
  const BmcAnswer answer = bmc_request(sys, cmd, false);
  if (!carried_out(sys, cmd, answer)) return false;
  const auto write = parse_fru_write(cmd);
  if (!write) return true;
  std::vector<std::uint8_t> data;
  answer.data(data);
  const unsigned sent = static_cast<unsigned>(write->bytes.size());
  if (!data.empty() && data[0] == sent) return true;
  const std::string said =
      data.empty() ? textf(text::kAnswerShort, answer.code().c_str())
                   : textf(text::kFruCountShort, data[0], sent);
  say(sys, text::kRequestFailed, cmd, said.c_str());
  return false;
}

}  // namespace

bool write_fru(Platform& sys) {
  char frufile[kFruFileNameSize];
  Buffer line = {};
  Buffer cmd = {};
  const std::size_t redirection = static_cast<std::size_t>(
      std::snprintf(nullptr, 0, text::kRedirect, text::kCapture));
  bool done = true;

  remove_file(sys, text::kCapture);

  std::memset(frufile, 0, sizeof frufile);
  compose(frufile, sizeof frufile, "%s", text::kFruFile);
  File fru(sys.open_file(frufile, "r"));
  if (!fru) return false;

  screen(sys, "%s", text::kWriteFruScreen);
  log_append(sys, "%s", text::kWriteFruLog);
  log_append(sys, text::kFruFileLog, frufile);

  bool is_command = false;
  for (;;) {
    std::memset(cmd, 0, sizeof cmd);
    if (!read_fru_line(fru.get(), line, is_command)) break;
    if (!is_command) continue;
    take_command(line, cmd);
    log_append(sys, text::kFruCommandLog, cmd);

    // The interpreter takes at most kCommandMax characters, redirection
    // included: a longer command (a line longer than `line` among them) is
    // not run.
    if (std::strlen(cmd) + redirection > kCommandMax) {
      log_append(sys, "%s", text::kFruCommandTooLong);
      done = false;
      continue;
    }
    done = replay(sys, cmd) && done;
  }

  log_append(sys, "%s", text::kFruDone);
  sys.sleep_seconds(1);
  fru.close();
  return done;
}

}  // namespace pelkin
