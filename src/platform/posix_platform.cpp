// The DOS command interpreter's behaviour on a POSIX system.
//
// A command text is split into words on blanks and tabs and the program is
// started directly with posix_spawn: no shell ever sees the text, so every
// character except the final " > NAME" reaches the program literally.

#include "platform/posix_platform.h"

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/limits.h"
#include "platform/files.h"

extern char** environ;

namespace pelkin {

namespace {

constexpr char kBadCommand[] = "Bad command or file name\n";
constexpr char kCreationError[] = "File creation error\n";

// The heading line shows at most this many characters of the directory's
// path, so that it stays one short line however deep the directory is.
constexpr std::size_t kShownPathMax = 120;

// Characters that a DOS file name cannot hold.
constexpr std::string_view kNotInDosNames = " \"*+,/:;<=>?[\\]|";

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

// A command text split into the command and its redirection target.
struct CommandText {
  std::string command;
  std::string target;  // empty: no redirection
};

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
  // to the child as its standard output never clashes with them.
  bool redirect_to(const std::string& name) {
    const std::string path = resolve_name(name);
    int fd;
    do {
      fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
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
  std::cout.flush();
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
  flush_screen();
  pid_t pid = -1;
  const int error =
      posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return error == 0 ? pid : -1;
}

// Waits for the child and gives its exit status; a child ended by a signal
// gives 128 plus the signal number, as a shell reports it.
int wait_for(pid_t pid) {
  int status = 0;
  pid_t done;
  do {
    done = ::waitpid(pid, &status, 0);
  } while (done < 0 && errno == EINTR);
  if (done < 0) return -1;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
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

bool valid_dos_name(std::string_view name) {
  if (name.empty() || name.front() == '.') return false;
  for (const char c : name) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) return false;
    if (kNotInDosNames.find(c) != std::string_view::npos) return false;
  }
  return true;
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
  const auto [base, extension] = split_extension(file.name);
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
      if (!valid_dos_name(name)) continue;
      const auto [base, extension] = split_extension(name);
      if (!wildcard_match(base_pattern, base) ||
          !wildcard_match(extension_pattern, extension)) {
        continue;
      }
      struct stat st {};
      if (::stat(name.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
      files.push_back({name, lowered(name),
                       static_cast<unsigned long long>(st.st_size),
                       st.st_mtime});
    }
    ::closedir(d);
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

}  // namespace

int PosixPlatform::run_command(const char* text) {
  if (text == nullptr) return -1;
  const std::string_view whole(text);
  if (whole.size() > kCommandMax) return -1;  // refused: nothing happens

  const CommandText parts = split_redirection(whole);
  Output out;
  if (!parts.target.empty() && !out.redirect_to(parts.target)) {
    report_to_stderr(kCreationError);
    return -1;
  }
  const std::vector<std::string> words = split_words(parts.command);
  if (words.empty()) return -1;

  if (same_name_nocase(words.front(), "del")) return run_del(words, out);
  if (same_name_nocase(words.front(), "dir")) return run_dir(words, out);

  const std::optional<std::string> program =
      find_program(words.front(), /*search_path=*/true);
  const pid_t pid =
      program ? spawn_program(*program, words, out.fd()) : pid_t{-1};
  if (pid < 0) {
    report_to_stderr(kBadCommand);
    return -1;
  }
  return wait_for(pid);
}

int PosixPlatform::start_child(const char* program,
                               const std::vector<std::string>& args) {
  if (program == nullptr) return -1;
  const std::optional<std::string> path =
      find_program(program, /*search_path=*/false);
  if (!path) return -1;
  const pid_t pid = args.empty()
                        ? spawn_program(*path, {std::string(program)}, -1)
                        : spawn_program(*path, args, -1);
  return pid < 0 ? -1 : wait_for(pid);
}

void PosixPlatform::sleep_seconds(unsigned seconds) {
  timespec wanted{static_cast<std::time_t>(seconds), 0};
  timespec left{};
  while (::nanosleep(&wanted, &left) != 0 && errno == EINTR) wanted = left;
}

void PosixPlatform::end_process(int code) {
  flush_screen();
  std::exit(code);
}

void PosixPlatform::print(const char* text) {
  std::fputs(text, stdout);
}

void PosixPlatform::progress(const char* /*what*/) {
  // Not shown yet.
}

std::FILE* PosixPlatform::open_file(const char* name, const char* mode) {
  return open_file_nocase(name, mode);
}

}  // namespace pelkin
