// The Platform of the real system: the DOS command interpreter's behaviour
// on Linux, without a shell.
#pragma once

#include "platform/platform.h"

namespace pelkin {

class PosixPlatform : public Platform {
 public:
  int run_command(const char* text) override;
  int start_child(const char* program,
                  const std::vector<std::string>& args) override;
  void sleep_seconds(unsigned seconds) override;
  [[noreturn]] void end_process(int code) override;
  void print(const char* text) override;
  void progress(const char* what) override;
  std::FILE* open_file(const char* name, const char* mode) override;
};

}  // namespace pelkin
