// The real binary as a technician meets it: help without a BMC, the
// programmer's argument list on every path, an image with a long name, and
// the progress line of the waits on a terminal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "e2e/board.h"
#include "e2e/process.h"
#include "sim/image.h"

extern char** environ;

namespace pelkin::e2e {
namespace {

namespace fs = std::filesystem;

int count(const std::string& text, const std::string& part) {
  int n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos;
       at = text.find(part, at + part.size())) {
    ++n;
  }
  return n;
}

// ---- --help and --version ----

TEST(InfoOptionsE2e, AnswerInAnEmptyDirectoryAndLeaveItEmpty) {
  const struct {
    const char* option;
    std::string begins;
  } cases[] = {
      {"--help", "Usage:\nZARQ NOLV SW Firmware update DOS tool v1.4\n"},
      {"--version", std::string("pelkin ") + PELKIN_PROJECT_VERSION +
                        " (ZARQ NOLV SW Firmware update DOS tool v1.4)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.option);
    TempDir root;
    const std::string empty = root / "empty";
    fs::create_directory(empty);
    // Not even a BMC to ask: a run would wait 100 s for it.
    const Result r = run_in(empty, {PELKIN_BIN, c.option}, false);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out.substr(0, c.begins.size()), c.begins) << r.out;
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(fs::is_empty(empty));
  }
}

// ---- The programmer's argument list ----

TEST(ProgrammerArguments, AreSeparateWordsOnEveryPath) {
  const struct {
    const char* name;
    std::vector<std::string> board_options;
    std::string option;
    std::string argv;
  } cases[] = {
      {"update",
       {},
       "/u",
       "[socflash][if=rom.ima][skip=0x20000][offset=0x20000][cs=0]"
       "[flashtype=2]\n"},
      {"update_all", {}, "/a", "[socflash][if=rom.ima]\n"},
      {"force", {}, "/f", "[socflash][if=rom.ima]\n"},
      {"clear", {}, "/c", "[socflash][if=rom.ima][count=0x1ffff]\n"},
      {"direct", {"--register", "2010003"}, "/u", "[socflash][if=rom.bin]\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Board board(c.board_options);
    fs::copy_file(PELKIN_ARGV_RECORDER_BIN, board / "socflash.exe",
                  fs::copy_options::overwrite_existing);
    const Result r = board.pelkin({c.option});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_EQ(slurp(board.dir() + "/../programmer-argv.txt"), c.argv);
    // The board's programmer took the words and wrote the flash.
    EXPECT_EQ(board.state().at("flash_writes"), "1");
  }
}

TEST(ProgrammerArguments, TheBoardsProgrammerRefusesATailGivenAsOneArgument) {
  Board board;
  const std::string programmer = board / "socflash.exe";
  const Result r =
      run_in(board.dir(), {programmer, "if=rom.ima skip=0x20000"}, false);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.out.find("holds a blank"), std::string::npos) << r.out;
  EXPECT_EQ(board.state().at("flash_writes"), "0");
}

// ---- An image with a long name ----

TEST(LongImageName, IsFoundFlashedAndNamedOnce) {
  Board board({"--no-image"});
  const std::string real = "BMC_fw_v2.05_release.ima";
  board.manage({"image", board / real, "--version", "3.07", "--size", "0x40000",
                "--modules", "2"});
  const Result r = board.pelkin({"/u"});
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(r.out.find("Doesn't Exist"), std::string::npos) << r.out;
  EXPECT_EQ(board.state().at("version"), "3.07");
  // From the first module on up to the settings, which the update restores.
  const std::size_t settings =
      std::stoul(board.state().at("flash_size")) - sim::kSettingsFromEnd;
  EXPECT_TRUE(board.flash_equals(board / real, 0x20000, settings));
  const std::string log = board.log();
  EXPECT_NE(log.find("\nsocflash if=BMC_FW~1.ima skip=0x20000 offset=0x20000 "
                     "cs=0 flashtype=2\n"),
            std::string::npos)
      << log;
  EXPECT_EQ(count(log, real), 1) << log;
  EXPECT_NE(log.find("\nImage file BMC_FW~1.ima is " + real + "\n"),
            std::string::npos)
      << log;
}

// ---- The progress line ----

struct TerminalRun {
  int exit_code = -1;
  std::string terminal;  // what reached standard error, a terminal
  std::string out;       // standard output, sent into a file
};

// Runs the tool in `dir` with standard error on a pseudo-terminal and
// standard output in a file, its clock a hundred times faster.
TerminalRun run_on_terminal(const std::string& dir,
                            const std::vector<std::string>& args) {
  std::vector<std::string> argv_text = {PELKIN_BIN};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_text;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    if (entry.rfind("LD_PRELOAD=", 0) != 0 && entry.rfind("FAKETIME", 0) != 0 &&
        entry.rfind("ASAN_OPTIONS=", 0) != 0) {
      env_text.push_back(entry);
    }
  }
  env_text.push_back("ASAN_OPTIONS=verify_asan_link_order=0");
  env_text.push_back(
      "LD_PRELOAD=/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1");
  env_text.push_back("FAKETIME=+0 x100");
  env_text.push_back("FAKETIME_DONT_FAKE_MONOTONIC=1");
  std::vector<char*> envp;
  for (std::string& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  const std::string out_path = dir + "/../terminal-stdout.txt";

  TerminalRun run;
  int master = -1;
  const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
  if (pid < 0) {
    ADD_FAILURE() << "forkpty failed";
    return run;
  }
  if (pid == 0) {
    const int out =
        ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (::chdir(dir.c_str()) != 0 || out < 0) ::_exit(126);
    ::dup2(out, STDOUT_FILENO);
    ::close(out);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(master, buffer, sizeof buffer);
    if (n > 0) {
      run.terminal.append(buffer, static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;  // EIO: the child's side is closed
    }
  }
  ::close(master);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.out = slurp(out_path);
  return run;
}

// The texts the line showed, in order, one per drawing ("\r" TEXT "\033[K";
// an empty text erases the line). Anything else that reached the terminal
// is returned in `rest`.
std::vector<std::string> drawings(const std::string& terminal,
                                  std::string& rest) {
  static const std::string kClear = "\033[K";
  std::vector<std::string> shown;
  std::size_t at = 0;
  while (at < terminal.size()) {
    const std::size_t end = terminal.find(kClear, at);
    if (terminal[at] != '\r' || end == std::string::npos ||
        terminal.find('\r', at + 1) < end) {
      rest += terminal[at++];
      continue;
    }
    shown.push_back(terminal.substr(at + 1, end - at - 1));
    at = end + kClear.size();
  }
  return shown;
}

std::vector<std::string> countdown(const std::string& label, int seconds) {
  std::vector<std::string> lines = {label};
  for (int left = seconds; left > 0; --left) {
    lines.push_back(label + ": " + std::to_string(left) + " s left");
  }
  lines.push_back(label);
  return lines;
}

TEST(ProgressLine, CountsDownEachWaitOnATerminalAndLeavesOutputAlone) {
  const std::string poll = "Waiting for the BMC: request ";
  // The readiness poll at the start, answered at once; then the restart
  // wait after the flash.
  std::vector<std::string> clear_wait = {poll + "1 of 20", ""};
  const auto restart = countdown("BMC restart", 30);
  clear_wait.insert(clear_wait.end(), restart.begin(), restart.end());
  // The board stays silent for three requests after the flash.
  for (int r = 1; r <= 3; ++r) {
    const auto pause = countdown(poll + std::to_string(r) + " of 20", 5);
    clear_wait.insert(clear_wait.end(), pause.begin(), pause.end());
  }
  clear_wait.push_back(poll + "4 of 20");
  clear_wait.push_back("");
  std::vector<std::string> direct = countdown("BMC restart", 5);
  direct.push_back("");

  const struct {
    const char* name;
    std::vector<std::string> board_options;
    std::vector<std::string> shown;
  } cases[] = {
      {"clear", {}, clear_wait},
      {"direct", {"--register", "2010003"}, direct},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string option = std::string(c.name) == "clear" ? "/c" : "/u";
    Board on_terminal(c.board_options);
    const TerminalRun run = run_on_terminal(on_terminal.dir(), {option});
    EXPECT_EQ(run.exit_code, 0) << run.out;

    // Only whole drawings of the line reach the terminal, and the last one
    // erases it.
    std::string rest;
    const std::vector<std::string> shown = drawings(run.terminal, rest);
    EXPECT_EQ(rest, "");
    EXPECT_EQ(shown, c.shown);

    // The same run with standard error in a file: no progress at all, and
    // standard output and the run log are the same as on the terminal.
    Board redirected(c.board_options);
    const Result plain = redirected.pelkin({option});
    EXPECT_EQ(plain.exit_code, 0);
    EXPECT_EQ(plain.err, "");
    EXPECT_EQ(run.out, plain.out);
    EXPECT_EQ(on_terminal.log(), redirected.log());
  }
}

}  // namespace
}  // namespace pelkin::e2e
