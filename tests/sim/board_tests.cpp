// Unit tests of the simulated board: the parts of its stand-in programs
// that are easy to get wrong.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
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

constexpr std::size_t kSmall = 4 * kBlockSize;

Settings board_settings() {
  Settings s;
  s.mac = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
  s.source = kSourceStatic;
  s.ip = {192, 168, 1, 20};
  s.mask = {255, 255, 255, 0};
  s.gateway = {192, 168, 1, 1};
  s.fru = make_fru("SN0001", 256);
  return s;
}

Board make_board(std::size_t size = kSmall) {
  ImageRecipe recipe;
  recipe.size = size;
  recipe.version = {1, 0};
  recipe.settings = board_settings();
  Board board;
  board.flash = build_image(recipe);
  return board;
}

std::string first_word(const std::string& text) {
  std::istringstream in(text);
  std::string word;
  in >> word;
  return word;
}

// The completion code of an answer line, or "" for an error line.
std::string code_of(const Outcome& outcome) {
  std::istringstream in(outcome.output);
  std::string words[4];
  for (auto& word : words) in >> word;
  return words[0] == "20" ? words[3] : "";
}

std::string ask(Board& board, const std::string& request) {
  return ipmitool_request(board, request).output;
}

// ---- Request parsing and answer format ----

struct AnswerCase {
  const char* request;
  const char* answer;  // whole line, without the line end
};

void PrintTo(const AnswerCase& c, std::ostream* os) {
  *os << c.request;
}

class IpmitoolAnswer : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(IpmitoolAnswer, PrintsOneLineWithResponseNetFunctionAndCode) {
  Board board = make_board();
  const Outcome outcome = ipmitool_request(board, GetParam().request);
  EXPECT_EQ(outcome.output, std::string(GetParam().answer) + "\n");
  EXPECT_EQ(outcome.status, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Requests, IpmitoolAnswer,
    ::testing::Values(
        AnswerCase{"20 18 01",
                   "20 1C 01 00 20 01 01 00 02 bf 7a 9d 00 01 0b 00 00 00 00"},
        AnswerCase{"20 30 02 01 04 00 00", "20 34 02 00 11 01"},
        AnswerCase{"20 30 02 01 03 00 00", "20 34 02 00 11 c0 a8 01 14"},
        AnswerCase{"20 30 02 01 06 00 00", "20 34 02 00 11 ff ff ff 00"},
        AnswerCase{"20 30 02 01 0C 00 00", "20 34 02 00 11 c0 a8 01 01"},
        AnswerCase{"20 30 02 01 05 00 00", "20 34 02 00 11 00 11 22 33 44 55"},
        AnswerCase{"20 30 02 81 03 00 00", "20 34 02 00 11"},
        AnswerCase{"20 30 02 08 03 00 00", "20 34 02 CC"},
        AnswerCase{"20 30 01 08 00 01", "20 34 01 CC"},
        AnswerCase{"20 30 02 01 03 00", "20 34 02 C7"},
        AnswerCase{"20 30 02 01 42 00 00", "20 34 02 80"},
        AnswerCase{"20 30 01 01 03 c0 a8", "20 34 01 C7"},
        AnswerCase{"20 30 09", "20 34 09 C1"},
        AnswerCase{"20 0c 01", "20 10 01 C1"},
        AnswerCase{"20 28 10 00", "20 2C 10 00 00 01 00"},
        AnswerCase{"20 28 11 00 fe 00 08", "20 2C 11 00 02 00 00"},
        AnswerCase{"20 28 11 00 00 01 01", "20 2C 11 C9"},
        AnswerCase{"20 28 12 00 ff 00 01 02", "20 2C 12 C9"}));

TEST(IpmitoolRequest, MalformedTextGivesAnErrorLineAndNoAnswer) {
  for (const char* request : {"", "20 18", "20 18 1", "20 18 001", "20 18 0g",
                              "20 18 01 x", "0x20 18 01", "24 18 01"}) {
    Board board = make_board();
    const Outcome outcome = ipmitool_request(board, request);
    EXPECT_NE(first_word(outcome.output), "20") << request;
    EXPECT_NE(outcome.output, "") << request;
    EXPECT_EQ(std::count(outcome.output.begin(), outcome.output.end(), '\n'), 1)
        << request;
    EXPECT_NE(outcome.status, 0) << request;
  }
}

TEST(IpmitoolRequest, MissingLanAnswersCcToEveryLanRequest) {
  Board board = make_board();
  board.config.lan1 = false;
  board.config.busy = -1;
  board.restart();
  board.running.silent_left = 0;
  const AnswerCase cases[] = {{"20 30 02 01 04 00 00", "20 34 02 CC"},
                              {"20 30 02 01 05 00 00", "20 34 02 CC"},
                              {"20 30 01 01 00 01", "20 34 01 CC"},
                              {"20 30 01 01 03 0a 00 00 01", "20 34 01 CC"},
                              {"20 30 01 01 C2 00", "20 34 01 CC"}};
  for (const AnswerCase& c : cases) {
    EXPECT_EQ(ask(board, c.request), std::string(c.answer) + "\n");
  }
  EXPECT_EQ(code_of(ipmitool_request(board, "20 18 01")), "00");
}

// ---- MAC unlock ----

TEST(MacAddress, WriteNeedsTheUnlockAndTheUnlockEndsAtARestart) {
  Board board = make_board();
  const char* write = "20 30 01 01 05 00 aa bb cc dd ee";
  const Mac old_mac = read_mac(board.flash);

  EXPECT_EQ(ask(board, write), "20 34 01 82\n");
  EXPECT_EQ(read_mac(board.flash), old_mac);

  EXPECT_EQ(ask(board, "20 30 01 01 C2 01"), "20 34 01 CC\n");  // LAN slot 1
  EXPECT_EQ(ask(board, write), "20 34 01 82\n");

  EXPECT_EQ(ask(board, "20 30 01 01 C2 00"), "20 34 01 00\n");
  EXPECT_EQ(ask(board, write), "20 34 01 00\n");
  EXPECT_EQ(format_mac(read_mac(board.flash)), "00:aa:bb:cc:dd:ee");
  EXPECT_EQ(ask(board, "20 30 02 01 05 00 00"),
            "20 34 02 00 11 00 aa bb cc dd ee\n");

  board.config.silent = 0;
  board.config.busy = 0;
  board.restart();
  EXPECT_EQ(ask(board, "20 30 01 01 05 00 11 11 11 11 11"), "20 34 01 82\n");
  EXPECT_EQ(format_mac(read_mac(board.flash)), "00:aa:bb:cc:dd:ee");
}

// ---- Set in progress and rollback ----

struct RollbackCase {
  const char* name;
  bool rollback;
  std::vector<const char*> requests;
  Ipv4 ip_after;
};

void PrintTo(const RollbackCase& c, std::ostream* os) {
  *os << c.name;
}

class Rollback : public ::testing::TestWithParam<RollbackCase> {};

TEST_P(Rollback, AppliesOrDiscardsWrites) {
  Board board = make_board();
  board.config.rollback = GetParam().rollback;
  for (const char* request : GetParam().requests) {
    EXPECT_EQ(code_of(ipmitool_request(board, request)), "00") << request;
  }
  const Bytes ip = read_lan_parameter(board.flash, 0x03);
  EXPECT_EQ((Ipv4{ip[0], ip[1], ip[2], ip[3]}), GetParam().ip_after);
  EXPECT_FALSE(board.running.set_in_progress);
}

constexpr Ipv4 kOldIp{192, 168, 1, 20};
constexpr Ipv4 kNewIp{10, 0, 0, 7};

INSTANTIATE_TEST_SUITE_P(
    Sequences, Rollback,
    ::testing::Values(
        RollbackCase{"OffAppliesAtOnce",
                     false,
                     {"20 30 01 01 00 01", "20 30 01 01 03 0a 00 00 07",
                      "20 30 01 01 00 00"},
                     kNewIp},
        RollbackCase{"OffCommitIsHarmless",
                     false,
                     {"20 30 01 01 00 01", "20 30 01 01 03 0a 00 00 07",
                      "20 30 01 01 00 02", "20 30 01 01 00 00"},
                     kNewIp},
        RollbackCase{"OnWithCommitApplies",
                     true,
                     {"20 30 01 01 00 01", "20 30 01 01 03 0a 00 00 07",
                      "20 30 01 01 00 02", "20 30 01 01 00 00"},
                     kNewIp},
        RollbackCase{"OnWithoutCommitDiscards",
                     true,
                     {"20 30 01 01 00 01", "20 30 01 01 03 0a 00 00 07",
                      "20 30 01 01 00 00"},
                     kOldIp},
        RollbackCase{"OnOutsideSetInProgressAppliesAtOnce",
                     true,
                     {"20 30 01 01 03 0a 00 00 07"},
                     kNewIp},
        RollbackCase{"OnCommitBeforeSetInProgressDoesNotCount",
                     true,
                     {"20 30 01 01 00 02", "20 30 01 01 00 01",
                      "20 30 01 01 03 0a 00 00 07", "20 30 01 01 00 00"},
                     kOldIp}),
    [](const auto& test) { return test.param.name; });

TEST(Rollback, StagedWritesStayInvisibleUntilSetComplete) {
  Board board = make_board();
  board.config.rollback = true;
  ask(board, "20 30 01 01 00 01");
  ask(board, "20 30 01 01 03 0a 00 00 07");
  ask(board, "20 30 01 01 00 02");
  EXPECT_EQ(ask(board, "20 30 02 01 03 00 00"), "20 34 02 00 11 c0 a8 01 14\n");
  EXPECT_EQ(ask(board, "20 30 02 01 00 00 00"), "20 34 02 00 11 01\n");
  EXPECT_EQ(ask(board, "20 30 01 01 00 01"), "20 34 01 81\n");
  ask(board, "20 30 01 01 00 00");
  EXPECT_EQ(ask(board, "20 30 02 01 03 00 00"), "20 34 02 00 11 0a 00 00 07\n");
}

// ---- Restart: silence, then busy Set requests ----

struct RestartCase {
  const char* name;
  int silent;
  int busy;
  // Expected completion code of each request in turn; "" = no answer.
  std::vector<std::pair<const char*, const char*>> script;
};

void PrintTo(const RestartCase& c, std::ostream* os) {
  *os << c.name;
}

class Restart : public ::testing::TestWithParam<RestartCase> {};

TEST_P(Restart, CountsDownSilenceThenBusySetRequests) {
  Board board = make_board();
  board.config.silent = GetParam().silent;
  board.config.busy = GetParam().busy;
  board.restart();
  int step = 0;
  for (const auto& [request, code] : GetParam().script) {
    const Outcome outcome = ipmitool_request(board, request);
    EXPECT_EQ(code_of(outcome), code) << "step " << step << ": " << request;
    if (std::string(code).empty()) {
      EXPECT_NE(first_word(outcome.output), "20");
      EXPECT_FALSE(outcome.output.empty());
    }
    ++step;
  }
}

constexpr const char* kPoll = "20 18 01";
constexpr const char* kGet = "20 30 02 01 03 00 00";
constexpr const char* kSet = "20 30 01 01 00 01";
constexpr const char* kWrite = "20 30 01 01 03 0a 00 00 07";

INSTANTIATE_TEST_SUITE_P(
    Counters, Restart,
    ::testing::Values(
        RestartCase{"Defaults",
                    3,
                    1,
                    {{kPoll, ""},
                     {kPoll, ""},
                     {kPoll, ""},
                     {kPoll, "00"},
                     {kGet, "00"},
                     {kSet, "D5"},
                     {kSet, "00"},
                     {kWrite, "00"}}},
        RestartCase{"SilenceCountsEveryRequestNotOnlyPolls",
                    2,
                    2,
                    {{kSet, ""},
                     {kGet, ""},
                     {kSet, "D5"},
                     {kGet, "00"},
                     {kWrite, "D5"},
                     {kSet, "00"}}},
        RestartCase{"NoSilenceNoBusy", 0, 0, {{kSet, "00"}, {kPoll, "00"}}},
        RestartCase{
            "NeverAnswers", -1, 0, {{kPoll, ""}, {kPoll, ""}, {kPoll, ""},
                                    {kPoll, ""}, {kPoll, ""}, {kPoll, ""},
                                    {kPoll, ""}, {kPoll, ""}, {kPoll, ""},
                                    {kPoll, ""}, {kPoll, ""}, {kPoll, ""},
                                    {kPoll, ""}, {kPoll, ""}, {kPoll, ""},
                                    {kPoll, ""}, {kPoll, ""}, {kPoll, ""},
                                    {kPoll, ""}, {kPoll, ""}, {kPoll, ""}}},
        RestartCase{"AlwaysBusy",
                    0,
                    -1,
                    {{kSet, "D5"},
                     {kSet, "D5"},
                     {kSet, "D5"},
                     {kSet, "D5"},
                     {kSet, "D5"},
                     {kSet, "D5"},
                     {kGet, "00"},
                     {kSet, "D5"}}},
        RestartCase{
            "MalformedRequestsDoNotCount",
            1,
            0,
            {{"20 18", ""}, {"24 18 01", ""}, {kPoll, ""}, {kPoll, "00"}}}),
    [](const auto& test) { return test.param.name; });

// ---- socflash ranges ----

// Expected flash contents after a run: ranges of the flash that must equal
// the image from a given image offset; everything else keeps the old flash.
struct FromImage {
  std::size_t flash_from;
  std::size_t flash_to;
  std::size_t image_from;
};

struct FlashCase {
  const char* name;
  std::string command;
  bool succeeds;
  std::vector<FromImage> written;
  long long fail_after = -1;
  std::size_t image_size = kSmall;
};

void PrintTo(const FlashCase& c, std::ostream* os) {
  *os << c.name;
}

class Socflash : public ::testing::TestWithParam<FlashCase> {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("pelkin_sim_" + std::to_string(::getpid()) + "_" +
            std::to_string(++instance_));
    fs::create_directories(dir_);
    ImageRecipe recipe;
    recipe.size = GetParam().image_size;
    recipe.version = {2, 0};
    recipe.modules = {1};
    recipe.settings.fru = Bytes(256, 0);
    image_ = build_image(recipe);
    std::ofstream(dir_ / "rom.ima", std::ios::binary)
        .write(reinterpret_cast<const char*>(image_.data()),
               static_cast<std::streamsize>(image_.size()));
  }
  void TearDown() override { fs::remove_all(dir_); }

  static inline int instance_ = 0;
  fs::path dir_;
  Bytes image_;
};

TEST_P(Socflash, WritesExactlyTheAskedRange) {
  const FlashCase& c = GetParam();
  Board board = make_board();
  board.config.flash_fail_after = c.fail_after;
  const Bytes old(board.flash.begin(), board.flash.end());

  const Outcome outcome = socflash_run(board, c.command, dir_);

  EXPECT_EQ(outcome.status == 0, c.succeeds) << outcome.output;
  EXPECT_FALSE(outcome.output.empty());
  Bytes expected = old;
  for (const FromImage& w : c.written) {
    std::copy(image_.begin() + static_cast<std::ptrdiff_t>(w.image_from),
              image_.begin() + static_cast<std::ptrdiff_t>(
                                   w.image_from + w.flash_to - w.flash_from),
              expected.begin() + static_cast<std::ptrdiff_t>(w.flash_from));
  }
  ASSERT_EQ(board.flash.size(), expected.size());
  const auto mismatch =
      std::mismatch(board.flash.begin(), board.flash.end(), expected.begin());
  EXPECT_TRUE(mismatch.first == board.flash.end())
      << "first difference at 0x" << std::hex
      << (mismatch.first - board.flash.begin());
  // Anything written restarts the BMC; a refused run leaves it running.
  EXPECT_EQ(board.running.restarts, c.written.empty() ? 0u : 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Ranges, Socflash,
    ::testing::Values(
        FlashCase{"WholeImage", "socflash if=rom.ima", true, {{0, kSmall, 0}}},
        FlashCase{"FromModule",
                  "socflash if=rom.ima skip=0x20000 offset=0x20000 cs=0 "
                  "flashtype=2",
                  true,
                  {{0x20000, kSmall, 0x20000}}},
        FlashCase{"SkipAndOffsetAreIndependent",
                  "if=rom.ima skip=0x10000 offset=0",
                  true,
                  {{0, kSmall - 0x10000, 0x10000}}},
        FlashCase{"CountIsInclusive",
                  "socflash if=rom.ima count=0x1ffff",
                  true,
                  {{0, 0x20000, 0}}},
        FlashCase{"CountDecimal", "if=rom.ima count=9", true, {{0, 10, 0}}},
        FlashCase{
            "NameInOtherCase", "socflash if=ROM.IMA", true, {{0, kSmall, 0}}},
        FlashCase{"SmallerImageOnLargerFlash",
                  "socflash if=rom.ima",
                  true,
                  {{0, 2 * kBlockSize, 0}},
                  -1,
                  2 * kBlockSize},
        FlashCase{"HalfWrite",
                  "socflash if=rom.ima skip=0x10000 offset=0x10000",
                  false,
                  {{0x10000, 0x18000, 0x10000}},
                  0x8000},
        FlashCase{
            "FailAfterZeroWritesNothing", "socflash if=rom.ima", false, {}, 0},
        FlashCase{"MissingImage", "socflash if=none.ima", false, {}},
        FlashCase{"NoImageWord", "socflash skip=0", false, {}},
        FlashCase{"UnknownWord", "socflash if=rom.ima fast=1", false, {}},
        FlashCase{"BadNumber", "socflash if=rom.ima skip=0x2g000", false, {}},
        FlashCase{
            "SkipAtImageEnd", "socflash if=rom.ima skip=0x40000", false, {}},
        FlashCase{
            "CountBeyondImage", "socflash if=rom.ima count=0x40000", false, {}},
        FlashCase{"OffsetPushesPastFlashEnd",
                  "socflash if=rom.ima offset=0x10000",
                  false,
                  {}},
        FlashCase{"OtherChipSelect", "socflash if=rom.ima cs=1", false, {}},
        FlashCase{"ImageLargerThanFlash",
                  "socflash if=rom.ima",
                  false,
                  {},
                  -1,
                  8 * kBlockSize}),
    [](const auto& test) { return test.param.name; });

// ---- FRUBAT ----

class FruBatch : public ::testing::TestWithParam<std::size_t> {};

TEST_P(FruBatch, LinesFitTheCommandLimitAndReplayTheInventory) {
  Board source = make_board();
  ASSERT_TRUE(replace_fru(source.flash, make_fru("SERIAL-42", GetParam())));
  const std::string text = fru_batch_text(read_fru(source.flash));

  Board target = make_board();
  ASSERT_TRUE(replace_fru(target.flash, Bytes(GetParam(), 0)));
  std::istringstream in(text);
  std::string line;
  int commands = 0;
  bool remark = false;
  bool echo = false;
  while (std::getline(in, line)) {
    ASSERT_FALSE(line.empty());
    ASSERT_EQ(line.back(), '\r');
    line.pop_back();
    EXPECT_LE(line.size(), 113u) << line;
    if (line.find("ipmitool") == std::string::npos) {
      remark = remark || line.rfind("REM ", 0) == 0;
      echo = echo || line == "@ECHO OFF";
      continue;
    }
    ASSERT_EQ(line.rfind("ipmitool ", 0), 0u) << line;
    EXPECT_EQ(code_of(ipmitool_request(target, line.substr(9))), "00") << line;
    ++commands;
  }
  EXPECT_TRUE(remark);
  EXPECT_TRUE(echo);
  EXPECT_EQ(commands, static_cast<int>((GetParam() + 15) / 16));
  EXPECT_EQ(read_fru(target.flash), read_fru(source.flash));
  EXPECT_EQ(fru_serial(read_fru(target.flash)), "SERIAL-42");
}

INSTANTIATE_TEST_SUITE_P(Sizes, FruBatch,
                         ::testing::Values(64u, 256u, 300u, kFruMaxSize));

TEST(FruBatch, SilentBmcWritesNoFile) {
  Board board = make_board();
  board.config.silent = 1;
  board.restart();
  const fs::path dir = fs::temp_directory_path() /
                       ("pelkin_sim_frubat_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  fs::remove(dir / kFruBatchName);
  EXPECT_NE(frubat_run(board, dir).status, 0);
  EXPECT_FALSE(fs::exists(dir / kFruBatchName));
  EXPECT_EQ(frubat_run(board, dir).status, 0);
  EXPECT_TRUE(fs::exists(dir / kFruBatchName));
  fs::remove_all(dir);
}

// ---- read.exe ----

TEST(ReadExe, ThirdTokenIsTheValueWithoutLeadingZeros) {
  Board board = make_board();
  board.config.register_value = 0x2010003;
  const struct {
    const char* address;
    const char* line;
  } cases[] = {{"1e6e207c", "1e6e207c : 2010003\n"},
               {"1e7221c4", "1e7221c4 : 100\n"},
               {"1E6E207C", "1e6e207c : 2010003\n"},
               {"12345678", "12345678 : 0\n"}};
  for (const auto& c : cases) {
    EXPECT_EQ(read_register(board, c.address).output, c.line) << c.address;
  }
  EXPECT_NE(read_register(board, "").status, 0);
  EXPECT_NE(read_register(board, "xyz").status, 0);
}

// ---- The firmware area: what a flash keeps and what it resets ----

TEST(Layout, FromModuleKeepsTheMacAndResetsLanAndFru) {
  Board board = make_board(0x100000);
  ImageRecipe recipe;
  recipe.version = {2, 5};
  recipe.settings.source = kSourceDhcp;
  recipe.settings.fru = Bytes(128, 0);
  const Bytes image = build_image(recipe);
  std::copy(image.begin() + 0x20000, image.end(),
            board.flash.begin() + 0x20000);

  EXPECT_EQ(format_mac(read_mac(board.flash)), "00:11:22:33:44:55");
  EXPECT_EQ(read_lan_parameter(board.flash, 0x04), Bytes{kSourceDhcp});
  EXPECT_EQ(read_lan_parameter(board.flash, 0x03), Bytes(4, 0));
  EXPECT_EQ(read_fru(board.flash), Bytes(128, 0));
  EXPECT_EQ(firmware_version(board.flash), (Version{2, 5}));
  EXPECT_EQ(version_word(board.flash), 0x205u);
}

// ---- State file ----

// ---- The flash file ----

// The flash is mapped from its file: a run that changes nothing leaves the
// file as it was, a change reaches the file at the save, and a copy or a
// board loaded earlier keeps its own bytes.
TEST(FlashFile, WrittenOnlyWhenARunChangedIt) {
  const fs::path dir = fs::temp_directory_path() /
                       ("pelkin_sim_flash_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  const fs::path file = dir / "flash.img";
  std::string error;
  const Board made = make_board();
  ASSERT_TRUE(save_board(dir, made, error)) << error;

  Board loaded;
  ASSERT_TRUE(load_board(dir, loaded, error)) << error;
  EXPECT_EQ(loaded.flash, made.flash);
  EXPECT_FALSE(loaded.flash.changed());
  const auto written = fs::last_write_time(file);
  fs::last_write_time(file, written - std::chrono::hours(1));
  ASSERT_TRUE(save_board(dir, loaded, error)) << error;
  EXPECT_EQ(fs::last_write_time(file), written - std::chrono::hours(1));

  Flash copy = loaded.flash;
  const Mac mac = {0x02, 0x00, 0x00, 0x00, 0x00, 0x07};
  write_mac(loaded.flash, mac);
  EXPECT_TRUE(loaded.flash.changed());
  EXPECT_EQ(copy, made.flash);
  ASSERT_TRUE(save_board(dir, loaded, error)) << error;
  Board again;
  ASSERT_TRUE(load_board(dir, again, error)) << error;
  EXPECT_EQ(read_mac(again.flash), mac);
  EXPECT_FALSE(again.flash.changed());

  fs::resize_file(file, kBlockSize * 3 + 1);
  EXPECT_FALSE(load_board(dir, again, error));
  EXPECT_NE(error.find("no usable flash contents"), std::string::npos) << error;
  EXPECT_EQ(read_mac(loaded.flash), mac);
  fs::remove_all(dir);
}

TEST(StateText, RoundTripsSettingsAndRunningState) {
  Board board;
  board.config = {0x2010103,
                  false,
                  -1,
                  7,
                  true,
                  5,
                  4096,
                  MacWrite::kCommit,
                  BusyScope::kWrites,
                  FrubatFault::kPartial,
                  "ipmitool 20 30 01 01 05",
                  3,
                  CutWhen::kAfter,
                  "socflash",
                  2,
                  "c7"};
  board.running.silent_left = -1;
  board.running.busy_left = 2;
  board.running.mac_unlocked = true;
  board.running.set_in_progress = true;
  board.running.commit_seen = true;
  board.running.staged = {{0x03, {10, 0, 0, 7}}, {0x04, {0x02}}};
  board.running.restarts = 5;
  board.running.flash_writes = 4;

  Board loaded;
  std::string error;
  ASSERT_TRUE(parse_state_text(state_text(board), loaded, error)) << error;
  EXPECT_EQ(state_text(loaded), state_text(board));
  EXPECT_EQ(loaded.running.staged, board.running.staged);
  EXPECT_EQ(loaded.config.flash_fail_after, 4096);
  EXPECT_EQ(loaded.config.silent, -1);
  EXPECT_EQ(loaded.config.kill_on, "ipmitool 20 30 01 01 05");
  EXPECT_EQ(loaded.config.kill_when, CutWhen::kAfter);
  EXPECT_EQ(loaded.config.answer_at, 2);
  EXPECT_EQ(loaded.config.frubat, FrubatFault::kPartial);

  EXPECT_FALSE(parse_state_text("silnet=3\n", loaded, error));
  EXPECT_FALSE(parse_state_text("busy=many\n", loaded, error));
  EXPECT_FALSE(parse_state_text("answer_with=c\n", loaded, error));
  EXPECT_FALSE(parse_state_text("kill_when=later\n", loaded, error));
  EXPECT_FALSE(parse_state_text("busy_on=gets\n", loaded, error));
}

}  // namespace
}  // namespace pelkin::sim
