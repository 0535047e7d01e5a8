// pelkin-bridge: the tool's "ipmitool" on a Linux machine. It takes the
// tool's request form, sends the request to the BMC through libfreeipmi
// (in-band or over the LAN, as ipmitool.conf beside the bridge says) and
// prints the answer in the tool's form. Over the LAN the requests of a run
// share one session, which a keeper process holds. In a working directory
// the front program stands before it (see program.h). See form.h,
// settings.h and keeper.h.
#include <string.h>
#include <unistd.h>

#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "form.h"
#include "keeper.h"
#include "process.h"
#include "program.h"
#include "session.h"
#include "settings.h"
#include "setup.h"

namespace {

int send_request(char** argv, const std::vector<std::string>& words) {
  using namespace pelkin::bridge;
  int code = 0;
  std::optional<Prepared> prepared =
      prepare_request(words, request_directory(argv[0]), code);
  if (!prepared) return code;
  const Settings& settings = prepared->settings;
  std::vector<std::uint8_t>& secret = prepared->secret;
  arm_time_limit(backstop_seconds(settings));

  // The run's session, when a keeper holds one; else one of our own, left
  // with a new keeper.
  const bool own_only =
      argv[0] != nullptr && std::strcmp(argv[0], kOwnSessionName) == 0;
  if (!own_only) {
    if (std::optional<int> kept = answer_from_keeper(*prepared)) return *kept;
  }
  if (::chdir(prepared->directory.c_str()) != 0) {
    return refuse("cannot enter " + prepared->directory);
  }
  if (clock_sped_up()) {
    // A clock speed-up must not reach the session's timeouts: the bridge
    // runs itself again without it, in the request's directory, with a
    // time limit of its own.
    ::alarm(0);
    run_in_place(open_own_program(), argv, kOwnSessionName, secret);
    return refuse("cannot run the bridge again without the clock speed-up");
  }
  Session session;
  std::string line;
  std::string why;
  if (session.open(settings, why)) {
    line =
        answer_line(prepared->request, session.send(prepared->request, secret));
  } else {
    line = no_answer_line(why);
  }
  if (!secret.empty()) ::explicit_bzero(secret.data(), secret.size());
  code = print_line(line, answered(line) ? 0 : 1);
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
  using namespace pelkin::bridge;
  // Before any secret is read (the password and K_g files, a request's
  // secret bytes): out of core files. A keeper it leaves stays so.
  keep_out_of_core_files();
  keep_standard_descriptors();
  // Nothing the bridge inherits beyond its standard descriptors is its
  // own: a keeper left holding such a descriptor (the write end of a
  // caller's pipe) would keep the caller waiting.
  ::close_range(3, ~0U, 0);
  std::vector<std::string> args(argv + 1, argv + argc);
  if (!args.empty() && args[0] == "setup") {
    if (clock_sped_up()) run_in_place(open_own_program(), argv, nullptr, {});
    return run_setup({args.begin() + 1, args.end()}, std::cout, std::cerr);
  }
  if (!args.empty() && (args[0] == "-h" || args[0] == "--help")) {
    std::cout << usage_text();
    return 0;
  }
  return send_request(argv, args);
}
