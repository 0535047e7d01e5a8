#include "program.h"

#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "keeper_client.h"
#include "process.h"

extern char** environ;

namespace pelkin::bridge {
namespace {

// The line a request past the bridge's time limit ends with.
char late_line[256];
std::size_t late_size = 0;

void on_time_limit(int) {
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
  struct sigaction action {};
  action.sa_handler = on_time_limit;
  sigemptyset(&action.sa_mask);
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

std::string recorded_bridge(const Settings& settings, std::string& why) {
  if (settings.bridge.empty()) {
    why = std::string(kSettingsFile) +
          " names no bridge program (bridge=); set the directory up again "
          "with pelkin-bridge setup";
    return "";
  }
  struct stat info {};
  if (::stat(settings.bridge.c_str(), &info) != 0) {
    why = "cannot run the bridge program " + settings.bridge + ": " +
          std::strerror(errno);
  } else if (!S_ISREG(info.st_mode)) {
    why = "the bridge program " + settings.bridge + " is not a regular file";
  } else if (info.st_uid != ::geteuid() && info.st_uid != 0) {
    why = "the bridge program " + settings.bridge + " belongs to another user";
  } else if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    why = "the bridge program " + settings.bridge +
          " may be changed by other users; chmod go-w " + settings.bridge;
  } else {
    return settings.bridge;
  }
  return "";
}

void run_in_place(const std::string& program, char** argv, const char* name,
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
  if (!secret.empty()) {
    int fds[2];
    if (::pipe(fds) != 0) return;
    const bool written = ::write(fds[1], secret.data(), secret.size()) ==
                         static_cast<ssize_t>(secret.size());
    ::close(fds[1]);
    if (!written || ::dup2(fds[0], STDIN_FILENO) < 0) {
      ::close(fds[0]);
      return;
    }
    ::close(fds[0]);
  }
  ::execve(program.c_str(), args.data(), envp.data());
}

}  // namespace pelkin::bridge
