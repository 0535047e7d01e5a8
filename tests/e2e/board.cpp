/*
 * Sets up a simulated board by running the board program's "init" in a fresh directory, then runs
 * either that program or the real tool there. Both work on the same directory, so what the tool
 * did is read back through the board program. State reports and settings go through manage(),
 * which fails the test on a bad exit.
 */
#include "e2e/board.h"

#include <sys/mount.h>
#include <sys/stat.h>

#include <filesystem>
#include <sstream>

namespace pelkin::e2e {

Board::Board(const std::vector<std::string>& options) : Board(options, 0) {}

Board::Board(const std::vector<std::string>& options, std::size_t tmpfs_bytes)
    : work_(root_ / "work") {
  ::mkdir(work_.c_str(), 0755);
  if (tmpfs_bytes != 0) {
    const std::string size = "size=" + std::to_string(tmpfs_bytes);
    mounted_ = ::mount("tmpfs", work_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV,
                       size.c_str()) == 0;
    if (mounted_) {
      // The state lies beside the mount and is linked into it, so filling the tmpfs cannot damage
      // it. The link has to exist before "init" runs.
      const std::string state = root_ / "board";
      ::mkdir(state.c_str(), 0755);
      std::filesystem::create_directory_symlink(state, work_ + "/board");
    }
  }
  std::vector<std::string> args = {"init", work_, "--flash-size", "0x40000"};
  args.insert(args.end(), options.begin(), options.end());
  manage(args);
}

Board::~Board() {
  // Runs before root_ is destroyed, so the directory is no longer a mount point by then.
  // MNT_DETACH works even while something still uses it.
  if (mounted_) ::umount2(work_.c_str(), MNT_DETACH);
}

Result Board::pelkin(const std::vector<std::string>& args,
                     int clock_speed) const {
  std::vector<std::string> argv = {PELKIN_BIN};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_in(work_, argv, clock_speed);
}

Result Board::manage(const std::vector<std::string>& args) const {
  std::vector<std::string> argv = {PELKIN_BOARD_BIN};
  argv.insert(argv.end(), args.begin(), args.end());
  const Result r = run_in(work_, argv, kRealClock);
  if (r.exit_code != 0) {
    // Not fatal: the caller still gets the result.
    ADD_FAILURE() << "pelkin-board failed (" << r.exit_code << "): " << r.out
                  << r.err;
  }
  return r;
}

void Board::set(const std::vector<std::string>& settings) const {
  std::vector<std::string> args = {"set", work_};
  args.insert(args.end(), settings.begin(), settings.end());
  manage(args);
}

State Board::state() const {
  State state;
  std::istringstream lines(manage({"show", "--kv", work_}).out);
  std::string line;
  while (std::getline(lines, line)) {
    // Splits at the first '=', so "a=b=c" gives key "a" and value "b=c"; a line without one is
    // skipped.
    const std::size_t eq = line.find('=');
    if (eq != std::string::npos)
      state[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return state;
}

::testing::AssertionResult Board::flash_equals(const std::string& file,
                                               std::size_t from,
                                               std::size_t to) const {
  std::vector<std::string> argv = {
      PELKIN_BOARD_BIN, "flash-equals",      work_, file,
      "--from",         std::to_string(from)};
  if (to != kToEnd) {
    argv.push_back("--to");
    argv.push_back(std::to_string(to));
  }
  // Bypasses manage(), because a difference is an answer that a test may expect, not a failure in
  // itself.
  const Result r = run_in(work_, argv, kRealClock);
  if (r.exit_code == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << file << " over [" << from << ", " << to << "): " << r.out << r.err;
}

std::string Board::snapshot(const std::string& name) const {
  // Taking the same name again overwrites the earlier copy.
  const std::string copy = root_ / name;
  std::filesystem::copy_file(work_ + "/board/flash.img", copy,
                             std::filesystem::copy_options::overwrite_existing);
  return copy;
}

}  // namespace pelkin::e2e
