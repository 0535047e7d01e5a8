#include "program.h"

#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "awake_clock.h"
#include "keeper_client.h"
#include "process.h"

extern char** environ;

namespace pelkin::bridge {
namespace {

// The line a request past the bridge's time limit ends with.
char late_line[256];
std::size_t late_size = 0;
// The limit, on the bridge's clock: when it was set, and its length.
volatile long long limit_set_us = 0;
volatile long long limit_us = 0;

// Past the limit in real time: the request ends without an answer, unless
// the process was not run for part of that time (awake_clock.h). Then the
// limit moves on by that part, and a wait it interrupted goes on.
void on_time_limit(int) {
  const long long left =
      limit_us - (awake_clock::now_us_in_handler() - limit_set_us);
  if (left >= 1'000'000) {
    ::alarm(static_cast<unsigned>(left / 1'000'000));
    awake_clock::extend_interrupted_wait();
    return;
  }
  ssize_t written = ::write(STDOUT_FILENO, late_line, late_size);
  (void)written;
  ::_exit(1);
}

}  // namespace

int print_line(const std::string& line, int code) {
  std::fputs(line.c_str(), stdout);
  std::fflush(stdout);
  return code;
}

int refuse(const std::string& reason) {
  std::fprintf(stderr, "ipmitool bridge: %s\n", reason.c_str());
  return print_line(not_sent_line(reason), 2);
}

void arm_time_limit(unsigned seconds) {
  const unsigned inherited = ::alarm(0);
  if (inherited != 0 && inherited < seconds) seconds = inherited;
  const std::string line = no_answer_line(
      "the bridge's time limit of " + std::to_string(seconds) + " s passed");
  late_size = std::min(line.size(), sizeof late_line);
  std::memcpy(late_line, line.data(), late_size);
  limit_set_us = awake_clock::now_us();
  limit_us = seconds * 1'000'000LL;
  struct sigaction action {};
  action.sa_handler = on_time_limit;
  sigemptyset(&action.sa_mask);
  // Calls it interrupts go on, but for waits, which the bridge's clock
  // takes up again itself.
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGALRM, &action, nullptr);
  ::alarm(seconds);
}

bool clock_sped_up() {
  const std::vector<std::string> kept = child_environment(environ);
  std::size_t count = 0;
  for (char** entry = environ; *entry != nullptr; ++entry) ++count;
  return kept.size() != count;
}

std::string request_directory(const char* name) {
  if (name == nullptr || std::strcmp(name, kOwnSessionName) != 0) {
    return own_directory();
  }
  char path[4096];
  return ::getcwd(path, sizeof path) != nullptr ? path : "";
}

std::optional<Prepared> prepare_request(const std::vector<std::string>& words,
                                        const std::string& directory,
                                        int& code) {
  std::string why;
  Prepared prepared;
  std::optional<Request> request = parse_request(words, why);
  if (!request) {
    code = print_line(not_sent_line(why), 2);
    return std::nullopt;
  }
  prepared.request = *request;
  if (request->secret_bytes > 0 &&
      !read_secret(STDIN_FILENO, request->secret_bytes, prepared.secret, why)) {
    code = print_line(not_sent_line(why), 2);
    return std::nullopt;
  }
  prepared.directory = directory;
  if (prepared.directory.empty()) {
    code = refuse("cannot tell where the bridge stands");
    return std::nullopt;
  }
  if (!load_settings(prepared.directory + "/" + kSettingsFile,
                     prepared.settings, why)) {
    code = refuse(why);
    return std::nullopt;
  }
  if (prepared.settings.over_lan()) {
    for (const std::string* file :
         {&prepared.settings.password_file, &prepared.settings.kg_file}) {
      if (file->empty()) continue;
      const int fd = open_password_file(*file, why);
      if (fd < 0) {
        code = refuse(why);
        return std::nullopt;
      }
      ::close(fd);
    }
  }
  return prepared;
}

std::optional<int> answer_from_keeper(Prepared& prepared) {
  if (!prepared.settings.over_lan() ||
      ::chdir(prepared.directory.c_str()) != 0) {
    return std::nullopt;
  }
  std::string why;
  std::optional<std::string> kept =
      ask_keeper(prepared.request, prepared.secret,
                 3 * session_seconds(prepared.settings) + 5, why);
  if (!kept) return std::nullopt;
  if (!prepared.secret.empty()) {
    ::explicit_bzero(prepared.secret.data(), prepared.secret.size());
  }
  return print_line(*kept, answered(*kept) ? 0 : 1);
}

Prepared::~Prepared() {
  if (!secret.empty()) ::explicit_bzero(secret.data(), secret.size());
}

std::string program_fault(const struct stat& info, const std::string& path) {
  const uid_t user = ::geteuid();
  if (!S_ISREG(info.st_mode)) return " is not a regular file";
  if (info.st_uid != user && info.st_uid != 0) {
    return " belongs to another user";
  }
  if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return " may be changed by other users; chmod go-w " + path;
  }
  // Its owner runs it by the owner's bit; a user runs root's by the
  // others' (or the group's) bit.
  const mode_t may_run = info.st_uid == user ? S_IXUSR : (S_IXGRP | S_IXOTH);
  if ((info.st_mode & may_run) == 0) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o",
                  static_cast<unsigned>(info.st_mode & 07777));
    return std::string(" is not executable (mode ") + mode + "); chmod +x " +
           path;
  }
  return "";
}

int open_recorded_bridge(const Settings& settings, std::string& why) {
  if (settings.bridge.empty()) {
    why = std::string(kSettingsFile) +
          " names no bridge program (bridge=); set the directory up again "
          "with pelkin-bridge setup";
    return -1;
  }
  // Opened as a path only: nothing that stands there (a FIFO, a device)
  // is opened for reading or waited on. Not closed on exec: the kernel
  // reads a program that is a script through it.
  const int fd = ::open(settings.bridge.c_str(), O_PATH);
  if (fd < 0) {
    why = "cannot run the bridge program " + settings.bridge + ": " +
          std::strerror(errno);
    return -1;
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    why = "cannot run the bridge program " + settings.bridge + ": " +
          std::strerror(errno);
  } else {
    why = program_fault(info, settings.bridge);
    if (why.empty()) return fd;
    why = "the bridge program " + settings.bridge + why;
  }
  ::close(fd);
  return -1;
}

int open_own_program() {
  return ::open("/proc/self/exe", O_PATH);
}

void run_in_place(int program_fd, char** argv, const char* name,
                  const std::vector<std::uint8_t>& secret) {
  std::vector<std::string> kept = child_environment(environ);
  std::vector<char*> envp;
  for (std::string& entry : kept) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::string own_name =
      name != nullptr ? name : (argv[0] != nullptr ? argv[0] : kBridgeProgram);
  std::vector<char*> args = {own_name.data()};
  if (argv[0] != nullptr) {
    for (char** arg = argv + 1; *arg != nullptr; ++arg) args.push_back(*arg);
  }
  args.push_back(nullptr);
  if (program_fd < 0) {
    errno = EBADF;
    return;
  }
  if (!secret.empty()) {
    int fds[2];
    if (::pipe(fds) != 0) return;
    const bool moved = ::write(fds[1], secret.data(), secret.size()) ==
                           static_cast<ssize_t>(secret.size()) &&
                       ::dup2(fds[0], STDIN_FILENO) >= 0;
    const int error = errno;
    ::close(fds[1]);
    ::close(fds[0]);
    errno = error;
    if (!moved) return;
  }
  // Started from the descriptor, not by name: the program that runs is
  // the one that was opened.
  ::fexecve(program_fd, args.data(), envp.data());
}

}  // namespace pelkin::bridge
