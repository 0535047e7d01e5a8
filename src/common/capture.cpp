#include "common/capture.h"

#include <cctype>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/texts.h"

namespace pelkin {

namespace {

// What a zero byte inside a token reads as.
constexpr char kZeroByteInToken = '?';

__attribute__((format(printf, 1, 0))) std::string vformat(const char* format,
                                                          std::va_list args) {
  std::va_list again;
  va_copy(again, args);
  const int size = std::vsnprintf(nullptr, 0, format, args);
  std::string out(size > 0 ? static_cast<std::size_t>(size) : 0, '\0');
  if (size > 0) std::vsnprintf(out.data(), out.size() + 1, format, again);
  va_end(again);
  return out;
}

bool is_blank(int c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' ||
         c == '\f';
}

}  // namespace

void remove_file(Platform& sys, const char* filename) {
  File probe(sys.open_file(filename, "r"));
  if (!probe) return;
  probe.close();
  Buffer cmd = {};
  if (compose(cmd, sizeof cmd, text::kDelete, filename)) {
    sys.run_command(cmd);
  }
}

void fresh_capture(Platform& sys) {
  const int error = sys.fresh_file(text::kCapture);
  if (error == 0) return;
  say(sys, text::kCaptureNotFresh, text::kCapture, std::strerror(error));
  stop(sys, 1);
}

void run_to_capture(Platform& sys, Buffer& cmd) {
  run_to_capture(sys, cmd, std::string());
}

void run_to_capture(Platform& sys, Buffer& cmd, const std::string& input) {
  fresh_capture(sys);
  const std::size_t used = std::strlen(cmd);
  const int added = std::snprintf(cmd + used, sizeof cmd - used,
                                  text::kRedirect, text::kCapture);
  if (added < 0 || used + static_cast<std::size_t>(added) >= sizeof cmd) {
    cmd[used] = '\0';  // does not fit: nothing runs
    return;
  }
  if (input.empty()) {
    sys.run_command(cmd);
  } else {
    sys.run_command_with_input(cmd, input);
  }
}

std::FILE* open_capture(Platform& sys) {
  std::FILE* capture = sys.open_file(text::kCapture, "r");
  if (capture == nullptr) capture_missing_stop(sys);
  return capture;
}

void capture_missing_stop(Platform& sys) {
  log_append(sys, "%s", text::kCaptureMissingLog);
  screen(sys, "%s", text::kCaptureMissingScreen);
  stop(sys, 1);
}

namespace {
void (*stop_hook)(Platform&, int) = nullptr;
}  // namespace

void on_stop(void (*hook)(Platform& sys, int code)) {
  stop_hook = hook;
}

void stop(Platform& sys, int code) {
  if (auto hook = std::exchange(stop_hook, nullptr)) hook(sys, code);
  sys.end_process(code);
  std::abort();  // a platform whose end_process returned
}

void read_tokens(std::FILE* in, char (*word)[kSlotSize], int count) {
  for (int k = 1; k <= count; ++k) {
    int c = std::getc(in);
    while (c != EOF && is_blank(c)) c = std::getc(in);
    if (c == EOF) return;
    std::size_t length = 0;
    char token[kSlotSize] = {};
    while (c != EOF && !is_blank(c)) {
      // A zero byte would end the slot's text early and let the token pass
      // for its first characters.
      if (c == '\0') c = kZeroByteInToken;
      if (length < kTokenMax) token[length++] = static_cast<char>(c);
      c = std::getc(in);
    }
    if (c != EOF) std::ungetc(c, in);
    std::memcpy(word[k], token, sizeof token);
  }
}

std::size_t read_piece(std::FILE* in, Buffer& line) {
  std::size_t length = 0;
  while (length < kPieceMax) {
    int c = std::getc(in);
    if (c == EOF) break;
    if (c == '\r') {
      const int next = std::getc(in);
      if (next == '\n') {
        c = '\n';
      } else if (next != EOF) {
        std::ungetc(next, in);
      }
    }
    line[length++] = static_cast<char>(c);
    if (c == '\n') break;
  }
  if (length > 0) line[length] = '\0';
  return length;
}

void rewind_file(std::FILE* f) {
  std::rewind(f);
}

std::FILE* open_run_log(Platform& sys) {
  return sys.open_file(text::kRunLog, "a+");
}

void copy_capture_into(std::FILE* capture, std::FILE* log) {
  Buffer line = {};
  std::size_t length;
  std::size_t room = kCopyMax;
  char last = '\n';
  while ((length = read_piece(capture, line)) > 0) {
    const bool fits = length <= room;
    const std::size_t taken = fits ? length : room;
    if (log != nullptr) std::fwrite(line, 1, taken, log);
    if (taken > 0) last = line[taken - 1];
    room -= taken;
    if (!fits) {
      // More than the run log takes: the cut text ends with a line end, then
      // one line says so; the rest of the capture stays unread.
      if (log != nullptr) {
        if (last != '\n') std::fputc('\n', log);
        log_write(log, text::kCaptureCut, kCopyMax);
      }
      return;
    }
  }
}

void copy_capture_to_log(Platform& sys, std::FILE* capture) {
  File log(open_run_log(sys));
  copy_capture_into(capture, log.get());
}

void log_append(Platform& sys, const char* format, ...) {
  File log(open_run_log(sys));
  if (!log) return;
  std::va_list args;
  va_start(args, format);
  std::vfprintf(log.get(), format, args);
  va_end(args);
}

void log_write(std::FILE* log, const char* format, ...) {
  if (log == nullptr) return;
  std::va_list args;
  va_start(args, format);
  std::vfprintf(log, format, args);
  va_end(args);
}

void screen(Platform& sys, const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  const std::string out = vformat(format, args);
  va_end(args);
  sys.print(out.c_str());
}

std::string textf(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  std::string out = vformat(format, args);
  va_end(args);
  return out;
}

void say(Platform& sys, const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  const std::string out = vformat(format, args);
  va_end(args);
  log_append(sys, "%s", out.c_str());
  sys.print(out.c_str());
}

bool compose(char* out, std::size_t size, const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(out, size, format, args);
  va_end(args);
  if (n < 0 || static_cast<std::size_t>(n) >= size) {
    std::memset(out, 0, size);
    return false;
  }
  return true;
}

}  // namespace pelkin
