// The real binary against small stand-in programs of the tests' own: the
// paths that need no simulated board.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "e2e/process.h"

namespace pelkin::e2e {
namespace {

// The size test comes first because the subtraction is unsigned: with a shorter `text` it would
// wrap and compare would throw.
bool ends_with(const std::string& text, const std::string& end) {
  return text.size() >= end.size() &&
         text.compare(text.size() - end.size(), end.size(), end) == 0;
}

const char kBanner[] = "\nZARQ NOLV SW Firmware update DOS tool v1.4\n\n";

class StandInTest : public ::testing::Test {
 protected:
  TempDir root;
  // Initialised from `root`, so it must stay declared after it.
  std::string work = root / "work";

  void SetUp() override { ::mkdir(work.c_str(), 0755); }

  // The script's exit status is that of its last command, so a body ending in echo reports success
  // unless it says "exit N".
  void program(const std::string& name, const std::string& body) {
    const std::string path = work + "/" + name;
    spit(path, "#!/bin/sh\n" + body + "\n");
    ::chmod(path.c_str(), 0755);
  }
  void file(const std::string& name, const std::string& contents) {
    spit(work + "/" + name, contents);
  }
  std::string log() const { return slurp(work + "/update.log"); }
  // Takes `args` by value because the tool's path is put in front as argv[0].
  Result pelkin(std::vector<std::string> args) {
    args.insert(args.begin(), PELKIN_BIN);
    return run_in(work, args);
  }
  // An image of three blocks with its first module at `block`.
  static std::string image(int block) {
    // Blocks are 0x10000 bytes, so `block` must be 0 to 2. image(2) puts the signature at 0x20000
    // and the mark at 0x2003E and 0x2003F.
    std::string bytes(0x30000, '\xff');
    bytes.replace(block * 0x10000, 8, "$MODULE$");
    bytes[block * 0x10000 + 62] = '\xaa';
    bytes[block * 0x10000 + 63] = '\x55';
    return bytes;
  }
  // An ipmitool that counts its calls in "calls.txt" and answers Get Device
  // ID only when `answers` is true.
  void ipmitool(bool answers) {
    // Both variants exit 0, so the printed text alone tells an answer from silence. "$*" joins the
    // arguments into one line, which makes one line one call.
    program("ipmitool",
            "echo \"$*\" >> ../calls.txt\n" +
                std::string(answers ? "echo '20 1C 01 00 20 01 01 04 02'"
                                    : "echo 'Error: no response'"));
  }
  int ipmitool_calls() const {
    const std::string calls = slurp(root / "calls.txt");
    int n = 0;
    for (char c : calls) n += c == '\n';
    return n;
  }
};

// The ipmitool here would answer, so a count of 0 shows that the usage came without asking the
// BMC. The usage goes to the screen but not into the log.
TEST_F(StandInTest, NoArgumentShowsTheUsageWithoutAPoll) {
  file("rom.ima", image(1));
  program("read.exe", "echo '1e6e207c : 0'");
  ipmitool(true);
  const Result r = pelkin({});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out.rfind(std::string(kBanner) + "Usage:\n", 0), 0u) << r.out;
  EXPECT_NE(r.out.find(" \t\t/h: Help\n"), std::string::npos);
  EXPECT_EQ(ipmitool_calls(), 0);
  EXPECT_EQ(log(), kBanner);
}

// The count pins the limit of the poll: 20 requests without an answer, then exit code 1.
TEST_F(StandInTest, BmcThatNeverAnswersIsNotReady) {
  file("rom.ima", image(1));
  program("read.exe", "echo '1e6e207c : 0'");
  ipmitool(false);
  const Result r = pelkin({"/s"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(ipmitool_calls(), 20);
  EXPECT_EQ(r.out, std::string(kBanner) + "\nBMC is not ready!!!\n\n");
  EXPECT_EQ(log(), std::string(kBanner) + "\nBMC is not ready!!!\n\n");
}

TEST_F(StandInTest, HelpOnTheDirectPath) {
  file("rom.bin", image(1));
  program("read.exe", "echo '1e6e207c : 2010103'");
  const Result r = pelkin({"/h"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_NE(r.out.find("BMC all update \t\t/h: Help\n"), std::string::npos)
      << r.out;
}

// The register answer is the one of the test above, but the image is an .ima: even "/h" then ends
// with 1. The banner reaches the screen and not the log.
TEST_F(StandInTest, NoBinImageOnTheDirectPathStops) {
  file("rom.ima", image(1));
  program("read.exe", "echo '1e6e207c : 2010103'");
  const Result r = pelkin({"/h"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, std::string(kBanner) + "bin File Doesn't Exist!\n");
  EXPECT_EQ(log(), "\nbin File Doesn't Exist!\n");
}

TEST_F(StandInTest, ForceFlashReportsTheProgrammersResult) {
  file("ROM.IMA", image(1));
  program("socflash.exe", "echo \"$@\" > ../socflash-args.txt\nexit 0");
  Result r = pelkin({"/f"});
  EXPECT_EQ(r.exit_code, 0);
  // The file on disk is "ROM.IMA", yet the programmer is handed "ROM.ima"; the comparison is
  // exact, letter case included.
  EXPECT_EQ(slurp(root / "socflash-args.txt"), "if=ROM.ima\n");
  const std::string done = log();
  EXPECT_TRUE(ends_with(done, "\nFirmware update finish!!\n\n")) << done;

  // Status 3 must come out as exit code 1: the programmer's own number is not passed on.
  program("socflash.exe", "exit 3");
  r = pelkin({"/f"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.out.find("\nFirmware update Fail!!\n\n"), std::string::npos);
}

TEST_F(StandInTest, ClearMacRewritesTheBootAreaAndWaitsForTheBmc) {
  file("rom.ima", image(2));
  program("read.exe", "echo '1e6e207c : 0'");
  program("socflash.exe", "echo \"$@\" > ../socflash-args.txt");
  ipmitool(true);
  const Result r = pelkin({"/c"});
  EXPECT_EQ(r.exit_code, 0);
  // The module starts at 2 * 0x10000 = 0x20000, and the count is one less, 0x1ffff.
  EXPECT_EQ(slurp(root / "socflash-args.txt"), "if=rom.ima count=0x1ffff\n");
  const std::string cleared = log();
  EXPECT_EQ(cleared.rfind("\nClear BMC MAC address, please wait......\n"
                          "socflash if=rom.ima count=0x1ffff\n",
                          0),
            0u)
      << cleared;
  EXPECT_TRUE(ends_with(cleared, "\nClear BMC MAC address finish!!\n\n"))
      << cleared;
}

}  // namespace
}  // namespace pelkin::e2e
