// A Platform for unit tests. It works in a fresh temporary directory (the
// fixture's current directory), records every command, child start, sleep
// and screen text in one ordered list of events, answers commands from a
// scripted responder, never sleeps, and turns the end of the process into
// a ProcessEnded exception that the test can catch.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace pelkin::testing {

struct ProcessEnded {
  int code;
};

// What a scripted command does.
struct Reply {
  // Printed output. With a redirection it lands in the redirection file;
  // nullopt leaves no redirection file at all (a command that did not even
  // get that far: the file is removed).
  std::optional<std::string> output = std::string();
  int status = 0;
};

class FakePlatform : public Platform {
 public:
  // Runs for every command text except the built-ins "del" and the
  // refused ones. Gets the text without its redirection.
  std::function<Reply(const std::string& command)> responder;
  // Runs for every child start; returns the exit status.
  std::function<int(const std::string& program,
                    const std::vector<std::string>& args)>
      child;

  // Everything the tool did, in order: "run TEXT", "child PROGRAM ARG...",
  // "sleep N", "print TEXT", "end N", "private NAME", "secrets".
  std::vector<std::string> events;

  int run_command(const char* text) override;
  // Runs as run_command; the input is kept in `inputs`, not in `events`.
  int run_command_with_input(const char* text,
                             const std::string& input) override;
  std::vector<std::string> inputs;
  // Runs as run_command, recorded as "run TEXT"; the reply's output comes
  // back in `output` and reaches no file and no event. A text with a
  // redirection is refused (-1), as the real platform does.
  int run_command_for_output(const char* text, std::string& output) override;
  // The real private write, on the scratch directory; `unwritable` counts.
  bool write_private_file(const char* name, const std::string& text) override;
  // The real checks and writes, on the scratch directory's files; an
  // open of a private file is recorded as "private NAME".
  std::FILE* open_private_file(const char* name, const char** why) override;
  // Recorded as "secrets".
  void hold_secrets() override;
  bool write_file(const char* name, const std::string& text) override;
  // Names whose write_file fails, as on a full disk; the file stays as it
  // was.
  std::vector<std::string> unwritable;
  int start_child(const char* program,
                  const std::vector<std::string>& args) override;
  void sleep_seconds(unsigned seconds) override;
  [[noreturn]] void end_process(int code) override;
  void print(const char* text) override;
  // Recorded in `progress_lines`, not in `events`.
  void progress(const char* what) override;
  std::vector<std::string> progress_lines;
  std::FILE* open_file(const char* name, const char* mode) override;
  std::string long_name(const char* name) override;
  bool replace_file(const char* from, const char* to) override;
  // As the real platform does it, on the scratch directory; not recorded.
  int fresh_file(const char* name) override;
  std::vector<std::string> names_nocase(const char* name) override;
  // A fixed time, so that what the tool writes with it can be compared.
  std::string local_time() override;

  // Hands a message to the run's events as the real platform does on its
  // own; with `failure` as for a child it ended at its time limit.
  void report_event(const char* message, bool failure);

  // The command texts run, in order (redirection included).
  std::vector<std::string> commands() const;
  // The sleeps, in order.
  std::vector<unsigned> sleeps() const;
  unsigned total_sleep() const;
  // Everything printed, joined.
  std::string screen() const;
  // Only the events of the given kinds ("run", "sleep", ...), in order.
  std::vector<std::string> events_of(
      const std::vector<std::string>& kinds) const;
};

// Reads a whole file of the current directory ("" when missing).
std::string read_file(const std::string& name);
bool file_exists(const std::string& name);
void write_file(const std::string& name, const std::string& contents);

// A fresh temporary directory that is the current directory for the life
// of the object.
class ScratchDirectory {
 public:
  ScratchDirectory();
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;
  ~ScratchDirectory();
  const std::string& path() const { return path_; }

 private:
  std::string previous_;
  std::string path_;
};

}  // namespace pelkin::testing
