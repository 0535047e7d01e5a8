/*
 * Checks the module scan, the flash command and the MAC clearing against image files built byte by
 * byte. Each test first makes a scratch directory, because the image, the capture and the run log
 * go by relative names, then writes its files and sets up a FakePlatform that stands in for the
 * programmer and the BMC. After the call it compares the result with what the platform recorded
 * (commands, children, sleeps, screen) and with the run log on disk. Expected commands are spelled
 * out in full, so a change of a single space or digit shows up.
 */
#include "image/flashing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "common/texts.h"
#include "support/fake_platform.h"

namespace pelkin {
namespace {

using testing::FakePlatform;
using testing::ProcessEnded;
using testing::Reply;

constexpr char kImage[] = "rom.ima";

// A module header as it stands in the image: the signature at `offset` and
// the two bytes of the mark at `offset` + 62 and + 63.
struct Header {
  // The defaults of the other fields make a valid header, so a case spells out only what it
  // breaks.
  long offset;
  std::string signature = "$MODULE$";
  unsigned char byte62 = 0xAA;
  unsigned char byte63 = 0x55;
};

Header at_block(int block) {
  return {block * 0x10000L};
}

// An image of `size` bytes of erased flash (0xFF) with `headers` in it;
// parts of a header beyond `size` are cut off.
std::string image_bytes(long size, const std::vector<Header>& headers) {
  // Room is made for each whole 64-byte header first, and the surplus is cut at the end. For size
  // 0x1003F with a header at 0x10000, `room` is 0x10040 and the cut removes just the last mark
  // byte, 0x55.
  long room = size;
  for (const Header& h : headers) room = std::max(room, h.offset + 64);
  std::string bytes(static_cast<std::size_t>(room), '\xFF');
  for (const Header& h : headers) {
    // Replaces as many bytes as the signature has, so later offsets do not move; "$MODULE" leaves
    // 0xFF as its eighth byte.
    bytes.replace(static_cast<std::size_t>(h.offset), h.signature.size(),
                  h.signature);
    bytes[static_cast<std::size_t>(h.offset + 62)] =
        static_cast<char>(h.byte62);
    bytes[static_cast<std::size_t>(h.offset + 63)] =
        static_cast<char>(h.byte63);
  }
  bytes.resize(static_cast<std::size_t>(size));
  return bytes;
}

// Writes an image of ten blocks with a module at `block` (0: none).
void write_image_with_module(int block) {
  // 0xA0000 bytes are blocks 0 to 9, so `block` may be at most 9. With 0 the file exists but holds
  // nothing except 0xFF.
  testing::write_file(
      kImage, image_bytes(0xA0000, block == 0 ? std::vector<Header>{}
                                              : std::vector{at_block(block)}));
}

// ---- Module scan ----

struct ScanCase {
  const char* name;
  long size;
  std::vector<Header> headers;
  // The block number found; 0 means that there is none, which is why a header in block 0 cannot be
  // a result.
  int expected;
};

// Together the cases pin the rules of the scan: blocks 1 to 9 count, the lowest match wins
// whatever the order of the headers in the list, and signature and mark must both fit exactly. A
// block with a wrong mark is passed over and does not end the search. The two sizes around 0x10040
// fix the least image that still holds a header in block 1.
TEST(ModuleScan, FindsTheFirstBlockWithBothMarks) {
  const ScanCase cases[] = {
      {"block 1", 0x30000, {at_block(1)}, 1},
      {"blocks 3 and 6", 0x70000, {at_block(6), at_block(3)}, 3},
      {"block 9", 0xA0000, {at_block(9)}, 9},
      {"mark bytes 55 AA", 0x30000, {{0x10000, "$MODULE$", 0x55, 0xAA}}, 0},
      {"mark bytes 55 AA, then a module",
       0x30000,
       {{0x10000, "$MODULE$", 0x55, 0xAA}, at_block(2)},
       2},
      {"no mark", 0x30000, {{0x10000, "$MODULE$", 0x00, 0x00}}, 0},
      {"signature in lower case", 0x30000, {{0x10000, "$module$"}}, 0},
      {"signature cut short", 0x30000, {{0x10000, "$MODULE"}}, 0},
      {"block 10 only", 0xB0000, {at_block(10)}, 0},
      {"offset 0 only", 0x30000, {at_block(0)}, 0},
      {"offset 0, then block 2", 0x30000, {at_block(0), at_block(2)}, 2},
      {"header off a block start", 0x30000, {{0x18000}}, 0},
      {"image one byte short of the header", 0x10000 + 63, {at_block(1)}, 0},
      {"image just holding the header", 0x10000 + 64, {at_block(1)}, 1},
      {"empty image", 0, {}, 0},
  };
  for (const ScanCase& c : cases) {
    SCOPED_TRACE(c.name);
    testing::ScratchDirectory dir;
    testing::write_file(kImage, image_bytes(c.size, c.headers));
    // The scan works on an open stream and leaves it open; closing it stays with the caller.
    std::FILE* image = std::fopen(kImage, "rb");
    ASSERT_NE(image, nullptr);

    EXPECT_EQ(find_first_module(image), c.expected);
    std::fclose(image);
  }
}

// A read that translated line ends or stopped at the 0x1A would lose bytes before the header and
// look for it at the wrong place. The second replacement lies between signature and mark, at
// 0x20008, so it would shift the mark even if the signature had been found.
TEST(ModuleScan, ReadsTheImageAsStored) {
  testing::ScratchDirectory dir;
  // Line ends and a DOS end-of-file mark in front of the header.
  std::string bytes = image_bytes(0x30000, {at_block(2)});
  bytes.replace(0x1FFF0, 4, "\r\n\x1A\n");
  bytes.replace(0x20008, 4, "\r\n\r\n");
  testing::write_file(kImage, bytes);
  std::FILE* image = std::fopen(kImage, "rb");
  ASSERT_NE(image, nullptr);

  EXPECT_EQ(find_first_module(image), 2);
  std::fclose(image);
}

// ---- flash ----

std::string start_text(const std::string& cmd) {
  return "\nFirmware will update, please wait......\n" + cmd + "\n";
}

// The child event of the programmer started with `cmd`: every word of the
// command text one argument, its first word the program's own name.
std::string programmer_started(const std::string& cmd) {
  std::string event = "child socflash.exe";
  std::size_t at = 0;
  while (at < cmd.size()) {
    // After the last word find gives npos; capped to the size, it makes `at` one more than the
    // size, which ends the loop.
    const std::size_t end = std::min(cmd.find(' ', at), cmd.size());
    event += " [" + cmd.substr(at, end - at) + "]";
    at = end + 1;
  }
  return event;
}

struct FlashCommandCase {
  const char* opt;
  int module_block;  // 0: no image file at all
  const char* cmd;
};

// "/a" writes the whole image and succeeds here even with no image file, so it does not depend on
// the scan. The others start at the module: block 9 gives 0x90000 for both skip and offset. "/A"
// and an empty option act like "/u", so the letter case of "/a" matters.
TEST(Flash, ComposesTheProgrammerCommand) {
  const FlashCommandCase cases[] = {
      {"/a", 0, "socflash if=rom.ima"},
      {"/u", 1,
       "socflash if=rom.ima skip=0x10000 offset=0x10000 cs=0 "
       "flashtype=2"},
      {"/u", 9,
       "socflash if=rom.ima skip=0x90000 offset=0x90000 cs=0 "
       "flashtype=2"},
      {"/A", 2,
       "socflash if=rom.ima skip=0x20000 offset=0x20000 cs=0 "
       "flashtype=2"},
      {"", 3,
       "socflash if=rom.ima skip=0x30000 offset=0x30000 cs=0 "
       "flashtype=2"},
  };
  for (const FlashCommandCase& c : cases) {
    SCOPED_TRACE(c.cmd);
    testing::ScratchDirectory dir;
    if (c.module_block != 0) write_image_with_module(c.module_block);
    // Left over from an earlier step; the expected events show it deleted before the programmer
    // starts.
    testing::write_file(text::kCapture, "stale\r\n");
    // The expected log still begins with this text: flash appends to the run log and does not
    // start a new one.
    testing::write_file(text::kRunLog, "\nbanner\n\n");
    FakePlatform sys;
    sys.child = [](const std::string&, const std::vector<std::string>&) {
      return 0;
    };

    EXPECT_EQ(flash(sys, kImage, c.opt), 0);
    EXPECT_EQ(sys.events_of({"run", "child"}),
              (std::vector<std::string>{"run del tmp.log",
                                        programmer_started(c.cmd)}));
    EXPECT_EQ(testing::read_file(text::kRunLog),
              "\nbanner\n\n" + start_text(c.cmd) + text::kFlashDone);
    // On success the finish line goes to the log alone; the screen ends with the start text.
    EXPECT_EQ(sys.screen(), start_text(c.cmd));
  }
}

// The status comes back unchanged, -1 included, and any value but 0 counts as a failure. Unlike
// the finish line, the failure line is written to both screen and log.
TEST(Flash, ReportsTheProgrammersStatus) {
  const std::string cmd =
      "socflash if=rom.ima skip=0x10000 offset=0x10000 cs=0 flashtype=2";
  for (int status : {3, 1, -1}) {
    SCOPED_TRACE(status);
    testing::ScratchDirectory dir;
    write_image_with_module(1);
    FakePlatform sys;
    sys.child = [status](const std::string&, const std::vector<std::string>&) {
      return status;
    };

    EXPECT_EQ(flash(sys, kImage, "/u"), status);
    // Filtering for both kinds in one call keeps their order: the start text must be shown before
    // the programmer runs, the failure after it.
    EXPECT_EQ(sys.events_of({"print", "child"}),
              (std::vector<std::string>{
                  "print " + start_text(cmd), programmer_started(cmd),
                  std::string("print ") + text::kFlashFail}));
    EXPECT_EQ(testing::read_file(text::kRunLog),
              start_text(cmd) + text::kFlashFail);
  }
}

// A missing image and one without a module end alike, with 1 and the same two messages. The empty
// list of events shows that not even the old capture is deleted.
TEST(Flash, WithoutAModuleStartsNoProgrammer) {
  for (bool image_on_disk : {true, false}) {
    SCOPED_TRACE(image_on_disk);
    testing::ScratchDirectory dir;
    if (image_on_disk) write_image_with_module(0);
    FakePlatform sys;
    sys.child = [](const std::string&, const std::vector<std::string>&) {
      ADD_FAILURE() << "programmer started";
      return 0;
    };

    EXPECT_EQ(flash(sys, kImage, "/u"), 1);
    const std::string report =
        std::string(text::kModuleMissing) + text::kFlashFail;
    EXPECT_EQ(testing::read_file(text::kRunLog), report);
    EXPECT_EQ(sys.screen(), report);
    EXPECT_TRUE(sys.events_of({"run", "child"}).empty());
  }
}

// ---- clear_mac ----

constexpr char kBmcAnswer[] = "20 01 51 02 02 BF 00 00 00\r\n";
constexpr char kProgrammerOutput[] = "socflash: done\r\n";

// A board whose programmer prints kProgrammerOutput and whose BMC answers
// Get Device ID when `answers`.
void board(FakePlatform& sys, bool answers) {
  // Commands reach the responder without their redirection, while the platform's list keeps it:
  // "ipmitool 20 18 01" here is "ipmitool 20 18 01 > tmp.log" there. Any other command that
  // arrives fails the test.
  sys.responder = [answers](const std::string& command) -> Reply {
    if (command.rfind("socflash ", 0) == 0) return {kProgrammerOutput};
    EXPECT_EQ(command, "ipmitool 20 18 01");
    return {answers ? kBmcAnswer : ""};
  };
}

// The exit code with which clear_mac ended the run; nullopt when it
// returned.
std::optional<int> clear(FakePlatform& sys) {
  // On the fake platform the end of the process is an exception, which lets a test look at log and
  // screen afterwards. Other exceptions pass through and fail the test.
  try {
    clear_mac(sys, kImage);
  } catch (const ProcessEnded& ended) {
    return ended.code;
  }
  return std::nullopt;
}

// The count is the module's offset less one, in five hex digits: block 1 gives 0x10000 - 1,
// written 0x0ffff with its leading zero.
TEST(ClearMac, RewritesTheAreaInFrontOfTheFirstModule) {
  const std::pair<int, std::string> cases[] = {
      {1, "socflash if=rom.ima count=0x0ffff"},
      {2, "socflash if=rom.ima count=0x1ffff"},
      {9, "socflash if=rom.ima count=0x8ffff"},
  };
  for (const auto& [block, cmd] : cases) {
    SCOPED_TRACE(cmd);
    testing::ScratchDirectory dir;
    write_image_with_module(block);
    // None of this may survive: clear_mac deletes the run log first, where flash adds to it.
    testing::write_file(text::kRunLog, "\nbanner\n\nearlier lines\n");
    FakePlatform sys;
    board(sys, true);

    EXPECT_EQ(clear(sys), std::nullopt);
    EXPECT_EQ(sys.commands(),
              (std::vector<std::string>{"del update.log", cmd,
                                        "ipmitool 20 18 01 > tmp.log"}));
    // The programmer runs as a command here and not as a child, so its output is part of the
    // expected screen.
    EXPECT_TRUE(sys.events_of({"child"}).empty());
    // One pause of 30 seconds is enough when the BMC answers the first request.
    EXPECT_EQ(sys.sleeps(), std::vector<unsigned>{30});
    EXPECT_EQ(testing::read_file(text::kRunLog),
              "\nClear BMC MAC address, please wait......\n" + cmd + "\n" +
                  text::kRestartWait + text::kClearDoneLog);
    EXPECT_EQ(sys.screen(), std::string(text::kClearStartScreen) +
                                kProgrammerOutput + text::kRestartWait +
                                text::kClearDoneScreen);
  }
}

// The programmer has already run when the BMC stays silent, so the run must end with 1 and the
// restart failure as its last log line, with no finish text on screen or in the log.
TEST(ClearMac, SilentBmcEndsTheRunWithoutTheFinishLine) {
  testing::ScratchDirectory dir;
  write_image_with_module(1);
  FakePlatform sys;
  board(sys, false);

  EXPECT_EQ(clear(sys), 1);
  const std::string log = testing::read_file(text::kRunLog);
  // With a log shorter than the text the subtraction wraps and substr throws, which fails the test
  // as well.
  EXPECT_EQ(log.substr(log.size() - std::string(text::kRestartFail).size()),
            text::kRestartFail);
  EXPECT_EQ(log.find(text::kClearDoneLog), std::string::npos);
  EXPECT_EQ(sys.screen().find(text::kClearDoneScreen), std::string::npos);
}

// The old log is deleted before the scan, so the message about the module is all that remains in
// it; the programmer is not started and nothing is waited for.
TEST(ClearMac, WithoutAModuleStopsBeforeRunningAnything) {
  for (bool image_on_disk : {true, false}) {
    SCOPED_TRACE(image_on_disk);
    testing::ScratchDirectory dir;
    if (image_on_disk) write_image_with_module(0);
    testing::write_file(text::kRunLog, "\nbanner\n\n");
    FakePlatform sys;
    board(sys, true);

    EXPECT_EQ(clear(sys), 1);
    EXPECT_EQ(sys.commands(), (std::vector<std::string>{"del update.log"}));
    EXPECT_TRUE(sys.sleeps().empty());
    EXPECT_EQ(testing::read_file(text::kRunLog), text::kModuleMissing);
    EXPECT_EQ(sys.screen(), text::kModuleMissing);
  }
}

// ---- Images with long names ----

TEST(LongImageName, FlashAndClearNameTheRealFileOnceBesideTheShortName) {
  const std::string real = "BMC_fw_v2.05_release.ima";
  const char kShort[] = "BMC_FW~1.ima";
  const struct {
    const char* opt;  // "/c": clear_mac
    std::string cmd;
  } cases[] = {
      {"/u", std::string("socflash if=") + kShort +
                 " skip=0x20000 offset=0x20000 cs=0 flashtype=2"},
      {"/a", std::string("socflash if=") + kShort},
      {"/c", std::string("socflash if=") + kShort + " count=0x1ffff"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.opt);
    testing::ScratchDirectory dir;
    testing::write_file(real, image_bytes(0xA0000, {at_block(2)}));
    FakePlatform sys;
    // Both ways of running the programmer are prepared, since clear_mac uses the responder and
    // flash the child.
    board(sys, true);
    sys.child = [](const std::string&, const std::vector<std::string>&) {
      return 0;
    };

    // "/c" is a label of this table and is not passed to flash.
    if (std::string(c.opt) == "/c") {
      clear_mac(sys, kShort);
      // No run log exists beforehand, so the programmer's command comes first, with no "del
      // update.log" ahead of it.
      EXPECT_EQ(sys.commands().front(), c.cmd);
    } else {
      EXPECT_EQ(flash(sys, kShort, c.opt), 0);
      EXPECT_EQ(sys.events_of({"child"}),
                std::vector<std::string>{programmer_started(c.cmd)});
    }
    const std::string log = testing::read_file(text::kRunLog);
    const std::string named =
        std::string("\nImage file ") + kShort + " is " + real + "\n";
    EXPECT_EQ(log.find(named), 0u) << log;
    // The search starts behind the naming line, so a second mention anywhere later would be found.
    EXPECT_EQ(log.find(real, named.size()), std::string::npos) << log;
    EXPECT_NE(log.find(c.cmd + "\n"), std::string::npos) << log;
    EXPECT_EQ(sys.screen().find(real), std::string::npos);
  }
}

// "/u" needs a module, so the result 0 shows that "ROM.IMA" was found under "rom.ima". A
// difference in letter case alone adds no naming line to the log.
TEST(LongImageName, AnEightThreeNameIsNotNamedTwice) {
  testing::ScratchDirectory dir;
  testing::write_file("ROM.IMA", image_bytes(0xA0000, {at_block(1)}));
  FakePlatform sys;
  sys.child = [](const std::string&, const std::vector<std::string>&) {
    return 0;
  };
  EXPECT_EQ(flash(sys, kImage, "/u"), 0);
  EXPECT_EQ(testing::read_file(text::kRunLog).find("Image file"),
            std::string::npos);
}

}  // namespace
}  // namespace pelkin
