// What the platform writes: a command's standard output (the redirection
// file or the screen), the screen itself and its own messages there.
#pragma once

#include <string>
#include <string_view>

namespace pelkin {

// Writes everything to `fd`, retrying short writes and interruptions.
void write_all(int fd, std::string_view text);

// Writes out what standard output holds, so that a child's output or a
// message on standard error comes after it.
void flush_screen();

// A message of the platform itself on standard error, after whatever
// standard output holds.
void report_to_stderr(const char* message);

// printf into a string (at most 511 characters).
__attribute__((format(printf, 1, 2))) std::string format(const char* pattern,
                                                         ...);

// Where a command's standard output goes: the redirection file, or the
// screen.
class CommandOutput {
 public:
  CommandOutput() = default;
  CommandOutput(const CommandOutput&) = delete;
  CommandOutput& operator=(const CommandOutput&) = delete;
  ~CommandOutput();

  // Creates or empties the file `name` (letter case resolved against the
  // directory), as files.h has a file written: never through a link, an
  // existing one only when it is this user's with one name. Keeps the
  // descriptor clear of 0, 1 and 2 so that handing it to the child as its
  // standard output never clashes with them. `refusal` holds the message
  // when the file was refused.
  bool redirect_to(const std::string& name, std::string& refusal);

  // The redirection file's descriptor, or -1 for the screen.
  int fd() const { return fd_; }

  void write(std::string_view text) const;

 private:
  int fd_ = -1;
};

}  // namespace pelkin
