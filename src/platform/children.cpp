#include "platform/children.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <string_view>

#include "platform/files.h"
#include "platform/limits.h"
#include "platform/output.h"
#include "platform/stop_signals.h"

extern char** environ;

namespace pelkin {

namespace {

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

// An exit status as a shell reports it: 128 plus the signal number for a
// child ended by a signal.
int decoded(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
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

}  // namespace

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

namespace {

// The child's side of spawn_program, between fork and the program: only
// calls that are safe there. Says why on `report` when the program could
// not be started, and ends.
[[noreturn]] void become_program(int program_fd, char* const argv[], int out_fd,
                                 int in_fd, int report) {
  // A process group of its own: a terminal's Ctrl-C reaches the tool alone,
  // and the child can be ended with everything it started.
  ::setpgid(0, 0);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGCHLD}) {
    ::signal(signal, SIG_DFL);
  }
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  bool placed = true;
  if (out_fd >= 0) placed = ::dup2(out_fd, STDOUT_FILENO) >= 0 && placed;
  if (in_fd >= 0) placed = ::dup2(in_fd, STDIN_FILENO) >= 0 && placed;
  if (placed) {
    ::fexecve(program_fd, argv, environ);
    // A script is read by its interpreter through the descriptor, which
    // must then outlive the start; a program file needs no such thing and
    // keeps its descriptors clear of it.
    if (errno == ENOENT && ::fcntl(program_fd, F_SETFD, 0) == 0) {
      ::fexecve(program_fd, argv, environ);
    }
  }
  const int error = errno;
  while (::write(report, &error, sizeof error) < 0 && errno == EINTR) {
  }
  ::_exit(127);
}

}  // namespace

pid_t spawn_program(int program_fd, const std::vector<std::string>& args,
                    int out_fd, int in_fd) {
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (const std::string& arg : args) {
    argv.push_back(const_cast<char*>(arg.c_str()));
  }
  argv.push_back(nullptr);

  // The child tells "could not start" through this pipe; a start closes
  // it unwritten.
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return -1;
  sigset_t all, before;
  sigfillset(&all);
  ::sigprocmask(SIG_SETMASK, &all, &before);
  flush_screen();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(report[0]);
    become_program(program_fd, argv.data(), out_fd, in_fd, report[1]);
  }
  ::sigprocmask(SIG_SETMASK, &before, nullptr);
  ::close(report[1]);
  if (pid < 0) {
    ::close(report[0]);
    return -1;
  }
  ::setpgid(pid, pid);  // whichever of the two comes first
  int error = 0;
  ssize_t got;
  do {
    got = ::read(report[0], &error, sizeof error);
  } while (got < 0 && errno == EINTR);
  ::close(report[0]);
  if (got > 0) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return -1;
  }
  return pid;
}

long long now_ms() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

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

void wait_for_wake(long long ms, bool watch_stop) {
  pollfd fds[2] = {{child_wake_fd(), POLLIN, 0},
                   {watch_stop ? stop_wake_fd() : -1, POLLIN, 0}};
  ::poll(fds, 2, static_cast<int>(std::min<long long>(ms, INT_MAX)));
  drain_wake(child_wake_fd());
  if (watch_stop) drain_wake(stop_wake_fd());
}

int end_group(pid_t pid) {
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
  pid_t done;
  do {
    done = ::waitpid(pid, &raw, 0);
  } while (done < 0 && errno == EINTR);
  return done == pid ? decoded(raw) : -1;
}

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

}  // namespace pelkin
