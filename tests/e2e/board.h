// A simulated board in a temporary directory, for the end-to-end tests: set
// up with "pelkin-board init", inspected through its key=value report, and
// the real tool run in it.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "e2e/process.h"

namespace pelkin::e2e {

// "pelkin-board show --kv": key -> value.
using State = std::map<std::string, std::string>;

class Board {
 public:
  // A board of four 64 KiB blocks (a small flash keeps every stand-in run
  // short) with its first module at block 2; `options` follow and may
  // override that.
  explicit Board(const std::vector<std::string>& options = {});
  // The same with the working directory on a file system of its own (a
  // tmpfs of `tmpfs_bytes` bytes) that the tool can fill, and the board's
  // state outside it. Without the right to mount, the working directory is
  // an ordinary one and on_tmpfs() says so.
  Board(const std::vector<std::string>& options, std::size_t tmpfs_bytes);
  Board(const Board&) = delete;
  Board& operator=(const Board&) = delete;
  ~Board();

  bool on_tmpfs() const { return mounted_; }

  // The working directory and the files in it; the directory around it,
  // which holds nothing of the board's.
  const std::string& dir() const { return work_; }
  const std::string& root() const { return root_.path(); }
  std::string operator/(const std::string& name) const {
    return work_ + "/" + name;
  }

  // The tool with `args`, run in the working directory with the clock sped
  // up.
  Result pelkin(const std::vector<std::string>& args,
                int clock_speed = kFastClock) const;
  // "pelkin-board ARGS"; a failure fails the test.
  Result manage(const std::vector<std::string>& args) const;
  // "pelkin-board set DIR KEY=VALUE...".
  void set(const std::vector<std::string>& settings) const;
  // What the board holds now.
  State state() const;
  // The flash and `file` agree over [from, to); `to` defaults to the end of
  // the file.
  ::testing::AssertionResult flash_equals(const std::string& file,
                                          std::size_t from = 0,
                                          std::size_t to = kToEnd) const;
  // Copies the flash as it is now into a file outside the working directory
  // and returns its path.
  std::string snapshot(const std::string& name) const;

  // The run log, and one line per stand-in run (what was asked, what came
  // back).
  std::string log() const { return slurp(work_ + "/update.log"); }
  std::string history() const { return slurp(work_ + "/board/history.log"); }

  static constexpr std::size_t kToEnd = static_cast<std::size_t>(-1);

 private:
  TempDir root_;
  std::string work_;
  bool mounted_ = false;
};

}  // namespace pelkin::e2e
