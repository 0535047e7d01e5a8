// The result file of a run: written once at every end, whole or not at all,
// with what the run did.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/run_result.h"
#include "driver/pelkin_main.h"
#include "support/fake_platform.h"

namespace pelkin {
namespace {

using testing::FakePlatform;
using testing::file_exists;
using testing::ProcessEnded;
using testing::read_file;
using testing::Reply;
using testing::ScratchDirectory;
using testing::write_file;

// A board whose firmware goes from 1.20 to 2.05 with the flash; after the
// flash it stays silent for `silent_after_flash` polls.
struct Board {
  // Set by the fixture's child hook when the programmer runs; from then on Get Device ID answers
  // as the new firmware.
  bool flashed = false;
  int silent_after_flash = 0;
  // What the programmer exits with. `flashed` is set whatever the value, so even a failed flash
  // comes back as 2.05.
  int flash_status = 0;
  bool frubat_works = true;

  Reply answer(const std::string& command) {
    if (command == "read.exe 1e6e207c") return out("1e6e207c : 4010303\n");
    if (command == "dir *.ima") {
      return out(" Directory of C:\\\n\nROM      IMA   196608\n");
    }
    if (command == "FRUBAT.EXE") {
      if (!frubat_works) return Reply{std::nullopt, -1};
      // FRU.bat appears only as an effect of this command. Its one line is a Write FRU Data to
      // device 00 at offset 0 with the bytes 01 02.
      write_file("FRU.bat", "ipmitool 20 28 12 00 00 00 01 02\n");
      return out("");
    }
    if (command == "ipmitool 20 18 01") {
      // The seventh and eighth bytes are the firmware's major and minor: 01 20 is 1.20. In the
      // later answer 82 05 is 2.05, as the top bit of the major byte is not part of the number.
      if (!flashed) return out("20 1C 01 00 20 01 01 20 02\n");
      // Only a Get Device ID uses up the silence: with 2, the first two go unanswered and the
      // third gets the new version.
      if (silent_after_flash > 0) {
        --silent_after_flash;
        return out("NO ANSWER from BMC: timeout\n");
      }
      return out("20 1C 01 00 20 01 82 05 02\n");
    }
    if (command.rfind("ipmitool 20 30 02 01 ", 0) == 0) {
      // The prefix is 21 characters long, so the two digits at 21 are the LAN parameter: 04 the
      // address source, 05 the MAC address. Any other gets the same four bytes.
      const std::string parameter = command.substr(21, 2);
      if (parameter == "04") return out("20 34 02 00 11 01\n");
      if (parameter == "05") return out("20 34 02 00 11 00 11 22 33 44 55\n");
      return out("20 34 02 00 11 c0 a8 00 07\n");
    }
    // Must stay behind the more specific matches, which begin with "ipmitool " too. Completion
    // code 00 accepts every other request, the restoring writes among them.
    if (command.rfind("ipmitool ", 0) == 0) return out("20 34 01 00\n");
    return out("");
  }
  static Reply out(std::string text) { return Reply{std::move(text), 0}; }
};

class ResultTest : public ::testing::Test {
 protected:
  ScratchDirectory dir;
  FakePlatform sys;
  Board board;

  void SetUp() override {
    write_file("rom.ima", image());
    // Both hooks capture `this` and read `board` when called, so a test may still change its
    // fields after SetUp.
    sys.responder = [this](const std::string& c) { return board.answer(c); };
    sys.child = [this](const std::string&, const std::vector<std::string>&) {
      board.flashed = true;
      return board.flash_status;
    };
  }

  static std::string image() {
    // 0x30000 is the 196608 bytes that the directory listing gives. The marker starts the second
    // 64 KiB block, and aa 55 closes the 64 bytes that begin with it.
    std::string image(0x30000, '\xff');
    image.replace(0x10000, 8, "$MODULE$");
    image[0x10000 + 62] = '\xaa';
    image[0x10000 + 63] = '\x55';
    return image;
  }

  // Gives the exit code of either end: the return of main, or the code in the exception that
  // stands for a process end.
  int run(std::string option) {
    std::string name = "pelkin";
    char* argv[] = {name.data(), option.data(), nullptr};
    try {
      return pelkin::main(sys, 2, argv);
    } catch (const ProcessEnded& end) {
      return end.code;
    }
  }
};

TEST_F(ResultTest, UpdateRecordsVersionsFlashAndEachSetting) {
  EXPECT_EQ(run("/u"), 0);
  EXPECT_EQ(read_file("result.txt"),
            "option=/u\nexit=0\nimage=ROM.ima\nflash=done\n"
            "firmware_before=1.20\nfirmware_after=2.05\nlan1=restored\n"
            "mac=not-carried\nfru=restored\npending=no\n");
  EXPECT_FALSE(file_exists("result.tmp"));
}

TEST_F(ResultTest, UpdateAllCarriesTheMacAndAFailedFlashIsExitOne) {
  board.flash_status = 1;
  EXPECT_EQ(run("/a"), 1);
  const std::string result = read_file("result.txt");
  EXPECT_NE(result.find("option=/a\nexit=1\n"), std::string::npos) << result;
  EXPECT_NE(result.find("flash=failed\n"), std::string::npos) << result;
  // The settings are put back even though the programmer failed.
  EXPECT_NE(result.find("mac=restored\n"), std::string::npos) << result;
}

// A stop ends the run by another path than its common end: the result is
// written there too, with what was done up to the stop.
TEST_F(ResultTest, BmcNotBackAfterTheFlashLeavesSettingsSaved) {
  // Has to exceed the polls the run makes before it gives up; otherwise the board would come back
  // and the settings be restored.
  board.silent_after_flash = 1000;
  EXPECT_EQ(run("/u"), 1);
  EXPECT_EQ(read_file("result.txt"),
            "option=/u\nexit=1\nimage=ROM.ima\nflash=done\n"
            "firmware_before=1.20\nfirmware_after=\nlan1=saved\n"
            "mac=not-carried\nfru=saved\npending=no\n");
}

TEST_F(ResultTest, FruNotSavedIsFailed) {
  board.frubat_works = false;
  run("/u");
  EXPECT_NE(read_file("result.txt").find("fru=failed\n"), std::string::npos);
}

// The result of an earlier run never outlives the start of the next one,
// even when the new one cannot be written.
TEST_F(ResultTest, UnwrittenResultLeavesNoneAndSaysSo) {
  // An old result is put there first, so that its absence afterwards shows it was removed.
  write_file("result.txt", "option=/u\nexit=0\n");
  sys.replace_fails = true;
  EXPECT_EQ(run("/s"), 0);
  EXPECT_FALSE(file_exists("result.txt"));
  EXPECT_NE(sys.screen().find("\nresult.txt not written!\n"),
            std::string::npos);
}

TEST_F(ResultTest, EveryOptionWritesOneResult) {
  for (const char* option : {"/s", "/r", "/h", "/x"}) {
    sys.events.clear();
    EXPECT_EQ(run(option), 0) << option;
    // "option=/s\nexit=0\n" is 17 characters. The option in it tells this run's result from the
    // one the previous pass left.
    EXPECT_EQ(read_file("result.txt").substr(0, 17),
              std::string("option=") + option + "\nexit=0\n")
        << option;
  }
}

TEST(FirmwareText, DecodesMajorAndBcdMinor) {
  struct Case {
    const char* major;
    const char* minor;
    const char* text;
  };
  // The major is hexadecimal without its top bit, so 7f is 127; the minor keeps its two digits. A
  // non-hex digit, an empty major or a three-digit minor gives an empty text.
  for (const Case& c : {Case{"01", "20", "1.20"}, Case{"82", "05", "2.05"},
                        Case{"7f", "99", "127.99"}, Case{"0G", "05", ""},
                        Case{"", "05", ""}, Case{"01", "100", ""}}) {
    run_result() = RunResult{};
    // Planted so that an empty text must come from the call and not from the reset above.
    run_result().firmware_before[0] = 'x';
    result_firmware(c.major, c.minor);
    EXPECT_STREQ(run_result().firmware_before, c.text) << c.major << c.minor;
  }
}

}  // namespace
}  // namespace pelkin
