// Interrupts, hangs, leaked descriptors, files that are no files and two
// runs in one directory: the real binary in a pseudo-terminal against the
// simulated board, with a stand-in in front of a stand-in where a program
// has to hang, wait for the test or list its descriptors.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/board.h"
#include "e2e/terminal.h"
#include "sim/image.h"

namespace pelkin::e2e {
namespace {

namespace fs = std::filesystem;

const char kFlashGoesOn[] =
    "Stop requested: the flash write goes on, the run stops when it ends.";
// The tool's limit for an ipmitool request, in real seconds.
constexpr int kIpmitoolLimit = 60;
const char kAnotherRun[] =
    "Another pelkin run is working in this directory; this run stops and "
    "changes nothing.";

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

int count(const std::string& text, const std::string& part) {
  int n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos;
       at = text.find(part, at + part.size())) {
    ++n;
  }
  return n;
}

std::string last_line(const std::string& text) {
  std::size_t end = text.find_last_not_of('\n');
  if (end == std::string::npos) return "";
  const std::size_t start = text.rfind('\n', end);
  return text.substr(start == std::string::npos ? 0 : start + 1,
                     end - (start == std::string::npos ? 0 : start + 1) + 1);
}

// What an update carries across the flash.
const char* const kCarried[] = {"mac", "source", "ip", "mask", "gw", "fru"};

class Interrupts : public ::testing::Test {
 protected:
  // A BMC of two user IDs: what these tests look at lies around the flash
  // and in the run's children, and a full update with every user of the
  // board takes some hundred requests more, each one a program run, which
  // a busy machine and a sanitized build can stretch past the tests' real
  // time limits.
  Interrupts() { board_.set({"users=2"}); }
  ~Interrupts() override { release(); }

  // Puts the wrapper in the place of `program` of the working directory.
  void wrap(const std::string& program) {
    fs::create_directories(aside_ / "real");
    fs::rename(board_ / program, aside_ / ("real/" + program));
    fs::copy_file(PELKIN_WRAPPER_BIN, board_ / program);
    fs::permissions(board_ / program, fs::perms(0755));
  }
  // The wrapped programs wait at their start until release().
  void hold() {
    ASSERT_EQ(::mkfifo(hold_path().c_str(), 0600), 0);
    env_.push_back("PELKIN_WRAP_HOLD=" + hold_path());
  }
  void release() {
    const int fd = ::open(hold_path().c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) ::close(fd);
  }
  std::vector<std::string> env() const {
    std::vector<std::string> all = env_;
    all.push_back("PELKIN_WRAP_REAL=" + (aside_ / "real"));
    return all;
  }
  std::vector<std::string> pelkin(const std::string& option) const {
    return {PELKIN_BIN, option};
  }
  std::string hold_path() const { return aside_ / "hold"; }
  // The same update run again, nothing held or hung, finishes it with
  // every carried setting as it was at `before`.
  void rerun_finishes(const std::string& option, const State& before) {
    TerminalRun again(board_.dir(), pelkin(option),
                      {"PELKIN_WRAP_REAL=" + (aside_ / "real")});
    EXPECT_EQ(again.wait_exit(), 0) << again.screen();
    const State after = board_.state();
    for (const char* key : kCarried) {
      EXPECT_EQ(after.at(key), before.at(key)) << key;
    }
    EXPECT_FALSE(fs::exists(board_ / "snapshot.cfg"));
  }
  std::size_t first_module() const {
    return std::stoul(board_.state().at("first_module")) * sim::kBlockSize;
  }

  Board board_;
  TempDir aside_;
  std::vector<std::string> env_;
};

// Ctrl-C while the programmer writes: the write completes, then the run
// stops at once, before any further step.
TEST_F(Interrupts, CtrlCDuringTheFlashWriteLetsItFinishThenStops) {
  wrap("socflash.exe");
  hold();
  const std::string image = board_ / "rom.ima";
  const std::size_t module = first_module();
  const State before = board_.state();
  ASSERT_FALSE(board_.flash_equals(image, module));

  TerminalRun run(board_.dir(), pelkin("/u"), env());
  // The programmer has started, in a process group of its own, and still
  // writes to the terminal (which stops background writers).
  ASSERT_TRUE(run.wait_for("socflash.exe: held")) << run.screen();
  run.type("\x03");
  ASSERT_TRUE(run.wait_for(kFlashGoesOn)) << run.screen();
  run.type("\x03");  // a second one changes nothing
  release();
  EXPECT_EQ(run.wait_exit(), 130) << run.screen();

  EXPECT_EQ(count(run.screen(), kFlashGoesOn), 1) << run.screen();
  EXPECT_TRUE(board_.flash_equals(image, module));
  EXPECT_EQ(last_line(board_.history()).rfind("socflash", 0), 0u)
      << "a step ran after the flash:\n"
      << board_.history();
  const std::string log = board_.log();
  EXPECT_EQ(last_line(log),
            "Run stopped by SIGINT after the flash write \"socflash.exe "
            "if=rom.ima skip=0x20000 offset=0x20000 cs=0 flashtype=2\" "
            "ended (exit status 0).")
      << log;
  EXPECT_FALSE(contains(log, "Firmware update finish")) << log;
  EXPECT_TRUE(fs::is_regular_file(board_ / "FRU.bat"));
  EXPECT_TRUE(fs::is_regular_file(board_ / "snapshot.cfg"));

  rerun_finishes("/u", before);
}

// Ctrl-C at a write of each group beyond the users, while the BMC holds
// the request: the run stops, and the same command again finishes the
// update with every setting of the group back, without a second flash.
struct GroupWrite {
  const char* name;
  const char* request;                // the held write, as ipmitool gets it
  std::vector<const char*> settings;  // the board's keys it carries
};
void PrintTo(const GroupWrite& g, std::ostream* os) {
  *os << g.name;
}
const GroupWrite kGroupWrites[] = {
    {"PefFilter", "20 10 12 06 04 ", {"pef_filter_4", "pef_policy_2"}},
    {"PowerRestorePolicy",
     "20 00 06 02",
     {"chassis_restore_policy", "chassis_boot_flags"}},
    {"SensorThresholds",
     "20 10 26 ",
     {"sensor1_thresholds", "sensor4_thresholds"}},
    {"SystemName", "20 18 58 02 ", {"sysinfo_system_name", "dcmi_asset_tag"}},
    {"Kg", "20 18 56 01 01 ", {"kg_key"}},
};

class GroupInterrupts : public Interrupts,
                        public ::testing::WithParamInterface<GroupWrite> {};

TEST_P(GroupInterrupts, CtrlCAtAGroupsWriteStopsAndTheRerunBringsItBack) {
  const GroupWrite& g = GetParam();
  const State before = board_.state();
  wrap("ipmitool");
  env_.push_back(std::string("PELKIN_WRAP_HANG=") + g.request);

  TerminalRun run(board_.dir(), pelkin("/u"), env());
  ASSERT_TRUE(run.wait_for("ipmitool: hung", 120)) << run.screen();
  run.type("\x03");
  EXPECT_EQ(run.wait_exit(), 130) << run.screen();
  const State stopped = board_.state();
  EXPECT_EQ(stopped.at("flash_writes"), "1");
  EXPECT_TRUE(fs::is_regular_file(board_ / "snapshot.cfg"));

  rerun_finishes("/u", before);
  const State after = board_.state();
  for (const char* key : g.settings) {
    EXPECT_EQ(after.at(key), before.at(key)) << key;
  }
  EXPECT_EQ(after.at("flash_writes"), "1") << "flashed again";
  EXPECT_FALSE(fs::exists(board_ / "kg.key"));
}

INSTANTIATE_TEST_SUITE_P(Groups, GroupInterrupts,
                         ::testing::ValuesIn(kGroupWrites),
                         [](const ::testing::TestParamInfo<GroupWrite>& p) {
                           return std::string(p.param.name);
                         });

// The names in a directory.
std::vector<std::string> names_in(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Ctrl-C in the pause before the LAN settings are written back: the run
// stops at once, and what it saved stays on disk.
TEST_F(Interrupts, CtrlCInThePauseStopsAtOnceAndKeepsTheSavedSettings) {
  // Slow enough that the 60 s pause lasts six real seconds.
  TerminalRun run(board_.dir(), pelkin("/u"), env(), 10);
  // The countdown shows once the pause has begun; the heading before it
  // comes while the tool may still be on its way into the pause.
  ASSERT_TRUE(run.wait_for("LAN restore: 60 s left", 60)) << run.screen();
  // What stands in the directory then, and the result of the stopped run.
  std::vector<std::string> files = names_in(board_.dir());
  files.push_back("result.txt");
  std::sort(files.begin(), files.end());
  const std::string fru = slurp(board_ / "FRU.bat");
  run.type("\x03");
  EXPECT_EQ(run.wait_exit(), 130) << run.screen();

  const std::string log = board_.log();
  EXPECT_EQ(last_line(log),
            "Run stopped by SIGINT in a pause of 60 s after \"ipmitool 20 30 "
            "01 01 00 01\".")
      << log;
  EXPECT_EQ(last_line(board_.history()).rfind("ipmitool 20 30 01 01 00 01", 0),
            0u)
      << board_.history();
  // The stop deletes nothing: the saved settings stay for the next run.
  EXPECT_EQ(names_in(board_.dir()), files);
  EXPECT_NE(slurp(board_ / "result.txt").find("exit=130\n"), std::string::npos);
  EXPECT_TRUE(fs::is_regular_file(board_ / "snapshot.cfg"));
  EXPECT_TRUE(contains(fru, "ipmitool")) << fru;
  EXPECT_EQ(slurp(board_ / "FRU.bat"), fru);
}

// An ipmitool that never returns, at one restore request: ended at its
// limit, counted as not answered, and the run goes on to its end. The
// limit is real time although the run's clock is sped up: the hung child
// is stopped no sooner than 60 s after the run began.
TEST_F(Interrupts, AHangingRequestEndsAtItsLimitAndTheRunGoesOn) {
  const State before = board_.state();
  wrap("ipmitool");
  env_.push_back("PELKIN_WRAP_HANG=20 30 01 01 03 ");  // the IP address write
  env_.push_back("PELKIN_WRAP_HANG_PID=" + (aside_ / "hung"));

  TerminalRun run(board_.dir(), pelkin("/u"), env());
  // The limit, the end of the hung group and the rest of the run.
  EXPECT_EQ(run.wait_exit(kIpmitoolLimit + 60), 1) << run.screen();
  EXPECT_GE(run.seconds_taken(), kIpmitoolLimit);
  const std::string log = board_.log();
  EXPECT_EQ(count(log,
                  "\nipmitool did not end within its limit of 60 s and was "
                  "stopped!!\n"),
            1)
      << log;
  EXPECT_TRUE(contains(log, "ipmitool 20 30 01 01 00 00")) << log;  // complete
  EXPECT_TRUE(contains(log, "Update firmware")) << log;
  const std::string hung = slurp(aside_ / "hung");
  ASSERT_FALSE(hung.empty());
  EXPECT_NE(::kill(std::stoi(hung), 0), 0) << "the hung ipmitool still runs";

  rerun_finishes("/u", before);
}

// A healthy child that takes longer than its limit divided by the speed-up
// of the run's clock: the sped-up pauses do not shorten the limit, so the
// child ends on its own and the run succeeds. FRUBAT.EXE is held for two
// real seconds, 2000 s of the run's clock, more than its limit of 600 s.
TEST_F(Interrupts, ASlowChildIsNotStoppedByASpedUpClock) {
  wrap("FRUBAT.EXE");
  hold();
  TerminalRun run(board_.dir(), pelkin("/u"), env(), 1000);
  ASSERT_TRUE(run.wait_for("FRUBAT.EXE: held")) << run.screen();
  EXPECT_FALSE(run.wait_for("did not end within its limit", 2)) << run.screen();
  release();
  EXPECT_EQ(run.wait_exit(), 0) << run.screen();
  const std::string log = board_.log();
  EXPECT_FALSE(contains(log, "did not end within its limit")) << log;
  EXPECT_TRUE(contains(log, "Update firmware completion!!")) << log;
}

// Every child sees standard input, output and error only, also the FRU
// replay's ipmitool runs while the tool holds FRU.bat and the run log open.
TEST_F(Interrupts, ChildrenSeeNoDescriptorButTheStandardOnes) {
  for (const char* program :
       {"ipmitool", "read.exe", "socflash.exe", "FRUBAT.EXE"}) {
    wrap(program);
  }
  const std::string listing = aside_ / "fds";
  env_.push_back("PELKIN_WRAP_FDS=" + listing);
  const int leak = ::open("/dev/null", O_RDONLY);  // the test's own
  TerminalRun run(board_.dir(), pelkin("/u"), env());
  EXPECT_EQ(run.wait_exit(), 0) << run.screen();
  ::close(leak);

  std::istringstream lines(slurp(listing));
  std::map<std::string, int> runs;
  for (std::string line; std::getline(lines, line);) {
    EXPECT_EQ(line.substr(line.rfind(": ") + 2), "0 1 2") << line;
    ++runs[line.substr(0, line.find(' '))];
  }
  // FRU.bat of the board holds one ipmitool line per 16 FRU bytes.
  EXPECT_GT(runs["ipmitool"], 10);
  EXPECT_EQ(runs["socflash.exe"], 1);
  EXPECT_EQ(runs["FRUBAT.EXE"], 1);
  EXPECT_GE(runs["read.exe"], 1);
}

// A FIFO or a directory where a regular file is expected: a message that
// says what was found, and no hang.
struct NoFile {
  const char* name;
  const char* file;
  bool fifo;  // else a directory
  const char* option;
  int exit_code;
  const char* message;
};
void PrintTo(const NoFile& c, std::ostream* os) {
  *os << c.name;
}

class NoFileTest : public ::testing::TestWithParam<NoFile> {};

TEST_P(NoFileTest, IsRefusedWithoutWaiting) {
  const NoFile& c = GetParam();
  Board board;
  const std::string path = board / c.file;
  fs::remove_all(path);
  if (c.fifo) {
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  } else {
    fs::create_directory(path);
  }
  TerminalRun run(board.dir(), {PELKIN_BIN, c.option}, {});
  EXPECT_EQ(run.wait_exit(), c.exit_code) << run.screen();
  EXPECT_TRUE(contains(run.screen(), c.message)) << run.screen();
  EXPECT_EQ(fs::is_fifo(path), c.fifo);
  EXPECT_EQ(fs::is_directory(path), !c.fifo);
}

const NoFile kNoFiles[] = {
    {"MacCfgFifo", "mac.cfg", true, "/w", 1,
     "mac.cfg is a FIFO, not a regular file: not used!!"},
    {"MacCfgDirectory", "mac.cfg", false, "/w", 1,
     "mac.cfg is a directory, not a regular file: not used!!"},
    {"CaptureFifo", "tmp.log", true, "/s", 1,
     "tmp.log is a FIFO, not a regular file: not used!!"},
    {"CaptureDirectory", "tmp.log", false, "/s", 1,
     "tmp.log is a directory, not a regular file: not used!!"},
    {"RunLogFifo", "update.log", true, "/s", 1,
     "update.log is a FIFO, not a regular file: not used!!"},
    {"RunLogDirectory", "update.log", false, "/s", 1,
     "update.log is a directory, not a regular file: not used!!"},
    {"FruBatDirectory", "FRU.bat", false, "/u", 1,
     "FRU.bat is a directory, not a regular file: not used!!"},
    // Not listed by dir, so not found.
    {"ImageFifo", "rom.ima", true, "/f", 1, "ima File Doesn't Exist!"},
    {"ImageDirectory", "rom.ima", false, "/f", 1, "ima File Doesn't Exist!"},
    {"LockFifo", ".pelkin.lock", true, "/s", 1,
     "Cannot lock this directory for the run"},
    {"LockDirectory", ".pelkin.lock", false, "/s", 1,
     "Cannot lock this directory for the run"},
};

INSTANTIATE_TEST_SUITE_P(Files, NoFileTest, ::testing::ValuesIn(kNoFiles),
                         [](const ::testing::TestParamInfo<NoFile>& p) {
                           return p.param.name;
                         });

// The files of a directory with their sizes and times of change.
std::map<std::string, std::string> listing(const std::string& dir) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    struct stat st {};
    ::lstat(entry.path().c_str(), &st);
    files[entry.path().string()] = std::to_string(st.st_size) + "@" +
                                   std::to_string(st.st_mtim.tv_sec) + "." +
                                   std::to_string(st.st_mtim.tv_nsec);
  }
  return files;
}

// A second run in a directory where one runs stops at once and touches
// nothing; the first goes on unaffected.
TEST_F(Interrupts, ASecondRunInTheDirectoryIsRefused) {
  wrap("socflash.exe");
  hold();
  TerminalRun first(board_.dir(), pelkin("/u"), env());
  ASSERT_TRUE(first.wait_for("socflash.exe: held")) << first.screen();

  const auto files = listing(board_.dir());
  TerminalRun second(board_.dir(), pelkin("/s"), env());
  EXPECT_EQ(second.wait_exit(), 1) << second.screen();
  EXPECT_TRUE(contains(second.screen(), kAnotherRun)) << second.screen();
  EXPECT_FALSE(contains(second.screen(), "ZARQ")) << second.screen();
  EXPECT_EQ(listing(board_.dir()), files);

  release();
  EXPECT_EQ(first.wait_exit(), 0) << first.screen();
  EXPECT_TRUE(contains(board_.log(), "Update firmware completion!!"));
  // Once the first has ended, the directory is free again.
  TerminalRun third(board_.dir(), pelkin("/s"), env());
  EXPECT_EQ(third.wait_exit(), 0) << third.screen();
}

}  // namespace
}  // namespace pelkin::e2e
