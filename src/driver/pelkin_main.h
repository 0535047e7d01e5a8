// One run of the tool: start-up, option intake, the force, direct and IPMI
// paths, the readiness poll and the update sequences.
#pragma once

#include "platform/platform.h"

namespace pelkin {

// The tool's version, shown in the banner and the usage texts.
extern char version[10];

// The whole life of one run. `argv[1]` is the option. Returns the exit
// code: 0 after a usage text and after a run whose sequence reported no
// failure, 1 otherwise. Stops inside the operations end the process through
// `sys` instead.
int main(Platform& sys, int argc, char* argv[]);

// Prints the full usage text.
void usage(Platform& sys);

// Prints the short usage text of the direct path.
void short_usage(Platform& sys);

}  // namespace pelkin
