// DOS short names of long file names, and the progress line, on the real
// system.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/posix_platform.h"
#include "support/fake_platform.h"

namespace pelkin {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::ScratchDirectory;
using testing::write_file;

std::vector<std::string> shown_names(
    const std::vector<ShortName>& short_names) {
  std::vector<std::string> out;
  for (const ShortName& s : short_names) out.push_back(s.real + "=" + s.shown);
  return out;
}

TEST(DosShortNames, AreMadeFromSixCharactersANumberAndTheExtension) {
  const struct {
    std::vector<std::string> files;
    std::vector<std::string> expected;  // real=shown, in listing order
  } cases[] = {
      {{"BMC_fw_v2.05_release.ima", "rom.ima", "ROM2.IMA", "a.b"},
       {"BMC_fw_v2.05_release.ima=BMC_FW~1.IMA"}},
      {{"firmware_v2_05.ima", "firmware_v2_04.ima", "Firmware-old.bin"},
       {"Firmware-old.bin=FIRMWA~1.BIN", "firmware_v2_04.ima=FIRMWA~1.IMA",
        "firmware_v2_05.ima=FIRMWA~2.IMA"}},
      // More than one dot, a long extension, no extension, a short base.
      {{"a.b.c", "image.imax", "longbasename", "x.tar.gz"},
       {"a.b.c=AB~1.C", "image.imax=IMAGE~1.IMA", "longbasename=LONGBA~1",
        "x.tar.gz=XTAR~1.GZ"}},
      // A number whose short name an 8.3 file has is passed over.
      {{"release_one.ima", "RELEAS~1.IMA", "release_two.ima"},
       {"release_one.ima=RELEAS~2.IMA", "release_two.ima=RELEAS~3.IMA"}},
      // Names the listing never shows get none.
      {{".hidden_file.ima", "with blank.ima", "plus+sign.ima"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.files.front());
    ScratchDirectory dir;
    for (const std::string& f : c.files) write_file(f, f);
    fs::create_directory("a_directory_name.ima");
    EXPECT_EQ(shown_names(dos_short_names(".")), c.expected);
  }
}

TEST(DosShortNames, FromTheTenthOnTheBaseKeepsFewerCharacters) {
  ScratchDirectory dir;
  for (int i = 10; i < 21; ++i) {
    write_file("release_" + std::to_string(i) + ".ima", "x");
  }
  const auto names = dos_short_names(".");
  ASSERT_EQ(names.size(), 11u);
  EXPECT_EQ(names[8].shown, "RELEAS~9.IMA");
  EXPECT_EQ(names[9].shown, "RELEA~10.IMA");
  EXPECT_EQ(names[10].shown, "RELEA~11.IMA");
}

class ShortNameFilesTest : public ::testing::Test {
 protected:
  ScratchDirectory scratch_;
  PosixPlatform platform_;
  void SetUp() override {
    write_file("BMC_fw_v2.05_release.ima", "new image");
    write_file("BMC_fw_v1.99_release.ima", "old image");
    write_file("rom.ima", "short");
    write_file("notes_for_release.txt", "text");
  }
};

TEST_F(ShortNameFilesTest, DirListsTheShortNameThenTheRealName) {
  ASSERT_EQ(platform_.run_command("dir *.ima > list.txt"), 0);
  const std::string listing = read_file("list.txt");
  std::vector<std::vector<std::string>> entries;
  std::size_t at = listing.find('\n', listing.find("Directory"));
  for (int i = 0; i < 3; ++i) {
    std::size_t line_start = listing.find_first_not_of('\n', at);
    at = listing.find('\n', line_start);
    std::vector<std::string> words;
    std::string word;
    for (char ch : listing.substr(line_start, at - line_start) + " ") {
      if (ch == ' ') {
        if (!word.empty()) words.push_back(word);
        word.clear();
      } else {
        word += ch;
      }
    }
    entries.push_back(words);
  }
  ASSERT_EQ(entries[0].size(), 6u) << listing;
  EXPECT_EQ(entries[0][0], "BMC_FW~1");
  EXPECT_EQ(entries[0][1], "IMA");
  EXPECT_EQ(entries[0][2], "9");
  EXPECT_EQ(entries[0][5], "BMC_fw_v1.99_release.ima");
  EXPECT_EQ(entries[1][0], "BMC_FW~2");
  EXPECT_EQ(entries[1][5], "BMC_fw_v2.05_release.ima");
  ASSERT_EQ(entries[2].size(), 5u) << listing;
  EXPECT_EQ(entries[2][0], "rom");
  EXPECT_NE(listing.find("3 file(s)"), std::string::npos) << listing;
  EXPECT_EQ(listing.find("NOTES_"), std::string::npos) << listing;
}

TEST_F(ShortNameFilesTest, OpeningAShortNameOpensItsFile) {
  const struct {
    const char* name;
    const char* contents;  // nullptr: does not open
    const char* real;
  } cases[] = {
      {"BMC_FW~1.ima", "old image", "BMC_fw_v1.99_release.ima"},
      {"bmc_fw~2.IMA", "new image", "BMC_fw_v2.05_release.ima"},
      {"NOTES_~1.TXT", "text", "notes_for_release.txt"},
      {"BMC_FW~3.ima", nullptr, ""},
      {"BMC_FW~1.bin", nullptr, ""},
      {"BMC_FW~1", nullptr, ""},
      {"rom.ima", "short", ""},
      {"ROM.IMA", "short", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(platform_.long_name(c.name), c.real);
    std::FILE* file = platform_.open_file(c.name, "r");
    EXPECT_EQ(file != nullptr, c.contents != nullptr);
    if (file == nullptr) continue;
    char text[32] = {};
    EXPECT_GT(std::fread(text, 1, sizeof text - 1, file), 0u);
    std::fclose(file);
    EXPECT_STREQ(text, c.contents);
  }
}

TEST_F(ShortNameFilesTest, ProgramsGetTheRealNameOfAShortNameArgument) {
  // The echo of the platform tests prints its arguments one "[arg]" line
  // each (see posix_platform_test.cpp).
  fs::create_symlink(fs::read_symlink("/proc/self/exe"), "echo.exe");
  ::setenv("PELKIN_TEST_ECHO", "on", 1);
  const std::vector<std::string> args = {"socflash",          "if=BMC_FW~2.ima",
                                         "BMC_FW~1.IMA",      "if=BMC_FW~9.ima",
                                         "if=./BMC_FW~1.ima", "skip=0x20000"};
  std::FILE* out = std::tmpfile();
  const int saved = ::dup(1);
  std::fflush(stdout);
  ::dup2(::fileno(out), 1);
  platform_.start_child("echo.exe", args);
  platform_.run_command("echo.exe if=bmc_fw~1.ima count=0x1ffff");
  std::fflush(stdout);
  ::dup2(saved, 1);
  ::close(saved);
  ::unsetenv("PELKIN_TEST_ECHO");
  std::rewind(out);
  std::string printed;
  for (int ch; (ch = std::fgetc(out)) != EOF;) printed += static_cast<char>(ch);
  std::fclose(out);
  EXPECT_EQ(printed,
            "[socflash]\n[if=BMC_fw_v2.05_release.ima]\n"
            "[BMC_fw_v1.99_release.ima]\n[if=BMC_FW~9.ima]\n"
            "[if=./BMC_FW~1.ima]\n[skip=0x20000]\nenv on\n"
            "[echo.exe]\n[if=BMC_fw_v1.99_release.ima]\n[count=0x1ffff]\n"
            "env on\n");
}

// ---- The progress line -----------------------------------------------------

// Runs `action` with standard error on a pseudo-terminal (or, with
// `terminal` false, on a file) and gives what arrived there.
std::string stderr_during(bool terminal, const std::function<void()>& action) {
  int master = -1, slave = -1;
  std::FILE* file = nullptr;
  int target;
  if (terminal) {
    if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
      ADD_FAILURE() << "no pseudo-terminal";
      return {};
    }
    target = slave;
  } else {
    file = std::tmpfile();
    target = ::fileno(file);
  }
  const int saved = ::dup(2);
  ::dup2(target, 2);
  action();
  ::dup2(saved, 2);
  ::close(saved);
  std::string arrived;
  char buffer[256];
  if (terminal) {
    ::close(slave);
    ::fcntl(master, F_SETFL, O_NONBLOCK);
    for (ssize_t n; (n = ::read(master, buffer, sizeof buffer)) > 0;) {
      arrived.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(master);
  } else {
    std::rewind(file);
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) {
      arrived.append(buffer, n);
    }
    std::fclose(file);
  }
  return arrived;
}

TEST(ProgressLine, IsDrawnInPlaceAndErasedOnATerminalOnly) {
  const auto waits = [] {
    PosixPlatform platform;
    platform.progress("Waiting for the BMC: request 1 of 20");
    platform.progress("Waiting for the BMC: request 2 of 20");
    platform.sleep_seconds(0);
    platform.progress("");
    platform.progress("");
  };
  EXPECT_EQ(stderr_during(true, waits),
            "\rWaiting for the BMC: request 1 of 20\033[K"
            "\rWaiting for the BMC: request 2 of 20\033[K"
            "\rWaiting for the BMC: request 2 of 20\033[K"
            "\r\033[K");
  EXPECT_EQ(stderr_during(false, waits), "");
}

TEST(ProgressLine, ScreenTextErasesItFirst) {
  ScratchDirectory dir;
  const int saved = ::dup(1);
  const int screen = ::open("screen.txt", O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::fflush(stdout);
  ::dup2(screen, 1);
  const std::string on_terminal = stderr_during(true, [] {
    PosixPlatform platform;
    platform.progress("BMC restart");
    platform.print("\nBMC restart Fail!!!\n\n");
    platform.print("more\n");
  });
  std::fflush(stdout);
  ::dup2(saved, 1);
  ::close(saved);
  ::close(screen);
  EXPECT_EQ(on_terminal, "\rBMC restart\033[K\r\033[K");
  EXPECT_EQ(read_file("screen.txt"), "\nBMC restart Fail!!!\n\nmore\n");
}

TEST(ProgressLine, IsErasedBeforeTheInterpretersOwnMessage) {
  ScratchDirectory dir;
  const std::string on_terminal = stderr_during(true, [] {
    PosixPlatform platform;
    platform.progress("Waiting for the BMC: request 1 of 20");
    platform.run_command("no-such-program 20 18 01 > tmp.log");
    platform.progress("");
  });
  EXPECT_EQ(on_terminal,
            "\rWaiting for the BMC: request 1 of 20\033[K\r\033[K"
            "Bad command or file name\r\n");
}

}  // namespace
}  // namespace pelkin
