// The DOS command interpreter's behaviour on a POSIX system.
//
// A command text is split into words on blanks and tabs and the program is
// started directly with posix_spawn: no shell ever sees the text, so every
// character except the final " > NAME" reaches the program literally.

#include "platform/posix_platform.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/limits.h"
#include "common/texts.h"
#include "platform/child_rules.h"
#include "platform/command_text.h"
#include "platform/files.h"
#include "platform/run_lock.h"
#include "platform/stop_signals.h"

extern char** environ;

namespace pelkin {

namespace {

constexpr char kBadCommand[] = "Bad command or file name\n";
constexpr char kCreationError[] = "File creation error\n";

// The heading line shows at most this many characters of the directory's
// path, so that it stays one short line however deep the directory is.
constexpr std::size_t kShownPathMax = 120;

bool is_blank(char c) {
  return c == ' ' || c == '\t';
}

char lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = lower(c);
  return out;
}

}  // namespace

// Only " > NAME" at the very end, NAME one word, redirects; every other
// ">" is an ordinary character of the command.
CommandText split_redirection(std::string_view text) {
  const std::size_t at = text.rfind(" > ");
  if (at != std::string_view::npos) {
    const std::string_view name = text.substr(at + 3);
    if (!name.empty() && name.find_first_of(" \t") == std::string_view::npos) {
      return {std::string(text.substr(0, at)), std::string(name)};
    }
  }
  return {std::string(text), {}};
}

std::vector<std::string> split_words(std::string_view text) {
  std::vector<std::string> words;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && is_blank(text[i])) ++i;
    const std::size_t start = i;
    while (i < text.size() && !is_blank(text[i])) ++i;
    if (i > start) words.emplace_back(text.substr(start, i - start));
  }
  return words;
}

namespace {

// Writes everything, retrying short writes and interruptions.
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

// Where a command's standard output goes: the redirection file, or the
// screen.
class Output {
 public:
  Output() = default;
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;
  ~Output() {
    if (fd_ >= 0) ::close(fd_);
  }

  // Creates or empties the file `name` (letter case resolved against the
  // directory). Keeps the descriptor clear of 0, 1 and 2 so that handing it
  // to the child as its standard output never clashes with them. Anything
  // but a regular file is refused unopened; `*refused` names it.
  bool redirect_to(const std::string& name, const char** refused) {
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

  int fd() const { return fd_; }

  void write(std::string_view text) const {
    if (fd_ >= 0) {
      write_all(fd_, text);
    } else {
      std::fwrite(text.data(), 1, text.size(), stdout);
    }
  }

 private:
  int fd_ = -1;
};

void flush_screen() {
  std::fflush(stdout);
}

void report_to_stderr(const char* message) {
  flush_screen();
  std::fputs(message, stderr);
}

// ---- Program lookup -------------------------------------------------------

bool is_program_file(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
         ::access(path.c_str(), X_OK) == 0;
}

std::string join(const std::string& dir, const std::string& name) {
  if (dir.empty()) return "./" + name;
  if (dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

// The names under which a program word is tried: as it stands, and without
// an extension also with ".com" and then ".exe".
std::vector<std::string> trial_names(const std::string& name) {
  if (name.find('.', 1) != std::string::npos) return {name};
  return {name, name + ".com", name + ".exe"};
}

// The first program file in `dir` ("" is the current directory) under one
// of `names`, tried in order; for each name the exact spelling first, then
// spellings that differ only in letter case, in byte order.
std::optional<std::string> find_in_directory(
    const std::string& dir, const std::vector<std::string>& names) {
  // The usual case, a program spelled exactly as the word, needs no listing.
  const std::string first = join(dir, names.front());
  if (is_program_file(first)) return first;

  DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
  if (d == nullptr) {
    // A directory that may be searched but not read: exact names only.
    for (std::size_t i = 1; i < names.size(); ++i) {
      const std::string path = join(dir, names[i]);
      if (is_program_file(path)) return path;
    }
    return std::nullopt;
  }
  // One pass over the directory serves every name of the trial.
  std::vector<std::vector<std::string>> spellings(names.size());
  while (const dirent* entry = ::readdir(d)) {
    const std::string entry_name = entry->d_name;
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (same_name_nocase(entry_name, names[i])) {
        spellings[i].push_back(entry_name);
      }
    }
  }
  ::closedir(d);

  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::string& name = names[i];
    std::sort(spellings[i].begin(), spellings[i].end(),
              [&name](const std::string& a, const std::string& b) {
                const bool a_exact = a == name;
                const bool b_exact = b == name;
                return a_exact != b_exact ? a_exact : a < b;
              });
    for (const std::string& spelling : spellings[i]) {
      if (i == 0 && spelling == name) continue;  // tried above
      const std::string path = join(dir, spelling);
      if (is_program_file(path)) return path;
    }
  }
  return std::nullopt;
}

// Finds the program file for a command word: a word holding '/' is a path
// from the current directory; any other word is looked for in the current
// directory and then, when `search_path` is set, in each directory of PATH
// in order.
std::optional<std::string> find_program(const std::string& word,
                                        bool search_path) {
  const std::size_t slash = word.rfind('/');
  if (slash != std::string::npos) {
    const std::string name = word.substr(slash + 1);
    if (name.empty()) return std::nullopt;
    const std::string dir = slash == 0 ? "/" : word.substr(0, slash);
    return find_in_directory(dir, trial_names(name));
  }
  if (word.empty()) return std::nullopt;

  const std::vector<std::string> names = trial_names(word);
  if (auto found = find_in_directory("", names)) return found;
  if (!search_path) return std::nullopt;

  const char* path = std::getenv("PATH");
  if (path == nullptr) return std::nullopt;
  std::string_view rest(path);
  while (true) {
    const std::size_t colon = rest.find(':');
    const std::string dir(rest.substr(0, colon));
    if (!dir.empty()) {
      if (auto found = find_in_directory(dir, names)) return found;
    }
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

// ---- Starting and waiting --------------------------------------------------

// Starts `path` with `args` as its argument list and the tool's environment;
// `out_fd` >= 0 becomes its standard output. Returns the child's id, or -1
// when it could not be started.
pid_t spawn_program(const std::string& path,
                    const std::vector<std::string>& args, int out_fd) {
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (const std::string& arg : args) {
    argv.push_back(const_cast<char*>(arg.c_str()));
  }
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0) return -1;
  if (out_fd >= 0 &&
      posix_spawn_file_actions_adddup2(&actions, out_fd, STDOUT_FILENO) != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return -1;
  }
  // A process group of its own: a terminal's Ctrl-C reaches the tool alone,
  // and the child can be ended with everything it started.
  posix_spawnattr_t attributes;
  if (posix_spawnattr_init(&attributes) != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return -1;
  }
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setflags(&attributes,
                           POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK);
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setsigmask(&attributes, &none);
  flush_screen();
  pid_t pid = -1;
  const int error = posix_spawn(&pid, path.c_str(), &actions, &attributes,
                                argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  return error == 0 ? pid : -1;
}

// Milliseconds of the monotonic clock.
long long now_ms() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// An exit status as a shell reports it: 128 plus the signal number for a
// child ended by a signal.
int decoded(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// Reaps the child when it has ended; its status lands in `status`.
bool reaped(pid_t pid, int& status) {
  int raw = 0;
  pid_t done;
  do {
    done = ::waitpid(pid, &raw, WNOHANG);
  } while (done < 0 && errno == EINTR);
  if (done == pid) {
    status = decoded(raw);
    return true;
  }
  if (done < 0) {  // not ours to wait for (any more)
    status = -1;
    return true;
  }
  return false;
}

// Whether the child has ended, leaving it unreaped (so that its process
// group id stays taken).
bool has_ended(pid_t pid) {
  siginfo_t info{};
  if (::waitid(P_PID, static_cast<id_t>(pid), &info,
               WEXITED | WNOHANG | WNOWAIT) != 0) {
    return errno != EINTR;
  }
  return info.si_pid == pid;
}

// Waits up to `ms` for a child to change state or, with `watch_stop`, for a
// stop signal.
void wait_for_wake(long long ms, bool watch_stop) {
  pollfd fds[2] = {{child_wake_fd(), POLLIN, 0},
                   {watch_stop ? stop_wake_fd() : -1, POLLIN, 0}};
  ::poll(fds, 2, static_cast<int>(std::min<long long>(ms, INT_MAX)));
  drain_wake(child_wake_fd());
  if (watch_stop) drain_wake(stop_wake_fd());
}

// Ends the child and its process group: SIGTERM first, SIGKILL for whatever
// is left after the grace time, then reaps the child.
void end_group(pid_t pid) {
  ::kill(-pid, SIGTERM);
  ::kill(-pid, SIGCONT);  // a stopped process acts on SIGTERM only when going
  const long long deadline = now_ms() + kEndGraceSeconds * 1000LL;
  for (long long left = deadline - now_ms(); left > 0 && !has_ended(pid);
       left = deadline - now_ms()) {
    wait_for_wake(left, false);
  }
  // The child is not reaped yet, so its group id cannot have been reused.
  ::kill(-pid, SIGKILL);
  int raw = 0;
  while (::waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
  }
}

// Descriptors inherited from whoever started the tool stay out of its
// children too.
void inherited_close_on_exec() {
  DIR* d = ::opendir("/dev/fd");
  if (d == nullptr) return;
  const int own = ::dirfd(d);
  while (const dirent* entry = ::readdir(d)) {
    char* end = nullptr;
    const long fd = std::strtol(entry->d_name, &end, 10);
    if (end == entry->d_name || *end != '\0' || fd <= STDERR_FILENO ||
        fd == own || fd > INT_MAX) {
      continue;
    }
    const int flags = ::fcntl(static_cast<int>(fd), F_GETFD);
    if (flags >= 0) ::fcntl(static_cast<int>(fd), F_SETFD, flags | FD_CLOEXEC);
  }
  ::closedir(d);
}

__attribute__((format(printf, 1, 2))) std::string format(const char* pattern,
                                                         ...) {
  std::va_list args;
  va_start(args, pattern);
  char text[512];
  std::vsnprintf(text, sizeof text, pattern, args);
  va_end(args);
  return text;
}

// ---- Built-in del ----------------------------------------------------------

int run_del(const std::vector<std::string>& words, const Output& out) {
  if (words.size() < 2) {
    out.write("Required parameter missing\n");
    return 1;
  }
  const std::string path = resolve_name(words[1]);
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    out.write("File not found\n");
    return 1;
  }
  if (S_ISDIR(st.st_mode) || ::unlink(path.c_str()) != 0) {
    out.write("Access denied\n");
    return 1;
  }
  return 0;
}

// ---- Built-in dir ----------------------------------------------------------

// Wildcard match without regard to letter case: '*' stands for any run of
// characters, '?' for one character.
bool wildcard_match(std::string_view pattern, std::string_view text) {
  std::size_t p = 0, t = 0;
  std::size_t star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() &&
        (pattern[p] == '?' || lower(pattern[p]) == lower(text[t]))) {
      ++p;
      ++t;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

// Splits a name at its last dot into base name and extension.
std::pair<std::string_view, std::string_view> split_extension(
    std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return {name, {}};
  return {name.substr(0, dot), name.substr(dot + 1)};
}

struct Listed {
  std::string name;
  std::string shown;  // the DOS short name of a name that is not 8.3
  std::string sort_key;
  unsigned long long size;
  std::time_t modified;
};

std::string shown_directory() {
  std::string path;
  std::vector<char> buffer(256);
  while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE) {
      buffer.assign(2, '\0');
      buffer[0] = '.';
      break;
    }
    buffer.resize(buffer.size() * 2);
  }
  path = buffer.data();
  for (char& c : path) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) c = '?';
  }
  if (path.size() > kShownPathMax) {
    std::size_t from = path.size() - (kShownPathMax - 3);
    // Start on a whole character of a UTF-8 path.
    while (from < path.size() &&
           (static_cast<unsigned char>(path[from]) & 0xC0) == 0x80) {
      ++from;
    }
    path = "..." + path.substr(from);
  }
  return path;
}

std::string format_entry(const Listed& file) {
  const auto [base, extension] = split_extension(file.shown);
  std::tm when{};
  ::localtime_r(&file.modified, &when);
  char line[64];
  std::snprintf(line, sizeof line, " %13llu %02d-%02d-%04d  %02d:%02d\n",
                file.size, when.tm_mon + 1, when.tm_mday, when.tm_year + 1900,
                when.tm_hour, when.tm_min);
  std::string out(base);
  if (out.size() < 8) out.resize(8, ' ');
  out += ' ';
  out += extension;
  if (extension.size() < 3) out.resize(out.size() + 3 - extension.size(), ' ');
  out += line;
  // A short name is followed by the name it stands for, as DOS shows it.
  if (file.shown != file.name) {
    out.pop_back();
    out += "  " + file.name + "\n";
  }
  return out;
}

int run_dir(const std::vector<std::string>& words, const Output& out) {
  // A pattern without an extension lists every extension, as DOS does.
  const std::string pattern = words.size() > 1 ? words[1] : "*.*";
  const std::size_t dot = pattern.rfind('.');
  const std::string_view base_pattern =
      std::string_view(pattern).substr(0, dot);
  const std::string_view extension_pattern =
      dot == std::string::npos ? std::string_view("*")
                               : std::string_view(pattern).substr(dot + 1);

  std::vector<Listed> files;
  if (DIR* d = ::opendir(".")) {
    while (const dirent* entry = ::readdir(d)) {
      const std::string name = entry->d_name;
      if (!listable_name(name)) continue;
      const auto [base, extension] = split_extension(name);
      if (!wildcard_match(base_pattern, base) ||
          !wildcard_match(extension_pattern, extension)) {
        continue;
      }
      struct stat st {};
      if (::stat(name.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
      files.push_back({name, name, lowered(name),
                       static_cast<unsigned long long>(st.st_size),
                       st.st_mtime});
    }
    ::closedir(d);
  }
  if (!files.empty()) {
    for (const ShortName& short_name : dos_short_names(".")) {
      for (Listed& file : files) {
        if (file.name == short_name.real) file.shown = short_name.shown;
      }
    }
  }
  std::sort(files.begin(), files.end(), [](const Listed& a, const Listed& b) {
    return a.sort_key != b.sort_key ? a.sort_key < b.sort_key : a.name < b.name;
  });

  std::string listing = " Directory of " + shown_directory() + "\n\n";
  if (files.empty()) {
    listing += "File not found\n";
    out.write(listing);
    return 1;
  }
  unsigned long long total = 0;
  for (const Listed& file : files) {
    listing += format_entry(file);
    total += file.size;
  }
  unsigned long long free_bytes = 0;
  struct statvfs fs {};
  if (::statvfs(".", &fs) == 0) {
    free_bytes = static_cast<unsigned long long>(fs.f_bavail) * fs.f_frsize;
  }
  char summary[128];
  std::snprintf(summary, sizeof summary,
                "%9zu file(s) %14llu bytes\n%24llu bytes free\n", files.size(),
                total, free_bytes);
  listing += summary;
  out.write(listing);
  return 0;
}

// ---- DOS short names on a program's command line ---------------------------

// The programs started here know nothing of DOS short names: an argument
// that is the short name of a file of the current directory, alone or after
// "key=", reaches the program as that file's real name.
std::vector<std::string> with_real_names(std::vector<std::string> args) {
  for (std::size_t i = 1; i < args.size(); ++i) {
    std::string& arg = args[i];
    const std::size_t eq = arg.find('=');
    const std::size_t from = eq == std::string::npos ? 0 : eq + 1;
    const std::string value = arg.substr(from);
    if (value.find('~') == std::string::npos ||
        value.find('/') != std::string::npos) {
      continue;
    }
    const std::string real = long_name_of(value);
    if (!real.empty()) arg = arg.substr(0, from) + real;
  }
  return args;
}

// ---- The progress line -----------------------------------------------------

// The line is drawn from its start and cleared to its end, so a shorter
// text leaves nothing of a longer one behind.
constexpr char kLineStart[] = "\r";
constexpr char kClearToEnd[] = "\033[K";

bool progress_on_terminal() {
  return ::isatty(STDERR_FILENO) == 1;
}

}  // namespace

PosixPlatform::PosixPlatform() {
  install_signal_handlers();
  inherited_close_on_exec();
}

PosixPlatform::~PosixPlatform() {
  if (lock_fd_ >= 0) ::close(lock_fd_);
}

void PosixPlatform::take_run_lock() {
  if (lock_checked_) return;
  lock_checked_ = true;
  const DirectoryLock lock = lock_directory(text::kLockFile);
  if (lock.fd >= 0) {
    lock_fd_ = lock.fd;
    return;
  }
  report_to_stderr(lock.held_elsewhere
                       ? text::kAnotherRun
                       : format(text::kLockFailed, lock.error.c_str()).c_str());
  PosixPlatform::end_process(1);
}

std::string PosixPlatform::last_step() const {
  return last_step_.empty() ? std::string(text::kNoStepYet)
                            : format(text::kLastStep, last_step_.c_str());
}

void PosixPlatform::check_stop() {
  if (stopping_ || quiet_ > 0 || pending_stop_signal() == 0) return;
  stop_now(format(text::kStoppedAfterStep, last_step().c_str()));
}

void PosixPlatform::stop_now(const std::string& where) {
  stopping_ = true;
  const int signal = take_stop_signal();
  drain_wake(stop_wake_fd());
  if (RunEvents* handler = events()) handler->stopped(signal, where.c_str());
  report_to_stderr(
      format(text::kStopLine, stop_signal_name(signal), where.c_str()).c_str());
  PosixPlatform::end_process(128 + signal);
}

void PosixPlatform::report(const std::string& message, bool failure) {
  RunEvents* handler = events();
  if (handler == nullptr || reporting_) {
    // No run to tell, or a report already under way (whose own files may be
    // what was refused): the screen only.
    report_to_stderr(message.c_str());
    return;
  }
  // Whatever the report does through this platform must not stop the run
  // half-way through it.
  reporting_ = true;
  ++quiet_;
  handler->report(message.c_str(), failure);
  --quiet_;
  reporting_ = false;
}

void PosixPlatform::refuse_file(const std::string& name, const char* kind) {
  // Once per file and kind: a refused run log would otherwise be reported
  // at every line the run writes.
  if (!refusals_reported_.insert(name + '\n' + kind).second) return;
  report(format(text::kFileRefused, name.c_str(), kind), false);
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
      end_group(pid);
      // Half an answer is no answer.
      if (out_fd >= 0 && ::ftruncate(out_fd, 0) != 0) {
        ::lseek(out_fd, 0, SEEK_SET);
      }
      report(format(text::kChildTimedOut, label.c_str(), rule.limit_seconds),
             true);
      status = -1;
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
  if (text == nullptr) return -1;
  const std::string_view whole(text);
  if (whole.size() > kCommandMax) return -1;  // refused: nothing happens
  take_run_lock();
  check_stop();

  const CommandText parts = split_redirection(whole);
  Output out;
  const char* refused = nullptr;
  if (!parts.target.empty() && !out.redirect_to(parts.target, &refused)) {
    if (refused != nullptr) refuse_file(parts.target, refused);
    erase_progress();
    report_to_stderr(kCreationError);
    return -1;
  }
  const std::vector<std::string> words = split_words(parts.command);
  if (words.empty()) return -1;
  last_step_ = parts.command;

  if (same_name_nocase(words.front(), "del")) return run_del(words, out);
  if (same_name_nocase(words.front(), "dir")) return run_dir(words, out);

  const std::optional<std::string> program =
      find_program(words.front(), /*search_path=*/true);
  const pid_t pid =
      program ? spawn_program(*program, with_real_names(words), out.fd())
              : pid_t{-1};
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
  std::string what = program;
  for (std::size_t i = 1; i < args.size(); ++i) what += " " + args[i];
  last_step_ = what;
  const pid_t pid = args.empty()
                        ? spawn_program(*path, {std::string(program)}, -1)
                        : spawn_program(*path, with_real_names(args), -1);
  return pid < 0 ? -1 : wait_child(pid, *path, program, what, -1);
}

void PosixPlatform::sleep_seconds(unsigned seconds) {
  check_stop();
  // One pause of `ms` that a stop signal ends early. The poll's timeout is
  // the pause (a clock sped up from outside shortens both alike); the clock
  // only measures what is left after an early wake.
  const auto pause = [&](long long ms) {
    const long long deadline = now_ms() + ms;
    for (long long left = ms; left > 0; left = deadline - now_ms()) {
      pollfd stop{stop_wake_fd(), POLLIN, 0};
      const int ready = ::poll(
          &stop, 1, static_cast<int>(std::min<long long>(left, INT_MAX)));
      if (pending_stop_signal() != 0 && !stopping_ && quiet_ == 0) {
        erase_progress();
        stop_now(format(text::kStoppedInPause, seconds, last_step().c_str()));
      }
      if (ready == 0) return;
      drain_wake(stop_wake_fd());
    }
  };
  // A wait shown on the terminal counts down second by second.
  const bool counting = !waiting_for_.empty() && progress_on_terminal();
  if (!counting) {
    pause(seconds * 1000LL);
    return;
  }
  for (unsigned step = 0; step < seconds; ++step) {
    char line[kBufferSize];
    std::snprintf(line, sizeof line, text::kProgressSecondsLeft,
                  waiting_for_.c_str(), seconds - step);
    show_progress(line);
    pause(1000);
  }
  show_progress(waiting_for_);
}

void PosixPlatform::end_process(int code) {
  erase_progress();
  flush_screen();
  std::exit(code);
}

void PosixPlatform::print(const char* text) {
  erase_progress();
  std::fputs(text, stdout);
}

void PosixPlatform::progress(const char* what) {
  waiting_for_ = what != nullptr ? what : "";
  if (!progress_on_terminal()) return;
  if (waiting_for_.empty()) {
    erase_progress();
  } else {
    show_progress(waiting_for_);
  }
}

void PosixPlatform::show_progress(const std::string& line) {
  flush_screen();
  write_all(STDERR_FILENO, kLineStart + line + kClearToEnd);
  line_shown_ = true;
}

void PosixPlatform::erase_progress() {
  if (!line_shown_) return;
  flush_screen();
  write_all(STDERR_FILENO, std::string(kLineStart) + kClearToEnd);
  line_shown_ = false;
}

std::string PosixPlatform::long_name(const char* name) {
  return name != nullptr ? long_name_of(name) : std::string();
}

bool PosixPlatform::replace_file(const char* from, const char* to) {
  take_run_lock();
  check_stop();
  if (from == nullptr || to == nullptr) return false;
  if (std::rename(resolve_name(from).c_str(), to) != 0) return false;
  // The new directory entry is on disk only once the directory is synced.
  const int dir = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return false;
  const bool synced = ::fsync(dir) == 0;
  ::close(dir);
  return synced;
}

int PosixPlatform::fresh_file(const char* name) {
  take_run_lock();
  check_stop();
  if (name == nullptr) return EINVAL;
  if (const char* kind = non_regular_kind(resolve_name(name))) {
    refuse_file(name, kind);
  }
  return make_fresh_file(name);
}

std::vector<std::string> PosixPlatform::names_nocase(const char* name) {
  take_run_lock();
  return name != nullptr ? pelkin::names_nocase(name)
                         : std::vector<std::string>();
}

std::string PosixPlatform::local_time() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  char out[32] = "-";
  if (::localtime_r(&now, &local) != nullptr) {
    std::strftime(out, sizeof out, "%Y-%m-%d %H:%M:%S", &local);
  }
  return out;
}

std::FILE* PosixPlatform::open_file(const char* name, const char* mode) {
  take_run_lock();
  check_stop();
  const char* refused = nullptr;
  std::FILE* file = open_file_nocase(name, mode, &refused);
  if (refused != nullptr) refuse_file(name, refused);
  return file;
}

}  // namespace pelkin
