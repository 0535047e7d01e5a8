// The real platform against the real system: every test works in a fresh
// temporary directory and runs small stand-in programs written there.

#include "platform/posix_platform.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/texts.h"
#include "support/fake_platform.h"

namespace pelkin {
namespace {

namespace fs = std::filesystem;
using testing::file_exists;
using testing::read_file;
using testing::ScratchDirectory;
using testing::write_file;

// Started with PELKIN_TEST_ECHO in its environment, this test program is
// the argument echo: it prints its exact argument list (argv[0] included)
// one "[arg]" line each, then the variable's value, and ends with 42 before
// any test runs.
constexpr int kEchoStatus = 42;
[[maybe_unused]] const bool kRunAsEcho = [] {
  const char* tag = std::getenv("PELKIN_TEST_ECHO");
  if (tag == nullptr) return false;
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string arg;
  while (std::getline(in, arg, '\0')) std::printf("[%s]\n", arg.c_str());
  std::printf("env %s\n", tag);
  std::fflush(stdout);
  std::_Exit(kEchoStatus);
}();

// A link to this test program under `name`, so that it runs as the echo.
void link_echo(const std::string& name) {
  fs::create_symlink(fs::read_symlink("/proc/self/exe"), name);
}

void write_program(const std::string& path, const std::string& body,
                   fs::perms mode = fs::perms(0755)) {
  write_file(path, "#!/bin/sh\n" + body + "\n");
  fs::permissions(path, mode);
}

// Runs `action` with the file descriptor `fd` (1 or 2) sent into a file and
// gives what arrived there.
std::string capture_fd(int fd, const std::function<void()>& action) {
  std::fflush(stdout);
  const std::string path = "captured-fd.tmp";
  const int file = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
  const int saved = ::dup(fd);
  ::dup2(file, fd);
  action();
  std::fflush(stdout);
  ::dup2(saved, fd);
  ::close(saved);
  ::close(file);
  std::string text = read_file(path);
  fs::remove(path);
  return text;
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

// Restores PATH and the echo variable after each test.
class EnvironmentGuard {
 public:
  EnvironmentGuard() {
    if (const char* path = std::getenv("PATH")) path_ = path;
  }
  ~EnvironmentGuard() {
    if (path_) {
      ::setenv("PATH", path_->c_str(), 1);
    } else {
      ::unsetenv("PATH");
    }
    ::unsetenv("PELKIN_TEST_ECHO");
  }
  const std::string& original_path() const {
    static const std::string empty;
    return path_ ? *path_ : empty;
  }

 private:
  std::optional<std::string> path_;
};

class PosixPlatformTest : public ::testing::Test {
 protected:
  EnvironmentGuard environment_;
  ScratchDirectory scratch_;
  PosixPlatform platform_;
};

// ---- Files replaced whole -------------------------------------------------

TEST_F(PosixPlatformTest, ReplaceFileRenamesOverTheOldFileWhateverTheCase) {
  write_file("SNAP.TMP", "new\n");
  write_file("snap.cfg", "old\n");
  EXPECT_TRUE(platform_.replace_file("snap.tmp", "snap.cfg"));
  EXPECT_EQ(read_file("snap.cfg"), "new\n");
  EXPECT_EQ(files_here(), (std::set<std::string>{"snap.cfg"}));
  EXPECT_FALSE(platform_.replace_file("snap.tmp", "snap.cfg"));
  EXPECT_EQ(read_file("snap.cfg"), "new\n");
}

TEST_F(PosixPlatformTest, LocalTimeIsDateAndTime) {
  const std::string now = platform_.local_time();
  ASSERT_EQ(now.size(), 19u) << now;
  for (std::size_t i = 0; i < now.size(); ++i) {
    const char expected = i == 4 || i == 7     ? '-'
                          : i == 10            ? ' '
                          : i == 13 || i == 16 ? ':'
                                               : '9';
    if (expected == '9') {
      EXPECT_TRUE(now[i] >= '0' && now[i] <= '9') << now;
    } else {
      EXPECT_EQ(now[i], expected) << now;
    }
  }
}

// ---- Redirection and the command text --------------------------------------

TEST_F(PosixPlatformTest, RedirectionTakesStdoutOnlyIntoTheExistingFile) {
  write_program("both", "echo out; echo err >&2; exit 3");
  write_file("Out.Txt", "old contents that must go\n");
  int status = 0;
  const std::string err =
      capture_fd(2, [&] { status = platform_.run_command("both > OUT.TXT"); });
  EXPECT_EQ(status, 3);
  EXPECT_EQ(read_file("Out.Txt"), "out\n");
  EXPECT_EQ(err, "err\n");
  EXPECT_EQ(files_here(), (std::set<std::string>{"both", "Out.Txt"}));
}

TEST_F(PosixPlatformTest, CommandTextsOverTheLimitAreRefused) {
  write_program("mark", "echo ran > ran.txt; echo \"$1\"");
  for (const std::size_t length : {123u, 124u}) {
    SCOPED_TRACE(length);
    fs::remove("ran.txt");
    write_file("out.txt", "keep\n");
    const std::string head = "mark ";
    const std::string tail = " > out.txt";
    const std::string text =
        head + std::string(length - head.size() - tail.size(), 'x') + tail;
    ASSERT_EQ(text.size(), length);

    const int status = platform_.run_command(text.c_str());
    if (length == 123) {
      EXPECT_EQ(status, 0);
      EXPECT_TRUE(file_exists("ran.txt"));
      EXPECT_EQ(read_file("out.txt"),
                std::string(length - head.size() - tail.size(), 'x') + "\n");
    } else {
      EXPECT_EQ(status, -1);
      EXPECT_FALSE(file_exists("ran.txt"));
      EXPECT_EQ(read_file("out.txt"), "keep\n");
    }
  }
}

struct LiteralCase {
  const char* text;
  const char* screen;                 // the program's standard output
  std::optional<std::string> result;  // res.txt, nullopt: must not exist
  std::vector<std::string> absent;    // files a shell would have made
};

void PrintTo(const LiteralCase& c, std::ostream* os) {
  *os << c.text;
}

class LiteralTextTest : public PosixPlatformTest,
                        public ::testing::WithParamInterface<LiteralCase> {};

TEST_P(LiteralTextTest, EveryCharacterButTheFinalRedirectionIsLiteral) {
  const LiteralCase& c = GetParam();
  write_program("show", "for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done");
  int status = -2;
  const std::string screen =
      capture_fd(1, [&] { status = platform_.run_command(c.text); });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(screen, c.screen);
  if (c.result) {
    EXPECT_EQ(read_file("res.txt"), *c.result);
  } else {
    EXPECT_FALSE(file_exists("res.txt"));
  }
  for (const std::string& name : c.absent) {
    EXPECT_FALSE(file_exists(name)) << name;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Texts, LiteralTextTest,
    ::testing::Values(
        LiteralCase{
            "show 20;touch x > res.txt", "", "[20;touch]\n[x]\n", {"x"}},
        LiteralCase{"show a>b c > res.txt", "", "[a>b]\n[c]\n", {"b"}},
        LiteralCase{"show x > y > res.txt", "", "[x]\n[>]\n[y]\n", {"y"}},
        LiteralCase{"show $HOME `touch z` * | tee w > res.txt",
                    "",
                    "[$HOME]\n[`touch]\n[z`]\n[*]\n[|]\n[tee]\n[w]\n",
                    {"z", "w"}},
        LiteralCase{"show \ta\t b  > res.txt", "", "[a]\n[b]\n", {}},
        LiteralCase{"show x >res.txt", "[x]\n[>res.txt]\n", std::nullopt, {}},
        LiteralCase{
            "show x > res.txt ", "[x]\n[>]\n[res.txt]\n", std::nullopt, {}}));

// ---- Built-ins
// ---------------------------------------------------------------

// The listing's lines after the heading, up to the first empty line after
// the entries, each split into tokens; also checks the heading.
std::vector<std::vector<std::string>> listing_entries(
    const std::string& listing) {
  std::istringstream in(listing);
  std::string line;
  bool heading = false;
  std::vector<std::vector<std::string>> entries;
  while (std::getline(in, line)) {
    if (line.find("Directory") != std::string::npos) {
      EXPECT_FALSE(heading) << "second heading: " << line;
      heading = true;
      continue;
    }
    if (!heading || line.find("file(s)") != std::string::npos) {
      if (heading) break;
      continue;
    }
    std::istringstream words(line);
    std::vector<std::string> tokens;
    for (std::string w; words >> w;) tokens.push_back(w);
    if (!tokens.empty()) entries.push_back(tokens);
  }
  EXPECT_TRUE(heading) << listing;
  return entries;
}

// The token that the tool takes as the image's base name: the first one
// after the line holding "Directory".
std::string first_token_after_heading(const std::string& listing) {
  const std::size_t at = listing.find("Directory");
  if (at == std::string::npos) return {};
  std::istringstream in(listing.substr(listing.find('\n', at) + 1));
  std::string token;
  in >> token;
  return token;
}

TEST_F(PosixPlatformTest, DirListsMatchingDosFilesInCaseBlindOrder) {
  write_file("c.Ima", "cc");
  write_file("B.IMA", "b");
  write_file("a_b.ima", "abab");
  write_file("a.ima", "aaa");
  write_file("x.bin", "x");
  write_file("ima", "no extension");
  write_file(".hidden.ima", "h");
  fs::create_directory("folder.ima");
  for (const char c : std::string(" \"*+,:;<=>?[\\]|")) {
    write_file(std::string("n") + c + "m.ima", "bad");
  }
  write_file("tab\there.ima", "bad");

  EXPECT_EQ(platform_.run_command("DiR *.iMa > list.txt"), 0);
  const std::string listing = read_file("list.txt");
  const auto entries = listing_entries(listing);
  const std::vector<std::vector<std::string>> expected = {{"a", "ima", "3"},
                                                          {"a_b", "ima", "4"},
                                                          {"B", "IMA", "1"},
                                                          {"c", "Ima", "2"}};
  ASSERT_EQ(entries.size(), expected.size()) << listing;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    ASSERT_GE(entries[i].size(), 5u) << listing;
    EXPECT_EQ(
        std::vector<std::string>(entries[i].begin(), entries[i].begin() + 3),
        expected[i])
        << listing;
  }
  EXPECT_EQ(first_token_after_heading(listing), "a");
  EXPECT_NE(listing.find(scratch_.path()), std::string::npos) << listing;
  EXPECT_NE(listing.find("4 file(s)"), std::string::npos) << listing;
  EXPECT_NE(listing.find("10 bytes\n"), std::string::npos) << listing;
  EXPECT_NE(listing.find("bytes free"), std::string::npos) << listing;
}

TEST_F(PosixPlatformTest, DirWithoutMatchListsNoFile) {
  write_file("image.bin", "x");
  EXPECT_EQ(platform_.run_command("dir *.ima > list.txt"), 1);
  const std::string listing = read_file("list.txt");
  EXPECT_NE(listing.find("Directory"), std::string::npos) << listing;
  EXPECT_NE(listing.find("\nFile not found\n"), std::string::npos) << listing;
  EXPECT_EQ(listing.find("image"), std::string::npos) << listing;
}

TEST_F(PosixPlatformTest, DirHeadingStaysShortInADeepDirectory) {
  const std::string part(90, 'd');
  const fs::path deep = fs::path(scratch_.path()) / part / part / part;
  fs::create_directories(deep);
  fs::current_path(deep);
  write_file("IMG.ima", "x");
  ASSERT_EQ(platform_.run_command("dir *.ima > list.txt"), 0);
  const std::string listing = read_file("list.txt");
  std::istringstream in(listing);
  for (std::string line; std::getline(in, line);) {
    if (line.find("Directory") != std::string::npos) {
      EXPECT_LT(line.size() + 1, 199u) << line;
    }
  }
  EXPECT_EQ(first_token_after_heading(listing), "IMG");
}

struct DelCase {
  const char* text;
  int status;
  std::set<std::string> left;
  const char* redirected = nullptr;  // r.txt; nullptr: must not exist
};

void PrintTo(const DelCase& c, std::ostream* os) {
  *os << c.text;
}

class DelTest : public PosixPlatformTest,
                public ::testing::WithParamInterface<DelCase> {};

TEST_P(DelTest, DeletesTheFileWhateverItsLetterCase) {
  write_file("Foo.txt", "1");
  write_file("foo.txt", "2");
  write_file("Keep.log", "3");
  EXPECT_EQ(platform_.run_command(GetParam().text), GetParam().status);
  std::set<std::string> left = files_here();
  EXPECT_EQ(left.erase("r.txt") == 1, GetParam().redirected != nullptr);
  if (GetParam().redirected != nullptr) {
    EXPECT_EQ(read_file("r.txt"), GetParam().redirected);
  }
  EXPECT_EQ(left, GetParam().left);
}

INSTANTIATE_TEST_SUITE_P(
    Names, DelTest,
    ::testing::Values(
        DelCase{"del foo.txt", 0, {"Foo.txt", "Keep.log"}},
        DelCase{"DEL FOO.TXT", 0, {"foo.txt", "Keep.log"}},
        DelCase{"Del keep.LOG > r.txt", 0, {"Foo.txt", "foo.txt"}, ""},
        DelCase{"del none.txt > r.txt",
                1,
                {"Foo.txt", "foo.txt", "Keep.log"},
                "File not found\n"}));

// ---- Program lookup
// ----------------------------------------------------------

struct ProgramFile {
  std::string path;  // from the scratch directory; "/" at the end: a folder
  std::string says;  // what the program prints; "" for a plain data file
};

struct LookupCase {
  const char* name;
  std::vector<ProgramFile> files;
  const char* word;
  const char* says;  // nullptr: nothing may be found
};

void PrintTo(const LookupCase& c, std::ostream* os) {
  *os << c.word;
}

class LookupTest : public PosixPlatformTest,
                   public ::testing::WithParamInterface<LookupCase> {};

TEST_P(LookupTest, FindsTheProgramAsDosDoes) {
  const LookupCase& c = GetParam();
  fs::create_directories("A");
  fs::create_directories("B");
  for (const ProgramFile& file : c.files) {
    const fs::path parent = fs::path(file.path).parent_path();
    if (!parent.empty()) fs::create_directories(parent);
    if (file.path.back() == '/') {
      fs::create_directories(file.path);
    } else if (file.says.empty()) {
      write_file(file.path, "data\n");
    } else {
      write_program(file.path, "echo " + file.says);
    }
  }
  ::setenv("PATH",
           (scratch_.path() + "/A:" + scratch_.path() +
            "/B:" + environment_.original_path())
               .c_str(),
           1);
  const std::string command = std::string(c.word) + " > out.txt";
  int status = 0;
  const std::string err =
      capture_fd(2, [&] { status = platform_.run_command(command.c_str()); });
  if (c.says != nullptr) {
    EXPECT_EQ(status, 0);
    EXPECT_EQ(read_file("out.txt"), std::string(c.says) + "\n");
    EXPECT_EQ(err, "");
  } else {
    EXPECT_EQ(status, -1);
    EXPECT_TRUE(file_exists("out.txt"));
    EXPECT_EQ(read_file("out.txt"), "");
    EXPECT_EQ(err, "Bad command or file name\n");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LookupTest,
    ::testing::Values(
        LookupCase{"CurrentBeforePath",
                   {{"tool", "here"}, {"A/tool", "a"}},
                   "tool",
                   "here"},
        LookupCase{"CurrentExeBeforePathPlain",
                   {{"tool.exe", "here-exe"}, {"A/tool", "a"}},
                   "tool",
                   "here-exe"},
        LookupCase{"FirstPathDirectoryWins",
                   {{"B/tool", "b"}, {"A/tool", "a"}},
                   "tool",
                   "a"},
        LookupCase{"LaterPathDirectory", {{"B/Tool", "b"}}, "tool", "b"},
        LookupCase{"AsItStandsBeforeCom",
                   {{"tool.com", "com"}, {"TOOL", "plain"}},
                   "tool",
                   "plain"},
        LookupCase{"ComBeforeExe",
                   {{"tool.exe", "exe"}, {"tool.com", "com"}},
                   "tool",
                   "com"},
        LookupCase{"CaseBlindWithExtension",
                   {{"READ.EXE", "read"}},
                   "read.exe",
                   "read"},
        LookupCase{"ExactCaseFirst",
                   {{"Tool", "upper"}, {"tool", "exact"}},
                   "tool",
                   "exact"},
        LookupCase{"ExactCaseFirstWithTrial",
                   {{"TOOL.COM", "upper"}, {"tool.com", "exact"}},
                   "tool",
                   "exact"},
        LookupCase{"ExtensionNotTrialled",
                   {{"read.exe.exe", "x"}},
                   "read.exe",
                   nullptr},
        LookupCase{"DataFileAndFolderSkipped",
                   {{"tool", ""}, {"tool.com/", ""}, {"A/tool", "a"}},
                   "tool",
                   "a"},
        LookupCase{"SlashWordWithTrial",
                   {{"sub/tool.EXE", "sub"}, {"A/sub/tool", "a"}},
                   "sub/tool",
                   "sub"},
        LookupCase{"Missing", {}, "nothere", nullptr},
        LookupCase{"NotExecutable", {{"tool", ""}}, "tool", nullptr},
        LookupCase{"SlashWordMissingHere",
                   {{"A/sub/tool", "a"}},
                   "sub/tool",
                   nullptr}),
    [](const ::testing::TestParamInfo<LookupCase>& param) {
      return std::string(param.param.name);
    });

// An executable file that is no program at all: found, but it cannot start.
TEST_F(PosixPlatformTest, ExecutableFileThatCannotStartIsABadCommand) {
  write_file("junk", "not a program\n");
  fs::permissions("junk", fs::perms(0755));
  int status = 0;
  const std::string err =
      capture_fd(2, [&] { status = platform_.run_command("junk > out.txt"); });
  EXPECT_EQ(status, -1);
  EXPECT_EQ(err, "Bad command or file name\n");
  EXPECT_TRUE(file_exists("out.txt"));
}

// ---- Exit status and child programs -----------------------------------------

TEST_F(PosixPlatformTest, ReportsTheExitStatusOfCommandsAndChildren) {
  const struct {
    const char* body;
    int status;
  } cases[] = {{"exit 0", 0},
               {"exit 3", 3},
               {"exit 127", 127},
               {"kill -KILL $$", 128 + 9}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    fs::remove("prog.exe");
    write_program("prog.exe", c.body);
    EXPECT_EQ(platform_.run_command("prog"), c.status);
    EXPECT_EQ(platform_.start_child("PROG.EXE", {"prog.exe"}), c.status);
  }
}

TEST_F(PosixPlatformTest, ChildGetsItsExactArgumentsAndTheEnvironment) {
  link_echo("Flasher.EXE");
  ::setenv("PELKIN_TEST_ECHO", "inherited", 1);
  const std::vector<std::string> args = {"socflash", "if=a b", "",
                                         "*",        "$X;y",   "> z"};
  int status = 0;
  const std::string screen = capture_fd(
      1, [&] { status = platform_.start_child("flasher.exe", args); });
  EXPECT_EQ(status, kEchoStatus);
  EXPECT_EQ(screen,
            "[socflash]\n[if=a b]\n[]\n[*]\n[$X;y]\n[> z]\nenv inherited\n");
}

TEST_F(PosixPlatformTest, ChildIsTakenFromTheCurrentDirectoryOnly) {
  fs::create_directories("A");
  write_program("A/socflash.exe", "exit 0");
  write_file("data.exe", "data\n");
  ::setenv("PATH", (scratch_.path() + "/A").c_str(), 1);
  for (const char* program : {"socflash.exe", "missing.exe", "data.exe"}) {
    SCOPED_TRACE(program);
    EXPECT_EQ(platform_.start_child(program, {program}), -1);
  }
}

// ---- Screen and process end
// ---------------------------------------------------

TEST_F(PosixPlatformTest, PrintedTextComesBeforeTheChildsOutput) {
  write_program("second", "echo second");
  const std::string screen = capture_fd(1, [&] {
    platform_.print("first\n");
    platform_.run_command("second");
    platform_.print("third\n");
  });
  EXPECT_EQ(screen, "first\nsecond\nthird\n");
}

TEST_F(PosixPlatformTest, EndProcessFlushesTheScreenAndExitsWithTheCode) {
  EXPECT_EXIT(
      {
        const int file =
            ::open("screen.txt", O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(file, 1);
        platform_.print("no line end");
        platform_.end_process(5);
      },
      ::testing::ExitedWithCode(5), "");
  EXPECT_EQ(read_file("screen.txt"), "no line end");
}

// ---- Files
// ----------------------------------------------------------------------

TEST_F(PosixPlatformTest, OpenFileMatchesNamesWithoutRegardToCase) {
  write_file("Data.txt", "upper");
  write_file("data.txt", "exact");
  write_file("image.ima", "image");
  fs::create_directory("folder.ima");
  const struct {
    const char* name;
    std::optional<std::string> contents;
  } cases[] = {{"data.txt", "exact"},
               {"DATA.TXT", "upper"},
               {"IMAGE.IMA", "image"},
               {"FOLDER.IMA", std::nullopt},
               {"none.ima", std::nullopt}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::FILE* file = platform_.open_file(c.name, "r");
    ASSERT_EQ(file != nullptr, c.contents.has_value());
    if (file == nullptr) continue;
    char buffer[16] = {};
    std::fgets(buffer, sizeof buffer, file);
    std::fclose(file);
    EXPECT_EQ(buffer, *c.contents);
  }
}

}  // namespace
}  // namespace pelkin
