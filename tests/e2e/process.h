// Runs a program of the build in a working directory and collects what it
// printed, for the end-to-end tests.
#pragma once

#include <string>
#include <vector>

namespace pelkin::e2e {

struct Result {
  int exit_code = -1;
  std::string out;  // standard output
  std::string err;  // standard error
};

// Clock speeds for run_in: real time, or a thousand times faster (the
// tool's pauses of seconds last milliseconds).
inline constexpr int kRealClock = 0;
inline constexpr int kFastClock = 1000;

// Runs argv[0] (a path) with argv in `dir`, its clock sped up by libfaketime
// `clock_speed` times (kRealClock: not at all). The monotonic clock, on which
// the tool's time limits on its children run, stays real time: however far
// the pauses are sped up, a child slowed by a busy machine never looks hung.
Result run_in(const std::string& dir, const std::vector<std::string>& argv,
              int clock_speed = kFastClock);

// A fresh temporary directory, removed again at the end of the test.
class TempDir {
 public:
  TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir();
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const {
    return path_ + "/" + name;
  }

 private:
  std::string path_;
};

std::string slurp(const std::string& path);
void spit(const std::string& path, const std::string& contents);

}  // namespace pelkin::e2e
