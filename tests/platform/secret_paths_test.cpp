// The real platform's paths for secrets against the real system: a
// command's output handed back through a pipe, and files private from
// their creation. Every test works in a fresh temporary directory.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>

#include "common/texts.h"
#include "platform/limits.h"
#include "platform/posix_platform.h"
#include "support/fake_platform.h"

namespace pelkin {
namespace {

namespace fs = std::filesystem;
using testing::file_exists;
using testing::read_file;
using testing::ScratchDirectory;
using testing::write_file;

void write_program(const std::string& path, const std::string& body) {
  write_file(path, "#!/bin/sh\n" + body + "\n");
  fs::permissions(path, fs::perms(0755));
}

// The directory's files but the platform's run lock.
std::set<std::string> files_here() {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(".")) {
    const std::string name = entry.path().filename().string();
    if (name != text::kLockFile) names.insert(name);
  }
  return names;
}

class SecretPathsTest : public ::testing::Test {
 protected:
  ScratchDirectory scratch_;
  PosixPlatform platform_;
};

// Standard output comes back whole and lands in no file; the exit status
// is the program's.
TEST_F(SecretPathsTest, OutputComesBackThroughThePipeAlone) {
  write_program("ipmitool", "echo \"20 1C 56 00 00 $5\"; exit 3");
  std::string output = "left over";
  EXPECT_EQ(platform_.run_command_for_output("ipmitool 20 18 56 01 a1", output),
            3);
  EXPECT_EQ(output, "20 1C 56 00 00 a1\n");
  EXPECT_EQ(files_here(), std::set<std::string>{"ipmitool"});
}

// A text that redirects is refused before anything runs; so is a program
// that is not there.
TEST_F(SecretPathsTest, RedirectionAndMissingProgramsAreRefused) {
  write_program("ipmitool", "echo ran > ran.txt; echo answer");
  std::string output = "left over";
  EXPECT_EQ(platform_.run_command_for_output("ipmitool 20 > tmp.log", output),
            -1);
  EXPECT_EQ(output, "");
  EXPECT_FALSE(file_exists("ran.txt"));
  EXPECT_FALSE(file_exists("tmp.log"));
  EXPECT_EQ(platform_.run_command_for_output("nothere 20", output), -1);
  EXPECT_EQ(output, "");
}

// A program ended by a signal hands back nothing; a long output is kept up
// to its limit.
TEST_F(SecretPathsTest, HalfAnswersAreNoneAndLongOnesAreCut) {
  write_program("killed", "echo 20 1C 56 00; kill -KILL $$");
  std::string output;
  EXPECT_EQ(platform_.run_command_for_output("killed", output), 128 + 9);
  EXPECT_EQ(output, "");
  write_program("long", "head -c 6000 /dev/zero | tr '\\0' x");
  EXPECT_EQ(platform_.run_command_for_output("long", output), 0);
  EXPECT_EQ(output.size(), kPipeOutputMax);
  EXPECT_EQ(output.find_first_not_of('x'), std::string::npos);
}

// Mode 0600 whatever the umask; a link at the name is replaced, never
// followed.
TEST_F(SecretPathsTest, PrivateFilesAreTheOwnersAloneFromTheStart) {
  write_file("elsewhere", "untouched\n");
  fs::create_symlink("elsewhere", "kg.key");
  const mode_t before = ::umask(0);
  const bool written = platform_.write_private_file("KG.KEY", "secret\n");
  ::umask(before);
  ASSERT_TRUE(written);
  struct stat st {};
  ASSERT_EQ(::lstat("kg.key", &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(st.st_uid, ::geteuid());
  EXPECT_EQ(read_file("kg.key"), "secret\n");
  EXPECT_EQ(read_file("elsewhere"), "untouched\n");
  EXPECT_EQ(files_here(), (std::set<std::string>{"elsewhere", "kg.key"}));
  const char* why = nullptr;
  std::FILE* file = platform_.open_private_file("kg.key", &why);
  EXPECT_NE(file, nullptr);
  EXPECT_EQ(why, nullptr);
  if (file != nullptr) std::fclose(file);
}

}  // namespace
}  // namespace pelkin
