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

bool CommandOutput::redirect_to(const std::string& name, const char** refused) {
  const std::string path = resolve_name(name);
  *refused = non_regular_kind(path);
  if (*refused != nullptr) return false;
  int fd;
  do {
    fd = ::open(path.c_str(),
                O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return false;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    *refused = text::kFoundOther;
    return false;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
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
