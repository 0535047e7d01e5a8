// "--help" and "--version": answered before anything else of a run.
#pragma once

#include "platform/platform.h"

namespace pelkin {

// The project's version, as the build defines it.
const char* project_version();

// When argv[1] is "--help" or "--version", prints its answer and returns 0;
// nothing else happens (no probe, no poll, no file touched). Returns -1 for
// any other command line.
int answer_info_option(Platform& sys, int argc, char* argv[]);

}  // namespace pelkin
