// pelkin-bridge: the tool's "ipmitool" on a Linux machine. It takes the
// tool's request form, sends the request to the BMC through libfreeipmi
// (in-band or over the LAN, as ipmitool.conf beside the bridge says) and
// prints the answer in the tool's form. Over the LAN the requests of a run
// share one session, which a keeper process holds. See form.h, settings.h
// and keeper.h.
#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "form.h"
#include "keeper.h"
#include "process.h"
#include "session.h"
#include "settings.h"
#include "setup.h"

extern char** environ;

namespace {

// The line a request past the bridge's time limit ends with.
char late_line[256];
std::size_t late_size = 0;

void on_time_limit(int) {
  ssize_t written = ::write(STDOUT_FILENO, late_line, late_size);
  (void)written;
  ::_exit(1);
}

int print_line(const std::string& line, int code) {
  std::fputs(line.c_str(), stdout);
  std::fflush(stdout);
  return code;
}

// A request that is not sent: the reason goes into the answer line and, as
// the user has to act on it, to the screen as well.
int refuse(const std::string& reason) {
  std::fprintf(stderr, "ipmitool bridge: %s\n", reason.c_str());
  return print_line(pelkin::bridge::not_sent_line(reason), 2);
}

// The bridge's own time limit: past it, the request gets no answer.
void arm_time_limit(unsigned seconds) {
  const std::string line = pelkin::bridge::no_answer_line(
      "the bridge's time limit of " + std::to_string(seconds) + " s passed");
  late_size = std::min(line.size(), sizeof late_line);
  std::memcpy(late_line, line.data(), late_size);
  struct sigaction action {};
  action.sa_handler = on_time_limit;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGALRM, &action, nullptr);
  ::alarm(seconds);
}

// The name the bridge gives itself when it runs itself again for a session
// of its own: the keeper was asked already.
constexpr char kOwnSessionName[] = "ipmitool-own-session";

// Whether a clock speed-up is preloaded into the bridge (pelkin's tests run
// under one).
bool clock_sped_up() {
  const std::vector<std::string> kept =
      pelkin::bridge::child_environment(environ);
  std::size_t count = 0;
  for (char** entry = environ; *entry != nullptr; ++entry) ++count;
  return kept.size() != count;
}

// A clock speed-up must not reach the session's timeouts: the bridge runs
// itself again without it, named `name`, the secret bytes (if any) on its
// standard input through a pipe. Returns only when that fails.
void shed_clock_speed_up(char** argv, const char* name,
                         const std::vector<std::uint8_t>& secret) {
  std::vector<std::string> kept = pelkin::bridge::child_environment(environ);
  std::vector<char*> envp;
  for (std::string& entry : kept) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::vector<char*> args(argv, argv + 1);
  for (char** arg = argv + 1; *arg != nullptr; ++arg) args.push_back(*arg);
  args.push_back(nullptr);
  std::string own_name = name != nullptr ? name : "";
  if (name != nullptr) args[0] = own_name.data();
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
  ::alarm(0);
  ::execve("/proc/self/exe", args.data(), envp.data());
}

int send_request(char** argv, const std::vector<std::string>& words) {
  using namespace pelkin::bridge;
  std::string why;
  std::optional<Request> request = parse_request(words, why);
  if (!request) return print_line(not_sent_line(why), 2);
  std::vector<std::uint8_t> secret;
  if (request->secret_bytes > 0 &&
      !read_secret(STDIN_FILENO, request->secret_bytes, secret, why)) {
    return print_line(not_sent_line(why), 2);
  }

  std::string directory = own_directory();
  if (directory.empty()) return refuse("cannot tell where the bridge stands");
  Settings settings;
  if (!load_settings(directory + "/" + kSettingsFile, settings, why)) {
    return refuse(why);
  }
  if (settings.over_lan()) {
    for (const std::string* file :
         {&settings.password_file, &settings.kg_file}) {
      if (file->empty()) continue;
      const int fd = open_password_file(*file, why);
      if (fd < 0) return refuse(why);
      ::close(fd);
    }
  }
  arm_time_limit(backstop_seconds(settings));

  Session session;
  std::string line;
  const bool own_only =
      argv[0] != nullptr && std::strcmp(argv[0], kOwnSessionName) == 0;
  if (settings.over_lan() && !own_only && ::chdir(directory.c_str()) == 0) {
    // The run's session, when a keeper holds one; else one of our own,
    // left with a new keeper.
    std::optional<std::string> kept =
        ask_keeper(*request, secret, 3 * session_seconds(settings) + 5, why);
    if (kept) {
      if (!secret.empty()) ::explicit_bzero(secret.data(), secret.size());
      return print_line(*kept, answered(*kept) ? 0 : 1);
    }
  }
  if (clock_sped_up()) {
    shed_clock_speed_up(argv, kOwnSessionName, secret);
    return refuse("cannot run the bridge again without the clock speed-up");
  }
  if (::chdir(directory.c_str()) != 0) {
    return refuse("cannot enter " + directory);
  }
  if (session.open(settings, why)) {
    line = answer_line(*request, session.send(*request, secret));
  } else {
    line = no_answer_line(why);
  }
  if (!secret.empty()) ::explicit_bzero(secret.data(), secret.size());
  const int code = print_line(line, answered(line) ? 0 : 1);
  ::alarm(0);
  if (session.is_open() && settings.over_lan()) {
    std::optional<KeeperPlace> place = claim_keeper_place(why);
    if (place) hand_over(*place, session, settings);
  }
  session.close();
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  pelkin::bridge::keep_standard_descriptors();
  // Nothing the bridge inherits beyond its standard descriptors is its
  // own: a keeper left holding such a descriptor (the write end of a
  // caller's pipe) would keep the caller waiting.
  ::close_range(3, ~0U, 0);
  std::vector<std::string> args(argv + 1, argv + argc);
  if (!args.empty() && args[0] == "setup") {
    if (clock_sped_up()) shed_clock_speed_up(argv, nullptr, {});
    return pelkin::bridge::run_setup({args.begin() + 1, args.end()}, std::cout,
                                     std::cerr);
  }
  if (!args.empty() && (args[0] == "-h" || args[0] == "--help")) {
    std::cout << pelkin::bridge::usage_text();
    return 0;
  }
  return send_request(argv, args);
}
