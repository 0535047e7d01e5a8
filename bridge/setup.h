// "pelkin-bridge setup DIR [options]": makes DIR a working directory for a
// real BMC: the bridge as DIR/ipmitool and its settings DIR/ipmitool.conf.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace pelkin::bridge {

// `args` are the words after "setup". Returns the exit code; reports on
// `out` and, for failures, on `err`.
int run_setup(const std::vector<std::string>& args, std::ostream& out,
              std::ostream& err);

// The usage text of the bridge.
const char* usage_text();

}  // namespace pelkin::bridge
