// Whole files written safely.
#include "common/save_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <iterator>
#include <string>

#include "support/fake_platform.h"

namespace pelkin {
namespace {

using testing::FakePlatform;
using testing::file_exists;
using testing::read_file;
using testing::ScratchDirectory;
using testing::write_file;

// The file is replaced whole, and nothing else stays beside it.
TEST(SaveFile, ReplacesTheFileWholeAndLeavesNoTemporary) {
  ScratchDirectory dir;
  FakePlatform sys;
  write_file("a.cfg", "old\n");
  EXPECT_TRUE(sys.write_file("a.cfg", "new\nlines\n"));
  EXPECT_EQ(read_file("a.cfg"), "new\nlines\n");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator("."),
                          std::filesystem::directory_iterator()),
            1);
  EXPECT_EQ(read_whole_file(sys, "A.CFG"), "new\nlines\n");
  EXPECT_FALSE(read_whole_file(sys, "b.cfg").has_value());
}

// A name that cannot be replaced (a directory stands there) fails the
// write, and no temporary stays behind.
TEST(SaveFile, FailureLeavesNoTemporary) {
  ScratchDirectory dir;
  FakePlatform sys;
  std::filesystem::create_directory("a.cfg");
  write_file("a.cfg/keep", "x");  // not empty
  EXPECT_FALSE(sys.write_file("a.cfg", "new\n"));
  EXPECT_EQ(read_file("a.cfg/keep"), "x");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator("."),
                          std::filesystem::directory_iterator()),
            1);
}

// Whatever another user put at the name (a link to a file elsewhere, a
// second name of such a file) is replaced, never written through.
TEST(SaveFile, ReplacesALinkInsteadOfWritingThroughIt) {
  ScratchDirectory dir;
  FakePlatform sys;
  std::filesystem::create_directory("elsewhere");
  write_file("elsewhere/canary", "canary\n");
  std::filesystem::create_symlink("elsewhere/canary", "a.cfg");
  std::filesystem::create_hard_link("elsewhere/canary", "b.cfg");
  EXPECT_TRUE(sys.write_file("a.cfg", "new\n"));
  EXPECT_TRUE(sys.write_file("b.cfg", "new\n"));
  EXPECT_EQ(read_file("elsewhere/canary"), "canary\n");
  EXPECT_FALSE(std::filesystem::is_symlink("a.cfg"));
  EXPECT_EQ(read_file("a.cfg"), "new\n");
  EXPECT_EQ(std::filesystem::hard_link_count("b.cfg"), 1u);
}

TEST(SaveFile, RenameFindsTheFileWhateverItsCase) {
  ScratchDirectory dir;
  FakePlatform sys;
  write_file("UPDATE.LOG", "log\n");
  write_file("update.old", "older\n");
  EXPECT_TRUE(sys.replace_file("update.log", "update.old"));
  EXPECT_EQ(read_file("update.old"), "log\n");
  // The first rename used up update.log, so a second one finds no source and reports false.
  EXPECT_FALSE(sys.replace_file("update.log", "update.old"));
}

}  // namespace
}  // namespace pelkin
