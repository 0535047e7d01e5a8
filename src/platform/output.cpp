#include "platform/output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>

#include "platform/files.h"
#include "platform/texts.h"

namespace pelkin {

void write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

void flush_screen() {
  std::fflush(stdout);
}

void report_to_stderr(const char* message) {
  flush_screen();
  std::fputs(message, stderr);
}

std::string format(const char* pattern, ...) {
  std::va_list args;
  va_start(args, pattern);
  char text[512];
  std::vsnprintf(text, sizeof text, pattern, args);
  va_end(args);
  return text;
}

CommandOutput::~CommandOutput() {
  if (fd_ >= 0) ::close(fd_);
}

bool CommandOutput::redirect_to(const std::string& name, std::string& refusal) {
  int fd = open_checked(resolve_name(name), O_WRONLY | O_CREAT | O_TRUNC,
                        /*writing=*/true, refusal);
  if (fd < 0) return false;
  if (fd <= STDERR_FILENO) {
    const int high = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    ::close(fd);
    if (high < 0) return false;
    fd = high;
  }
  fd_ = fd;
  return true;
}

void CommandOutput::write(std::string_view text) const {
  if (fd_ >= 0) {
    write_all(fd_, text);
  } else {
    std::fwrite(text.data(), 1, text.size(), stdout);
  }
}

}  // namespace pelkin
