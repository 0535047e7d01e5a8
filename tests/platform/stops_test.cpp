// The real platform's guards: stop signals, the flash programmer that is
// never cut, files that are no files, descriptors kept from children, the
// run lock and the children's time limits.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "common/limits.h"
#include "common/texts.h"
#include "platform/child_rules.h"
#include "platform/posix_platform.h"
#include "platform/run_lock.h"
#include "support/fake_platform.h"

namespace pelkin {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::ScratchDirectory;
using testing::write_file;

// Started with PELKIN_TEST_FDS in its environment, this test program lists
// its open descriptors (without the listing's own) on standard output and
// ends before any test runs.
[[maybe_unused]] const bool kRunAsLister = [] {
  if (std::getenv("PELKIN_TEST_FDS") == nullptr) return false;
  std::vector<int> fds;
  for (int fd = 0; fd < 1024; ++fd) {
    if (::fcntl(fd, F_GETFD) >= 0) fds.push_back(fd);
  }
  for (const int fd : fds) std::printf("%d\n", fd);
  std::fflush(stdout);
  std::_Exit(0);
}();

struct Stopped {
  int signal;
  std::string where;
};

struct Refused {
  std::string message;
};

// Records the platform's reports; a stop throws Stopped, a refusal
// Refused.
class Recorder : public RunEvents {
 public:
  [[noreturn]] void stopped(int signal, const char* where) override {
    throw Stopped{signal, where};
  }
  void report(const char* message, bool failure) override {
    reports.emplace_back(message);
    failures += failure ? 1 : 0;
    if (on_report) on_report(message);
  }
  [[noreturn]] void refused(const char* message) override {
    throw Refused{message};
  }
  std::vector<std::string> reports;
  int failures = 0;
  std::function<void(const std::string&)> on_report;
};

void write_program(const std::string& path, const std::string& body) {
  write_file(path, "#!/bin/sh\n" + body + "\n");
  fs::permissions(path, fs::perms(0755));
}

// The process whose id the file holds ends within a few seconds (a
// process signalled to end may take a moment to be gone).
bool gone(const std::string& pid_file) {
  const std::string pid = read_file(pid_file);
  if (pid.empty()) return false;
  const int fd = static_cast<int>(::syscall(SYS_pidfd_open, std::stoi(pid), 0));
  if (fd < 0) return errno == ESRCH;
  pollfd ended{fd, POLLIN, 0};
  const bool done = ::poll(&ended, 1, 5000) == 1;
  ::close(fd);
  return done;
}

class Guards : public ::testing::Test {
 protected:
  Guards() { platform_.set_events(&events_); }

  ScratchDirectory dir_;
  PosixPlatform platform_;
  Recorder events_;
};

TEST(ChildRules, EachProgramHasItsLimitAndOnlyTheProgrammerIsProtected) {
  struct Case {
    const char* path;
    unsigned limit;
    bool writes_flash;
  };
  const Case cases[] = {
      {"./ipmitool", kIpmitoolLimitSeconds, false},
      {"/usr/local/bin/IPMITOOL.EXE", kIpmitoolLimitSeconds, false},
      {"./read.exe", kReadLimitSeconds, false},
      {"./FRUBAT.EXE", kFruSaveLimitSeconds, false},
      {"./frubat.com", kFruSaveLimitSeconds, false},
      {"./socflash.exe", kFlashLimitSeconds, true},
      {"./SOCFLASH.EXE", kFlashLimitSeconds, true},
      {"./socflash2.exe", kOtherProgramLimitSeconds, false},
      {"/bin/true", kOtherProgramLimitSeconds, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const ChildRule rule = child_rule(c.path);
    EXPECT_EQ(rule.limit_seconds, c.limit);
    EXPECT_EQ(rule.writes_flash, c.writes_flash);
  }
  EXPECT_EQ(kIpmitoolLimitSeconds, 60u);
  EXPECT_EQ(kReadLimitSeconds, 60u);
  EXPECT_EQ(kFruSaveLimitSeconds, 600u);
  EXPECT_EQ(kFlashLimitSeconds, 3600u);
}

// A stop signal noticed at the next call of the platform.
TEST_F(Guards, EachStopSignalStopsTheRunAtTheNextCall) {
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal);
    PosixPlatform platform;  // a stop comes once in a platform's life
    platform.set_events(&events_);
    ::raise(signal);
    try {
      platform.sleep_seconds(3600);
      FAIL() << "slept on";
    } catch (const Stopped& stop) {
      EXPECT_EQ(stop.signal, signal);
      EXPECT_EQ(stop.where, "after the start");
    }
  }
}

// A stop while a child runs ends the child and everything it started.
TEST_F(Guards, AStopEndsTheRunningChildWithItsProcessGroup) {
  ASSERT_EQ(::mkfifo("never", 0600), 0);
  write_program("hang",
                "(read y < never) & echo $! > grandchild\n"
                "echo $$ > child\n"
                "kill -TERM $PPID\n"
                "read x < never");
  try {
    platform_.run_command("hang now > out.txt");
    FAIL() << "ran on";
  } catch (const Stopped& stop) {
    EXPECT_EQ(stop.signal, SIGTERM);
    EXPECT_EQ(stop.where, "while running \"hang now\"");
  }
  EXPECT_TRUE(gone("child"));
  EXPECT_TRUE(gone("grandchild"));
}

// The flash programmer is never cut: the run stops when it has ended, and
// says once that the write goes on.
TEST_F(Guards, AStopWaitsForTheFlashProgrammer) {
  events_.on_report = [](const std::string& message) {
    if (message == text::kFlashGoesOn) write_file("told", "");
  };
  write_program("socflash.exe",
                "kill -INT $PPID\n"
                "until [ -e told ]; do :; done\n"
                "kill -INT $PPID\n"
                "echo all > written\n"
                "exit 3");
  try {
    platform_.start_child("socflash.exe", {"socflash", "socflash if=x.ima"});
    FAIL() << "ran on";
  } catch (const Stopped& stop) {
    EXPECT_EQ(stop.signal, SIGINT);
    EXPECT_EQ(stop.where,
              "after the flash write \"socflash.exe socflash if=x.ima\" ended "
              "(exit status 3)");
  }
  EXPECT_EQ(read_file("written"), "all\n");
  EXPECT_EQ(events_.reports, std::vector<std::string>{text::kFlashGoesOn});
}

// Anything but a regular file is refused unopened, without waiting: the
// run stops with a message that says what was found.
TEST_F(Guards, OpenFileTakesRegularFilesOnly) {
  struct Case {
    const char* kind;
    std::function<void(const char*)> make;
  };
  const Case cases[] = {
      {"a FIFO", [](const char* n) { ASSERT_EQ(::mkfifo(n, 0600), 0); }},
      {"a directory", [](const char* n) { fs::create_directory(n); }},
      {"a link to nothing",
       [](const char* n) { fs::create_symlink("nowhere", n); }},
      {"a device", [](const char* n) { fs::create_symlink("/dev/null", n); }},
  };
  int n = 0;
  for (const Case& c : cases) {
    for (const char* mode : {"r", "w", "a+", "r+"}) {
      SCOPED_TRACE(std::string(c.kind) + " " + mode);
      const std::string name = "f" + std::to_string(++n) + ".cfg";
      c.make(name.c_str());
      PosixPlatform platform;  // a refusal stops a platform's run for good
      platform.set_events(&events_);
      try {
        platform.open_file(name.c_str(), mode);
        ADD_FAILURE() << "not refused";
      } catch (const Refused& refused) {
        EXPECT_EQ(refused.message, "\n" + name + " is " + c.kind +
                                       ", not a regular file: not used!!\n");
      }
      EXPECT_FALSE(fs::exists("nowhere")) << "created through the link";
    }
  }
  EXPECT_EQ(events_.failures, 0);
}

TEST_F(Guards, ARedirectionIntoAFifoIsRefusedWithoutWaiting) {
  ASSERT_EQ(::mkfifo("out.txt", 0600), 0);
  write_program("prog", "echo hello");
  try {
    platform_.run_command("prog > out.txt");
    ADD_FAILURE() << "not refused";
  } catch (const Refused& refused) {
    EXPECT_EQ(refused.message,
              "\nout.txt is a FIFO, not a regular file: not used!!\n");
  }
  EXPECT_TRUE(fs::is_fifo("out.txt"));
}

// A child sees standard input, output and error only: not the files the
// tool holds open, not the descriptors the tool was started with.
TEST_F(Guards, ChildrenInheritNoDescriptor) {
  const int inherited = ::open("/dev/null", O_RDONLY);  // no close-on-exec
  ASSERT_GT(inherited, 2);
  PosixPlatform fresh;  // finds it at its start
  fresh.set_events(&events_);
  fs::create_symlink(fs::read_symlink("/proc/self/exe"), "lister");
  write_file("FRU.bat", "ipmitool 20 18 01\n");
  std::FILE* held = fresh.open_file("FRU.bat", "r");
  std::FILE* log = fresh.open_file("update.log", "a+");
  ASSERT_NE(held, nullptr);
  ASSERT_NE(log, nullptr);
  EXPECT_NE(::fcntl(::fileno(held), F_GETFD) & FD_CLOEXEC, 0);

  ::setenv("PELKIN_TEST_FDS", "1", 1);
  fresh.run_command("lister > fds.txt");
  ::unsetenv("PELKIN_TEST_FDS");
  std::fclose(held);
  std::fclose(log);
  ::close(inherited);
  EXPECT_EQ(read_file("fds.txt"), "0\n1\n2\n");
}

TEST_F(Guards, OneRunLockPerDirectory) {
  const DirectoryLock first = lock_directory("run.lock");
  ASSERT_GE(first.fd, 0) << first.error;
  // What another process finds: 0 taken, 1 held elsewhere, 2 failed.
  const auto other = [] {
    const pid_t pid = ::fork();
    if (pid == 0) {
      const DirectoryLock lock = lock_directory("run.lock");
      ::_exit(lock.fd >= 0 ? 0 : lock.held_elsewhere ? 1 : 2);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WEXITSTATUS(status);
  };
  EXPECT_EQ(other(), 1);
  ::close(first.fd);  // as when the first run ends, however it ends
  EXPECT_EQ(other(), 0);

  ASSERT_EQ(::mkfifo("fifo.lock", 0600), 0);
  const DirectoryLock fifo = lock_directory("fifo.lock");
  EXPECT_LT(fifo.fd, 0);
  EXPECT_FALSE(fifo.held_elsewhere);
  EXPECT_EQ(fifo.error, "fifo.lock is a FIFO");
}

}  // namespace
}  // namespace pelkin
