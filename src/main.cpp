// The process entry point: the tool on the real system.
#include <cstdio>

#include "driver/pelkin_main.h"
#include "platform/posix_platform.h"

int main(int argc, char* argv[]) {
  pelkin::PosixPlatform sys;
  const int code = pelkin::main(sys, argc, argv);
  std::fflush(stdout);
  return code;
}
