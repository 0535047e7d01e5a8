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

// What the run does with what the platform notices on its own: a stop
// signal, a child ended at its time limit, a file refused. The driver
// installs one for the life of a run.
class RunEvents {
 public:
  virtual ~RunEvents() = default;

  // A stop signal (SIGINT, SIGTERM or SIGHUP) arrived; any running child
  // has been ended already (the flash programmer only after it finished on
  // its own). `where` says what the run was doing. Ends the process with
  // 128 + `signal`.
  [[noreturn]] virtual void stopped(int signal, const char* where) = 0;

  // A message of the platform for the run log and the screen. With
  // `failure`, the run ends with exit code 1 once its sequence is done.
  virtual void report(const char* message, bool failure) = 0;

  // A file or program of the work directory that the run may not trust
  // (`message` names it, says what is wrong and how to mend it): the run
  // says so and ends with exit code 1 at once.
  [[noreturn]] virtual void refused(const char* message) = 0;
};

class Platform {
 public:
  virtual ~Platform() = default;

  // Installs the run's event handler (nullptr: none). A platform that
  // notices a stop signal, a time limit or a refused file hands it there.
  void set_events(RunEvents* events) { events_ = events; }

  // Runs one command text as the DOS command interpreter does: at most 123
  // characters, an optional " > NAME" at the very end that sends standard
  // output into NAME, built-ins "del" and "dir", every other character
  // literal. Waits until the command has ended. Returns the program's exit
  // status as a shell reports it (128 plus the signal for a program that a
  // signal ended, one ended at its time limit included), or -1 when nothing
  // ran (text refused, program not found or refused).
  virtual int run_command(const char* text) = 0;

  // As run_command, with `input` on the program's standard input through a
  // pipe, never in its arguments, its environment or a file. For requests
  // with secret bytes: the command text holds the word "@N" in their place.
  virtual int run_command_with_input(const char* text,
                                     const std::string& input) = 0;

  // Runs one command text without a redirection (a text that ends in one
  // is refused) and hands the program's standard output back in `output`,
  // through a pipe: it never reaches a file, the screen or the run log. For
  // answers that hold secret bytes. At most kPipeOutputMax bytes of it are
  // kept; a program that writes more than a pipe holds waits until its time
  // limit ends it. A program ended by a signal (its time limit included)
  // hands back nothing. Returns as run_command does.
  virtual int run_command_for_output(const char* text, std::string& output) = 0;

  // Starts the program file `program` from the current directory (no PATH
  // search) with the argument list `args` (args[0] is the program's own
  // name), waits for it and returns its exit status as run_command does, or
  // -1 when it could not be started.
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
  // Returns nullptr when it cannot be opened. Only files the run can trust
  // are opened (files.h says which): anything else is refused, and the
  // real platform then stops the run through its events.
  virtual std::FILE* open_file(const char* name, const char* mode) = 0;

  // Renames the file `from` of the current directory (matched without
  // regard to letter case) to `to`, replacing a file of that name, and makes
  // the rename itself durable: after a power cut the directory holds the old
  // file or the new one. Returns false when nothing was renamed.
  virtual bool replace_file(const char* from, const char* to) = 0;

  // Writes `text` as the file `name` of the current directory, whole or
  // not at all: into a new file of an unpredictable name, made exclusively
  // (never through a link), flushed to disk, then renamed over `name` and
  // the rename made durable. Whatever stood at `name` (a link, a FIFO,
  // another user's file) is replaced, never followed or written into.
  // Returns false when a step failed; `name` is then as it was.
  virtual bool write_file(const char* name, const std::string& text) = 0;

  // Writes `text` as the file `name` as write_file does, private from its
  // creation: the new file is made with no access for group or others, so
  // that no one else may ever read what it holds, and open_private_file
  // takes it.
  virtual bool write_private_file(const char* name,
                                  const std::string& text) = 0;

  // Opens a file that holds secrets for reading: it must be a regular file
  // (not a link) owned by the run's user that no one else may read or
  // write, checked on the open file. Returns nullptr with `*why` nullptr
  // when there is no such file, nullptr with `*why` saying what is wrong
  // when it is refused.
  virtual std::FILE* open_private_file(const char* name, const char** why) = 0;

  // From here on this process holds secrets: it writes no core file, and
  // no other process of its user may trace it or read its memory (only one
  // allowed to trace any process may). For the rest of the process's life;
  // the programs it starts are not affected.
  virtual void hold_secrets() = 0;

  // Makes `name` of the current directory (matched without regard to
  // letter case) a new, empty file of this process: deletes the file that
  // is there and creates it anew, exclusively, under `name`. Returns 0, or
  // the errno of the step that failed. Anything there that is no regular
  // file (a directory, a FIFO, a link) is never deleted, and refused.
  virtual int fresh_file(const char* name) = 0;

  // The names of the current directory that equal `name` without regard to
  // letter case, in listing order (DOS sees them as one file).
  virtual std::vector<std::string> names_nocase(const char* name) = 0;

  // The local time as "2026-12-17 14:30:05".
  virtual std::string local_time() = 0;

  // The real name of the file that `name` stands for as a DOS short name
  // ("BMC_FW~1.ima" for "BMC_fw_v2.05_release.ima"), or "" when `name` is
  // no short name. Short names open that file through open_file.
  virtual std::string long_name(const char* name) {
    static_cast<void>(name);
    return {};
  }

 protected:
  RunEvents* events() const { return events_; }

 private:
  RunEvents* events_ = nullptr;
};

}  // namespace pelkin
