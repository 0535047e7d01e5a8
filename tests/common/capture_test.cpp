// The shared capture steps: running into the capture, reading tokens,
// copying the capture into the run log, and the capture-missing stop.
#include "common/capture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "common/texts.h"
#include "support/fake_platform.h"

namespace pelkin {
namespace {

using testing::FakePlatform;
using testing::ProcessEnded;
using testing::read_file;
using testing::ScratchDirectory;
using testing::write_file;

// Gives each test a scratch directory and a fake platform of its own; the directory is declared
// first, so it is made before the platform and outlives it.
class CaptureTest : public ::testing::Test {
 protected:
  ScratchDirectory dir;
  FakePlatform sys;

  // Copies a capture of the given contents into an empty run log and
  // returns what the run log then holds.
  std::string logged_copy_of(const std::string& capture) {
    write_file("tmp.log", capture);
    File in(open_capture(sys));
    copy_capture_to_log(sys, in.get());
    return read_file("update.log");
  }
};

TEST_F(CaptureTest, CopyKeepsEveryLineOfTheCapture) {
  struct Case {
    const char* name;
    std::string capture;
    std::string logged;
  };
  // 250 characters are more than the 199 that one read_piece returns, so this line shows that a
  // copy puts in no break at that length. The cases of 199 and 200 characters lie on either side
  // of the bound.
  const std::string long_line(250, 'x');
  const Case cases[] = {
      {"three lines", "a 1\nb 2\nc 3\n", "a 1\nb 2\nc 3\n"},
      {"last line without line end", "first\nlast", "first\nlast"},
      {"long line arrives whole", long_line + "\n", long_line + "\n"},
      {"199 characters, no line end", std::string(199, 'y'),
       std::string(199, 'y')},
      {"200 characters, no line end", std::string(200, 'z'),
       std::string(200, 'z')},
      {"empty capture", "", ""},
      {"DOS line ends read as line ends", "a\r\nb\r\n", "a\nb\n"},
  };
  for (const Case& c : cases) {
    // The copy is appended to the log, so without this each case would also see the text of the
    // one before. On the first turn there is nothing to remove, which does no harm.
    std::remove("update.log");
    EXPECT_EQ(logged_copy_of(c.capture), c.logged) << c.name;
  }
}

TEST_F(CaptureTest, CopyOfAChattyCaptureIsCutWithOneLine) {
  const std::string cut_line =
      "[answer cut: only its first 65536 characters are in this log]\n";
  const std::string line(99, 'w');  // 100 with its line end
  std::string chatty;
  while (chatty.size() < 28 * 1024 * 1024 / 64) chatty += line + "\n";
  struct Case {
    const char* name;
    std::string capture;
    std::string logged;
  };
  // A capture of exactly kCopyMax characters is copied without a notice; one more character brings
  // it. The notice must start on its own line, so a line end goes before it unless the last
  // character kept is one already.
  const Case cases[] = {
      {"exactly the bound", std::string(kCopyMax, 'a'),
       std::string(kCopyMax, 'a')},
      {"one more, no line end", std::string(kCopyMax + 1, 'b'),
       std::string(kCopyMax, 'b') + "\n" + cut_line},
      {"cut at a line end", std::string(kCopyMax - 1, 'c') + "\nrest\n",
       std::string(kCopyMax - 1, 'c') + "\n" + cut_line},
      {"many lines", chatty, chatty.substr(0, kCopyMax) + "\n" + cut_line},
  };
  for (const Case& c : cases) {
    std::remove("update.log");
    EXPECT_EQ(logged_copy_of(c.capture), c.logged) << c.name;
  }
}

TEST_F(CaptureTest, ZeroByteInATokenNeverPassesForItsStart) {
  // The length is given because a string made from the bare literal would end at the first zero
  // byte; the 16 characters include both zeros.
  write_file("tmp.log", std::string("20\0 1C 01 C\0C 00", 16));
  TokenSlots<9> word;
  File in(open_capture(sys));
  read_tokens(in.get(), word, 9);
  // A zero byte is read as "?". Kept as it is, it would end the C string early, and a damaged
  // token would compare equal to "20".
  EXPECT_STREQ(word[1], "20?");
  EXPECT_STREQ(word[4], "C?C");
  EXPECT_STREQ(word[5], "00");
}

TEST_F(CaptureTest, ReadTokensNumbersTokensAcrossLines) {
  write_file("tmp.log", "20 1C\n01  00\t\n\nABCDEFGHIJKL 99\n");
  // Slots are numbered from 1 to match the token numbers; spaces, tabs, line ends and empty lines
  // all separate tokens.
  TokenSlots<9> word;
  File in(open_capture(sys));
  read_tokens(in.get(), word, 9);
  EXPECT_STREQ(word[1], "20");
  EXPECT_STREQ(word[4], "00");
  // A long token keeps its first 9 characters and its number.
  EXPECT_STREQ(word[5], "ABCDEFGHI");
  EXPECT_STREQ(word[6], "99");
  EXPECT_STREQ(word[7], "");
  EXPECT_STREQ(word[9], "");
}

TEST_F(CaptureTest, ReadTokensLeavesSlotsPastTheEndAsTheyWere) {
  write_file("tmp.log", "one two");
  TokenSlots<9> word;
  // Slot 3 is filled beforehand to show that read_tokens does not clear what it has no token for.
  // A caller that uses slots again must empty them first, or it may take old text for a new token.
  std::snprintf(word[3], kSlotSize, "%s", "old");
  File in(open_capture(sys));
  read_tokens(in.get(), word, 9);
  EXPECT_STREQ(word[2], "two");
  EXPECT_STREQ(word[3], "old");
}

TEST_F(CaptureTest, ReadPieceStopsAtTheLineEndOrAt199Characters) {
  // The 300 letters come as 199 and then 101 with the line end, which is 102. "b\r\n" counts 2,
  // since the DOS line end is read as one character.
  write_file("text", std::string(300, 'a') + "\nb\r\n");
  File in(sys.open_file("text", "r"));
  Buffer line = {};
  EXPECT_EQ(read_piece(in.get(), line), 199u);
  EXPECT_EQ(read_piece(in.get(), line), 102u);  // 101 letters, line end
  EXPECT_EQ(read_piece(in.get(), line), 2u);
  EXPECT_STREQ(line, "b\n");
  // At the end of the file only the returned 0 tells that nothing was read; the buffer still shows
  // the line before.
  EXPECT_EQ(read_piece(in.get(), line), 0u);
  EXPECT_STREQ(line, "b\n");  // a read that finds nothing changes nothing
}

TEST_F(CaptureTest, RunToCaptureAddsTheRedirection) {
  Buffer cmd = "ipmitool 20 18 01";
  run_to_capture(sys, cmd);
  EXPECT_EQ(sys.commands(),
            std::vector<std::string>{"ipmitool 20 18 01 > tmp.log"});
}

TEST_F(CaptureTest, RunToCaptureRunsNothingThatDoesNotFit) {
  Buffer cmd = {};
  // With the 10 characters of " > tmp.log" the command would take 205, more than the buffer holds.
  // It is then not run at all, since a cut command could do something else, and the caller's text
  // is left unchanged.
  std::memset(cmd, 'a', 195);
  run_to_capture(sys, cmd);
  EXPECT_TRUE(sys.commands().empty());
  EXPECT_EQ(std::strlen(cmd), 195u);
}

// The command finds the capture a new, empty file: an answer left by an
// earlier command, which this one might not overwrite, is gone before it
// runs.
TEST_F(CaptureTest, RunToCaptureStartsFromANewEmptyCapture) {
  // The old answer lies under an upper-case name, which must be found and cleared all the same, as
  // DOS file names ignore case.
  write_file("TMP.LOG", "20 1C 01 00 20 01 01 20 02 bf 7a 9d 00 0b 01\n");
  std::string seen = "not run";
  // The responder looks at the capture while the command runs, before its own reply is stored. The
  // starting text "not run" would show that it was never called.
  sys.responder = [&seen](const std::string&) {
    seen = read_file("tmp.log");
    return testing::Reply{std::string("20 1C 01 C1\n")};
  };
  Buffer cmd = "ipmitool 20 18 01";
  run_to_capture(sys, cmd);
  EXPECT_EQ(seen, "");
  EXPECT_EQ(read_file("tmp.log"), "20 1C 01 C1\n");
}

// A capture that cannot be made anew stops the run before the command,
// naming the file.
TEST_F(CaptureTest, CaptureThatCannotBeMadeAnewStopsBeforeTheCommand) {
  // A directory of that name cannot be opened as a new file, which forces the failure.
  ASSERT_TRUE(std::filesystem::create_directory("tmp.log"));
  Buffer cmd = "ipmitool 20 18 01";
  try {
    run_to_capture(sys, cmd);
    FAIL() << "run_to_capture returned";
  } catch (const ProcessEnded& end) {
    EXPECT_EQ(end.code, 1);
  }
  EXPECT_TRUE(sys.commands().empty());
  EXPECT_EQ(sys.screen(),
            "\ntmp.log cannot be made a new file of this run (Is a "
            "directory): run stopped, so that no older answer is read!!!\n");
}

TEST_F(CaptureTest, RemoveFileDeletesOnlyWhatExists) {
  // With no such file no delete command is issued, so the command list stays empty.
  remove_file(sys, "tmp.log");
  EXPECT_TRUE(sys.commands().empty());

  write_file("TMP.LOG", "x");
  remove_file(sys, "tmp.log");
  EXPECT_EQ(sys.commands(), std::vector<std::string>{"del tmp.log"});
  EXPECT_FALSE(testing::file_exists("TMP.LOG"));
}

TEST_F(CaptureTest, MissingCaptureStopsTheRun) {
  write_file("update.log", "earlier\n");
  try {
    open_capture(sys);
    FAIL() << "open_capture returned without a capture";
  } catch (const ProcessEnded& end) {
    EXPECT_EQ(end.code, 1);
  }
  // The log gets an empty line before the message and keeps its earlier text; the screen gets the
  // message alone.
  EXPECT_EQ(read_file("update.log"), "earlier\n\nTemp File Doesn't Exist!\n");
  EXPECT_EQ(sys.screen(), "Temp File Doesn't Exist!\n");
}

TEST_F(CaptureTest, ComposeRefusesWhatDoesNotFit) {
  char cell[kCellSize];
  EXPECT_TRUE(
      compose(cell, sizeof cell, "%s %s %s %s", "c0", "a8", "00", "01"));
  EXPECT_STREQ(cell, "c0 a8 00 01");
  // The text would be 23 characters long. On refusal the cell is emptied, so neither a cut address
  // nor the earlier "c0 a8 00 01" can be used by mistake.
  EXPECT_FALSE(compose(cell, sizeof cell, "%s %s %s %s", "123456789",
                       "123456789", "1", "2"));
  EXPECT_STREQ(cell, "");
}

TEST_F(CaptureTest, LogAppendFormatsAndAppends) {
  // Each call opens the log at its end: the second text follows the first, and the file is created
  // by the first call.
  log_append(sys, text::kBanner, "1.4");
  log_append(sys, text::kLanNotExist, 1);
  EXPECT_EQ(read_file("update.log"),
            "\nZARQ NOLV SW Firmware update DOS tool v1.4\n\n"
            "BMC LAN[1] is not Exist!!!\n");
}

}  // namespace
}  // namespace pelkin
