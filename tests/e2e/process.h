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

// Runs argv[0] (a path) with argv in `dir`. With `fast_clock`, libfaketime
// runs the clock a thousand times faster, so the tool's pauses of seconds
// last milliseconds.
Result run_in(const std::string& dir, const std::vector<std::string>& argv,
              bool fast_clock = true);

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
