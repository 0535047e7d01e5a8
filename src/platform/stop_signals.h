// The stop signals (SIGINT, SIGTERM, SIGHUP) and the end of children, turned
// into readable descriptors so that every wait of the platform can watch
// for them without a race.
#pragma once

namespace pelkin {

// Installs the handlers, once per process (later calls do nothing):
// SIGINT, SIGTERM and SIGHUP are recorded and wake stop_wake_fd();
// SIGCHLD wakes child_wake_fd(); SIGTTOU and SIGTTIN are ignored, so that a
// child in a process group of its own may still write to the terminal (and
// gets an error instead of being stopped when it reads from it).
void install_signal_handlers();

// The first stop signal received and not yet taken; 0 when none.
int pending_stop_signal();
// Gives the pending stop signal and forgets it; 0 when none.
int take_stop_signal();

// Readable once a stop signal arrived / a child changed state. Both are
// close-on-exec and non-blocking; drain_wake() empties one.
int stop_wake_fd();
int child_wake_fd();
void drain_wake(int fd);

// "SIGINT", "SIGTERM", "SIGHUP"; "signal N" for any other.
const char* stop_signal_name(int signal);

}  // namespace pelkin
