// pelkin-bridge: the tool's "ipmitool" on a Linux machine. It takes the
// tool's request form, has the system's ipmitool send the request (in-band
// or over the LAN, as ipmitool.conf beside the bridge says) and prints the
// answer in the tool's form. See form.h and settings.h.
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "form.h"
#include "process.h"
#include "settings.h"
#include "setup.h"

namespace {

// Where the system ipmitool reads the password: descriptor 3, the password
// file that the bridge opened and checked.
constexpr char kPasswordPath[] = "/dev/fd/3";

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

int send_request(const std::vector<std::string>& words) {
  using namespace pelkin::bridge;
  std::string why;
  std::optional<Request> request = parse_request(words, why);
  if (!request) return print_line(not_sent_line(why), 2);

  std::string directory = own_directory();
  if (directory.empty()) return refuse("cannot tell where the bridge stands");
  Settings settings;
  if (!load_settings(directory + "/" + kSettingsFile, settings, why)) {
    return refuse(why);
  }
  int password_fd = -1;
  if (settings.over_lan()) {
    password_fd = open_password_file(settings.password_file, why);
    if (password_fd < 0) return refuse(why);
  }
  std::vector<std::string> args = {"ipmitool"};
  for (std::string& arg : interface_arguments(settings, kPasswordPath)) {
    args.push_back(std::move(arg));
  }
  for (std::string& arg : raw_arguments(*request)) {
    args.push_back(std::move(arg));
  }
  RawOutcome outcome = run_captured(settings.ipmitool, args, password_fd,
                                    backstop_seconds(settings));
  if (password_fd >= 0) ::close(password_fd);
  std::string line = answer_line(*request, outcome);
  return print_line(line, answered(line) ? 0 : 1);
}

}  // namespace

int main(int argc, char** argv) {
  pelkin::bridge::keep_standard_descriptors();
  std::vector<std::string> args(argv + 1, argv + argc);
  if (!args.empty() && args[0] == "setup") {
    return pelkin::bridge::run_setup({args.begin() + 1, args.end()}, std::cout,
                                     std::cerr);
  }
  if (!args.empty() && (args[0] == "-h" || args[0] == "--help")) {
    std::cout << pelkin::bridge::usage_text();
    return 0;
  }
  return send_request(args);
}
