// The real tool run in a pseudo-terminal that the test drives: it reads
// what the tool shows, types keys (Ctrl-C is "\x03") and waits for the
// end, every wait with a deadline so that a hang fails the test instead of
// holding it.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace pelkin::e2e {

class TerminalRun {
 public:
  // Starts argv[0] (a path) with argv in `dir`, in a new session whose
  // controlling terminal is the pseudo-terminal, with the clock sped up
  // `speed` times by libfaketime (its pauses shorter, its children's time
  // limits on the monotonic clock left real) and the variables `env`
  // ("NAME=VALUE") added, each in the place of one of the same name. With
  // `core_files`, a core file of the tool may be of any size (RLIMIT_CORE
  // unlimited); else the limit is the test's own.
  TerminalRun(const std::string& dir, const std::vector<std::string>& argv,
              const std::vector<std::string>& env, int speed = 1000,
              bool core_files = false);
  TerminalRun(const TerminalRun&) = delete;
  TerminalRun& operator=(const TerminalRun&) = delete;
  // Kills whatever still runs of the session.
  ~TerminalRun();

  // Reads the terminal until its output (from the start) holds `text`;
  // false when `seconds` of real time passed first or the tool ended.
  bool wait_for(const std::string& text, int seconds = 30);
  // Types `keys` on the terminal.
  void type(const std::string& keys);
  // Waits for the end of the tool; its exit code (128 + signal when a
  // signal ended it), or -1 when `seconds` passed first (it is killed).
  int wait_exit(int seconds = 60);
  // Real seconds from start to end (after wait_exit).
  double seconds_taken() const { return taken_; }
  // The tool's process id.
  pid_t pid() const { return pid_; }

  // Everything shown on the terminal so far.
  const std::string& screen() const { return screen_; }

 private:
  void read_some(int timeout_ms);

  pid_t pid_ = -1;
  int master_ = -1;
  int exit_code_ = -1;
  bool ended_ = false;
  double started_ = 0;
  double taken_ = 0;
  std::string screen_;
};

// The libfaketime variables that speed a clock up `speed` times, the
// monotonic clock left alone, for a run of the tool.
std::vector<std::string> fast_clock(int speed);

}  // namespace pelkin::e2e
