// Unit tests of the board's faults: the MAC write kept only at a commit,
// the busy scope, the replaced answer, the power cut, FRUBAT.EXE failing,
// and the key=value report of a FRU that holds odd bytes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "board.h"
#include "image.h"
#include "standins.h"

namespace pelkin::sim {
namespace {

namespace fs = std::filesystem;

Board small_board() {
  ImageRecipe recipe;
  recipe.size = 4 * kBlockSize;
  recipe.version = {1, 0};
  recipe.settings.mac = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
  recipe.settings.ip = {192, 168, 1, 20};
  recipe.settings.fru = make_fru("SN0001", 256);
  Board board;
  board.flash = build_image(recipe);
  return board;
}

// Drops the exit status. The answer keeps its line end, so whole-answer comparisons must end in
// "\n".
std::string ask(Board& board, const std::string& request) {
  return ipmitool_request(board, request).output;
}

// A scratch directory, removed at the end.
struct Scratch {
  // The process id keeps test processes that run side by side apart. Two Scratch objects alive in
  // one process would share the directory, and the second constructor would empty it under the
  // first.
  fs::path dir = fs::temp_directory_path() /
                 ("pelkin_sim_faults_" + std::to_string(::getpid()));
  Scratch() {
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  ~Scratch() { fs::remove_all(dir); }
};

// ---- MAC write without the unlock ----

struct MacCase {
  const char* name;
  std::vector<const char*> requests;  // every one answered 00
  const char* mac_after;
};

void PrintTo(const MacCase& c, std::ostream* os) {
  *os << c.name;
}

class MacByCommit : public ::testing::TestWithParam<MacCase> {};

// The six bytes after 05 are the address, so a write that sticks reads back as kNewMac.
constexpr const char* kMacWrite = "20 30 01 01 05 02 aa bb cc dd ee";
// This and the next two requests write parameter 00 and differ only in the last byte: 01 opens the
// sequence, 02 commits, 00 closes it.
constexpr const char* kInProgress = "20 30 01 01 00 01";
constexpr const char* kCommit = "20 30 01 01 00 02";
constexpr const char* kComplete = "20 30 01 01 00 00";
constexpr const char* kOldMac = "00:11:22:33:44:55";
constexpr const char* kNewMac = "02:aa:bb:cc:dd:ee";

TEST_P(MacByCommit, KeepsTheWriteOnlyAtACommitInsideSetInProgress) {
  Board board = small_board();
  board.config.mac_write = MacWrite::kCommit;
  // The request that lifts the lock in the default mode is refused with 80 here, which shows that
  // the commit mode is really on.
  EXPECT_EQ(ask(board, "20 30 01 01 C2 00"), "20 34 01 80\n");
  for (const char* request : GetParam().requests) {
    // The board answers 00 even to a write that it will drop, so only the flash read below tells
    // the cases apart.
    EXPECT_EQ(ask(board, request), "20 34 01 00\n") << request;
  }
  EXPECT_EQ(format_mac(read_mac(board.flash)), GetParam().mac_after);
  // Staged bytes may exist only while a set is in progress. A write outside it, or a closing 00,
  // must leave nothing behind for a later commit to pick up.
  EXPECT_TRUE(board.running.staged.empty() || board.running.set_in_progress);
}

// A commit keeps only what was staged before it. In the last case the commit finds nothing, the
// address is staged afterwards, and the closing 00 throws it away.
INSTANTIATE_TEST_SUITE_P(
    Sequences, MacByCommit,
    ::testing::Values(
        MacCase{"OutsideSetInProgressIsDropped", {kMacWrite}, kOldMac},
        MacCase{"OutsideWithCommitIsDropped",
                {kMacWrite, kCommit, kComplete},
                kOldMac},
        MacCase{"InsideWithoutCommitIsDropped",
                {kInProgress, kMacWrite, kComplete},
                kOldMac},
        MacCase{"InsideWithCommitSticks",
                {kInProgress, kMacWrite, kCommit, kComplete},
                kNewMac},
        MacCase{"CommitBeforeTheWriteDoesNotCount",
                {kInProgress, kCommit, kMacWrite, kComplete},
                kOldMac}),
    [](const auto& test) { return test.param.name; });

// In the default mode the same MAC write is refused with 82 until C2 00 has been accepted, and
// then reaches the flash with no commit.
TEST(MacByCommit, UnlockModeIsUnchanged) {
  Board board = small_board();
  EXPECT_EQ(ask(board, kMacWrite), "20 34 01 82\n");
  EXPECT_EQ(ask(board, "20 30 01 01 C2 00"), "20 34 01 00\n");
  EXPECT_EQ(ask(board, kMacWrite), "20 34 01 00\n");
  EXPECT_EQ(format_mac(read_mac(board.flash)), kNewMac);
}

// ---- Busy scope ----

struct BusyCase {
  BusyScope scope;
  const char* request;
  bool busy;
};

void PrintTo(const BusyCase& c, std::ostream* os) {
  *os << busy_scope_word(c.scope) << " " << c.request;
}

class BusyScopeTest : public ::testing::TestWithParam<BusyCase> {};

TEST_P(BusyScopeTest, AnswersD5OnlyInScopeAndCountsOnlyThose) {
  Board board = small_board();
  board.config.busy_on = GetParam().scope;
  board.running.busy_left = 1;
  const std::string answer = ask(board, GetParam().request);
  // In an answer such as "20 34 01 D5" three bytes and their blanks take nine characters, so the
  // completion code is the two characters at offset 9.
  EXPECT_EQ(answer.substr(9, 2) == "D5", GetParam().busy) << answer;
  // A request outside the scope must leave the one busy answer unspent for a later request that is
  // in scope.
  EXPECT_EQ(board.running.busy_left, GetParam().busy ? 0 : 1);
}

constexpr const char* kGetDeviceId = "20 18 01";
constexpr const char* kGetIp = "20 30 02 01 03 00 00";
constexpr const char* kSetIp = "20 30 01 01 03 0a 00 00 07";
// After the command byte come the FRU id and a two-byte offset, low byte first. The write then
// carries its data, here the single byte 01, while the read below carries a count, here 8.
constexpr const char* kFruWrite = "20 28 12 00 00 00 01";
constexpr const char* kFruRead = "20 28 11 00 00 00 08";

// The scopes widen step by step: kSetLan takes in the LAN write alone, kWrites adds the FRU write,
// and kAll adds the reads.
INSTANTIATE_TEST_SUITE_P(
    Scopes, BusyScopeTest,
    ::testing::Values(BusyCase{BusyScope::kSetLan, kSetIp, true},
                      BusyCase{BusyScope::kSetLan, kGetIp, false},
                      BusyCase{BusyScope::kSetLan, kFruWrite, false},
                      BusyCase{BusyScope::kWrites, kSetIp, true},
                      BusyCase{BusyScope::kWrites, kFruWrite, true},
                      BusyCase{BusyScope::kWrites, kFruRead, false},
                      BusyCase{BusyScope::kWrites, kGetDeviceId, false},
                      BusyCase{BusyScope::kAll, kGetDeviceId, true},
                      BusyCase{BusyScope::kAll, kGetIp, true},
                      BusyCase{BusyScope::kAll, kFruRead, true},
                      BusyCase{BusyScope::kAll, kFruWrite, true}));

// ---- One replaced answer ----

struct ReplaceCase {
  const char* with;
  const char* answer;  // to the replaced request
};

void PrintTo(const ReplaceCase& c, std::ostream* os) {
  *os << c.with;
}

class ReplacedAnswer : public ::testing::TestWithParam<ReplaceCase> {};

TEST_P(ReplacedAnswer, HitsTheNthMatchingRequestOnceAndDoesNotCarryItOut) {
  Board board = small_board();
  board.config.answer_on = "ipmitool 20 30 01 01 03";
  // Only requests that begin with the words of answer_on count, so the second write of parameter
  // 03 is the one replaced, although it is the fourth request sent.
  board.config.answer_at = 2;
  board.config.answer_with = GetParam().with;
  // Not matching: not counted.
  EXPECT_EQ(ask(board, "20 30 01 01 06 ff ff 00 00"), "20 34 01 00\n");
  // The 11 is the parameter revision; the address follows it. This request differs from the
  // pattern in its third byte, 02 for a read instead of 01.
  EXPECT_EQ(ask(board, "20 30 02 01 03 00 00"), "20 34 02 00 11 c0 a8 01 14\n");
  // First match: carried out as usual.
  EXPECT_EQ(ask(board, "20 30 01 01 03 0a 00 00 01"), "20 34 01 00\n");
  // Second match (letter case aside): replaced, not carried out.
  const Outcome replaced =
      ipmitool_request(board, "20 30 01 01 03 0A 00 00 02");
  EXPECT_EQ(replaced.output, std::string(GetParam().answer) + "\n");
  EXPECT_EQ(read_lan_parameter(board.flash, 0x03), (Bytes{10, 0, 0, 1}));
  EXPECT_EQ(board.config.answer_at, 0);
  // Once only.
  EXPECT_EQ(ask(board, "20 30 01 01 03 0a 00 00 03"), "20 34 01 00\n");
  EXPECT_EQ(read_lan_parameter(board.flash, 0x03), (Bytes{10, 0, 0, 3}));
}

INSTANTIATE_TEST_SUITE_P(
    Answers, ReplacedAnswer,
    ::testing::Values(ReplaceCase{"none", "Error: no response from BMC"},
                      ReplaceCase{"drop", "20 34 01 00"},
                      ReplaceCase{"c7", "20 34 01 C7"},
                      ReplaceCase{"d5", "20 34 01 D5"}),
    [](const auto& test) { return std::string(test.param.with); });

// "short": the Write FRU Data is carried out, its answer counts a byte
// less than was written.
TEST(ReplacedAnswer, ShortCountIsCarriedOutAndUnderstated) {
  Board board = small_board();
  board.config.answer_on = "ipmitool 20 28 12";
  board.config.answer_at = 1;
  board.config.answer_with = "short";
  // Four bytes go to offset 10 00, which is 16, but the answer counts three. The read below finds
  // all four there.
  EXPECT_EQ(ask(board, "20 28 12 00 10 00 41 42 43 44"), "20 2C 12 00 03\n");
  EXPECT_EQ(ask(board, "20 28 11 00 10 00 04"), "20 2C 11 00 04 41 42 43 44\n");
  EXPECT_EQ(board.config.answer_at, 0);
  // With the fault spent, the count is true again: one byte written, one reported.
  EXPECT_EQ(ask(board, "20 28 12 00 10 00 45"), "20 2C 12 00 01\n");
}

// The silent request uses up silent_left and leaves answer_at alone. If it counted, the second
// request would get the normal 00 and not C1.
TEST(ReplacedAnswer, SilentBmcRequestsDoNotCount) {
  Board board = small_board();
  board.running.silent_left = 1;
  board.config.answer_on = "ipmitool 20 18 01";
  board.config.answer_at = 1;
  board.config.answer_with = "c1";
  EXPECT_EQ(ask(board, kGetDeviceId), "Error: no response from BMC\n");
  EXPECT_EQ(ask(board, kGetDeviceId), "20 1C 01 C1\n");
  EXPECT_EQ(ask(board, kGetDeviceId).substr(0, 11), "20 1C 01 00");
}

// ---- Power cut: which run it hits ----

TEST(PowerCut, PatternWordsBeginTheRequest) {
  // The comparison goes word by word and ignores letter case: c2 matches C2, but 0 is not a match
  // for 00. A pattern with more words than the request does not match, and neither does an empty
  // one.
  EXPECT_TRUE(
      request_matches("ipmitool 20 30 01 01 c2", "ipmitool 20 30 01 01 C2 00"));
  EXPECT_TRUE(request_matches("socflash", "socflash socflash if=rom.ima"));
  EXPECT_TRUE(request_matches("FRUBAT", "FRUBAT"));
  EXPECT_FALSE(
      request_matches("ipmitool 20 30 01 01 0", "ipmitool 20 30 01 01 00 00"));
  EXPECT_FALSE(
      request_matches("ipmitool 20 30 01 01 05 00", "ipmitool 20 30 01 01 05"));
  EXPECT_FALSE(request_matches("", "ipmitool 20 18 01"));
  EXPECT_FALSE(request_matches("ipmitool 20 30", "read 1e6e207c"));
}

TEST(PowerCut, CountsMatchingRunsAndFiresOnce) {
  Board board = small_board();
  board.config.kill_on = "ipmitool 20 18 01";
  board.config.kill_at = 2;
  board.config.kill_when = CutWhen::kAfter;
  EXPECT_FALSE(take_power_cut(board, "ipmitool 20 18 01"));
  EXPECT_FALSE(take_power_cut(board, "ipmitool 20 30 02 01 03 00 00"));
  // The result is empty unless the cut falls on this run. Here the first matching run used up one
  // count, the LAN read between used none, and the second match fires.
  EXPECT_EQ(take_power_cut(board, "ipmitool 20 18 01"), CutWhen::kAfter);
  EXPECT_EQ(board.config.kill_at, 0);
  EXPECT_FALSE(take_power_cut(board, "ipmitool 20 18 01"));
}

TEST(PowerCut, MidFlashWritesHalfTheRangeAndRestarts) {
  Board board = small_board();
  Scratch scratch;
  ImageRecipe recipe;
  recipe.size = 4 * kBlockSize;
  recipe.version = {2, 0};
  const Bytes image = build_image(recipe);
  {
    // The block closes the stream, which flushes the image to disk before socflash_run reads it.
    std::ofstream out(scratch.dir / "rom.ima", std::ios::binary);
    out.write(reinterpret_cast<const char*>(image.data()),
              static_cast<std::streamsize>(image.size()));
  }
  // A copy is needed because the flash is about to be overwritten in place.
  const Flash before = board.flash;
  board.power_cut_mid = true;
  const Outcome outcome =
      socflash_run(board, "socflash if=rom.ima", scratch.dir);
  EXPECT_NE(outcome.status, 0);
  // Image and flash are both four blocks long, so the first two blocks must be new and the last
  // two untouched.
  const std::size_t half = image.size() / 2;
  EXPECT_TRUE(
      std::equal(image.begin(), image.begin() + half, board.flash.begin()));
  EXPECT_TRUE(std::equal(before.begin() + half, before.end(),
                         board.flash.begin() + half));
  // A write that was cut short still counts as a flash write, and the loss of power counts as a
  // restart.
  EXPECT_EQ(board.running.flash_writes, 1u);
  EXPECT_EQ(board.running.restarts, 1u);
}

// ---- FRUBAT.EXE failing ----

struct FrubatCase {
  FrubatFault fault;
  int status;
  bool file;   // FRU.bat left
  bool whole;  // and it is the whole inventory
};

void PrintTo(const FrubatCase& c, std::ostream* os) {
  *os << frubat_word(c.fault);
}

class FrubatFaults : public ::testing::TestWithParam<FrubatCase> {};

TEST_P(FrubatFaults, ExitStatusAndFileAsTold) {
  Board board = small_board();
  board.config.frubat = GetParam().fault;
  Scratch scratch;
  const Outcome outcome = frubat_run(board, scratch.dir);
  EXPECT_EQ(outcome.status, GetParam().status) << outcome.output;
  const fs::path file = scratch.dir / kFruBatchName;
  // An assertion that ends the test, so that a file wrongly missing is not read below.
  ASSERT_EQ(fs::exists(file), GetParam().file);
  if (GetParam().file) {
    const auto text = read_whole_file(file);
    ASSERT_TRUE(text);
    EXPECT_EQ(*text == fru_batch_text(read_fru(board.flash)), GetParam().whole);
    // A partial file stops in the middle of a line, so its last character is not a line end.
    if (!GetParam().whole) {
      EXPECT_NE(text->back(), '\n');
    }
  }
}

// kNoFile exits with 0 and leaves nothing, while kPartial exits with 1 and leaves a file. Neither
// the status nor the presence of the file is enough alone to tell a good run.
INSTANTIATE_TEST_SUITE_P(
    Faults, FrubatFaults,
    ::testing::Values(FrubatCase{FrubatFault::kNone, 0, true, true},
                      FrubatCase{FrubatFault::kNoFile, 0, false, false},
                      FrubatCase{FrubatFault::kFail, 1, false, false},
                      FrubatCase{FrubatFault::kPartial, 1, true, false}),
    [](const auto& test) { return frubat_word(test.param.fault); });

// ---- show --kv ----

TEST(ShowKv, PrintsEveryKeyWhenTheFruSerialHoldsANulByte) {
  Board board = small_board();
  // The length 5 must be given: without it the string would end at the NUL, after "AB".
  ASSERT_TRUE(
      replace_fru(board.flash, make_fru(std::string("AB\0C\\", 5), 256)));
  Scratch scratch;
  std::string error;
  ASSERT_TRUE(save_board(scratch.dir, board, error)) << error;
  ::testing::internal::CaptureStdout();
  const int status =
      manage_main({"pelkin-board", "show", "--kv", scratch.dir.string()});
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(status, 0);
  EXPECT_EQ(out.find('\0'), std::string::npos);
  // The NUL comes out as \x00 and the backslash itself as \x5c, so an escape in the report cannot
  // be mistaken for text from the FRU.
  EXPECT_NE(out.find("\nfru_serial=AB\\x00C\\x5c\n"), std::string::npos) << out;
  // The last key of the report is there.
  EXPECT_NE(out.find("\nflash_writes=0\n"), std::string::npos) << out;
}

}  // namespace
}  // namespace pelkin::sim
