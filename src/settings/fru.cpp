// The FRU inventory: FRUBAT.EXE saves it as "FRU.bat", the restore replays
// that file's ipmitool lines, the read-back reads every written range
// again with Read FRU Data.
#include "settings/fru.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bmc/request.h"
#include "common/capture.h"
#include "common/limits.h"
#include "common/save_file.h"
#include "common/texts.h"
#include "settings/carried.h"
#include "settings/group.h"
#include "settings/report.h"

namespace pelkin {

namespace {

// The name buffer of the command file.
constexpr std::size_t kFruFileNameSize = 20;

// Reads the next line of the command file. Its first kPieceMax characters
// (line end included) land in `line`; the rest of a longer line is read to
// its line end and dropped. Returns false at the end of the file; else
// `is_command` tells whether the whole line holds the marker anywhere, and
// `has_zero` whether it holds a zero byte (which would end the command
// text early: the interpreter would run only the part before it).
bool read_fru_line(std::FILE* fru, Buffer& line, bool& is_command,
                   bool& has_zero) {
  std::size_t length = read_piece(fru, line);
  if (length == 0) return false;
  std::string whole(line, length);
  Buffer rest = {};
  while (whole.back() != '\n' && (length = read_piece(fru, rest)) > 0) {
    whole.append(rest, length);
  }
  is_command = whole.find(text::kFruCommandMarker) != std::string::npos;
  has_zero = whole.find('\0') != std::string::npos;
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
  bool has_zero = false;
  for (;;) {
    std::memset(cmd, 0, sizeof cmd);
    if (!read_fru_line(fru.get(), line, is_command, has_zero)) break;
    if (!is_command) continue;
    take_command(line, cmd);
    log_append(sys, text::kFruCommandLog, cmd);

    if (has_zero) {
      log_append(sys, "%s", text::kFruCommandZeroByte);
      done = false;
      continue;
    }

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

int verify_fru(Platform& sys, const Carried& carried) {
  int differences = 0;
  for (const FruWrite& write : carried.fru) {
    std::vector<std::uint8_t> now;
    BmcAnswer failed;
    bool readable = true;
    while (readable && now.size() < write.bytes.size()) {
      const unsigned at = write.offset + static_cast<unsigned>(now.size());
      const std::size_t want =
          std::min(kFruReadMax, write.bytes.size() - now.size());
      char request[kBufferSize];
      compose(request, sizeof request, text::kReadFruData, write.device,
              at & 0xffu, (at >> 8) & 0xffu, static_cast<unsigned>(want));
      log_append(sys, text::kReadFruDataLog, request);
      const BmcAnswer answer = bmc_request(sys, request);
      // Data: the count returned, then the bytes.
      std::vector<std::uint8_t> data;
      if (!answer.ok_with(1, data) || data[0] == 0 ||
          data.size() < 1u + data[0] || data[0] > want) {
        failed = answer;
        readable = false;
        break;
      }
      now.insert(now.end(), data.begin() + 1, data.begin() + 1 + data[0]);
    }
    const unsigned last =
        write.offset + static_cast<unsigned>(write.bytes.size()) - 1;
    const std::string name = textf(text::kNameFru, write.offset, last);
    if (!readable) {
      report_difference(sys, name, hex_bytes(write.bytes), unreadable(failed));
      ++differences;
    } else if (now != write.bytes) {
      report_difference(sys, name, hex_bytes(write.bytes), hex_bytes(now));
      ++differences;
    }
  }
  return differences;
}

// ---- The group's row ----

namespace {

bool save_fru(Platform& sys, Carried& carried, GroupRun&) {
  return read_fru(sys, carried);
}

bool load_fru(Platform& sys, Carried& carried) {
  if (load_fru_file(sys, carried)) return true;
  say(sys, text::kFruFilePending, text::kFruFile);
  return false;
}

bool restore_fru(Platform& sys, const Carried&, GroupRun&) {
  return write_fru(sys);
}

int verify_fru_group(Platform& sys, const Carried& carried, const GroupRun&) {
  return verify_fru(sys, carried);
}

}  // namespace

extern const CarriedGroup kFruGroup = {
    .key = text::kResultKeyFru,
    .line_per_lan = false,
    .result_line = 3,
    .snapshot_line = 0,
    .update_all_only = false,
    .read_back_last = true,
    .own_file = true,
    .save = save_fru,
    .keep = nullptr,
    .load = load_fru,
    .prepare = nullptr,
    .prepared_from = nullptr,
    .describe = nullptr,
    .holds = nullptr,
    .restore = restore_fru,
    .verify = verify_fru_group,
    .finished = nullptr,
    .show = nullptr,
    .format = nullptr,
    .snapshot_word = nullptr,
    .parse = nullptr,
};

}  // namespace pelkin
