// The replay of "FRU.bat" on hostile files.
//
// Properties: exactly the lines that hold "ipmitool" run, each once, in
// file order, as the whole line less its line end; a line too long for the
// interpreter, or holding a zero byte, runs nothing and is reported as a
// failure; the replay is done exactly when every line ran and the BMC
// carried it out; every command's answer reaches the run log.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "check.h"
#include "common/capture.h"
#include "common/limits.h"
#include "common/texts.h"
#include "settings/carried.h"
#include "settings/fru.h"
#include "support/fake_platform.h"

namespace {

using pelkin::fuzz::check;
using pelkin::fuzz::shown;

constexpr char kAnswer[] = "20 2C 12 00";

struct Expected {
  std::vector<std::string> commands;
  bool failure = false;
};

// The lines as the replay reads them: a carriage return before the line
// feed belongs to the line end; a last line without one is whole.
Expected expected_replay(const std::string& file) {
  Expected out;
  std::vector<std::string> lines = pelkin::fuzz::split(file, '\n');
  const bool ends_with_line_end = !file.empty() && file.back() == '\n';
  if (ends_with_line_end || file.empty()) lines.pop_back();
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::string line = lines[i];
    const bool had_line_end = i + 1 < lines.size() || ends_with_line_end;
    if (had_line_end && !line.empty() && line.back() == '\r') line.pop_back();
    if (line.find(pelkin::text::kFruCommandMarker) == std::string::npos) {
      continue;
    }
    if (line.find('\0') != std::string::npos ||
        line.size() + 10 > pelkin::kCommandMax) {
      out.failure = true;
      continue;
    }
    out.commands.push_back(line);
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  pelkin::fuzz::enter_scratch_directory();
  const std::string file(reinterpret_cast<const char*>(data), size);
  // The fake interpreter deletes for any text starting "del ": keep it in
  // the scratch directory.
  if (file.find('/') != std::string::npos) return 0;
  pelkin::fuzz::empty_scratch_directory();
  pelkin::fuzz::put_file(pelkin::text::kFruFile, file);

  // The BMC writes every byte of a Write FRU Data command and answers 00.
  pelkin::testing::FakePlatform sys;
  std::size_t answered = 0;
  sys.responder = [&answered](const std::string& command) {
    ++answered;
    std::string answer = kAnswer;
    if (const auto write = pelkin::parse_fru_write(command)) {
      char count[8];
      std::snprintf(count, sizeof count, " %02X",
                    static_cast<unsigned>(write->bytes.size() & 0xFF));
      answer += count;
    }
    return pelkin::testing::Reply{answer + "\n", 0};
  };
  const bool done = pelkin::write_fru(sys);

  // No capture was there to delete: every text run is a replayed line.
  const std::string redirection = " > tmp.log";
  std::vector<std::string> ran;
  for (const std::string& text : sys.commands()) {
    check(text.size() > redirection.size() &&
              text.compare(text.size() - redirection.size(), redirection.size(),
                           redirection) == 0,
          "every command runs into the capture", shown(text));
    ran.push_back(text.substr(0, text.size() - redirection.size()));
  }

  const Expected expected = expected_replay(file);
  std::string detail;
  for (const std::string& command : ran) detail += shown(command) + "\n";
  check(ran == expected.commands, "exactly the command lines run, in order",
        detail);
  // The fake interpreter runs a text starting "del " itself: it answers
  // nothing and leaves the capture of the command before, which the replay
  // then reads. Only without such lines is the outcome known.
  const bool deletes = std::any_of(ran.begin(), ran.end(), [](const auto& c) {
    return c.rfind("del ", 0) == 0;
  });
  if (!deletes) {
    check(done == (!expected.failure && answered == ran.size()),
          "the replay is done exactly when every line ran and was answered",
          shown(file));
  } else if (expected.failure) {
    check(!done, "a line that cannot run is reported", shown(file));
  }
  const std::string log = pelkin::testing::read_file("update.log");
  std::size_t logged = 0;
  for (std::size_t at = log.find(kAnswer); at != std::string::npos;
       at = log.find(kAnswer, at + 1)) {
    ++logged;
  }
  check(logged >= answered, "every answer reaches the run log");
  return 0;
}
