// Running the system's ipmitool: directly (no shell), with its standard
// output and standard error captured.
#pragma once

#include <string>
#include <vector>

namespace pelkin::bridge {

// What one run of a program did.
struct RawOutcome {
  bool started = false;    // false: the program could not be started at all
  int status = -1;         // exit status; 128 + signal number when killed
  std::string out;         // its standard output
  std::string err;         // its standard error, or why it did not start
  bool timed_out = false;  // ended by the bridge at its time limit
};

// The environment a child gets: `env` less the variables that would change
// how time passes for it (LD_PRELOAD and libfaketime's FAKETIME*). A caller
// that runs under a clock speed-up must not pass it on: the system
// ipmitool's session timeouts and retries have to run in real time.
std::vector<std::string> child_environment(const char* const* env);

// Starts `program` (an absolute path; no PATH search, no shell) with the
// argument list `args` (args[0] is the program's own name) and the
// environment of child_environment, standard input from /dev/null, in a
// process group of its own, and waits for it. `pass_fd`, when not negative,
// is open in the child as descriptor 3; every other descriptor of ours is
// closed there. A program still running after `limit_seconds` of real time
// (the monotonic clock as the kernel keeps it, whatever speed-up the
// bridge itself runs under) is ended with its process group: timed_out,
// and `err` says so. A stop signal to the bridge (SIGINT, SIGTERM, SIGHUP)
// ends the program's group too, and then the bridge.
RawOutcome run_captured(const std::string& program,
                        const std::vector<std::string>& args, int pass_fd,
                        unsigned limit_seconds);

// Makes sure descriptors 0, 1 and 2 are open (on /dev/null when they were
// closed), so that no file we open later takes their place.
void keep_standard_descriptors();

}  // namespace pelkin::bridge
