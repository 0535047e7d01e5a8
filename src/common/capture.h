// The shared way of running a command, reading its captured output and
// writing the run log.
//
// A captured command goes through these steps, in this order:
//   1. optionally log_append the command text (without the redirection);
//   2. run_to_capture: the output lands in the capture file "tmp.log";
//   3. open_capture, which stops the run when there is no capture;
//   4. optionally read_tokens;
//   5. optionally rewind and copy_capture_to_log;
//   6. close the capture, then act on the tokens.
#pragma once

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "common/limits.h"
#include "platform/platform.h"

namespace pelkin {

// A command text or a line: 199 characters and the terminating zero.
using Buffer = char[kBufferSize];

// Token slots word[1] .. word[Count]; token k of a read lands in word[k].
// Each slot holds at most 9 characters of its token.
template <int Count>
struct TokenSlots {
  static constexpr int kCount = Count;
  char slot[Count + 1][kSlotSize] = {};

  char* operator[](int k) { return slot[k]; }
  const char* operator[](int k) const { return slot[k]; }
  // Sets every slot to all zero bytes.
  void empty() { std::memset(slot, 0, sizeof slot); }
};

// An open file that closes itself.
class File {
 public:
  explicit File(std::FILE* f = nullptr) : f_(f) {}
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File() { close(); }

  std::FILE* get() const { return f_; }
  explicit operator bool() const { return f_ != nullptr; }
  void close() {
    std::FILE* f = std::exchange(f_, nullptr);
    if (f != nullptr) std::fclose(f);
  }

 private:
  std::FILE* f_;
};

// Deletes `filename` with the interpreter's "del" when it can be opened for
// reading; otherwise runs nothing.
void remove_file(Platform& sys, const char* filename);

// Makes the capture a new, empty file of this run before a command whose
// answer is read, so that no answer of an earlier command, and no file
// that someone else made, can be read as this command's. When the old
// capture cannot be deleted or the new one not created, the run stops
// (exit 1) with a message that names the file.
void fresh_capture(Platform& sys);

// Makes the capture fresh, appends " > tmp.log" to `cmd` and hands it to
// the command interpreter. A text that would not fit `cmd` with its
// redirection is not run (the capture stays empty).
void run_to_capture(Platform& sys, Buffer& cmd);
// The same, with `input` on the command's standard input (secret bytes the
// command text holds as "@N").
void run_to_capture(Platform& sys, Buffer& cmd, const std::string& input);

// Opens the capture for reading; takes the capture-missing stop when it
// cannot be opened.
std::FILE* open_capture(Platform& sys);

// Ends the run at once with `code`. Every stop of the tool goes through it.
// A hook set with on_stop runs first, once.
[[noreturn]] void stop(Platform& sys, int code);

// Sets what a stop does before the process ends (nullptr: nothing).
void on_stop(void (*hook)(Platform& sys, int code));

// Logs and shows "Temp File Doesn't Exist!" and ends the run with 1.
[[noreturn]] void capture_missing_stop(Platform& sys);

// Reads the next `count` whitespace-separated tokens of `in` into word[1] ..
// word[count]. A token longer than a slot keeps its first 9 characters and
// still counts as one token. A zero byte inside a token is kept as "?", so
// that the slot's text never ends before the token does. Slots past the end
// of the input keep what they held.
void read_tokens(std::FILE* in, char (*word)[kSlotSize], int count);
template <int Count>
void read_tokens(std::FILE* in, TokenSlots<Count>& word, int count) {
  read_tokens(in, word.slot, count <= Count ? count : Count);
}

// Reads the next piece of a text file into `line`: the characters up to and
// including the next line end, at most kPieceMax of them. A carriage return
// before a line feed belongs to the line end. Returns the number of
// characters read; 0 at the end of the file.
std::size_t read_piece(std::FILE* in, Buffer& line);

// Back to the start of the file, end-of-file state cleared.
void rewind_file(std::FILE* f);

// Opens the run log for appending; nullptr when it cannot be opened.
std::FILE* open_run_log(Platform& sys);

// Appends the text of `capture`, from its position to its end, to the open
// run log `log` (which may be null: the text is then lost). At most
// kCopyMax characters of it are copied; a longer capture is cut there and
// followed by one line that says so.
void copy_capture_into(std::FILE* capture, std::FILE* log);

// Opens the run log, appends the rest of `capture`, closes the run log.
void copy_capture_to_log(Platform& sys, std::FILE* capture);

// Appends one formatted text to the run log, opening and closing it.
__attribute__((format(printf, 2, 3))) void log_append(Platform& sys,
                                                      const char* format, ...);

// Writes one formatted text into the open run log `log` (null: lost).
__attribute__((format(printf, 2, 3))) void log_write(std::FILE* log,
                                                     const char* format, ...);

// Prints one formatted text on the screen.
__attribute__((format(printf, 2, 3))) void screen(Platform& sys,
                                                  const char* format, ...);

// One formatted message, appended to the run log and then printed on the
// screen.
__attribute__((format(printf, 2, 3))) void say(Platform& sys,
                                               const char* format, ...);

// One formatted text.
__attribute__((format(printf, 1, 2))) std::string textf(const char* format,
                                                        ...);

// snprintf into a fixed buffer. Returns false (and leaves `out` empty) when
// the text does not fit.
__attribute__((format(printf, 3, 4))) bool compose(char* out, std::size_t size,
                                                   const char* format, ...);

}  // namespace pelkin
