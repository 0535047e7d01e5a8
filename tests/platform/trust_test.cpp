// What the platform trusts of a work directory that another user shares:
// the files it reads, writes and starts, each checked on the descriptor it
// then uses. The rows need root to plant another user's files (lchown);
// without it they are skipped, saying so.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

#include "platform/files.h"
#include "platform/posix_platform.h"
#include "support/fake_platform.h"

namespace pelkin {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::ScratchDirectory;
using testing::write_file;

// Another user: the files it plants belong to this id.
constexpr uid_t kOther = 65534;

const char kCanary[] = "elsewhere/canary";
const char kCanaryText[] = "root's own file\n";

struct Refused {
  std::string message;
};

class Events : public RunEvents {
 public:
  [[noreturn]] void stopped(int, const char*) override { throw Refused{}; }
  void report(const char*, bool) override {}
  [[noreturn]] void refused(const char* message) override {
    throw Refused{message};
  }
};

class Trust : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to plant files";
    fs::create_directory("elsewhere");
    write_file(kCanary, kCanaryText);
    ASSERT_EQ(::chmod(kCanary, 0600), 0);
  }
  void TearDown() override {
    if (::geteuid() == 0) {
      EXPECT_EQ(read_file(kCanary), kCanaryText);
    }
  }

  static void owned_by_other(const char* name) {
    ASSERT_EQ(::lchown(name, kOther, kOther), 0) << name;
  }

  // What open_file does with `name` in `mode`: "" when it opens, else the
  // refusal's message.
  static std::string open_outcome(const char* name, const char* mode) {
    PosixPlatform platform;  // a refusal ends a platform's run
    Events events;
    platform.set_events(&events);
    try {
      std::FILE* file = platform.open_file(name, mode);
      if (file == nullptr) return "not opened";
      if (mode[0] != 'r') std::fputs("written\n", file);
      std::fclose(file);
      return "";
    } catch (const Refused& refused) {
      return refused.message;
    }
  }

  ScratchDirectory dir_;
};

struct Planted {
  const char* name;
  std::function<void()> plant;
  const char* mode;
  const char* refusal;  // "" when the file is used
};

TEST_F(Trust, EachFileIsUsedOnlyWhenTheRunCanTrustIt) {
  const auto own = [](mode_t mode) {
    write_file("f.cfg", "own\n");
    ASSERT_EQ(::chmod("f.cfg", mode), 0);
  };
  const auto others = [] {
    write_file("f.cfg", "planted\n");
    ASSERT_EQ(::chmod("f.cfg", 0644), 0);
    owned_by_other("f.cfg");
  };
  const auto link_to = [](const char* target, bool by_other) {
    fs::create_symlink(target, "f.cfg");
    if (by_other) owned_by_other("f.cfg");
  };
  const Planted rows[] = {
      {"own file", [&] { own(0644); }, "r", ""},
      {"own file", [&] { own(0644); }, "a+", ""},
      {"own file open to the group", [&] { own(0664); }, "r",
       "\nf.cfg may be changed by other users (mode 0664): not used!! If it "
       "is the right file, chmod go-w f.cfg\n"},
      {"another user's file", others, "r",
       "\nf.cfg belongs to another user (65534): not used!! If it is the "
       "right file, make it this user's (chown 0 f.cfg); otherwise remove "
       "it.\n"},
      {"another user's file", others, "a+",
       "\nf.cfg belongs to another user (65534)"},
      {"another user's link to root's file", [&] { link_to(kCanary, true); },
       "r",
       "\nf.cfg is a link that another user (65534) made: not used!! Remove "
       "it (rm f.cfg) and put the file itself there.\n"},
      {"root's link to root's file", [&] { link_to(kCanary, false); }, "r", ""},
      {"root's link, written", [&] { link_to(kCanary, false); }, "a+",
       "\nf.cfg is a link: not used!! Remove it (rm f.cfg); the run makes its "
       "own.\n"},
      {"root's link, emptied", [&] { link_to(kCanary, false); }, "w",
       "\nf.cfg is a link: not used!!"},
      {"second name of root's file, emptied",
       [] { fs::create_hard_link(kCanary, "f.cfg"); }, "w",
       "\nf.cfg has 2 names (hard links): not used!! Remove it (rm f.cfg); "
       "the run makes its own.\n"},
      {"second name of root's file, read",
       [] { fs::create_hard_link(kCanary, "f.cfg"); }, "r",
       "\nf.cfg has 2 names (hard links): not used!! If it is the right "
       "file, give it a name of its own (cp f.cfg f.cfg.one && mv f.cfg.one "
       "f.cfg)\n"},
      {"second name of root's file, appended",
       [] { fs::create_hard_link(kCanary, "f.cfg"); }, "a",
       "\nf.cfg has 2 names (hard links)"},
  };
  for (const Planted& row : rows) {
    SCOPED_TRACE(std::string(row.name) + " " + row.mode);
    fs::remove("f.cfg");
    row.plant();
    const std::string outcome = open_outcome("f.cfg", row.mode);
    if (*row.refusal == '\0') {
      EXPECT_EQ(outcome, "");
    } else {
      EXPECT_EQ(outcome.rfind(row.refusal, 0), 0u) << outcome;
    }
    EXPECT_EQ(read_file(kCanary), kCanaryText);
  }
}

// Once the run log is open, the run writes it through that descriptor:
// what is put at its name later is never written.
TEST_F(Trust, TheRunLogIsWrittenThroughTheDescriptorItWasMadeWith) {
  PosixPlatform platform;
  Events events;
  platform.set_events(&events);
  std::FILE* log = platform.open_file("update.log", "a+");
  ASSERT_NE(log, nullptr);
  std::fputs("first\n", log);
  std::fclose(log);
  fs::rename("update.log", "moved.log");
  fs::create_symlink(kCanary, "update.log");
  for (const char* mode : {"a+", "a"}) {
    log = platform.open_file("update.log", mode);
    ASSERT_NE(log, nullptr);
    std::fputs(mode, log);
    std::fputs("\n", log);
    std::fclose(log);
  }
  EXPECT_EQ(read_file("moved.log"), "first\na+\na\n");
  // Read back from the start, emptied as "w" asks.
  log = platform.open_file("UPDATE.LOG", "r");
  ASSERT_NE(log, nullptr);
  char line[16] = {};
  ASSERT_NE(std::fgets(line, sizeof line, log), nullptr);
  EXPECT_STREQ(line, "first\n");
  std::fclose(log);
  log = platform.open_file("update.log", "w");
  ASSERT_NE(log, nullptr);
  std::fputs("again\n", log);
  std::fclose(log);
  EXPECT_EQ(read_file("moved.log"), "again\n");
  // Deleted by the run, it is made anew at its name.
  EXPECT_EQ(platform.run_command("del update.log"), 0);
  log = platform.open_file("update.log", "a+");
  ASSERT_NE(log, nullptr);
  std::fputs("new\n", log);
  std::fclose(log);
  EXPECT_EQ(read_file("update.log"), "new\n");
  EXPECT_EQ(read_file("moved.log"), "again\n");
}

// A program of the directory runs only when the run can trust it, and a
// refused one never starts.
TEST_F(Trust, OnlyTrustedProgramsStart) {
  const std::string marker = fs::absolute("elsewhere/ran").string();
  const auto program = [&](mode_t mode, bool by_other) {
    write_file("prog", "#!/bin/sh\necho ran > " + marker + "\n");
    ASSERT_EQ(::chmod("prog", mode), 0);
    if (by_other) owned_by_other("prog");
  };
  const struct {
    const char* name;
    std::function<void()> plant;
    const char* refusal;
  } rows[] = {
      {"own program", [&] { program(0755, false); }, ""},
      {"another user's program", [&] { program(0755, true); },
       "\nprog belongs to another user (65534): not used!!"},
      {"a program others may change", [&] { program(0757, false); },
       "\nprog may be changed by other users (mode 0757): not used!!"},
      {"another user's link to a program",
       [&] {
         program(0755, false);
         fs::rename("prog", "elsewhere/prog");
         fs::create_symlink(fs::absolute("elsewhere/prog"), "prog");
         owned_by_other("prog");
       },
       "\nprog is a link that another user (65534) made: not used!!"},
  };
  for (const auto& row : rows) {
    for (const bool as_command : {true, false}) {
      SCOPED_TRACE(std::string(row.name) + (as_command ? " run" : " child"));
      fs::remove("prog");
      fs::remove("elsewhere/prog");
      fs::remove(marker);
      row.plant();
      PosixPlatform platform;
      Events events;
      platform.set_events(&events);
      std::string outcome;
      try {
        const int status = as_command ? platform.run_command("prog")
                                      : platform.start_child("prog", {"prog"});
        EXPECT_EQ(status, 0);
      } catch (const Refused& refused) {
        outcome = refused.message;
      }
      if (*row.refusal == '\0') {
        EXPECT_EQ(outcome, "");
        EXPECT_EQ(read_file(marker), "ran\n");
      } else {
        EXPECT_EQ(outcome.rfind(row.refusal, 0), 0u) << outcome;
        EXPECT_FALSE(fs::exists(marker)) << "the refused program ran";
      }
    }
  }
}

// As root, only a directory that no one else may change is worked in; the
// sticky bit keeps others from the run's own files.
TEST_F(Trust, RootWorksOnlyInADirectoryOthersCannotChange) {
  const struct {
    mode_t mode;
    uid_t owner;
    const char* refusal;
  } rows[] = {
      {0700, 0, ""},
      {0755, 0, ""},
      {01777, 0, ""},
      {01770, 0, ""},
      {0775, 0,
       " may be changed by other users (mode 0775), and pelkin runs as "
       "root"},
      {0777, 0, " may be changed by other users (mode 0777)"},
      {0755, kOther, " belongs to another user (65534)"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.mode);
    ASSERT_EQ(::chown(".", row.owner, 0), 0);
    ASSERT_EQ(::chmod(".", row.mode), 0);
    const std::string refusal = directory_refusal();
    if (*row.refusal == '\0') {
      EXPECT_EQ(refusal, "");
    } else {
      EXPECT_EQ(refusal.rfind("\nThe work directory " +
                                  fs::current_path().string() + row.refusal,
                              0),
                0u)
          << refusal;
      EXPECT_NE(refusal.find("This run stops and changes nothing."),
                std::string::npos);
    }
  }
  ASSERT_EQ(::chown(".", 0, 0), 0);
  ASSERT_EQ(::chmod(".", 0700), 0);
}

}  // namespace
}  // namespace pelkin
