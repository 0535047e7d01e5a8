// The Platform of the real system: the DOS command interpreter's behaviour
// on Linux, without a shell.
//
// Beyond that interpreter it keeps a run safe on a real system:
// - one run per directory: the first call that touches the directory takes
//   a lock there; when another run holds it, the process ends with 1
//   before anything is touched;
// - every child runs in a process group of its own under a time limit
//   (child_rules.h); a child past its limit is ended with its group;
// - a stop signal (SIGINT, SIGTERM, SIGHUP) is noticed at the platform's
//   next call or at once inside a wait: a running child is ended with its
//   group and the run's events stop the run. The flash programmer alone is
//   never cut: the run stops as soon as it has ended;
// - every descriptor it opens is close-on-exec; every file and program of
//   the directory is checked on its open descriptor under the rule of
//   files.h, and one that the run may not trust stops the run; a program
//   is started from the descriptor it was checked on;
// - as root, it works only in a directory that no one else may change
//   (or whose sticky bit keeps others from the run's files).
#pragma once

#include <sys/types.h>

#include <set>
#include <string>

#include "platform/platform.h"

namespace pelkin {

class PosixPlatform : public Platform {
 public:
  PosixPlatform();
  ~PosixPlatform() override;
  PosixPlatform(const PosixPlatform&) = delete;
  PosixPlatform& operator=(const PosixPlatform&) = delete;

  int run_command(const char* text) override;
  bool write_file(const char* name, const std::string& text) override;
  std::FILE* open_private_file(const char* name, const char** why) override;
  void hold_secrets() override;
  int run_command_with_input(const char* text,
                             const std::string& input) override;
  int run_command_for_output(const char* text, std::string& output) override;
  bool write_private_file(const char* name, const std::string& text) override;
  int start_child(const char* program,
                  const std::vector<std::string>& args) override;
  void sleep_seconds(unsigned seconds) override;
  [[noreturn]] void end_process(int code) override;
  void print(const char* text) override;
  void progress(const char* what) override;
  std::FILE* open_file(const char* name, const char* mode) override;
  std::string long_name(const char* name) override;
  bool replace_file(const char* from, const char* to) override;
  std::string local_time() override;
  int fresh_file(const char* name) override;
  std::vector<std::string> names_nocase(const char* name) override;

 private:
  // The wait shown on standard error, and whether a line of it stands
  // there now.
  std::string waiting_for_;
  bool line_shown_ = false;
  void show_progress(const std::string& line);
  void erase_progress();

  // A program file open for its start; closed with the object.
  struct ProgramFile {
    int fd = -1;
    ProgramFile() = default;
    ProgramFile(const ProgramFile&) = delete;
    ProgramFile& operator=(const ProgramFile&) = delete;
    ProgramFile(ProgramFile&& other) noexcept : fd(other.fd) { other.fd = -1; }
    ~ProgramFile();
  };
  // The program at `path`, checked (files.h); a refused one stops the run.
  ProgramFile open_checked_program(const std::string& path);

  void take_run_lock();
  void check_stop();
  [[noreturn]] void stop_now(const std::string& where);
  std::string last_step() const;
  int wait_child(pid_t pid, const std::string& path, const std::string& label,
                 const std::string& what, int out_fd);
  void report(const std::string& message, bool failure);
  // A file or program the run may not trust: the run's events stop the
  // run with `message`. Without events, or while that stop is under way,
  // the message goes to standard error, once.
  void refuse(const std::string& message);
  // Forgets the kept run log when `name` is it: the run deletes, renames or
  // replaces it.
  void let_go_of(const char* name);

  int lock_fd_ = -1;
  int run_log_fd_ = -1;  // the run log, once opened for writing
  bool refusing_ = false;
  bool lock_checked_ = false;
  bool stopping_ = false;  // the stop is under way: no second one
  int quiet_ = 0;          // inside a report: no stop
  bool reporting_ = false;
  std::string last_step_;
  std::set<std::string> refusals_reported_;
};

}  // namespace pelkin
