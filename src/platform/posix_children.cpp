// The DOS command interpreter's behaviour on a POSIX system.
//
// A command text is split into words on blanks and tabs and the program is
// started directly with posix_spawn: no shell ever sees the text, so every
// character except the final " > NAME" reaches the program literally.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/builtins.h"
#include "platform/child_rules.h"
#include "platform/children.h"
#include "platform/command_text.h"
#include "platform/files.h"
#include "platform/limits.h"
#include "platform/output.h"
#include "platform/posix_platform.h"
#include "platform/stop_signals.h"
#include "platform/texts.h"

namespace pelkin {

namespace {

constexpr char kBadCommand[] = "Bad command or file name\n";
constexpr char kCreationError[] = "File creation error\n";

}  // namespace

PosixPlatform::ProgramFile::~ProgramFile() {
  if (fd >= 0) ::close(fd);
}

PosixPlatform::ProgramFile PosixPlatform::open_checked_program(
    const std::string& path) {
  ProgramFile file;
  std::string refusal;
  file.fd = open_program(path, refusal);
  if (!refusal.empty()) refuse(refusal);
  return file;
}

int PosixPlatform::wait_child(pid_t pid, const std::string& path,
                              const std::string& label, const std::string& what,
                              int out_fd) {
  const ChildRule rule = child_rule(path);
  const long long deadline = now_ms() + rule.limit_seconds * 1000LL;
  bool told = false;
  int status = -1;
  while (!reaped(pid, status)) {
    if (pending_stop_signal() != 0 && !stopping_) {
      if (!rule.writes_flash) {
        end_group(pid);
        stop_now(format(text::kStoppedWhileRunning, what.c_str()));
      }
      if (!told) {
        told = true;
        report(text::kFlashGoesOn, false);
      }
    }
    const long long left = deadline - now_ms();
    if (left <= 0) {
      // Ended, as a shell would report a killed program: it ran.
      status = end_group(pid);
      // Half an answer is no answer.
      if (out_fd >= 0 && ::ftruncate(out_fd, 0) != 0) {
        ::lseek(out_fd, 0, SEEK_SET);
      }
      report(format(text::kChildTimedOut, label.c_str(), rule.limit_seconds),
             true);
      break;
    }
    wait_for_wake(left, true);
  }
  if (rule.writes_flash && pending_stop_signal() != 0 && !stopping_) {
    stop_now(format(text::kStoppedAfterFlash, what.c_str(), status));
  }
  return status;
}

int PosixPlatform::run_command(const char* text) {
  return run_command_with_input(text, std::string());
}

int PosixPlatform::run_command_with_input(const char* text,
                                          const std::string& input) {
  if (text == nullptr) return -1;
  const std::string_view whole(text);
  if (whole.size() > kCommandMax) return -1;  // refused: nothing happens
  take_run_lock();
  check_stop();

  const CommandText parts = split_redirection(whole);
  CommandOutput out;
  std::string refusal;
  if (!parts.target.empty()) let_go_of(parts.target.c_str());
  if (!parts.target.empty() && !out.redirect_to(parts.target, refusal)) {
    if (!refusal.empty()) refuse(refusal);
    erase_progress();
    report_to_stderr(kCreationError);
    return -1;
  }
  const std::vector<std::string> words = split_words(parts.command);
  if (words.empty()) return -1;
  last_step_ = parts.command;

  if (same_name_nocase(words.front(), "del")) {
    if (words.size() > 1) let_go_of(words[1].c_str());
    return run_del(words, out);
  }
  if (same_name_nocase(words.front(), "dir")) return run_dir(words, out);

  const std::optional<std::string> program =
      find_program(words.front(), /*search_path=*/true);
  const ProgramFile file =
      program ? open_checked_program(*program) : ProgramFile{};
  // The input goes through a pipe whose read end only the child's standard
  // input holds: written whole and closed before the child starts (it is a
  // few bytes, far below what a pipe holds), so no write ever waits on the
  // child or meets a reader that is gone.
  int feed[2] = {-1, -1};
  if (!input.empty()) {
    if (::pipe2(feed, O_CLOEXEC) != 0) return -1;
    std::size_t done = 0;
    while (done < input.size()) {
      const ssize_t n =
          ::write(feed[1], input.data() + done, input.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    ::close(feed[1]);
    if (done < input.size()) {
      ::close(feed[0]);
      return -1;
    }
  }
  const pid_t pid =
      file.fd >= 0
          ? spawn_program(file.fd, with_real_names(words), out.fd(), feed[0])
          : pid_t{-1};
  if (feed[0] >= 0) ::close(feed[0]);
  if (pid < 0) {
    erase_progress();
    report_to_stderr(kBadCommand);
    return -1;
  }
  return wait_child(pid, *program, words.front(), parts.command, out.fd());
}

int PosixPlatform::start_child(const char* program,
                               const std::vector<std::string>& args) {
  if (program == nullptr) return -1;
  take_run_lock();
  check_stop();
  const std::optional<std::string> path =
      find_program(program, /*search_path=*/false);
  if (!path) return -1;
  const ProgramFile file = open_checked_program(*path);
  if (file.fd < 0) return -1;
  std::string what = program;
  for (std::size_t i = 1; i < args.size(); ++i) what += " " + args[i];
  last_step_ = what;
  const pid_t pid = args.empty()
                        ? spawn_program(file.fd, {std::string(program)}, -1)
                        : spawn_program(file.fd, with_real_names(args), -1);
  return pid < 0 ? -1 : wait_child(pid, *path, program, what, -1);
}

}  // namespace pelkin
