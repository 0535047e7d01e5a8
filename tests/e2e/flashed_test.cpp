// "flashed=" in result.txt against the simulated board: "this-run" only
// when the programmer was started and ended. A flash that stops before it
// (no programmer in the working directory, one only on PATH, one that cannot
// be started, no module in the image) writes "flashed=no", and no "flash
// done" goes into the snapshot.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>

#include "e2e/board.h"
#include "e2e/terminal.h"

namespace pelkin::e2e {
namespace {

namespace fs = std::filesystem;

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

struct NoFlash {
  const char* name;
  const char* option;
  // Done to the working directory; `path_dir` is a directory on PATH.
  std::function<void(const Board&, const std::string& path_dir)> make;
};
void PrintTo(const NoFlash& c, std::ostream* os) {
  *os << c.name;
}

void programmer_missing(const Board& b, const std::string&) {
  fs::remove(b / "socflash.exe");
}
void programmer_on_path_only(const Board& b, const std::string& path_dir) {
  fs::rename(b / "socflash.exe", path_dir + "/socflash.exe");
}
// An executable file that is no program: the start fails.
void programmer_refuses_to_start(const Board& b, const std::string&) {
  fs::remove(b / "socflash.exe");
  spit(b / "socflash.exe", "not a program\n");
  fs::permissions(b / "socflash.exe", fs::perms(0755));
}

const NoFlash kNoFlashes[] = {
    {"ForceProgrammerMissing", "/f", programmer_missing},
    {"ForceProgrammerOnPathOnly", "/f", programmer_on_path_only},
    {"ForceProgrammerRefusesToStart", "/f", programmer_refuses_to_start},
    {"UpdateProgrammerMissing", "/u", programmer_missing},
    {"UpdateProgrammerOnPathOnly", "/u", programmer_on_path_only},
    {"UpdateProgrammerRefusesToStart", "/u", programmer_refuses_to_start},
    {"UpdateImageWithoutModule", "/u",
     [](const Board& b, const std::string&) {
       // A module only at block 12, beyond the blocks the tool looks at.
       b.manage({"image", b / "rom.ima", "--modules", "12"});
     }},
};

class NoFlashTest : public ::testing::TestWithParam<NoFlash> {};

TEST_P(NoFlashTest, ResultSaysNotFlashed) {
  const NoFlash& c = GetParam();
  Board board;
  board.set({"users=2"});
  TempDir path_dir;
  c.make(board, path_dir.path());
  const State before = board.state();

  const char* inherited = std::getenv("PATH");
  const std::string path = inherited != nullptr ? inherited : "";
  TerminalRun run(board.dir(), {PELKIN_BIN, c.option},
                  {"PATH=" + path_dir.path() + ":" + path});
  EXPECT_EQ(run.wait_exit(), 1) << run.screen();
  const std::string result = slurp(board / "result.txt");
  EXPECT_TRUE(contains(result, "\nflash=failed\nflashed=no\n")) << result;
  EXPECT_EQ(board.state().at("flash_writes"), "0");
  EXPECT_EQ(board.state().at("flash_crc32"), before.at("flash_crc32"));
  // No flash is recorded as done: the next run flashes.
  if (fs::exists(board / "snapshot.cfg")) {
    EXPECT_FALSE(contains(slurp(board / "snapshot.cfg"), "flash done"));
  }
  EXPECT_EQ(fs::exists(board / "snapshot.cfg"), std::string(c.option) == "/u");
}

INSTANTIATE_TEST_SUITE_P(Flashed, NoFlashTest, ::testing::ValuesIn(kNoFlashes),
                         [](const ::testing::TestParamInfo<NoFlash>& p) {
                           return p.param.name;
                         });

}  // namespace
}  // namespace pelkin::e2e
