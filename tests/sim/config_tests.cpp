// Unit tests of the BMC's own configuration on the simulated board: the LAN
// parameters of its record, channel access, users and passwords, SOL, how
// a restart and a flash treat them, and the faults that reach them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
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

Bytes password(const std::string& text, std::size_t size = 16) {
  Bytes bytes(size, 0x00);
  std::copy(text.begin(), text.end(), bytes.begin());
  return bytes;
}

// ---- One request, one answer, on a board with the image's defaults ----

struct ConfigCase {
  const char* name;
  const char* request;
  const char* answer;
  Bytes secret = {};
};

void PrintTo(const ConfigCase& c, std::ostream* os) {
  *os << c.request;
}

class ConfigAnswer : public ::testing::TestWithParam<ConfigCase> {};

TEST_P(ConfigAnswer, AsIpmiLaysItOut) {
  Board board = factory_board();
  const Flash before = board.flash;
  EXPECT_EQ(ask(board, GetParam().request, GetParam().secret),
            GetParam().answer);
  // A refused request changes nothing.
  if (std::string(GetParam().answer).substr(9, 2) != "00") {
    EXPECT_EQ(board.flash, before);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Requests, ConfigAnswer,
    ::testing::Values(
        // LAN configuration parameters of the record.
        ConfigCase{"AuthSupport", "20 30 02 01 01 00 00", "20 34 02 00 11 15"},
        ConfigCase{"AuthEnables", "20 30 02 01 02 00 00",
                   "20 34 02 00 11 14 14 14 14 00"},
        ConfigCase{"VlanOff", "20 30 02 01 14 00 00", "20 34 02 00 11 00 00"},
        ConfigCase{"Community", "20 30 02 01 10 00 00",
                   "20 34 02 00 11 70 75 62 6c 69 63 00 00 00 00 00 00 00 00 "
                   "00 00 00 00"},
        ConfigCase{"DestinationCarriesItsSet", "20 30 02 01 12 03 00",
                   "20 34 02 00 11 03 00 03 00"},
        ConfigCase{"CipherEntries", "20 30 02 01 17 00 00",
                   "20 34 02 00 11 00 01 02 03 11 00 00 00 00 00 00 00 00 00 "
                   "00 00 00"},
        ConfigCase{"RevisionOnly", "20 30 02 81 14 00 00", "20 34 02 00 11"},
        ConfigCase{"DestinationBeyondCount", "20 30 02 01 13 05 00",
                   "20 34 02 C9"},
        ConfigCase{"UnknownParameter", "20 30 02 01 19 00 00", "20 34 02 80"},
        ConfigCase{"SetAuthSupportReadOnly", "20 30 01 01 01 15",
                   "20 34 01 82"},
        ConfigCase{"SetDestinationsReadOnly", "20 30 01 01 11 02",
                   "20 34 01 82"},
        ConfigCase{"SetCipherSuitesReadOnly", "20 30 01 01 16 02",
                   "20 34 01 82"},
        ConfigCase{"SetCipherEntriesReadOnly", "20 30 01 01 17 00",
                   "20 34 01 82"},
        ConfigCase{"SetVlanShort", "20 30 01 01 14 2a", "20 34 01 C7"},
        ConfigCase{"SetVlanLong", "20 30 01 01 14 2a 80 00", "20 34 01 C7"},
        ConfigCase{"SetVlanOnWithoutId", "20 30 01 01 14 00 80", "20 34 01 CC"},
        ConfigCase{"SetVlanReservedBits", "20 30 01 01 14 2a 90",
                   "20 34 01 CC"},
        ConfigCase{"SetVlanOn", "20 30 01 01 14 2a 80", "20 34 01 00"},
        ConfigCase{"SetPriorityAbove7", "20 30 01 01 15 08", "20 34 01 CC"},
        ConfigCase{"SetUnsupportedAuthType", "20 30 01 01 02 16 14 14 14 00",
                   "20 34 01 CC"},
        ConfigCase{"SetCipherPrivilegeAbove5",
                   "20 30 01 01 18 00 46 44 00 00 00 00 00 00", "20 34 01 CC"},
        ConfigCase{"SetDestinationBeyondCount", "20 30 01 01 12 05 00 03 00",
                   "20 34 01 C9"},
        ConfigCase{"SetDestinationNotIpv4",
                   "20 30 01 01 13 01 10 00 00 00 00 00 00 00 00 00 00 00",
                   "20 34 01 CC"},
        ConfigCase{"SetCommunityShort", "20 30 01 01 10 70 75 62",
                   "20 34 01 C7"},
        ConfigCase{"SetOnMissingChannel", "20 30 01 02 14 2a 80",
                   "20 34 01 CC"},
        // Channel info: the LAN is 802.3, multi-session; the system
        // interface KCS, session-less; other channels are not there.
        ConfigCase{"ChannelInfoLan", "20 18 42 01",
                   "20 1C 42 00 01 04 01 80 f2 1b 00 00 00"},
        ConfigCase{"ChannelInfoThisChannel", "20 18 42 0e",
                   "20 1C 42 00 0f 0c 05 00 f2 1b 00 00 00"},
        ConfigCase{"ChannelInfoNone", "20 18 42 02", "20 1C 42 CC"},
        ConfigCase{"ChannelInfoShort", "20 18 42", "20 1C 42 C7"},
        // Channel access.
        ConfigCase{"ChannelNonVolatile", "20 18 41 01 40", "20 1C 41 00 02 04"},
        ConfigCase{"ChannelVolatile", "20 18 41 01 80", "20 1C 41 00 02 04"},
        ConfigCase{"ChannelReservedKind", "20 18 41 01 c0", "20 1C 41 CC"},
        ConfigCase{"ChannelNoKind", "20 18 41 01 00", "20 1C 41 CC"},
        ConfigCase{"ChannelOther", "20 18 41 02 40", "20 1C 41 CC"},
        ConfigCase{"ChannelShort", "20 18 41 01", "20 1C 41 C7"},
        ConfigCase{"SetChannelShort", "20 18 40 01 44", "20 1C 40 C7"},
        ConfigCase{"SetChannelBadMode", "20 18 40 01 44 00", "20 1C 40 CC"},
        ConfigCase{"SetChannelBadLimit", "20 18 40 01 00 46", "20 1C 40 CC"},
        ConfigCase{"SetChannelLimit0", "20 18 40 01 00 40", "20 1C 40 CC"},
        ConfigCase{"SetChannelReserved", "20 18 40 01 c2 00", "20 1C 40 CC"},
        // Users.
        ConfigCase{"UserAccessAdmin", "20 18 44 01 02",
                   "20 1C 44 00 10 41 01 34"},
        ConfigCase{"UserAccessDisabled", "20 18 44 01 03",
                   "20 1C 44 00 10 81 01 0f"},
        ConfigCase{"UserAccessZero", "20 18 44 01 00", "20 1C 44 CC"},
        ConfigCase{"UserAccessBeyond16", "20 18 44 01 11", "20 1C 44 CC"},
        ConfigCase{"UserAccessOtherChannel", "20 18 44 02 02", "20 1C 44 CC"},
        ConfigCase{"SetUserAccessBadLimit", "20 18 43 91 03 06", "20 1C 43 CC"},
        ConfigCase{"SetUserAccessShort", "20 18 43 91 03", "20 1C 43 C7"},
        ConfigCase{"UserName", "20 18 46 02",
                   "20 1C 46 00 61 64 6d 69 6e 00 00 00 00 00 00 00 00 00 00 "
                   "00"},
        ConfigCase{"UserNameZero", "20 18 46 00", "20 1C 46 CC"},
        ConfigCase{
            "SetUserNameFixed",
            "20 18 45 01 61 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00",
            "20 1C 45 CC"},
        ConfigCase{"SetUserNameShort",
                   "20 18 45 03 61 00 00 00 00 00 00 00 00 00 00 00 00 00 00",
                   "20 1C 45 C7"},
        ConfigCase{"TestPasswordMatches", "20 18 47 02 03 @16", "20 1C 47 00",
                   password("admin")},
        ConfigCase{"TestPasswordDiffers", "20 18 47 02 03 @16", "20 1C 47 80",
                   password("admim")},
        ConfigCase{"TestPasswordWrongSize", "20 18 47 82 03 @20", "20 1C 47 81",
                   password("admin", 20)},
        ConfigCase{"SetPasswordWithout", "20 18 47 03 02", "20 1C 47 C7"},
        ConfigCase{"SetPassword20As16", "20 18 47 83 02 @16", "20 1C 47 C7",
                   password("x")},
        ConfigCase{"PasswordUserZero", "20 18 47 00 01", "20 1C 47 CC"},
        // SOL.
        ConfigCase{"SolRate", "20 30 22 01 05 00 00", "20 34 22 00 11 0a"},
        ConfigCase{"SolPort", "20 30 22 01 08 00 00", "20 34 22 00 11 6f 02"},
        ConfigCase{"SolUnknown", "20 30 22 01 09 00 00", "20 34 22 80"},
        ConfigCase{"SolOtherChannel", "20 30 22 02 01 00 00", "20 34 22 CC"},
        ConfigCase{"SetSolPortReadOnly", "20 30 21 01 08 6f 02", "20 34 21 82"},
        ConfigCase{"SetSolBadRate", "20 30 21 01 05 05", "20 34 21 CC"},
        ConfigCase{"SetSolBadPrivilege", "20 30 21 01 02 01", "20 34 21 CC"},
        ConfigCase{"SetSolLong", "20 30 21 01 01 01 00", "20 34 21 C7"}),
    [](const auto& test) { return std::string(test.param.name); });

// ---- A write, then what reads back ----

struct WriteCase {
  const char* name;
  std::vector<const char*> writes;  // every one answered 00
  const char* read;
  const char* answer;
};

void PrintTo(const WriteCase& c, std::ostream* os) {
  *os << c.name;
}

class WriteReadsBack : public ::testing::TestWithParam<WriteCase> {};

TEST_P(WriteReadsBack, AndNothingElseChanges) {
  Board board = factory_board();
  for (const char* write : GetParam().writes) {
    EXPECT_EQ(ask(board, write).substr(9, 2), "00") << write;
  }
  EXPECT_EQ(ask(board, GetParam().read), GetParam().answer);
}

INSTANTIATE_TEST_SUITE_P(
    Writes, WriteReadsBack,
    ::testing::Values(
        WriteCase{"GatewayMac",
                  {"20 30 01 01 0d 52 54 00 01 02 03"},
                  "20 30 02 01 0d 00 00",
                  "20 34 02 00 11 52 54 00 01 02 03"},
        WriteCase{"OneDestinationSetOnly",
                  {"20 30 01 01 12 02 80 05 02"},
                  "20 30 02 01 12 01 00",
                  "20 34 02 00 11 01 00 03 00"},
        WriteCase{"DestinationSet",
                  {"20 30 01 01 12 02 80 05 02"},
                  "20 30 02 01 12 02 00",
                  "20 34 02 00 11 02 80 05 02"},
        WriteCase{"ChannelNonVolatileOnly",
                  {"20 18 40 01 62 43"},
                  "20 18 41 01 80",
                  "20 1C 41 00 02 04"},
        WriteCase{"ChannelNonVolatile",
                  {"20 18 40 01 62 43"},
                  "20 18 41 01 40",
                  "20 1C 41 00 22 03"},
        WriteCase{"ChannelVolatileLimitOnly",
                  {"20 18 40 01 00 83"},
                  "20 18 41 01 80",
                  "20 1C 41 00 02 03"},
        WriteCase{"UserAccessWithTheBits",
                  {"20 18 43 f1 04 02"},
                  "20 18 44 01 04",
                  "20 1C 44 00 10 81 01 72"},
        WriteCase{"UserAccessLimitOnlyKeepsTheBits",
                  {"20 18 43 b1 04 02", "20 18 43 01 04 03"},
                  "20 18 44 01 04",
                  "20 1C 44 00 10 81 01 33"},
        WriteCase{"UserEnableCounts",
                  {"20 18 47 04 01", "20 18 47 05 01", "20 18 47 05 00"},
                  "20 18 44 01 04",
                  "20 1C 44 00 10 42 01 0f"},
        WriteCase{"UserName",
                  {"20 18 45 07 6f 70 73 00 00 00 00 00 00 00 00 00 00 00 00 "
                   "00"},
                  "20 18 46 07",
                  "20 1C 46 00 6f 70 73 00 00 00 00 00 00 00 00 00 00 00 00 "
                  "00"},
        WriteCase{"SolNonVolatileRate",
                  {"20 30 21 01 05 08"},
                  "20 30 22 01 05 00 00",
                  "20 34 22 00 11 08"},
        WriteCase{"SolVolatileRate",
                  {"20 30 21 01 06 07"},
                  "20 30 22 01 05 00 00",
                  "20 34 22 00 11 0a"},
        WriteCase{"SolSetInProgress",
                  {"20 30 21 01 00 01"},
                  "20 30 21 01 00 01",
                  "20 34 21 81"}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(Passwords, SetThenTestBothSizes) {
  Board board = factory_board();
  EXPECT_EQ(ask(board, "20 18 47 03 02 @16", password("ops-pass")),
            "20 1C 47 00");
  EXPECT_EQ(ask(board, "20 18 47 03 03 @16", password("ops-pass")),
            "20 1C 47 00");
  EXPECT_EQ(ask(board, "20 18 47 03 03 @16", password("ops-pas")),
            "20 1C 47 80");
  const Bytes long_one = password("twenty-byte-password", 20);
  EXPECT_EQ(ask(board, "20 18 47 83 02 @20", long_one), "20 1C 47 00");
  EXPECT_EQ(ask(board, "20 18 47 83 03 @20", long_one), "20 1C 47 00");
  EXPECT_EQ(ask(board, "20 18 47 03 03 @16", password("twenty-byte-pass")),
            "20 1C 47 81");
  EXPECT_EQ(read_bmc_settings(board.flash).users[3].password20, true);
}

TEST(Passwords, TooFewSecretBytesSendNothing) {
  Board board = factory_board();
  const Flash before = board.flash;
  const Outcome outcome =
      ipmitool_request(board, "20 18 47 02 02 @16", password("x", 15));
  EXPECT_NE(outcome.status, 0);
  EXPECT_NE(outcome.output.substr(0, 3), "20 ");
  EXPECT_EQ(outcome.output.find("78"), std::string::npos);
  EXPECT_EQ(board.flash, before);
  // The word is only taken at the end, and only as 1 to 20.
  for (const char* request : {"20 18 47 02 02 @0", "20 18 47 02 02 @21",
                              "20 18 @16 02", "20 18 47 02 02 @x"}) {
    EXPECT_NE(ipmitool_request(board, request, password("x")).status, 0)
        << request;
  }
  EXPECT_EQ(board.flash, before);
}

// ---- Restart and flash ----

TEST(Restart, VolatileSettingsComeBackFromTheNonVolatileOnes) {
  Board board = distinctive_board();
  board.config.silent = 0;
  board.config.busy = 0;
  ask(board, "20 18 40 01 81 81");  // volatile: pre-boot only, callback
  ask(board, "20 30 21 01 06 06");
  EXPECT_EQ(ask(board, "20 18 41 01 80"), "20 1C 41 00 01 01");
  board.restart();
  EXPECT_EQ(ask(board, "20 18 41 01 80"), "20 1C 41 00 22 03");
  EXPECT_EQ(ask(board, "20 30 22 01 06 00 00"), "20 34 22 00 11 09");
}

TEST(Flash, EveryWriteToTheEndResetsTheWholeConfigurationToTheImages) {
  for (const std::size_t from : {std::size_t{0}, 2 * kBlockSize}) {
    Board board = distinctive_board();
    ImageRecipe recipe;
    recipe.size = board.flash.size();
    recipe.version = {2, 0};
    const Bytes image = build_image(recipe);
    std::copy(image.begin() + static_cast<std::ptrdiff_t>(from), image.end(),
              board.flash.begin() + static_cast<std::ptrdiff_t>(from));
    board.restart();
    EXPECT_EQ(read_bmc_settings(board.flash), BmcSettings{}) << from;
    board.running.silent_left = 0;
    EXPECT_EQ(ask(board, "20 18 41 01 80"), "20 1C 41 00 02 04") << from;
    EXPECT_EQ(ask(board, "20 18 46 03"),
              "20 1C 46 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00");
  }
}

TEST(Flash, BootAreaWriteKeepsTheConfiguration) {
  Board board = distinctive_board();
  ImageRecipe recipe;
  recipe.size = board.flash.size();
  const Bytes image = build_image(recipe);
  std::copy(image.begin(), image.begin() + 2 * kBlockSize, board.flash.begin());
  EXPECT_EQ(read_bmc_settings(board.flash), distinctive_bmc_settings());
}

TEST(Record, EncodesAndDecodesEveryValue) {
  const BmcSettings settings = distinctive_bmc_settings();
  const Bytes record = encode_bmc_settings(settings);
  EXPECT_EQ(record.size(), bmc_record_size());
  EXPECT_EQ(decode_bmc_settings(record), settings);
  EXPECT_NE(settings, BmcSettings{});
  Bytes damaged = record;
  damaged[0] = 'X';
  EXPECT_FALSE(decode_bmc_settings(damaged));
  // The record fits between the FRU area and the end of the flash.
  EXPECT_LE(kSettingsFru + kFruMaxSize, kSettingsBmc);
  EXPECT_LE(kSettingsBmc + bmc_record_size(), kSettingsFromEnd);
}

// ---- Faults reach the new requests ----

TEST(Faults, BusyRefusesEverySetRequestButNoGet) {
  for (const char* set :
       {"20 18 40 01 62 43", "20 18 43 91 03 02", "20 18 47 03 01",
        "20 30 21 01 05 08", "20 30 01 01 14 2a 80",
        "20 18 45 03 61 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"}) {
    Board board = factory_board();
    const Flash before = board.flash;
    board.running.busy_left = 1;
    EXPECT_EQ(ask(board, "20 18 46 03").substr(9, 2), "00");
    EXPECT_EQ(ask(board, "20 18 44 01 03").substr(9, 2), "00");
    EXPECT_EQ(ask(board, set).substr(9, 2), "D5") << set;
    EXPECT_EQ(board.flash, before) << set;
    EXPECT_EQ(ask(board, set).substr(9, 2), "00") << set;
  }
}

TEST(Faults, RollbackHoldsRecordParametersUntilTheCommit) {
  Board board = factory_board();
  board.config.rollback = true;
  for (const char* request :
       {"20 30 01 01 00 01", "20 30 01 01 14 2a 80",
        "20 30 01 01 12 01 80 05 02", "20 30 01 01 12 02 80 06 02"}) {
    EXPECT_EQ(ask(board, request), "20 34 01 00") << request;
  }
  EXPECT_EQ(ask(board, "20 30 02 01 14 00 00"), "20 34 02 00 11 00 00");
  ask(board, "20 30 01 01 00 02");
  ask(board, "20 30 01 01 00 00");
  EXPECT_EQ(ask(board, "20 30 02 01 14 00 00"), "20 34 02 00 11 2a 80");
  EXPECT_EQ(ask(board, "20 30 02 01 12 01 00"), "20 34 02 00 11 01 80 05 02");
  EXPECT_EQ(ask(board, "20 30 02 01 12 02 00"), "20 34 02 00 11 02 80 06 02");
}

TEST(Faults, DroppedPasswordSetIsAnsweredButNotKept) {
  Board board = distinctive_board();
  board.config.answer_on = "ipmitool 20 18 47 03 02";
  board.config.answer_at = 1;
  board.config.answer_with = "drop";
  EXPECT_EQ(ask(board, "20 18 47 03 02 @16", password("new")), "20 1C 47 00");
  EXPECT_EQ(ask(board, "20 18 47 03 03 @16", password("ops-pass")),
            "20 1C 47 00");
}

// ---- pelkin-board set and show --kv ----

struct Scratch {
  fs::path dir = fs::temp_directory_path() /
                 ("pelkin_sim_config_" + std::to_string(::getpid()));
  Scratch() {
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  ~Scratch() { fs::remove_all(dir); }
};

std::string kv_of(const fs::path& dir) {
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(manage_main({"pelkin-board", "show", "--kv", dir.string()}), 0);
  return ::testing::internal::GetCapturedStdout();
}

TEST(Manage, SetKeysShowAsTheyWereGivenAndReachTheBmc) {
  Scratch scratch;
  Board board = factory_board();
  std::string error;
  ASSERT_TRUE(save_board(scratch.dir, board, error)) << error;
  ASSERT_EQ(manage_main({"pelkin-board", "set", scratch.dir.string(),
                         "lan1_vlan=off:7", "lan1-community=ops",
                         "lan1-backup-gateway=10.1.2.3",
                         "lan1-destination-address-2=0000c0a80132525400aabbcc",
                         "channel1-access=2203", "sol-rate=09",
                         "user6-name=night", "user6-enabled=yes",
                         "user6-access=34", "user6-password20=p", "users=6"}),
            0);
  const std::string kv = kv_of(scratch.dir);
  for (const char* line :
       {"\nlan1_vlan=off:7\n", "\nlan1_community=ops\n",
        "\nlan1_backup_gateway=10.1.2.3\n",
        "\nlan1_destination_address_2=0000c0a80132525400aabbcc\n",
        "\nchannel1_access=2203\n", "\nsol_rate=09\n", "\nuser6_name=night\n",
        "\nuser6_enabled=yes\n", "\nuser6_access=34\n", "\nuser6_password=p\n",
        "\nuser6_password_size=20\n", "\nusers=6\n"}) {
    EXPECT_NE(kv.find(line), std::string::npos) << line;
  }
  ASSERT_TRUE(load_board(scratch.dir, board, error)) << error;
  EXPECT_EQ(ask(board, "20 30 02 01 14 00 00"), "20 34 02 00 11 07 00");
  EXPECT_EQ(ask(board, "20 18 47 86 03 @20", password("p", 20)), "20 1C 47 00");
  // Six user IDs: Get User Access reports 6, and user 7 is not there.
  EXPECT_EQ(ask(board, "20 18 44 01 06"), "20 1C 44 00 06 42 01 34");
  EXPECT_EQ(ask(board, "20 18 44 01 07"), "20 1C 44 CC");
  for (const char* bad : {"lan1-vlan=4096", "lan1-auth-support=15",
                          "lan1-destination-type-5=000300", "user1-name=x",
                          "user3-password=seventeen-chars!!", "sol-rate=0a0b",
                          "users=0", "users=17"}) {
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(manage_main({"pelkin-board", "set", scratch.dir.string(), bad}),
              2)
        << bad;
    ::testing::internal::GetCapturedStderr();
  }
  ASSERT_EQ(manage_main({"pelkin-board", "set", scratch.dir.string(),
                         "bmc=distinctive"}),
            0);
  ASSERT_TRUE(load_board(scratch.dir, board, error)) << error;
  EXPECT_EQ(read_bmc_settings(board.flash), distinctive_bmc_settings());
}

TEST(StateText, KeepsTheVolatileSettings) {
  Board board = factory_board();
  board.running.channel_volatile = {0x21, 0x02};
  board.running.sol_rate_volatile = 0x07;
  board.running.sol_set_in_progress = true;
  Board loaded;
  std::string error;
  ASSERT_TRUE(parse_state_text(state_text(board), loaded, error)) << error;
  EXPECT_EQ(loaded.running.channel_volatile, board.running.channel_volatile);
  EXPECT_EQ(loaded.running.sol_rate_volatile, 0x07);
  EXPECT_TRUE(loaded.running.sol_set_in_progress);
  EXPECT_FALSE(parse_state_text("channel_volatile=22\n", loaded, error));
}

}  // namespace
}  // namespace pelkin::sim

namespace pelkin::sim {
namespace {

// ---- The ipmitool stand-in's standard input ----

// Runs the ipmitool stand-in on the board in `dir` with `input` on its
// standard input (closed after it); gives its output, exit status and
// what it left unread of the input.
struct StandinRun {
  std::string output;
  int status = 0;
  std::string unread;
};

StandinRun run_ipmitool(const fs::path& dir, std::vector<std::string> args,
                        const std::string& input) {
  int pipe_fds[2];
  EXPECT_EQ(::pipe(pipe_fds), 0);
  EXPECT_EQ(::write(pipe_fds[1], input.data(), input.size()),
            static_cast<ssize_t>(input.size()));
  ::close(pipe_fds[1]);
  const int saved_stdin = ::dup(STDIN_FILENO);
  ::dup2(pipe_fds[0], STDIN_FILENO);
  ::setenv(kBoardDirVariable, dir.c_str(), 1);
  args.insert(args.begin(), "ipmitool");
  ::testing::internal::CaptureStdout();
  StandinRun run;
  run.status = ipmitool_main(args);
  run.output = ::testing::internal::GetCapturedStdout();
  ::unsetenv(kBoardDirVariable);
  ::dup2(saved_stdin, STDIN_FILENO);
  ::close(saved_stdin);
  char buffer[64];
  ssize_t n = 0;
  while ((n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0) {
    run.unread.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(pipe_fds[0]);
  return run;
}

TEST(SecretBytes, ReadFromStandardInputOnlyForAnAtWordAndNeverRecorded) {
  Scratch scratch;
  Board board = distinctive_board();
  std::string error;
  ASSERT_TRUE(save_board(scratch.dir, board, error)) << error;
  const std::string pass16("ops-pass\0\0\0\0\0\0\0\0", 16);

  // Exactly N bytes are taken; what follows stays unread.
  StandinRun run = run_ipmitool(
      scratch.dir, {"20", "18", "47", "03", "03", "@16"}, pass16 + "next");
  EXPECT_EQ(run.output, "20 1C 47 00\n");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.unread, "next");

  // A request without the word reads nothing.
  run = run_ipmitool(scratch.dir, {"20", "18", "01"}, pass16);
  EXPECT_EQ(run.output.substr(0, 11), "20 1C 01 00");
  EXPECT_EQ(run.unread, pass16);

  // Fewer bytes: refused, nothing sent, the password stays.
  const std::string short_one = "newpass";
  run = run_ipmitool(scratch.dir, {"20", "18", "47", "03", "02", "@16"},
                     short_one);
  EXPECT_NE(run.status, 0);
  EXPECT_NE(run.output.substr(0, 3), "20 ");
  run =
      run_ipmitool(scratch.dir, {"20", "18", "47", "03", "03", "@16"}, pass16);
  EXPECT_EQ(run.output, "20 1C 47 00\n");

  // The history holds the word, never the bytes.
  const auto history = read_whole_file(scratch.dir / kHistoryFile);
  ASSERT_TRUE(history);
  EXPECT_NE(history->find("ipmitool 20 18 47 03 03 @16 => 20 1C 47 00"),
            std::string::npos)
      << *history;
  EXPECT_EQ(history->find("ops-pass"), std::string::npos);
  EXPECT_EQ(history->find("newpass"), std::string::npos);
  const std::string hex_of_ops = "6f 70 73";
  EXPECT_EQ(history->find(hex_of_ops), std::string::npos);
}

}  // namespace
}  // namespace pelkin::sim
