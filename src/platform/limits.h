// The limits of the platform layer: how long a command text may be and how
// long each outside program may run.
#pragma once

#include <cstddef>

namespace pelkin {

// The command interpreter takes at most this many characters of command
// text, the redirection included.
inline constexpr std::size_t kCommandMax = 123;

// The output of a command run for its output (Platform::run_command_for_
// output) is kept up to this many bytes.
inline constexpr std::size_t kPipeOutputMax = 4096;

// Time limits of the outside programs, in seconds of the monotonic clock.
// A child past its limit is ended with its process group: an ipmitool
// request then counts as not answered, any other program as failed.
inline constexpr unsigned kIpmitoolLimitSeconds = 60;
inline constexpr unsigned kReadLimitSeconds = 60;
inline constexpr unsigned kFruSaveLimitSeconds = 10 * 60;
inline constexpr unsigned kFlashLimitSeconds = 60 * 60;
// Any other program a command text names.
inline constexpr unsigned kOtherProgramLimitSeconds = 60;
// A child asked to end (SIGTERM to its process group) is killed when it has
// not ended after this long.
inline constexpr unsigned kEndGraceSeconds = 2;

}  // namespace pelkin
