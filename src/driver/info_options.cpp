/*
 * Answers the two information options with screen output alone, so main can return before run()
 * resets logs or results.
 */
#include "driver/info_options.h"

#include <cstdio>
#include <cstring>

#include "common/capture.h"
#include "common/texts.h"
#include "driver/pelkin_main.h"

#ifndef PELKIN_PROJECT_VERSION
#error "the build defines PELKIN_PROJECT_VERSION"
#endif

namespace pelkin {

const char* project_version() {
  return PELKIN_PROJECT_VERSION;
}

int answer_info_option(Platform& sys, int argc, char* argv[]) {
  // Arguments after the first are ignored here.
  if (argc < 2 || argv[1] == nullptr) return -1;
  if (std::strcmp(argv[1], text::kOptionLongVersion) == 0) {
    screen(sys, text::kVersionLine, project_version(), text::kToolName,
           text::kVersion);
    return 0;
  }
  if (std::strcmp(argv[1], text::kOptionLongHelp) == 0) {
    // usage() prints this global, which run() has not filled yet; without the copy its title would
    // show an empty version.
    std::snprintf(version, sizeof version, "%s", text::kVersion);
    usage(sys);
    screen(sys, "%s", text::kHelpFiles);
    return 0;
  }
  return -1;
}

}  // namespace pelkin
