// The bridge's process: its standard descriptors and its environment.
#pragma once

#include <string>
#include <vector>

namespace pelkin::bridge {

// `env` less the variables that would change how time passes for the
// bridge (LD_PRELOAD and libfaketime's FAKETIME*). A caller that runs under
// a clock speed-up must not pass it on: the session's timeouts and resends
// have to run in real time.
std::vector<std::string> child_environment(const char* const* env);

// Makes sure descriptors 0, 1 and 2 are open (on /dev/null when they were
// closed), so that no file we open later takes their place.
void keep_standard_descriptors();

// Makes this process one that is neither dumped nor traced: a crash
// leaves no core file, which could hold the BMC's password, K_g or a
// request's secret bytes. It holds until the process runs a program
// (each of the bridge's programs makes itself so) and passes to its
// children.
void keep_out_of_core_files();

}  // namespace pelkin::bridge
