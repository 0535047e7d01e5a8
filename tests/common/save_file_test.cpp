// Whole files written safely.
#include "common/save_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/fake_platform.h"

namespace pelkin {
namespace {

using testing::FakePlatform;
using testing::file_exists;
using testing::read_file;
using testing::ScratchDirectory;
using testing::write_file;

TEST(SaveFile, ReplacesTheFileWholeAndLeavesNoTemporary) {
  ScratchDirectory dir;
  FakePlatform sys;
  write_file("a.cfg", "old\n");
  // The new text goes to a.tmp first and takes the place of a.cfg by a rename, so a.cfg is never
  // half written.
  EXPECT_TRUE(write_file_safely(sys, "a.cfg", "a.tmp", "new\nlines\n"));
  EXPECT_EQ(read_file("a.cfg"), "new\nlines\n");
  EXPECT_FALSE(file_exists("a.tmp"));
  EXPECT_EQ(read_whole_file(sys, "A.CFG"), "new\nlines\n");
  // A missing file gives no value, which keeps it apart from an empty file.
  EXPECT_FALSE(read_whole_file(sys, "b.cfg").has_value());
}

// A temporary that cannot be made, or a rename that fails, leaves the file
// as it was and no temporary behind.
TEST(SaveFile, FailureLeavesTheOldFile) {
  // Blocking a.tmp makes the first step fail; blocking a.cfg lets the temporary be written and
  // makes the rename fail.
  for (const char* blocked : {"a.tmp", "a.cfg"}) {
    SCOPED_TRACE(blocked);
    ScratchDirectory dir;
    FakePlatform sys;
    std::filesystem::create_directory(blocked);
    // A directory with something in it can be neither removed nor replaced by a simple delete or
    // rename.
    write_file(std::string(blocked) + "/keep", "x");  // not empty
    // Only this case has an old file to keep; in the other one a.cfg is the directory itself.
    if (std::string(blocked) == "a.tmp") write_file("a.cfg", "old\n");
    EXPECT_FALSE(write_file_safely(sys, "a.cfg", "a.tmp", "new\n"));
    if (std::string(blocked) == "a.tmp") {
      EXPECT_EQ(read_file("a.cfg"), "old\n");
    } else {
      EXPECT_FALSE(file_exists("a.tmp"));
    }
  }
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
