#include "driver/run_events.h"

#include "common/capture.h"
#include "common/texts.h"
#include "platform/stop_signals.h"

namespace pelkin {

DriverEvents::DriverEvents(Platform& sys) : sys_(sys) {
  sys_.set_events(this);
}

DriverEvents::~DriverEvents() {
  sys_.set_events(nullptr);
}

void DriverEvents::stopped(int signal, const char* where) {
  // What the run saved stays where it is: a stop cleans nothing up.
  log_append(sys_, text::kStopLine, stop_signal_name(signal), where);
  screen(sys_, text::kStopLine, stop_signal_name(signal), where);
  stop(sys_, 128 + signal);
}

void DriverEvents::report(const char* message, bool failure) {
  log_append(sys_, "%s", message);
  screen(sys_, "%s", message);
  if (failure) failed_ = true;
}

void DriverEvents::refused(const char* message) {
  log_append(sys_, "%s", message);
  screen(sys_, "%s", message);
  stop(sys_, 1);
}

}  // namespace pelkin
