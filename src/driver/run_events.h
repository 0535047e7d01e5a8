// What a run does with the events its platform notices on its own: a stop
// signal ends the run with one line in the run log; a platform message goes
// into the run log and onto the screen, and a failing one (a child ended at
// its time limit) makes the run end with 1.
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
  [[noreturn]] void refused(const char* message) override;

  // Whether a failing report came.
  bool failed() const { return failed_; }

 private:
  Platform& sys_;
  bool failed_ = false;
};

}  // namespace pelkin
