// The tool run as an unprivileged user, as a technician's account runs it,
// and "mac.cfg" in another letter case. Every other test runs as root, which
// may delete and write files that a normal user cannot: here the capture
// that cannot be replaced, a read-only directory and a run log that cannot
// be written are met as a user meets them.
//
// The tests switch to "nobody" with setpriv for the tool's run only; they
// need root for that and are skipped, saying so, without it.
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#include "e2e/board.h"

namespace pelkin::e2e {
namespace {

namespace fs = std::filesystem;

const char kSetpriv[] = "/usr/bin/setpriv";
const char kFakeTime[] = "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1";

const std::vector<std::string> kBoard = {
    "--mac",        "52:54:00:a7:3c:19", "--ip", "10.40.12.77",
    "--mask",       "255.255.252.0",     "--gw", "10.40.12.1",
    "--fru-serial", "ZRQ7741-0042"};

const std::vector<std::string> kCarried = {"mac",  "source", "ip",
                                           "mask", "gw",     "fru"};

// The user "nobody" and its group.
struct Nobody {
  uid_t uid = 0;
  gid_t gid = 0;
  bool found = false;
};

Nobody nobody() {
  Nobody out;
  const passwd* user = ::getpwnam("nobody");
  if (user == nullptr) return out;
  out.uid = user->pw_uid;
  out.gid = user->pw_gid;
  out.found = true;
  return out;
}

void chown_tree(const std::string& path, const Nobody& user) {
  ASSERT_EQ(::lchown(path.c_str(), user.uid, user.gid), 0) << path;
  if (!fs::is_directory(fs::symlink_status(path))) return;
  for (const auto& entry : fs::recursive_directory_iterator(path)) {
    ASSERT_EQ(::lchown(entry.path().c_str(), user.uid, user.gid), 0)
        << entry.path();
  }
}

// A board whose working directory and state belong to "nobody", with a copy
// of the tool beside the working directory that "nobody" can reach.
class Unprivileged : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0 || ::access(kSetpriv, X_OK) != 0 || !user_.found) {
      GTEST_SKIP() << "needs root and setpriv to run the tool as nobody";
    }
    ASSERT_EQ(::chmod(board_.root().c_str(), 0755), 0);
    tool_ = board_.root() + "/pelkin";
    fs::copy_file(PELKIN_BIN, tool_);
    ASSERT_EQ(::chmod(tool_.c_str(), 0755), 0);
    chown_tree(board_.dir(), user_);
  }

  // The tool with `args`, as nobody, in the working directory, its clock a
  // thousand times faster. libfaketime is loaded only once the user is
  // nobody: loaded into setpriv, it would make its shared clock as root,
  // where nobody's processes cannot reach it.
  Result pelkin_as_nobody(const std::vector<std::string>& args) const {
    std::vector<std::string> argv = {
        kSetpriv,
        "--reuid=nobody",
        "--regid=nogroup",
        "--clear-groups",
        "/usr/bin/env",
        std::string("LD_PRELOAD=") + kFakeTime,
        "FAKETIME=+0 x" + std::to_string(kFastClock),
        "FAKETIME_DONT_FAKE_MONOTONIC=1",
        tool_};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_in(board_.dir(), argv, kRealClock);
  }

  // A file of root's, by default one that nobody may read but not write.
  void root_file(const std::string& name, const std::string& text,
                 mode_t mode = 0444) const {
    spit(board_ / name, text);
    ASSERT_EQ(::lchown((board_ / name).c_str(), 0, 0), 0);
    ASSERT_EQ(::chmod((board_ / name).c_str(), mode), 0);
  }

  // The working directory as a shared one: root's, everyone may create
  // files in it, only their owner may delete or rename them.
  void shared_directory() const {
    ASSERT_EQ(::chown(board_.dir().c_str(), 0, 0), 0);
    ASSERT_EQ(::chmod(board_.dir().c_str(), 01777), 0);
  }

  Nobody user_ = nobody();
  Board board_{kBoard};
  std::string tool_;
};

bool has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TEST_F(Unprivileged, WholeUpdateCarriesEverySetting) {
  const State original = board_.state();
  const Result r = pelkin_as_nobody({"/u"});
  SCOPED_TRACE(r.out + r.err);
  EXPECT_EQ(r.exit_code, 0);
  const State after = board_.state();
  for (const std::string& key : kCarried) {
    EXPECT_EQ(after.at(key), original.at(key)) << key;
  }
  EXPECT_EQ(after.at("flash_writes"), "1");
  EXPECT_TRUE(has(slurp(board_ / "result.txt"), "\nexit=0\n"));
}

// A capture of root's in a shared directory: it cannot be deleted, and
// either not written (its answer, "the direct path", must never be taken
// for the probe's) or written but not made a file of this run. Either way
// the run stops before its first command and names the file.
// Root's capture that anyone may write is not even read; one that no one
// else may write is, but cannot be replaced.
TEST_F(Unprivileged, CaptureThatCannotBeReplacedStopsTheRun) {
  const struct {
    mode_t mode;
    const char* message;
  } cases[] = {
      {0444, "\ntmp.log cannot be made a new file of this run ("},
      {0666, "\ntmp.log may be changed by other users (mode 0666): not used!!"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    shared_directory();
    root_file("tmp.log", "1e6e207c : 2010003\n", c.mode);
    const Result r = pelkin_as_nobody({"/s"});
    SCOPED_TRACE(r.out + r.err);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(has(r.out, c.message));
    EXPECT_TRUE(has(slurp(board_ / "update.log"), c.message));
    EXPECT_FALSE(has(board_.history(), "ipmitool"));
    EXPECT_FALSE(has(board_.history(), "read 1e6e207c"));
    EXPECT_EQ(slurp(board_ / "tmp.log"), "1e6e207c : 2010003\n");
  }
}

// A working directory nobody may write to (a write-protected stick), with
// the capture of an earlier run in it.
TEST_F(Unprivileged, ReadOnlyDirectoryStopsTheRunBeforeAnyRequest) {
  ASSERT_EQ(pelkin_as_nobody({"/s"}).exit_code, 0);  // leaves the lock file
  spit(board_ / "tmp.log", "20 1C 01 00 20 01 01 20 02 bf 7a 9d 00 0b 01\n");
  ASSERT_EQ(::chmod((board_ / "tmp.log").c_str(), 0444), 0);
  chown_tree(board_ / "tmp.log", user_);
  const std::string history = board_.history();
  ASSERT_EQ(::chmod(board_.dir().c_str(), 0555), 0);

  const Result r = pelkin_as_nobody({"/s"});
  ::chmod(board_.dir().c_str(), 0755);
  SCOPED_TRACE(r.out + r.err);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(has(r.out, "\ntmp.log cannot be made a new file of this run ("));
  EXPECT_EQ(board_.history(), history) << "a request was sent";
}

// A run log of root's in a shared directory cannot be written, moved or
// deleted: its messages are lost, and the update is the same.
TEST_F(Unprivileged, RunLogThatCannotBeWrittenLeavesTheUpdateAlone) {
  shared_directory();
  root_file("update.log", "the log of root's run\n");
  const State original = board_.state();
  const Result r = pelkin_as_nobody({"/u"});
  SCOPED_TRACE(r.out + r.err);
  EXPECT_EQ(r.exit_code, 0);
  const State after = board_.state();
  for (const std::string& key : kCarried) {
    EXPECT_EQ(after.at(key), original.at(key)) << key;
  }
  EXPECT_TRUE(has(r.out, "\nEvery saved setting reads back as saved!!\n"));
  EXPECT_EQ(slurp(board_ / "update.log"), "the log of root's run\n");
  EXPECT_TRUE(has(slurp(board_ / "result.txt"), "\nexit=0\n"));
}

// ---- "mac.cfg" in any letter case ----

// The names that stand for "mac.cfg" in the working directory.
std::vector<std::string> mac_files(const Board& board) {
  std::vector<std::string> out;
  for (const auto& entry : fs::directory_iterator(board.dir())) {
    std::string name = entry.path().filename().string();
    std::string lower = name;
    for (char& c : lower) c = static_cast<char>(std::tolower(c));
    if (lower == "mac.cfg") out.push_back(name);
  }
  return out;
}

// An upper-case "MAC.CFG" of another board: "/r" replaces it, "/w" deletes
// the file it read, and a later "/w" finds nothing stale to write.
TEST(MacFileCase, ReadAndWriteUseTheOneFileThatIsThere) {
  Board board(kBoard);
  spit(board / "MAC.CFG", "MAC1 11 22 33 44 55 66\n");

  Result r = board.pelkin({"/r"}, kFastClock);
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(mac_files(board), std::vector<std::string>{"MAC.CFG"});
  EXPECT_EQ(slurp(board / "MAC.CFG"), "MAC1 52 54 00 a7 3c 19\n");

  r = board.pelkin({"/w"}, kFastClock);
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_TRUE(mac_files(board).empty());

  r = board.pelkin({"/w"}, kFastClock);
  EXPECT_EQ(r.exit_code, 1) << r.out;
  EXPECT_TRUE(has(r.out, "MACCONF File Doesn't Exist!"));
  EXPECT_FALSE(has(board.history(), "ipmitool 20 30 01 01 05 11 22 33"));
  EXPECT_EQ(board.state().at("mac"), "52:54:00:a7:3c:19");
}

TEST(MacFileCase, UpdateAllLeavesNoMacFileInAnyCase) {
  Board board(kBoard);
  spit(board / "MAC.CFG", "MAC1 11 22 33 44 55 66\n");
  const Result r = board.pelkin({"/a"}, kFastClock);
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_TRUE(mac_files(board).empty());
  EXPECT_EQ(board.state().at("mac"), "52:54:00:a7:3c:19");
}

// Two files that DOS would see as one: refused before anything is sent,
// naming both.
TEST(MacFileCase, TwoNamesDifferingOnlyInCaseAreRefused) {
  for (const char* option : {"/r", "/w", "/a"}) {
    SCOPED_TRACE(option);
    Board board(kBoard);
    spit(board / "MAC.CFG", "MAC1 11 22 33 44 55 66\n");
    spit(board / "mac.cfg", "MAC1 52 54 00 a7 3c 19\n");
    const Result r = board.pelkin({option}, kFastClock);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(has(r.out,
                    "\nMAC.CFG and mac.cfg: names that differ only in letter "
                    "case"))
        << r.out;
    EXPECT_FALSE(has(board.history(), "ipmitool")) << board.history();
    EXPECT_EQ(mac_files(board).size(), 2u);
  }
}

}  // namespace
}  // namespace pelkin::e2e
