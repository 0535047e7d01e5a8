// USERS.PW against the simulated board: every mistake in it stops the update
// before the flash and before any write to the BMC, also when a pending
// update is resumed; an aborted run leaves no core file with the passwords
// it holds.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/board.h"
#include "e2e/terminal.h"

namespace pelkin::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

const char kStoppedBeforeFlash[] =
    "\nUpdate stopped before the flash, the BMC was not changed!!!\n\n";
// A run that ended "restore done and read back as saved".
const char kUpdateDone[] = "\nUpdate firmware completion!!\n\n";

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

bool ends_with(const std::string& text, const std::string& end) {
  return text.size() >= end.size() &&
         text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The lines of the board's history that wrote to the BMC or its flash.
std::vector<std::string> writes_in(const std::string& history) {
  static const char* const kWrites[] = {
      "ipmitool 20 30 01 ",  // Set LAN Configuration Parameters
      "ipmitool 20 30 21 ",  // Set SOL Configuration Parameters
      "ipmitool 20 18 40 ",  // Set Channel Access
      "ipmitool 20 18 43 ",  // Set User Access
      "ipmitool 20 18 45 ",  // Set User Name
      "ipmitool 20 18 47 ",  // Set User Password
      "ipmitool 20 28 12 ",  // Write FRU Data
      "socflash",
  };
  std::vector<std::string> writes;
  std::istringstream lines(history);
  for (std::string line; std::getline(lines, line);) {
    for (const char* write : kWrites) {
      if (line.rfind(write, 0) == 0) writes.push_back(line);
    }
  }
  return writes;
}

// USERS.PW in the working directory, for its owner alone.
void write_passwords(const Board& board, const std::string& content) {
  const std::string path = board / "USERS.PW";
  fs::remove(path);
  spit(path, content);
  fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
}

// ---- Mistakes in USERS.PW stop an update before the flash ----

struct Mistake {
  const char* name;
  const char* option;
  std::function<void(const Board&)> make;
  const char* said;
  bool needs_root = false;  // to give the file to another user
};
void PrintTo(const Mistake& c, std::ostream* os) {
  *os << c.name;
}

const Mistake kMistakes[] = {
    {"Link", "/u",
     [](const Board& b) {
       write_passwords(b, "user 3 Xq7-pass\n");
       fs::rename(b / "USERS.PW", b / "passwords");
       fs::create_symlink("passwords", b / "USERS.PW");
     },
     "\nUSERS.PW refused: it is not a regular file (put the file itself in "
     "the place of the link, FIFO or directory, then chmod 600)!!\n"},
    {"Fifo", "/u",
     [](const Board& b) {
       ASSERT_EQ(::mkfifo((b / "USERS.PW").c_str(), 0600), 0);
     },
     "\nUSERS.PW refused: it is not a regular file (put the file itself in "
     "the place of the link, FIFO or directory, then chmod 600)!!\n"},
    {"AnotherUsersFile", "/u",
     [](const Board& b) {
       write_passwords(b, "user 3 Xq7-pass\n");
       ASSERT_EQ(::chown((b / "USERS.PW").c_str(), 65534, 65534), 0);
     },
     "\nUSERS.PW refused: it is not owned by the user who runs pelkin (chown "
     "it to that user)!!\n",
     true},
    {"GroupMayRead", "/u",
     [](const Board& b) {
       write_passwords(b, "user 3 Xq7-pass\n");
       fs::permissions(b / "USERS.PW", fs::perms::group_read,
                       fs::perm_options::add);
     },
     "\nUSERS.PW refused: group or others have access to it (chmod 600)!!\n"},
    {"OthersMayWrite", "/a",
     [](const Board& b) {
       write_passwords(b, "user 3 Xq7-pass\n");
       fs::permissions(b / "USERS.PW", fs::perms::others_write,
                       fs::perm_options::add);
     },
     "\nUSERS.PW refused: group or others have access to it (chmod 600)!!\n"},
    {"ZeroByte", "/u",
     [](const Board& b) { write_passwords(b, "user 3 Xq7\0pass\n"s); },
     "\nUSERS.PW line 1: the password holds a control character (a zero "
     "byte, a tab, ...)!!\n"},
    {"ControlByte", "/a",
     [](const Board& b) {
       write_passwords(b, "user 2 Xq7-admin\nuser 3 Xq7\x1bpass\n");
     },
     "\nUSERS.PW line 2: the password holds a control character (a zero "
     "byte, a tab, ...)!!\n"},
    {"UserTwice", "/u",
     [](const Board& b) {
       write_passwords(b, "user 3 Xq7-pass\r\nuser 3 Xq7-pass\r\n");
     },
     "\nUSERS.PW line 2: user 3 is given on line 1 already!!\n"},
    {"NoSuchUser", "/u",
     [](const Board& b) { write_passwords(b, "user 17 Xq7-pass\n"); },
     "\nUSERS.PW line 1: this BMC has no user 17!!\n"},
    {"TooLong", "/u",
     [](const Board& b) {
       write_passwords(b, "user 4 Xq7-twenty-one-bytes!\n");
     },
     "\nUSERS.PW line 1: the password is longer than 20 bytes!!\n"},
    {"NotUserNPassword", "/u",
     [](const Board& b) { write_passwords(b, "\n\nuser3 Xq7-pass\n"); },
     "\nUSERS.PW line 3 is not \"user N PASSWORD\"!!\n"},
};

class MistakeTest : public ::testing::TestWithParam<Mistake> {};

TEST_P(MistakeTest, StopsBeforeTheFlashWithNoWrite) {
  const Mistake& c = GetParam();
  if (c.needs_root && ::geteuid() != 0) {
    GTEST_SKIP() << "giving the file to another user needs root";
  }
  Board board;
  c.make(board);
  const State before = board.state();

  const Result r = board.pelkin({c.option});
  EXPECT_EQ(r.exit_code, 1) << r.out;
  EXPECT_TRUE(contains(r.out, c.said)) << r.out;
  const std::string log = board.log();
  EXPECT_TRUE(ends_with(log, c.said + std::string(kStoppedBeforeFlash))) << log;
  for (const std::string& seen : {r.out, log}) {
    EXPECT_FALSE(contains(seen, "Xq7")) << seen;
  }
  EXPECT_EQ(writes_in(board.history()), std::vector<std::string>{})
      << board.history();
  EXPECT_EQ(board.state(), before);
  EXPECT_FALSE(fs::exists(board / "snapshot.cfg"));
  EXPECT_FALSE(fs::exists(board / "mac.cfg"));
  EXPECT_TRUE(
      contains(slurp(board / "result.txt"), "\nflash=not-run\nflashed=no\n"));
}

INSTANTIATE_TEST_SUITE_P(UsersPw, MistakeTest, ::testing::ValuesIn(kMistakes),
                         [](const ::testing::TestParamInfo<Mistake>& p) {
                           return p.param.name;
                         });

// ---- A pending update checks USERS.PW before any write ----

struct Pending {
  const char* name;
  std::vector<std::string> cut;  // the power cut of the first run
  bool flash_done;               // the first run saw the flash succeed
};
void PrintTo(const Pending& c, std::ostream* os) {
  *os << c.name;
}

const Pending kPendings[] = {
    {"BeforeTheFlash",
     {"kill-on=socflash", "kill-at=1", "kill-when=before"},
     false},
    // Poll 1 is the readiness poll; 2 and 3 find the restarting BMC silent.
    {"AfterTheFlash",
     {"kill-on=ipmitool 20 18 01", "kill-at=3", "kill-when=after"},
     true},
};

class PendingTest : public ::testing::TestWithParam<Pending> {};

// The first run is cut; the second finds a mistake in USERS.PW and stops
// with no write, the snapshot still pending; the third, with the file
// mended, finishes the update and sets the password.
TEST_P(PendingTest, MistakeStopsBeforeAnyWriteAndAMendedFileFinishes) {
  const Pending& c = GetParam();
  Board board;
  board.set({"users=3"});
  const State original = board.state();
  board.set(c.cut);
  const Result first = board.pelkin({"/u"});
  ASSERT_EQ(first.exit_code, 128 + SIGKILL) << first.out;
  board.set({"kill-at=0"});
  const std::string snapshot = slurp(board / "snapshot.cfg");
  ASSERT_EQ(contains(snapshot, "\nflash done "), c.flash_done) << snapshot;

  write_passwords(board, "user 3 Xq7-new\n\nuser 3 Xq7-new\n");
  const std::string history = board.history();
  // The BMC as it is but for what its answers count down: the readiness
  // poll takes one of the silent requests after a restart.
  const auto settings = [&board] {
    State state = board.state();
    state.erase("silent_left");
    return state;
  };
  const State before = settings();
  const Result second = board.pelkin({"/u"});
  EXPECT_EQ(second.exit_code, 1) << second.out;
  const std::string said =
      "\nUSERS.PW line 3: user 3 is given on line 1 already!!\n";
  const std::string stop =
      c.flash_done
          ? "\nUpdate stopped: the BMC was flashed " +
                snapshot.substr(snapshot.find("\nflash done ") + 12, 19) +
                " and its settings are not back yet. Mend USERS.PW "
                "and run pelkin /u again to finish the update!!!\n\n"
          : std::string(kStoppedBeforeFlash);
  EXPECT_TRUE(ends_with(second.out, said + stop)) << second.out;
  EXPECT_FALSE(contains(second.out, "Xq7")) << second.out;
  ASSERT_EQ(board.history().rfind(history, 0), 0u);
  EXPECT_EQ(writes_in(board.history().substr(history.size())),
            std::vector<std::string>{})
      << board.history().substr(history.size());
  EXPECT_EQ(settings(), before);
  EXPECT_EQ(slurp(board / "snapshot.cfg"), snapshot);
  const std::string result = slurp(board / "result.txt");
  EXPECT_TRUE(contains(
      result, c.flash_done ? "\nflashed=earlier-run\n" : "\nflashed=no\n"))
      << result;
  EXPECT_TRUE(contains(result, "\npending=yes\n")) << result;

  write_passwords(board, "user 3 Xq7-new\n");
  const Result third = board.pelkin({"/u"});
  EXPECT_EQ(third.exit_code, 0) << third.out;
  EXPECT_TRUE(ends_with(third.out, kUpdateDone)) << third.out;
  const State after = board.state();
  EXPECT_EQ(after.at("user3_password"), "Xq7-new");
  EXPECT_EQ(after.at("user3_enabled"), original.at("user3_enabled"));
  EXPECT_EQ(after.at("user3_access"), original.at("user3_access"));
  EXPECT_EQ(after.at("flash_writes"), "1");
  EXPECT_FALSE(fs::exists(board / "snapshot.cfg"));
}

INSTANTIATE_TEST_SUITE_P(UsersPw, PendingTest, ::testing::ValuesIn(kPendings),
                         [](const ::testing::TestParamInfo<Pending>& p) {
                           return p.param.name;
                         });

// ---- No core file holds a password ----

// Aborted while it holds the passwords (in the flash, which comes after
// USERS.PW is read and before the users' restore), pelkin leaves no core
// file, although core files are on and of any size.
TEST(CoreFileTest, AnAbortedRunHoldingPasswordsLeavesNoCore) {
  std::string pattern = slurp("/proc/sys/kernel/core_pattern");
  while (!pattern.empty() && pattern.back() == '\n') pattern.pop_back();
  if (pattern != "core") {
    GTEST_SKIP() << "the kernel's core_pattern is \"" << pattern
                 << "\", not \"core\": a core file would not be written into "
                    "the work directory";
  }
  const char kSecret[] = "Xq7-core-secret";
  Board board;
  board.set({"users=3"});
  write_passwords(board, std::string("user 3 ") + kSecret + "\n");
  // The programmer, wrapped: it hangs at its start until it is killed.
  TempDir aside;
  fs::create_directories(aside / "real");
  fs::rename(board / "socflash.exe", aside / "real/socflash.exe");
  fs::copy_file(PELKIN_WRAPPER_BIN, board / "socflash.exe");
  fs::permissions(board / "socflash.exe", fs::perms(0755));
  const std::string hung_pid = aside / "hung";

  TerminalRun run(board.dir(), {PELKIN_BIN, "/u"},
                  {"PELKIN_WRAP_REAL=" + (aside / "real"),
                   "PELKIN_WRAP_HANG=if=", "PELKIN_WRAP_HANG_PID=" + hung_pid,
                   // The sanitized build's runtime turns core files off
                   // unless told not to.
                   "ASAN_OPTIONS=verify_asan_link_order=0:disable_coredump=0"},
                  kFastClock, /*core_files=*/true);
  ASSERT_TRUE(run.wait_for("socflash.exe: hung")) << run.screen();
  ASSERT_EQ(::kill(run.pid(), SIGABRT), 0);
  EXPECT_EQ(run.wait_exit(), 128 + SIGABRT) << run.screen();
  const std::string hung = slurp(hung_pid);
  ASSERT_FALSE(hung.empty());
  ::kill(std::stoi(hung), SIGKILL);

  std::vector<std::string> cores;
  for (const auto& entry : fs::directory_iterator(board.dir())) {
    const std::string name = entry.path().filename().string();
    if (name == "core" || name.rfind("core.", 0) == 0) cores.push_back(name);
  }
  EXPECT_EQ(cores, std::vector<std::string>{});
  for (const std::string& core : cores) {
    EXPECT_FALSE(contains(slurp(board / core), kSecret))
        << core << " holds the password";
  }
}

}  // namespace
}  // namespace pelkin::e2e
