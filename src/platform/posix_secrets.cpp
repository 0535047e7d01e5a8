// The real platform's paths for secrets: a command whose standard output
// comes back through a pipe, and files private from their creation.

#include <fcntl.h>
#include <string.h>  // explicit_bzero
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/children.h"
#include "platform/command_text.h"
#include "platform/files.h"
#include "platform/limits.h"
#include "platform/output.h"
#include "platform/posix_platform.h"

namespace pelkin {

namespace {

constexpr char kBadCommand[] = "Bad command or file name\n";

// The descriptor that becomes the child's standard output stays clear of
// 0, 1 and 2: a tool started with one of them closed could otherwise get
// it for the pipe, and the child would lose it at its start.
int above_standard(int fd) {
  if (fd < 0 || fd > STDERR_FILENO) return fd;
  const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  ::close(fd);
  return moved;
}

// Everything the pipe holds now, the writer gone or not: at most
// kPipeOutputMax bytes into `output`, read straight into its one buffer;
// the rest is read and overwritten.
void drain_pipe(int fd, std::string& output) {
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  output.assign(kPipeOutputMax, '\0');
  std::size_t used = 0;
  char spill[256];
  for (;;) {
    const bool room = used < output.size();
    const ssize_t n =
        room ? ::read(fd, output.data() + used, output.size() - used)
             : ::read(fd, spill, sizeof spill);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    if (room) used += static_cast<std::size_t>(n);
  }
  ::explicit_bzero(spill, sizeof spill);
  output.resize(used);  // the buffer stays: the caller's wipe reaches it
}

}  // namespace

int PosixPlatform::run_command_for_output(const char* text,
                                          std::string& output) {
  output.clear();
  if (text == nullptr) return -1;
  const std::string_view whole(text);
  if (whole.size() > kCommandMax) return -1;
  take_run_lock();
  check_stop();
  const CommandText parts = split_redirection(whole);
  if (!parts.target.empty()) return -1;  // the output is the caller's alone
  const std::vector<std::string> words = split_words(parts.command);
  if (words.empty()) return -1;
  last_step_ = parts.command;

  const std::optional<std::string> program =
      find_program(words.front(), /*search_path=*/true);
  const ProgramFile file =
      program ? open_checked_program(*program) : ProgramFile{};
  int pipe_ends[2] = {-1, -1};
  if (file.fd >= 0 && ::pipe2(pipe_ends, O_CLOEXEC) == 0) {
    pipe_ends[1] = above_standard(pipe_ends[1]);
  }
  const pid_t pid =
      file.fd >= 0 && pipe_ends[0] >= 0 && pipe_ends[1] >= 0
          ? spawn_program(file.fd, with_real_names(words), pipe_ends[1])
          : pid_t{-1};
  // Only the child holds the write end now: the pipe ends with it.
  if (pipe_ends[1] >= 0) ::close(pipe_ends[1]);
  if (pid < 0) {
    if (pipe_ends[0] >= 0) ::close(pipe_ends[0]);
    erase_progress();
    report_to_stderr(kBadCommand);
    return -1;
  }
  const int status =
      wait_child(pid, *program, words.front(), parts.command, -1);
  drain_pipe(pipe_ends[0], output);
  ::close(pipe_ends[0]);
  if (status > 128) {
    // Ended by a signal: half an answer is no answer.
    ::explicit_bzero(output.data(), output.size());
    output.clear();
  }
  return status;
}

bool PosixPlatform::write_private_file(const char* name,
                                       const std::string& text) {
  take_run_lock();
  check_stop();
  if (name == nullptr) return false;
  let_go_of(name);
  return write_whole_file(name, text, true);
}

}  // namespace pelkin
