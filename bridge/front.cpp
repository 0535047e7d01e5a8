// pelkin-bridge-front: what a working directory holds as "ipmitool" (see
// program.h). It answers a request over the LAN through the run's keeper,
// and runs the full bridge that setup recorded in its place for
// everything else: no keeper (none, dead, hung or refused), in-band
// settings, setup, help. It links the standard library alone, statically
// where the build can, and no iostreams, so that a kept request costs
// little more than starting a program.
#include <string.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "process.h"
#include "program.h"
#include "settings.h"

int main(int argc, char** argv) {
  using namespace pelkin::bridge;
  // Before any secret is read (the request's secret bytes, the password
  // file's check): out of core files.
  keep_out_of_core_files();
  keep_standard_descriptors();
  // As in the full bridge: nothing inherited beyond the standard
  // descriptors may reach a keeper it leaves.
  ::close_range(3, ~0U, 0);
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string why;
  if (!args.empty() &&
      (args[0] == "setup" || args[0] == "-h" || args[0] == "--help")) {
    Settings settings;
    const std::string directory = own_directory();
    if (directory.empty()) return refuse("cannot tell where the bridge stands");
    if (!load_settings(directory + "/" + kSettingsFile, settings, why)) {
      return refuse(why);
    }
    const int bridge = open_recorded_bridge(settings, why);
    if (bridge < 0) return refuse(why);
    run_in_place(bridge, argv, nullptr, {});
    return refuse("cannot run " + settings.bridge + ": " +
                  std::strerror(errno));
  }
  int code = 0;
  std::optional<Prepared> prepared =
      prepare_request(args, own_directory(), code);
  if (!prepared) return code;
  arm_time_limit(backstop_seconds(prepared->settings));
  if (std::optional<int> kept = answer_from_keeper(*prepared)) return *kept;
  const int bridge = open_recorded_bridge(prepared->settings, why);
  if (bridge >= 0 && ::chdir(prepared->directory.c_str()) != 0) {
    why = "cannot enter " + prepared->directory;
  } else if (bridge >= 0) {
    // The full bridge goes on in this directory, within this request's
    // time limit, unless a clock speed-up shortened it: it then sets its
    // own, as it does when it runs itself again without the speed-up.
    if (clock_sped_up()) ::alarm(0);
    run_in_place(bridge, argv, kOwnSessionName, prepared->secret);
    why =
        "cannot run " + prepared->settings.bridge + ": " + std::strerror(errno);
  }
  return refuse(why);
}
