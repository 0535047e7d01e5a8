// Unit tests of the groups the board's BMC keeps beyond LAN, channel
// access, SOL and users: PEF, chassis, sensors and their SDR repository,
// system names (system info parameters, DCMI) and K_g; how they answer,
// what a write leaves, how a restart and a flash treat them, the faults
// that reach their writes and the keys of pelkin-board for them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "board.h"
#include "boards.h"
#include "image.h"
#include "standins.h"

namespace pelkin::sim {
namespace {

namespace fs = std::filesystem;

using fixtures::ask;
using fixtures::distinctive_board;
using fixtures::factory_board;

// The completion code of an answer line "20 NF CMD CC ...".
std::string code_of(const std::string& answer) {
  return answer.size() >= 11 ? answer.substr(9, 2) : answer;
}

Bytes bytes_of(const std::string& answer, std::size_t from_word) {
  Bytes bytes;
  std::size_t word = 0;
  for (const std::string& text : split_words(answer)) {
    if (word++ >= from_word) bytes.push_back(*parse_hex_byte(text));
  }
  return bytes;
}

const Bytes kKey = {'a',  'b',  0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07,
                    0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f, 0x10, 0xff};

// ---- One request, one answer, on a board with the image's values ----

struct GroupCase {
  const char* name;
  const char* request;
  const char* answer;
  Bytes secret = {};
};

void PrintTo(const GroupCase& c, std::ostream* os) {
  *os << c.request;
}

class GroupAnswer : public ::testing::TestWithParam<GroupCase> {};

TEST_P(GroupAnswer, AsIpmiAndDcmiLayItOut) {
  Board board = factory_board();
  const Flash before = board.flash;
  const std::string before_state = state_text(board);
  const std::string answer = ask(board, GetParam().request, GetParam().secret);
  EXPECT_EQ(answer, GetParam().answer);
  // A refused request changes nothing, in the flash or in memory.
  if (code_of(answer) != "00") {
    EXPECT_EQ(board.flash, before);
    EXPECT_EQ(state_text(board), before_state);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Pef, GroupAnswer,
    ::testing::Values(
        GroupCase{"Capabilities", "20 10 10", "20 14 10 00 51 0f 06"},
        GroupCase{"Control", "20 10 13 01 00 00", "20 14 13 00 11 01"},
        GroupCase{"RevisionOnly", "20 10 13 86 00 00", "20 14 13 00 11"},
        GroupCase{"FilterCount", "20 10 13 05 00 00", "20 14 13 00 11 06"},
        GroupCase{"PolicyCount", "20 10 13 08 00 00", "20 14 13 00 11 04"},
        GroupCase{"StringCount", "20 10 13 0b 00 00", "20 14 13 00 11 02"},
        GroupCase{"FilterCarriesItsSet", "20 10 13 06 06 00",
                  "20 14 13 00 11 06 00 00 00 00 00 00 00 00 00 00 00 00 00 "
                  "00 00 00 00 00 00 00"},
        GroupCase{"FilterData1", "20 10 13 07 02 00", "20 14 13 00 11 02 00"},
        GroupCase{"StringBlock", "20 10 13 0d 02 04",
                  "20 14 13 00 11 02 04 00 00 00 00 00 00 00 00 00 00 00 00 "
                  "00 00 00 00"},
        GroupCase{"NoFilter0", "20 10 13 06 00 00", "20 14 13 C9"},
        GroupCase{"NoFilter7", "20 10 13 06 07 00", "20 14 13 C9"},
        GroupCase{"NoPolicy5", "20 10 13 09 05 00", "20 14 13 C9"},
        GroupCase{"NoString3", "20 10 13 0c 03 00", "20 14 13 C9"},
        GroupCase{"NoBlock5", "20 10 13 0d 01 05", "20 14 13 C9"},
        GroupCase{"NoBlock0", "20 10 13 0d 01 00", "20 14 13 C9"},
        GroupCase{"NoSystemGuid", "20 10 13 0a 00 00", "20 14 13 80"},
        GroupCase{"NoGroupControlCount", "20 10 13 0e 00 00", "20 14 13 80"},
        GroupCase{"NoGroupControlTable", "20 10 13 0f 01 00", "20 14 13 80"},
        GroupCase{"GetShort", "20 10 13 01 00", "20 14 13 C7"},
        GroupCase{"SetFilterCountReadOnly", "20 10 12 05 08", "20 14 12 82"},
        GroupCase{"SetPolicyCountReadOnly", "20 10 12 08 08", "20 14 12 82"},
        GroupCase{"SetStringCountReadOnly", "20 10 12 0b 08", "20 14 12 82"},
        GroupCase{"SetGroupControl", "20 10 12 0f 01 00 00", "20 14 12 80"},
        GroupCase{"SetControlReserved", "20 10 12 01 10", "20 14 12 CC"},
        GroupCase{"SetActionNotSupported", "20 10 12 02 10", "20 14 12 CC"},
        GroupCase{"SetControlLong", "20 10 12 01 01 00", "20 14 12 C7"},
        GroupCase{"SetFilterShort",
                  "20 10 12 06 01 c0 01 01 10 ff ff 01 01 01 ff ff 00 00 00 "
                  "ff 00 00 ff 00",
                  "20 14 12 C7"},
        GroupCase{"SetFilterBeyondCount",
                  "20 10 12 06 07 c0 01 01 10 ff ff 01 01 01 ff ff 00 00 00 "
                  "ff 00 00 ff 00 00",
                  "20 14 12 C9"},
        GroupCase{"SetFilterReservedType", "20 10 12 07 01 a0", "20 14 12 CC"},
        GroupCase{"SetFilterReservedBits", "20 10 12 07 01 c1", "20 14 12 CC"},
        GroupCase{"SetPolicyType5", "20 10 12 09 01 1d 11 01", "20 14 12 CC"},
        GroupCase{"SetStringBlockBeyond", "20 10 12 0d 01 05 41 42 00",
                  "20 14 12 C9"},
        GroupCase{"SetStringBlockLong",
                  "20 10 12 0d 01 01 41 41 41 41 41 41 41 41 41 41 41 41 41 "
                  "41 41 41 41",
                  "20 14 12 C7"},
        GroupCase{"SetInProgressReserved", "20 10 12 00 03", "20 14 12 CC"}),
    [](const auto& test) { return std::string(test.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Chassis, GroupAnswer,
    ::testing::Values(
        GroupCase{"StatusPolicyPreviousFrontPanel", "20 00 01",
                  "20 04 01 00 21 00 00 30"},
        GroupCase{"PolicyNoChangeSaysSupported", "20 00 06 03",
                  "20 04 06 00 07"},
        GroupCase{"PolicyUnknown", "20 00 06 04", "20 04 06 CC"},
        GroupCase{"FrontPanelStandbyNotAllowed", "20 00 0a 08", "20 04 0A CC"},
        GroupCase{"FrontPanelReserved", "20 00 0a 10", "20 04 0A CC"},
        GroupCase{"BootFlags", "20 00 09 05 00 00",
                  "20 04 09 00 01 05 00 00 00 00 00"},
        GroupCase{"BootSetInProgress", "20 00 09 00 00 00",
                  "20 04 09 00 01 00 00"},
        GroupCase{"BootInfoAcknowledgeNotKept", "20 00 09 03 00 00",
                  "20 04 09 80"},
        GroupCase{"BootFlagsReserved", "20 00 08 05 c1 04 00 00 00",
                  "20 04 08 CC"},
        GroupCase{"BootDeviceReserved", "20 00 08 05 c0 28 00 00 00",
                  "20 04 08 CC"},
        GroupCase{"BootFlagsShort", "20 00 08 05 c0 04 00 00", "20 04 08 C7"}),
    [](const auto& test) { return std::string(test.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Sensors, GroupAnswer,
    ::testing::Values(
        GroupCase{"RepositoryInfo", "20 28 20",
                  "20 2C 20 00 51 06 00 00 04 80 3c 6e 65 00 3c 6e 65 22"},
        GroupCase{"FirstPiece", "20 28 23 00 00 00 00 00 08",
                  "20 2C 23 00 02 00 01 00 51 01 35 20 00 01"},
        GroupCase{"LastRecordByFfff", "20 28 23 00 00 ff ff 00 05",
                  "20 2C 23 00 ff ff 06 00 51 01 32"},
        GroupCase{"WholeRecordTooLong", "20 28 23 00 00 01 00 00 ff",
                  "20 2C 23 CA"},
        GroupCase{"PieceTooLong", "20 28 23 00 00 01 00 00 21", "20 2C 23 CA"},
        GroupCase{"OffsetWithoutReservation", "20 28 23 00 00 01 00 10 10",
                  "20 2C 23 C5"},
        GroupCase{"StaleReservation", "20 28 23 07 00 01 00 00 08",
                  "20 2C 23 C5"},
        GroupCase{"NoRecord", "20 28 23 00 00 09 00 00 08", "20 2C 23 CB"},
        GroupCase{"Thresholds", "20 10 27 01",
                  "20 14 27 00 3f 05 03 00 28 2d 32"},
        GroupCase{"ThresholdsOnlyTheReadable", "20 10 27 02",
                  "20 14 27 00 38 00 00 00 55 5a 5f"},
        GroupCase{"ReadableOnlyThresholds", "20 10 27 03",
                  "20 14 27 00 3f ac a8 a4 cc d0 d4"},
        GroupCase{"Hysteresis", "20 10 25 01 ff", "20 14 25 00 02 02"},
        GroupCase{"NoHysteresisOnTheFan", "20 10 25 04 ff", "20 14 25 CD"},
        GroupCase{"NoSensor5", "20 10 27 05", "20 14 27 CB"},
        GroupCase{"SetReadableOnly", "20 10 26 03 01 ad 00 00 00 00 00",
                  "20 14 26 CD"},
        GroupCase{"SetBeyondSettableMask", "20 10 26 02 01 05 00 00 00 00 00",
                  "20 14 26 CC"},
        GroupCase{"SetOutOfOrder", "20 10 26 01 01 29 00 00 00 00 00",
                  "20 14 26 CC"},
        GroupCase{"SetReservedMaskBits", "20 10 26 01 40 00 00 00 00 00 00",
                  "20 14 26 CC"},
        GroupCase{"SetHysteresisReadableOnly", "20 10 24 03 ff 02 02",
                  "20 14 24 CD"},
        GroupCase{"SetHysteresisShort", "20 10 24 01 ff 02", "20 14 24 C7"}),
    [](const auto& test) { return std::string(test.param.name); });

INSTANTIATE_TEST_SUITE_P(
    SystemNames, GroupAnswer,
    ::testing::Values(
        GroupCase{"FirmwareVersionSet0", "20 18 59 00 01 00 00",
                  "20 1C 59 00 11 00 00 0a 42 49 4f 53 20 33 2e 31 2e 32 00 "
                  "00 00 00"},
        GroupCase{"EmptySystemName", "20 18 59 00 02 00 00",
                  "20 1C 59 00 11 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
                  "00 00 00"},
        GroupCase{"RevisionOnly", "20 18 59 80 06 00 00", "20 1C 59 00 11"},
        GroupCase{"NoParameter8", "20 18 59 00 08 00 00", "20 1C 59 80"},
        GroupCase{"NoSet5", "20 18 59 00 02 05 00", "20 1C 59 C9"},
        GroupCase{"FirmwareVersionReadOnly",
                  "20 18 58 01 00 00 02 41 42 00 00 00 00 00 00 00 00 00 00 "
                  "00 00",
                  "20 1C 58 82"},
        GroupCase{"OsVersionReadOnly",
                  "20 18 58 05 00 00 02 41 42 00 00 00 00 00 00 00 00 00 00 "
                  "00 00",
                  "20 1C 58 82"},
        GroupCase{"SetShort",
                  "20 18 58 02 00 00 02 41 42 00 00 00 00 00 00 00 00 00 00 "
                  "00",
                  "20 1C 58 C7"},
        GroupCase{"SetUnknownEncoding",
                  "20 18 58 02 00 03 02 41 42 00 00 00 00 00 00 00 00 00 00 "
                  "00 00",
                  "20 1C 58 CC"},
        GroupCase{"SetTooLong",
                  "20 18 58 02 00 00 4f 41 42 00 00 00 00 00 00 00 00 00 00 "
                  "00 00",
                  "20 1C 58 CC"},
        GroupCase{"DcmiControllerId", "20 b0 09 dc 00 10",
                  "20 B4 09 00 dc 03 42 4d 43"},
        GroupCase{"DcmiEmptyAssetTag", "20 b0 06 dc 00 10",
                  "20 B4 06 00 dc 00"},
        GroupCase{"DcmiNotDc", "20 b0 06 dd 00 10", "20 B4 06 CC"},
        GroupCase{"DcmiPieceTooLong", "20 b0 06 dc 00 11", "20 B4 06 C9"},
        GroupCase{"DcmiBeyond64", "20 b0 09 dc 31 10", "20 B4 09 C9"},
        GroupCase{"DcmiSetLeavingAGap", "20 b0 08 dc 02 01 41", "20 B4 08 CC"},
        GroupCase{"DcmiSetCountDiffers", "20 b0 0a dc 00 02 41", "20 B4 0A C7"},
        GroupCase{"DcmiUnknownCommand", "20 b0 07 dc", "20 B4 07 C1"}),
    [](const auto& test) { return std::string(test.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Kg, GroupAnswer,
    ::testing::Values(
        GroupCase{"ReadNoneSet", "20 18 56 01 00 01",
                  "20 1C 56 00 02 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
                  "00 00 00 00 00 00"},
        GroupCase{"NoKr", "20 18 56 01 00 00", "20 1C 56 CC"},
        GroupCase{"NoLan2", "20 18 56 02 00 01", "20 1C 56 CC"},
        GroupCase{"SetTooFew", "20 18 56 01 01 01 @19", "20 1C 56 81",
                  Bytes(kKey.begin(), kKey.begin() + 19)},
        GroupCase{"SetTooMany", "20 18 56 01 01 01 00 @20", "20 1C 56 82",
                  kKey},
        GroupCase{"SetReservedOperation", "20 18 56 01 03 01", "20 1C 56 CC"}),
    [](const auto& test) { return std::string(test.param.name); });

// ---- Writes read back ----

struct WriteCase {
  const char* name;
  std::vector<const char*> writes;  // each answered 00
  const char* read;
  const char* answer;
};

void PrintTo(const WriteCase& c, std::ostream* os) {
  *os << c.name;
}

class GroupWrite : public ::testing::TestWithParam<WriteCase> {};

TEST_P(GroupWrite, ReadsBack) {
  Board board = factory_board();
  for (const char* write : GetParam().writes) {
    EXPECT_EQ(code_of(ask(board, write)), "00") << write;
  }
  EXPECT_EQ(ask(board, GetParam().read), GetParam().answer);
}

INSTANTIATE_TEST_SUITE_P(
    Writes, GroupWrite,
    ::testing::Values(
        WriteCase{"PefInsideSetInProgress",
                  {"20 10 12 00 01", "20 10 12 03 1e", "20 10 12 00 02",
                   "20 10 12 00 00"},
                  "20 10 13 03 00 00",
                  "20 14 13 00 11 1e"},
        WriteCase{"PefSetInProgressHeld",
                  {"20 10 12 00 01"},
                  "20 10 12 00 01",
                  "20 14 12 81"},
        WriteCase{"PefFilter",
                  {"20 10 12 06 03 c0 01 01 10 ff ff 01 01 01 ff ff 00 00 00 "
                   "ff 00 00 ff 00 00"},
                  "20 10 13 06 03 00",
                  "20 14 13 00 11 03 c0 01 01 10 ff ff 01 01 01 ff ff 00 00 "
                  "00 ff 00 00 ff 00 00"},
        WriteCase{"PefFilterData1IsTheFiltersFirstByte",
                  {"20 10 12 07 03 40"},
                  "20 10 13 06 03 00",
                  "20 14 13 00 11 03 40 00 00 00 00 00 00 00 00 00 00 00 00 "
                  "00 00 00 00 00 00 00"},
        WriteCase{"PefPolicy",
                  {"20 10 12 09 04 18 11 01"},
                  "20 10 13 09 04 00",
                  "20 14 13 00 11 04 18 11 01"},
        WriteCase{"PefVolatileStringKey",
                  {"20 10 12 0c 00 02 01"},
                  "20 10 13 0c 00 00",
                  "20 14 13 00 11 00 02 01"},
        WriteCase{"PefShortBlockIsZeroPadded",
                  {"20 10 12 0d 02 02 41 41 41 41 41 41 41 41 41 41 41 41 41 "
                   "41 41 41",
                   "20 10 12 0d 02 02 42 00"},
                  "20 10 13 0d 02 02",
                  "20 14 13 00 11 02 02 42 00 00 00 00 00 00 00 00 00 00 00 "
                  "00 00 00 00"},
        WriteCase{"RestorePolicyOn",
                  {"20 00 06 02"},
                  "20 00 01",
                  "20 04 01 00 41 00 00 30"},
        WriteCase{"FrontPanelResetAndPowerOff",
                  {"20 00 0a 03"},
                  "20 00 01",
                  "20 04 01 00 21 00 00 33"},
        WriteCase{"BootFlagsInsideSetInProgress",
                  {"20 00 08 00 01", "20 00 08 05 e0 18 00 00 00",
                   "20 00 08 00 02", "20 00 08 00 00"},
                  "20 00 09 05 00 00",
                  "20 04 09 00 01 05 e0 18 00 00 00"},
        WriteCase{"ThresholdsByMask",
                  {"20 10 26 01 09 06 ff ff 2a ff ff"},
                  "20 10 27 01",
                  "20 14 27 00 3f 06 03 00 2a 2d 32"},
        WriteCase{"UpperThresholds",
                  {"20 10 26 02 38 00 00 00 50 58 5d"},
                  "20 10 27 02",
                  "20 14 27 00 38 00 00 00 50 58 5d"},
        WriteCase{"FanLowerThresholds",
                  {"20 10 26 04 07 18 12 0c 00 00 00"},
                  "20 10 27 04",
                  "20 14 27 00 07 18 12 0c 00 00 00"},
        WriteCase{"Hysteresis",
                  {"20 10 24 02 ff 04 03"},
                  "20 10 25 02 ff",
                  "20 14 25 00 04 03"},
        WriteCase{"SystemNameSet0",
                  {"20 18 58 02 00 01 10 4e c5 93 75 64 2d 31 32 20 68 c3 b4 "
                   "74 65"},
                  "20 18 59 00 02 00 00",
                  "20 1C 59 00 11 00 01 10 4e c5 93 75 64 2d 31 32 20 68 c3 "
                  "b4 74 65"},
        WriteCase{"SystemNameSet1",
                  {"20 18 58 02 01 2e 6e 65 74 00 00 00 00 00 00 00 00 00 00 "
                   "00 00"},
                  "20 18 59 00 02 01 00",
                  "20 1C 59 00 11 01 2e 6e 65 74 00 00 00 00 00 00 00 00 00 "
                  "00 00 00"},
        WriteCase{"SystemInfoSetInProgressHeld",
                  {"20 18 58 00 01"},
                  "20 18 59 00 00 00 00",
                  "20 1C 59 00 11 01"},
        WriteCase{"AssetTagInPieces",
                  {"20 b0 08 dc 00 10 41 53 53 45 54 2d 30 30 34 32 2d 52 41 "
                   "43 4b 37",
                   "20 b0 08 dc 10 03 2d 4e 31"},
                  "20 b0 06 dc 10 10",
                  "20 B4 06 00 dc 13 2d 4e 31"},
        WriteCase{"ShorterAssetTagEndsTheString",
                  {"20 b0 08 dc 00 04 41 42 43 44", "20 b0 08 dc 00 02 58 59"},
                  "20 b0 06 dc 00 10",
                  "20 B4 06 00 dc 02 58 59"},
        WriteCase{"ControllerIdEmptied",
                  {"20 b0 0a dc 00 00"},
                  "20 b0 09 dc 00 10",
                  "20 B4 09 00 dc 00"},
        WriteCase{"KgLock",
                  {"20 18 56 01 02 01"},
                  "20 18 56 01 01 01 00 00 00 00 00 00 00 00 00 00 00 00 00 "
                  "00 00 00 00 00 00 00",
                  "20 1C 56 80"}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(Kg, SetFromStandardInputReadsBackWithTheLockStatus) {
  Board board = factory_board();
  EXPECT_EQ(ask(board, "20 18 56 01 01 01 @20", kKey), "20 1C 56 00 02");
  const std::string read = ask(board, "20 18 56 01 00 01");
  EXPECT_EQ(code_of(read), "00");
  const Bytes data = bytes_of(read, 4);
  ASSERT_EQ(data.size(), 1 + kKgSize);
  EXPECT_EQ(data[0], kKeyUnlocked);
  EXPECT_EQ(Bytes(data.begin() + 1, data.end()), kKey);
}

TEST(Kg, WriteOnlyBoardRefusesTheReadButTakesTheSet) {
  Board board = factory_board();
  board.config.kg_readable = false;
  EXPECT_EQ(ask(board, "20 18 56 01 00 01"), "20 1C 56 80");
  EXPECT_EQ(ask(board, "20 18 56 01 01 01 @20", kKey), "20 1C 56 00 02");
  const auto& key = read_bmc_settings(board.flash).kg.key;
  EXPECT_EQ(Bytes(key.begin(), key.end()), kKey);
}

// ---- The SDR repository ----

// Reads record `id` in pieces of `piece` bytes under a fresh reservation:
// the record and the next record's ID.
std::pair<Bytes, unsigned> read_record(Board& board, unsigned id,
                                       std::size_t piece) {
  const Bytes reservation = bytes_of(ask(board, "20 28 22"), 4);
  char request[64];
  Bytes record;
  unsigned next = 0;
  std::size_t size = 5;  // the header until its length byte is read
  while (record.size() < size) {
    std::snprintf(request, sizeof request,
                  "20 28 23 %02x %02x %02x %02x %02x %02zx", reservation[0],
                  reservation[1], id & 0xFF, id >> 8,
                  static_cast<unsigned>(record.size()),
                  std::min(piece, size - record.size()));
    const std::string answer = ask(board, request);
    EXPECT_EQ(code_of(answer), "00") << request;
    if (code_of(answer) != "00") break;
    const Bytes data = bytes_of(answer, 4);
    next = data[0] | data[1] << 8;
    record.insert(record.end(), data.begin() + 2, data.end());
    if (record.size() >= 5) size = 5 + record[4];
  }
  return {record, next};
}

TEST(Sdr, WalkFindsEveryFullSensorRecordAsItsTableSays) {
  Board board = factory_board();
  unsigned id = 0x0000;
  std::size_t full = 0;
  std::size_t records = 0;
  while (id != 0xFFFF && records < 10) {
    const auto [record, next] = read_record(board, id, 16);
    ASSERT_GE(record.size(), 5u);
    ++records;
    id = next;
    if (record[3] != 0x01) {
      EXPECT_EQ(record[3], 0x12);  // the controller's locator
      continue;
    }
    ASSERT_LT(full, kSensorCount);
    const SensorRecord& sensor = kSensorRecords[full++];
    ASSERT_GE(record.size(), 48u);
    EXPECT_EQ(record[0] | record[1] << 8, sensor.record_id);
    EXPECT_EQ(record[5], sensor.owner);
    EXPECT_EQ(record[6], 0x00);
    EXPECT_EQ(record[7], sensor.number);
    EXPECT_EQ(record[11], sensor.capabilities);
    EXPECT_EQ(record[18], sensor.readable);
    EXPECT_EQ(record[19], sensor.settable);
    EXPECT_EQ(record.size(), 48u + std::string(sensor.name).size());
    EXPECT_EQ(std::string(record.begin() + 48, record.end()), sensor.name);
  }
  EXPECT_EQ(full, kSensorCount);
  EXPECT_EQ(records, kSensorCount + 1);
  // Pieces of other sizes read the same bytes.
  EXPECT_EQ(read_record(board, 1, 32).first, read_record(board, 1, 5).first);
}

TEST(Sdr, ANewReservationOrARestartCancelsTheOld) {
  Board board = factory_board();
  EXPECT_EQ(ask(board, "20 28 22"), "20 2C 22 00 01 00");
  EXPECT_EQ(code_of(ask(board, "20 28 23 01 00 01 00 10 08")), "00");
  EXPECT_EQ(ask(board, "20 28 22"), "20 2C 22 00 02 00");
  EXPECT_EQ(ask(board, "20 28 23 01 00 01 00 10 08"), "20 2C 23 C5");
  EXPECT_EQ(code_of(ask(board, "20 28 23 02 00 01 00 10 08")), "00");
  board.config.silent = 0;
  board.config.busy = 0;
  board.restart();
  EXPECT_EQ(ask(board, "20 28 23 02 00 01 00 10 08"), "20 2C 23 C5");
  // From the start of a record, no reservation is needed.
  EXPECT_EQ(code_of(ask(board, "20 28 23 00 00 01 00 00 08")), "00");
}

// ---- Switches of the board ----

TEST(Switches, BoardWithoutDcmiOrFrontPanelByte) {
  Board board = factory_board();
  board.config.dcmi = false;
  board.config.front_panel = false;
  EXPECT_EQ(ask(board, "20 b0 06 dc 00 10"), "20 B4 06 C1");
  EXPECT_EQ(ask(board, "20 b0 0a dc 00 01 41"), "20 B4 0A C1");
  EXPECT_EQ(ask(board, "20 00 01"), "20 04 01 00 21 00 00");
  EXPECT_EQ(ask(board, "20 00 0a 00"), "20 04 0A C1");
}

// ---- Restart and flash ----

TEST(Restart, ClearsTheVolatileStringAndEverySetInProgress) {
  Board board = distinctive_board();
  board.config.silent = 0;
  board.config.busy = 0;
  for (const char* request :
       {"20 10 12 00 01", "20 00 08 00 01", "20 18 58 00 01"}) {
    EXPECT_EQ(code_of(ask(board, request)), "00") << request;
  }
  EXPECT_EQ(ask(board, "20 10 13 0c 00 00"), "20 14 13 00 11 00 04 00");
  board.restart();
  EXPECT_EQ(ask(board, "20 10 13 0c 00 00"), "20 14 13 00 11 00 00 00");
  EXPECT_EQ(ask(board, "20 10 13 0d 00 01"),
            "20 14 13 00 11 00 01 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
            "00 00");
  EXPECT_EQ(ask(board, "20 10 13 00 00 00"), "20 14 13 00 11 00");
  EXPECT_EQ(ask(board, "20 00 09 00 00 00"), "20 04 09 00 01 00 00");
  EXPECT_EQ(ask(board, "20 18 59 00 00 00 00"), "20 1C 59 00 11 00");
  // The non-volatile strings stay.
  EXPECT_EQ(ask(board, "20 10 13 0c 01 00"), "20 14 13 00 11 01 01 01");
}

TEST(Flash, ResetsEveryGroupToTheImagesAndTheDistinctiveDiffer) {
  const BmcSettings factory;
  const BmcSettings distinctive = distinctive_bmc_settings();
  EXPECT_NE(distinctive.pef, factory.pef);
  EXPECT_NE(distinctive.chassis, factory.chassis);
  EXPECT_NE(distinctive.sensors, factory.sensors);
  EXPECT_NE(distinctive.names, factory.names);
  EXPECT_NE(distinctive.kg, factory.kg);
  // Each settable sensor, each writable system info string, both DCMI
  // strings differ.
  for (std::size_t i = 0; i < kSensorCount; ++i) {
    if (kSensorRecords[i].owner != kBmcAddress ||
        kSensorRecords[i].settable == 0) {
      continue;
    }
    EXPECT_NE(distinctive.sensors[i], factory.sensors[i]) << i;
  }
  for (const SystemInfoParameter& p : kSystemInfoParameters) {
    if (!p.writable) continue;
    EXPECT_NE(distinctive.names.info[p.selector],
              factory.names.info[p.selector])
        << p.key;
  }
  EXPECT_NE(distinctive.names.asset_tag, factory.names.asset_tag);
  EXPECT_NE(distinctive.names.controller_id, factory.names.controller_id);

  // A whole-image write brings the image's values back, through the
  // requests too.
  Board board = distinctive_board();
  ImageRecipe recipe;
  recipe.size = board.flash.size();
  recipe.version = {2, 0};
  const Bytes image = build_image(recipe);
  std::copy(image.begin(), image.end(), board.flash.begin());
  board.restart();
  board.running.silent_left = 0;
  board.running.busy_left = 0;
  EXPECT_EQ(read_bmc_settings(board.flash), factory);
  EXPECT_EQ(ask(board, "20 00 09 05 00 00"),
            "20 04 09 00 01 05 00 00 00 00 00");
  EXPECT_EQ(ask(board, "20 10 27 01"), "20 14 27 00 3f 05 03 00 28 2d 32");
  EXPECT_EQ(ask(board, "20 b0 06 dc 00 10"), "20 B4 06 00 dc 00");
}

TEST(Record, GroupsRoundTripAndFitTheFlash) {
  BmcSettings settings = distinctive_bmc_settings();
  settings.kg.lock = kKeyLocked;
  settings.sensors[4].hysteresis = {0x07, 0x08};
  const Bytes record = encode_bmc_settings(settings);
  EXPECT_EQ(record.size(), bmc_record_size());
  EXPECT_EQ(decode_bmc_settings(record), settings);
  EXPECT_LE(kSettingsBmc + bmc_record_size(), kSettingsFromEnd);
}

// ---- Faults reach every group's write ----

struct WriteFault {
  const char* group;
  const char* write;  // answered 00 without a fault
  Bytes secret = {};
};

const WriteFault kGroupWrites[] = {
    {"PefControl", "20 10 12 01 0f"},
    {"PefFilter",
     "20 10 12 06 02 c0 01 01 10 ff ff 01 01 01 ff ff 00 00 00 ff 00 00 ff "
     "00 00"},
    {"PefString", "20 10 12 0d 01 01 41 42 43 00"},
    {"RestorePolicy", "20 00 06 02"},
    {"FrontPanel", "20 00 0a 01"},
    {"BootFlags", "20 00 08 05 c0 08 00 00 00"},
    {"Thresholds", "20 10 26 01 01 06 00 00 00 00 00"},
    {"Hysteresis", "20 10 24 01 ff 05 05"},
    {"SystemInfo",
     "20 18 58 02 00 00 03 41 42 43 00 00 00 00 00 00 00 00 00 00 00"},
    {"AssetTag", "20 b0 08 dc 00 03 41 42 43"},
    {"ControllerId", "20 b0 0a dc 00 03 41 42 43"},
    {"Kg", "20 18 56 01 01 01 @20", kKey},
};

struct FaultCase {
  const char* name;
  const char* answer_with;  // "" for a busy BMC
  const char* code;         // the completion code; "" for no answer
};

const FaultCase kFaults[] = {
    {"Refused", "c1", "C1"},
    {"NoAnswer", "none", ""},
    {"Busy", "", "D5"},
};

class GroupWriteFault
    : public ::testing::TestWithParam<std::tuple<WriteFault, FaultCase>> {};

TEST_P(GroupWriteFault, IsNotCarriedOutAndTheNextOneIs) {
  const auto& [write, fault] = GetParam();
  Board board = factory_board();
  const Flash before = board.flash;
  if (*fault.answer_with == '\0') {
    board.running.busy_left = 1;
  } else {
    board.config.answer_on = std::string("ipmitool ") + write.write;
    board.config.answer_at = 1;
    board.config.answer_with = fault.answer_with;
  }
  const std::string answer = ask(board, write.write, write.secret);
  if (*fault.code == '\0') {
    EXPECT_EQ(answer, "Error: no response from BMC");
  } else {
    EXPECT_EQ(code_of(answer), fault.code) << answer;
  }
  EXPECT_EQ(board.flash, before);
  EXPECT_EQ(code_of(ask(board, write.write, write.secret)), "00");
  EXPECT_FALSE(board.flash == before);
}

INSTANTIATE_TEST_SUITE_P(Groups, GroupWriteFault,
                         ::testing::Combine(::testing::ValuesIn(kGroupWrites),
                                            ::testing::ValuesIn(kFaults)),
                         [](const auto& test) {
                           return std::string(std::get<0>(test.param).group) +
                                  std::get<1>(test.param).name;
                         });

TEST(Busy, GroupReadsAreNotSetRequests) {
  Board board = factory_board();
  board.running.busy_left = 1;
  for (const char* read :
       {"20 10 10", "20 10 13 01 00 00", "20 00 01", "20 00 09 05 00 00",
        "20 28 20", "20 28 22", "20 28 23 00 00 00 00 00 08", "20 10 27 01",
        "20 10 25 01 ff", "20 18 59 00 02 00 00", "20 b0 06 dc 00 10",
        "20 b0 09 dc 00 10"}) {
    EXPECT_EQ(code_of(ask(board, read)), "00") << read;
  }
  EXPECT_EQ(board.running.busy_left, 1);
}

// ---- The stand-in's history and pelkin-board ----

struct Scratch {
  fs::path dir = fs::temp_directory_path() /
                 ("pelkin_sim_groups_" + std::to_string(::getpid()));
  Scratch() {
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  ~Scratch() { fs::remove_all(dir); }
};

std::string run_standin(const fs::path& dir, const std::string& request) {
  ::setenv(kBoardDirVariable, dir.c_str(), 1);
  ::testing::internal::CaptureStdout();
  run_on_board("ipmitool", request, [&request](Board& board) {
    return ipmitool_request(board, request);
  });
  ::unsetenv(kBoardDirVariable);
  return ::testing::internal::GetCapturedStdout();
}

TEST(History, NeverHoldsTheKey) {
  Scratch scratch;
  std::string error;
  ASSERT_TRUE(save_board(scratch.dir, distinctive_board(), error)) << error;
  const std::string answer = run_standin(scratch.dir, "20 18 56 01 00 01");
  EXPECT_EQ(answer,
            "20 1C 56 00 02 70 65 6c 6b 69 6e 2d 6b 67 00 9c ff 01 7f 80 5a "
            "a5 3c c3 11\n");
  const auto history = read_whole_file(scratch.dir / kHistoryFile);
  ASSERT_TRUE(history);
  EXPECT_NE(history->find("ipmitool 20 18 56 01 00 01 => 20 1C 56 00 02 [20 "
                          "key bytes withheld] [exit 0]"),
            std::string::npos)
      << *history;
  EXPECT_EQ(history->find("70 65 6c"), std::string::npos) << *history;
  // A refused read is recorded as it was answered.
  run_standin(scratch.dir, "20 18 56 01 00 00");
  EXPECT_NE(read_whole_file(scratch.dir / kHistoryFile)
                ->find("ipmitool 20 18 56 01 00 00 => 20 1C 56 CC [exit 0]"),
            std::string::npos);
}

std::string kv_of(const fs::path& dir) {
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(manage_main({"pelkin-board", "show", "--kv", dir.string()}), 0);
  return ::testing::internal::GetCapturedStdout();
}

TEST(Manage, GroupKeysShowAsTheyWereGivenAndReachTheBmc) {
  Scratch scratch;
  std::string error;
  ASSERT_TRUE(save_board(scratch.dir, factory_board(), error)) << error;
  ASSERT_EQ(
      manage_main(
          {"pelkin-board", "set", scratch.dir.string(), "pef-control=03",
           "pef-policy-3=281201", "pef-string-0=now", "pef_string_2_key=0302",
           "chassis-boot-flags=c008000000", "sensor2-thresholds=000000525a5f",
           "sensor1-hysteresis=0104", "sysinfo-bmc-url=http://b/",
           "sysinfo-os-name-encoding=01", "dcmi-asset-tag=AT-9",
           "kg-key=0102030405060708090a0b0c0d0e0f1011121314", "kg-lock=locked",
           "kg-read=no", "dcmi=no", "front-panel=no"}),
      0);
  const std::string kv = kv_of(scratch.dir);
  for (const char* line :
       {"\npef_control=03\n", "\npef_policy_3=281201\n", "\npef_string_0=now\n",
        "\npef_string_2_key=0302\n", "\nchassis_boot_flags=c008000000\n",
        "\nsensor2_thresholds=000000525a5f\n", "\nsensor1_hysteresis=0104\n",
        "\nsysinfo_bmc_url=http://b/\n", "\nsysinfo_os_name_encoding=01\n",
        "\ndcmi_asset_tag=AT-9\n",
        "\nkg_key=0102030405060708090a0b0c0d0e0f1011121314\n",
        "\nkg_lock=locked\n", "\nkg_read=no\n", "\ndcmi=no\n",
        "\nfront_panel=no\n"}) {
    EXPECT_NE(kv.find(line), std::string::npos) << line;
  }
  Board board;
  ASSERT_TRUE(load_board(scratch.dir, board, error)) << error;
  EXPECT_EQ(ask(board, "20 10 13 09 03 00"), "20 14 13 00 11 03 28 12 01");
  EXPECT_EQ(ask(board, "20 10 13 0d 00 01"),
            "20 14 13 00 11 00 01 6e 6f 77 00 00 00 00 00 00 00 00 00 00 00 "
            "00 00");
  EXPECT_EQ(ask(board, "20 18 59 00 06 00 00"),
            "20 1C 59 00 11 00 00 09 68 74 74 70 3a 2f 2f 62 2f 00 00 00 00 "
            "00");
  EXPECT_EQ(ask(board, "20 18 56 01 01 01 @20", kKey), "20 1C 56 80");
  EXPECT_EQ(ask(board, "20 18 56 01 00 01"), "20 1C 56 80");
  for (const char* bad :
       {"pef-filter-7=00", "pef-policy-1=0000", "pef-string-3=x",
        "sensor3x-thresholds=000000000000", "sensor5-thresholds=000000000000",
        "sysinfo-bios=x", "kg-key=00", "kg-lock=open",
        "dcmi-asset-tag=0123456789012345678901234567890123456789012345678901"
        "234567890123456789"}) {
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(manage_main({"pelkin-board", "set", scratch.dir.string(), bad}),
              2)
        << bad;
    ::testing::internal::GetCapturedStderr();
  }
}

TEST(StateText, KeepsTheGroupsRunningStateAndSwitches) {
  Board board = factory_board();
  board.running.pef_set_in_progress = true;
  board.running.boot_set_in_progress = true;
  board.running.system_info_set_in_progress = true;
  board.running.pef_string0 = distinctive_volatile_string();
  board.running.sdr_reservation = 0x1234;
  board.config.kg_readable = false;
  board.config.dcmi = false;
  board.config.front_panel = false;
  Board back;
  std::string error;
  ASSERT_TRUE(parse_state_text(state_text(board), back, error)) << error;
  EXPECT_TRUE(back.running.pef_set_in_progress);
  EXPECT_TRUE(back.running.boot_set_in_progress);
  EXPECT_TRUE(back.running.system_info_set_in_progress);
  EXPECT_EQ(back.running.pef_string0, distinctive_volatile_string());
  EXPECT_EQ(back.running.sdr_reservation, 0x1234);
  EXPECT_FALSE(back.config.kg_readable);
  EXPECT_FALSE(back.config.dcmi);
  EXPECT_FALSE(back.config.front_panel);
  EXPECT_EQ(state_text(back), state_text(board));
  EXPECT_FALSE(parse_state_text("pef_volatile_key=04", back, error));
  EXPECT_FALSE(parse_state_text("sdr_reservation=65536", back, error));
}

}  // namespace
}  // namespace pelkin::sim
