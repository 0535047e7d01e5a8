// The real platform's pauses, which a stop signal ends early, and the
// progress line on a terminal's standard error.

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <string>

#include "platform/children.h"
#include "platform/output.h"
#include "platform/posix_platform.h"
#include "platform/stop_signals.h"
#include "platform/texts.h"

namespace pelkin {

namespace {

// The line is drawn from its start and cleared to its end, so a shorter
// text leaves nothing of a longer one behind.
constexpr char kLineStart[] = "\r";
constexpr char kClearToEnd[] = "\033[K";

bool progress_on_terminal() {
  return ::isatty(STDERR_FILENO) == 1;
}

}  // namespace

void PosixPlatform::sleep_seconds(unsigned seconds) {
  check_stop();
  // One pause of `ms` that a stop signal ends early. The poll's timeout is
  // the pause (a clock sped up from outside shortens both alike); the clock
  // only measures what is left after an early wake.
  const auto pause = [&](long long ms) {
    const long long deadline = now_ms() + ms;
    for (long long left = ms; left > 0; left = deadline - now_ms()) {
      pollfd stop{stop_wake_fd(), POLLIN, 0};
      const int ready = ::poll(
          &stop, 1, static_cast<int>(std::min<long long>(left, INT_MAX)));
      if (pending_stop_signal() != 0 && !stopping_ && quiet_ == 0) {
        erase_progress();
        stop_now(format(text::kStoppedInPause, seconds, last_step().c_str()));
      }
      if (ready == 0) return;
      drain_wake(stop_wake_fd());
    }
  };
  // A wait shown on the terminal counts down second by second.
  const bool counting = !waiting_for_.empty() && progress_on_terminal();
  if (!counting) {
    pause(seconds * 1000LL);
    return;
  }
  for (unsigned step = 0; step < seconds; ++step) {
    show_progress(format(text::kProgressSecondsLeft, waiting_for_.c_str(),
                         seconds - step));
    pause(1000);
  }
  show_progress(waiting_for_);
}

void PosixPlatform::progress(const char* what) {
  waiting_for_ = what != nullptr ? what : "";
  if (!progress_on_terminal()) return;
  if (waiting_for_.empty()) {
    erase_progress();
  } else {
    show_progress(waiting_for_);
  }
}

void PosixPlatform::show_progress(const std::string& line) {
  flush_screen();
  write_all(STDERR_FILENO, kLineStart + line + kClearToEnd);
  line_shown_ = true;
}

void PosixPlatform::erase_progress() {
  if (!line_shown_) return;
  flush_screen();
  write_all(STDERR_FILENO, std::string(kLineStart) + kClearToEnd);
  line_shown_ = false;
}

}  // namespace pelkin
