/*
 * Runs checkBMC and get_image_name against a scripted FakePlatform and checks the result, the
 * commands issued, the run log and the screen. Each test scripts one reply with answer(), calls
 * the probe and lets it parse the capture that the reply leaves. A stop reaches the test as a
 * ProcessEnded exception, whose code is then compared. The scratch directory has to be set up
 * before files are written, since the file names are relative.
 */
#include "image/probe.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "common/limits.h"
#include "common/texts.h"
#include "support/fake_platform.h"

namespace pelkin {
namespace {

using testing::FakePlatform;
using testing::ProcessEnded;
using testing::Reply;

// Scripts `output` as the answer to `expected`; nullopt leaves no capture.
// The command must find the capture made anew for it, empty.
void answer(FakePlatform& sys, const std::string& expected,
            std::optional<std::string> output) {
  // Captured by value, because the responder runs after answer() has returned and its parameters
  // are gone.
  sys.responder = [expected, output](const std::string& command) {
    // The responder sees the command without its redirection, which sys.commands() does record:
    // "read.exe 1e6e207c" here, "read.exe 1e6e207c > tmp.log" there.
    EXPECT_EQ(command, expected);
    EXPECT_TRUE(testing::file_exists(text::kCapture));
    EXPECT_EQ(testing::read_file(text::kCapture), "");
    return Reply{output};
  };
}

// ---- checkBMC ----

struct ProbeCase {
  const char* output;
  int expected;
};

// The third token is matched as whole text: 02010003 fails despite its equal numeric value, and
// 20100031 fails despite its matching start. Line ends separate tokens just as blanks do. Without
// the colon the value is only the second token and gives 0. An empty capture also gives 0; it is
// not a stop.
TEST(CheckBmc, OnlyTheThirdTokenSelectsTheDirectPath) {
  const ProbeCase cases[] = {
      {"1E6E207C : 2010003\r\n", 1},       {"1E6E207C : 2010103\r\n", 1},
      {"1E6E207C\r\n:\r\n2010103", 1},     {"1E6E207C : 02010003\r\n", 0},
      {"1E6E207C : 20100031\r\n", 0},      {"1E6E207C : 20101030\r\n", 0},
      {"1E6E207C : 201000\r\n", 0},        {"1E6E207C 2010003 00000000\r\n", 0},
      {"1E6E207C 2010003\r\n", 0},         {"1E6E207C :\r\n", 0},
      {"Bad command or file name\r\n", 0}, {"", 0},
  };
  for (const ProbeCase& c : cases) {
    SCOPED_TRACE(c.output);
    testing::ScratchDirectory dir;
    FakePlatform sys;
    answer(sys, "read.exe 1e6e207c", c.output);

    EXPECT_EQ(checkBMC(sys), c.expected);
    // Comparing the whole list also shows that no "del tmp.log" is issued when the directory holds
    // no old capture.
    EXPECT_EQ(sys.commands(),
              (std::vector<std::string>{"read.exe 1e6e207c > tmp.log"}));
    EXPECT_FALSE(testing::file_exists(text::kRunLog));
    EXPECT_EQ(sys.screen(), "");
  }
}

// The old capture holds a value that would return 1, so the stop proves that it was not read.
TEST(CheckBmc, StaleCaptureIsDeletedSoAMissingCaptureStops) {
  testing::ScratchDirectory dir;
  testing::write_file(text::kCapture, "1E6E207C : 2010003\r\n");
  FakePlatform sys;
  answer(sys, "read.exe 1e6e207c", std::nullopt);

  try {
    checkBMC(sys);
    // Reached only if checkBMC returns; otherwise the exit code check below would be skipped
    // unnoticed.
    ADD_FAILURE() << "returned";
  } catch (const ProcessEnded& ended) {
    EXPECT_EQ(ended.code, 1);
  }
  EXPECT_EQ(sys.commands().front(), "del tmp.log");
  EXPECT_EQ(testing::read_file(text::kRunLog), text::kCaptureMissingLog);
  EXPECT_EQ(sys.screen(), text::kCaptureMissingScreen);
}

// ---- get_image_name ----

// A listing as the interpreter's "dir" prints it, with `entries` between
// the heading and the summary.
std::string listing(const std::string& entries) {
  return "\r\n Volume in drive C is BOOT\r\n"
         " Volume Serial Number is 1A2B-3C4D\r\n"
         " Directory of C:\\FW\r\n\r\n" +
         entries + "        1 file(s)     33,554,432 bytes\r\n";
}

// Pads the base name to nine columns, so "ROM" gets six blanks and the extension becomes a token
// of its own. `base` must not exceed 9 characters, or the unsigned subtraction wraps around.
std::string entry(const std::string& base, const std::string& extension) {
  return base + std::string(9 - base.size(), ' ') + extension +
         "    33,554,432 01-05-24  10:12a\r\n";
}

struct NameCase {
  const char* name;
  // 1 looks for "bin" files; the other cases use 0 and look for "ima".
  int bmcflag;
  std::vector<std::string> files;  // on disk
  std::string listing;
  const char* expected;  // nullptr: the image-missing stop
};

// The name keeps the listing's capitals while the extension is added in lower case, and the disk
// lookup ignores case: "fw.IMA" on disk, listed as FW, gives "FW.ima". Listing order decides, not
// the alphabet, and a second heading starts the choice again. The heading itself must match in
// case.
TEST(GetImageName, TakesTheFirstListedBaseName) {
  const NameCase cases[] = {
      {"one file", 0, {"rom.ima"}, listing(entry("ROM", "IMA")), "ROM.ima"},
      {"first listed wins",
       0,
       {"alpha.ima", "zulu.ima"},
       listing(entry("ZULU", "IMA") + entry("ALPHA", "IMA")),
       "ZULU.ima"},
      {"extension in capitals on disk",
       0,
       {"fw.IMA"},
       listing(entry("FW", "IMA")),
       "FW.ima"},
      {"token longer than 9 after the base name",
       0,
       {"rom.ima"},
       listing("ROM      IMA 33554432000000 01-05-24 10:12a\r\n"),
       "ROM.ima"},
      {"later heading replaces the name",
       0,
       {"rom.ima", "new.ima"},
       listing(entry("ROM", "IMA")) + " Directory of C:\\NEW\r\n\r\n" +
           entry("NEW", "IMA"),
       "NEW.ima"},
      {"direct path", 1, {"rom.bin"}, listing(entry("ROM", "BIN")), "ROM.bin"},
      {"no heading", 0, {"rom.ima"}, entry("ROM", "IMA"), nullptr},
      {"heading in lower case",
       0,
       {"rom.ima"},
       " directory of c:\\fw\r\n\r\n" + entry("ROM", "IMA"),
       nullptr},
      {"heading without entries",
       0,
       {"rom.ima"},
       " Directory of C:\\FW\r\n\r\nFile not found\r\n",
       nullptr},
      {"listing ends at the heading",
       0,
       {"rom.ima"},
       " Directory of C:\\FW",
       nullptr},
      {"listed file missing", 0, {}, listing(entry("ROM", "IMA")), nullptr},
      {"name and extension as one token",
       0,
       {"rom.ima"},
       listing("ROM.IMA    33,554,432 01-05-24  10:12a\r\n"),
       nullptr},
      {"direct path without a bin file",
       1,
       {"rom.ima"},
       " Directory of C:\\FW\r\n\r\nFile not found\r\n",
       nullptr},
  };
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.name);
    testing::ScratchDirectory dir;
    for (const std::string& file : c.files) testing::write_file(file, "x");
    // Earlier log content tells the outcomes apart: success leaves it untouched, while a stop
    // replaces it rather than appending.
    testing::write_file(text::kRunLog, "\nbanner\n\n");
    const std::string extension = c.bmcflag == 1 ? "bin" : "ima";
    FakePlatform sys;
    answer(sys, "dir *." + extension, c.listing);

    char imagefile[kImageNameSize] = {};
    // Stays empty when get_image_name returns, so a return and a stop with any code remain
    // distinct.
    std::optional<int> code;
    try {
      get_image_name(sys, c.bmcflag, imagefile);
    } catch (const ProcessEnded& ended) {
      code = ended.code;
    }
    EXPECT_EQ(sys.commands(),
              (std::vector<std::string>{"dir *." + extension + " > tmp.log"}));
    if (c.expected != nullptr) {
      EXPECT_EQ(code, std::nullopt);
      EXPECT_STREQ(imagefile, c.expected);
      EXPECT_EQ(testing::read_file(text::kRunLog), "\nbanner\n\n");
      EXPECT_EQ(sys.screen(), "");
    } else {
      EXPECT_EQ(code, 1);
      EXPECT_EQ(testing::read_file(text::kRunLog),
                "\n" + extension + " File Doesn't Exist!\n");
      EXPECT_EQ(sys.screen(), extension + " File Doesn't Exist!\n");
    }
  }
}

// Both the old listing and rom.ima are present, so reading the leftover capture would succeed with
// "ROM.ima".
TEST(GetImageName, StaleCaptureIsDeletedSoAMissingListingStops) {
  testing::ScratchDirectory dir;
  testing::write_file("rom.ima", "x");
  testing::write_file(text::kCapture, listing(entry("ROM", "IMA")));
  FakePlatform sys;
  answer(sys, "dir *.ima", std::nullopt);

  char imagefile[kImageNameSize] = {};
  try {
    get_image_name(sys, 0, imagefile);
    ADD_FAILURE() << "returned";
  } catch (const ProcessEnded& ended) {
    EXPECT_EQ(ended.code, 1);
  }
  EXPECT_EQ(testing::read_file(text::kRunLog), text::kCaptureMissingLog);
}

}  // namespace
}  // namespace pelkin
