// What a run does with the events its platform notices on its own: a stop
// signal ends the run with one line in the run log; a platform message goes
// into the run log and onto the screen.
#pragma once

#include "platform/platform.h"

namespace pelkin {

class DriverEvents : public RunEvents {
 public:
  // Installs itself on `sys` for its lifetime.
  explicit DriverEvents(Platform& sys);
  ~DriverEvents() override;
  DriverEvents(const DriverEvents&) = delete;
  DriverEvents& operator=(const DriverEvents&) = delete;

  [[noreturn]] void stopped(int signal, const char* where) override;
  void report(const char* message, bool failure) override;

 private:
  Platform& sys_;
};

}  // namespace pelkin
