// The tool's one seam to the outside world.
//
// Every operation reaches programs, files, the clock and the screen only
// through a Platform. The real one (posix_platform.h) runs commands the way
// the DOS command interpreter does; tests hand in a fake that records what
// the tool asked for and never sleeps.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace pelkin {

class Platform {
 public:
  virtual ~Platform() = default;

  // Runs one command text as the DOS command interpreter does: at most 123
  // characters, an optional " > NAME" at the very end that sends standard
  // output into NAME, built-ins "del" and "dir", every other character
  // literal. Waits until the command has ended. Returns the program's exit
  // status, or -1 when nothing ran (text refused, program not found). The
  // tool itself never looks at the result.
  virtual int run_command(const char* text) = 0;

  // Starts the program file `program` from the current directory (no PATH
  // search) with the argument list `args` (args[0] is the program's own
  // name), waits for it and returns its exit status, or -1 when it could
  // not be started.
  virtual int start_child(const char* program,
                          const std::vector<std::string>& args) = 0;

  // Sleeps whole seconds.
  virtual void sleep_seconds(unsigned seconds) = 0;

  // Ends the process with `code`. Never returns.
  [[noreturn]] virtual void end_process(int code) = 0;

  // Writes text to the screen.
  virtual void print(const char* text) = 0;

  // Names what the run is waiting for ("BMC restart", "Waiting for the BMC:
  // request 4 of 20"), until the next call; an empty text ends the wait.
  // The real platform shows it on standard error when that is a terminal:
  // one line, rewritten in place, with the seconds left of a sleep. It never
  // reaches standard output or the run log.
  virtual void progress(const char* what) = 0;

  // Opens a file of the current directory as fopen does, matching the name
  // without regard to letter case when no file of that exact name exists.
  // Returns nullptr when it cannot be opened.
  virtual std::FILE* open_file(const char* name, const char* mode) = 0;
};

}  // namespace pelkin
