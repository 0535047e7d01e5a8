// The real binary against the simulated board. Every run is judged by what
// the board holds afterwards (its settings, its flash compared with the
// image), not only by what the tool printed.
#include "e2e/board.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <map>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "sim/image.h"

namespace pelkin::e2e {
namespace {

const char kBanner[] = "\nZARQ NOLV SW Firmware update DOS tool v1.4\n\n";
// The sample image of a board is one major version ahead of the board.
const char kImageVersion[] = "2.00";
const char kImageMac[] = "00:00:00:00:00:00";
const char kUpdateDone[] = "\nUpdate firmware completion!!\n\n";
const char kUpdateFail[] = "\nUpdate firmware Fail!!!\n\n";

// What an update must carry across the flash.
const std::vector<std::string> kCarried = {"mac",  "source", "ip",
                                           "mask", "gw",     "fru"};
// The board's own configuration beyond them, by the prefix of its keys:
// the further LAN parameters, the channel access, SOL and the users.
const std::vector<std::string> kCarriedConfig = {
    "lan1_",    "channel1_", "sol_",     "user",  "pef_",
    "chassis_", "sensor",    "sysinfo_", "dcmi_", "kg_key"};
// Keys of those groups that are the BMC's state, not settings: the state
// of a set in progress and the image's own read-only names.
const std::vector<std::string> kNotSettings = {
    "pef_set_in_progress", "sysinfo_firmware_version", "sysinfo_os_version"};
bool config_key(const std::string& key) {
  for (const std::string& state : kNotSettings) {
    if (key.rfind(state, 0) == 0) return false;
  }
  return std::any_of(
      kCarriedConfig.begin(), kCarriedConfig.end(),
      [&key](const std::string& prefix) { return key.rfind(prefix, 0) == 0; });
}
const char kKeptDisabled[] =
    "\nUser 3 (ops): password not carried; it stays disabled. Give it in "
    "USERS.PW to carry it.\n";
// Without USERS.PW, what the board's users hold after an update instead of
// what they held before: a BMC never gives a password back, so each user
// has the image's (none); users 3 and 5 were enabled but the image leaves
// them disabled, so they stay disabled with IPMI messaging off. User 2 the
// image leaves enabled; user 4 was disabled.
const std::map<std::string, std::string> kNoPasswordsCarried = {
    {"user3_enabled", "no"},       {"user3_access", "23"},
    {"user3_password", ""},        {"user4_password", ""},
    {"user4_password_size", "16"}, {"user5_enabled", "no"},
    {"user5_access", "41"},        {"user5_password", ""},
};

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

bool ends_with(const std::string& text, const std::string& end) {
  return text.size() >= end.size() &&
         text.compare(text.size() - end.size(), end.size(), end) == 0;
}

int count(const std::string& text, const std::string& part) {
  int n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos;
       at = text.find(part, at + part.size())) {
    ++n;
  }
  return n;
}

// `size` bytes in hexadecimal, no two 16-byte lines alike.
std::string patterned(std::size_t size) {
  std::string hex;
  for (std::size_t i = 0; i < size; ++i) {
    char digits[3];
    std::snprintf(digits, sizeof digits, "%02x",
                  static_cast<unsigned>((i * 7 + i / 16 + 1) & 0xFF));
    hex += digits;
  }
  return hex;
}

// Where the parts of a flash lie, from the board's report.
struct Layout {
  std::size_t module;    // first module: the end of the boot area
  std::size_t settings;  // LAN settings record, FRU behind it
  std::size_t fru_end;   // end of the FRU bytes
  std::size_t config;    // the BMC's configuration record
  std::size_t config_end;
  std::size_t size;
};

Layout layout_of(const State& state) {
  Layout l{};
  l.size = std::stoul(state.at("flash_size"));
  l.module = std::stoul(state.at("first_module")) * sim::kBlockSize;
  l.settings = l.size - sim::kSettingsFromEnd;
  l.fru_end = l.settings + sim::kSettingsFru + std::stoul(state.at("fru_size"));
  l.config = l.settings + sim::kSettingsBmc;
  l.config_end = l.config + sim::bmc_record_size();
  return l;
}

// Names a parameterized test after its case.
struct ByName {
  template <class Case>
  std::string operator()(const ::testing::TestParamInfo<Case>& p) const {
    return p.param.name;
  }
};

// ---- Updates carry the settings across ----

struct Carry {
  const char* name;
  std::vector<std::string> board;  // pelkin-board init options
  std::size_t fru_bytes = 0;       // not 0: a FRU of so many patterned bytes
};
// Cases print as their names in test listings.
void PrintTo(const Carry& c, std::ostream* os) {
  *os << c.name;
}

const Carry kBoards[] = {
    {"StaticDefaults", {}},
    {"Dhcp",
     {"--source", "dhcp", "--ip", "10.20.30.40", "--mask", "255.0.0.0", "--gw",
      "10.0.0.1", "--mac", "02:aa:bb:cc:dd:ee"}},
    // 2 KiB of FRU, every 16 bytes different: 128 command lines in FRU.bat
    // that all count.
    {"LongFru",
     {"--ip", "172.16.254.3", "--mask", "255.255.240.0", "--gw", "172.16.240.1",
      "--mac", "a8:1e:84:00:ff:01", "--fru-size", "2048"},
     2048},
    // LAN writes count only after a commit write.
    {"Rollback",
     {"--rollback", "--ip", "192.168.100.200", "--gw", "192.168.100.254",
      "--mac", "00:e0:4c:68:00:09"}},
};

class UpdateTest
    : public ::testing::TestWithParam<std::tuple<Carry, std::string>> {};

TEST_P(UpdateTest, NothingIsLost) {
  const auto& [carry, option] = GetParam();
  const bool all = option == "/a";
  Board board(carry.board);
  if (carry.fru_bytes != 0) board.set({"fru=" + patterned(carry.fru_bytes)});
  const State before = board.state();
  const std::string old_flash = board.snapshot("before.img");

  const Result r = board.pelkin({option});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_TRUE(ends_with(r.out, kUpdateDone)) << r.out;
  EXPECT_TRUE(ends_with(board.log(), kUpdateDone));

  State after = board.state();
  for (const std::string& key : kCarried) {
    EXPECT_EQ(after[key], before.at(key)) << key;
  }
  for (const auto& [key, value] : before) {
    if (!config_key(key)) continue;
    const auto instead = kNoPasswordsCarried.find(key);
    EXPECT_EQ(after[key],
              instead == kNoPasswordsCarried.end() ? value : instead->second)
        << key;
  }
  EXPECT_NE(r.out.find(kKeptDisabled), std::string::npos) << r.out;
  EXPECT_EQ(after["version"], kImageVersion);
  EXPECT_EQ(after["set_in_progress"], "no");
  EXPECT_EQ(after["staged"], "");
  EXPECT_EQ(after["flash_writes"], "1");

  // The flash is the image's but for the restored settings and the
  // configuration record; "/u" leaves the boot area as it was, "/a" takes
  // the image's but for the MAC address.
  const Layout l = layout_of(after);
  const std::string image = board / "rom.ima";
  EXPECT_TRUE(board.flash_equals(image, l.module, l.settings));
  EXPECT_TRUE(board.flash_equals(image, l.fru_end, l.config));
  EXPECT_TRUE(board.flash_equals(image, l.config_end, l.size));
  if (all) {
    EXPECT_TRUE(board.flash_equals(image, 0, sim::kMacOffset));
    EXPECT_TRUE(
        board.flash_equals(image, sim::kMacOffset + sim::kMacSize, l.module));
    EXPECT_FALSE(std::filesystem::exists(board / "mac.cfg"));
  } else {
    EXPECT_TRUE(board.flash_equals(old_flash, 0, l.module));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Boards, UpdateTest,
    ::testing::Combine(::testing::ValuesIn(kBoards),
                       ::testing::Values(std::string("/u"), std::string("/a"))),
    [](const ::testing::TestParamInfo<UpdateTest::ParamType>& p) {
      return std::string(std::get<0>(p.param).name) +
             (std::get<1>(p.param) == "/a" ? "All" : "");
    });

// ---- The other options ----

struct Shown {
  const char* name;
  std::vector<std::string> board;
  const char* screen;  // after the banner
};
void PrintTo(const Shown& c, std::ostream* os) {
  *os << c.name;
}

const Shown kShown[] = {
    {"Static",
     {},
     "\nBMC MAC[1]= 00:11:22:33:44:55\n\n"
     "\nRead BMC LAN[1] Configuration\n"
     "BMC LAN[1] Configuration= 01(Static)\n"
     "BMC LAN[1] IP Address= 192.168.1.20\n"
     "BMC LAN[1] Subnet Mask= 255.255.255.0\n"
     "BMC LAN[1] Default Gateway= 192.168.1.1\n\n\n"},
    {"Dhcp",
     {"--source", "dhcp", "--ip", "10.200.0.255", "--mask", "255.255.0.0",
      "--gw", "10.200.0.1", "--mac", "02:aa:bb:cc:dd:ee"},
     "\nBMC MAC[1]= 02:aa:bb:cc:dd:ee\n\n"
     "\nRead BMC LAN[1] Configuration\n"
     "BMC LAN[1] Configuration= 02(DHCP)\n"
     "BMC LAN[1] IP Address= 10.200.0.255\n"
     "BMC LAN[1] Subnet Mask= 255.255.0.0\n"
     "BMC LAN[1] Default Gateway= 10.200.0.1\n\n\n"},
};

// The groups beyond the users as the board holds them: PEF with the
// manufacturer's filter enabled and the three alert strings (string 0 the
// volatile one), the chassis, the three sensors of the BMC's own with
// something settable (sensor 3 is readable only, the other controller's
// is not the BMC's), the names, and of K_g only that it is set. A byte
// that is no printable ASCII shows as "?".
std::string further_groups_listing() {
  std::string zeros;
  for (int k = 0; k < 20; ++k) zeros += k == 0 ? "00" : " 00";
  std::string filters;
  const std::string filter_4 =
      "00 02 02 20 20 00 04 04 01 02 00 0f 02 00 00 00 00 00 00 00";
  const std::string filter_1 =
      "c0 01 01 10 ff ff 01 01 01 ff ff 00 00 00 ff 00 00 ff 00 00";
  for (int f = 1; f <= 6; ++f) {
    filters += "BMC PEF Event Filter " + std::to_string(f) + "= " +
               (f == 1   ? filter_1
                : f == 4 ? filter_4
                         : zeros) +
               "\n";
  }
  for (int f = 1; f <= 6; ++f) {
    filters += "BMC PEF Event Filter " + std::to_string(f) +
               " Configuration= " + (f == 1 ? "c0" : "00") + "\n";
  }
  return "BMC PEF Control= 0d\n"
         "BMC PEF Action Global Control= 05\n"
         "BMC PEF Startup Delay= 1e\n"
         "BMC PEF Alert Startup Delay= 0a\n"
         "BMC PEF Number of Event Filters= 6\n" +
         filters +
         "BMC PEF Number of Alert Policy Entries= 4\n"
         "BMC PEF Alert Policy 1= 18 11 01\n"
         "BMC PEF Alert Policy 2= 2b 12 82\n"
         "BMC PEF Alert Policy 3= 00 00 00\n"
         "BMC PEF Alert Policy 4= 00 00 00\n"
         "BMC PEF Number of Alert Strings= 2\n"
         "BMC PEF Alert String 0 Keys= 04 00\n"
         "BMC PEF Alert String 1 Keys= 01 01\n"
         "BMC PEF Alert String 2 Keys= 04 02\n"
         "BMC PEF Alert String 0= \"maintenance window until 06:00\"\n"
         "BMC PEF Alert String 1= \"Inlet temperature alert, rack 7\"\n"
         "BMC PEF Alert String 2= \"Fan 1 below its lower critical limit; "
         "check it!\"\n"
         "BMC Power Restore Policy= always on\n"
         "BMC Front Panel Buttons= power off enabled, reset disabled\n"
         "BMC Boot Flags= e0 04 00 00 00 (valid, persistent)\n"
         "BMC Sensor[01] (Inlet Temp) Thresholds= Lower Non-Critical 08, "
         "Lower Critical 05, Lower Non-Recoverable 02, Upper Non-Critical "
         "23, Upper Critical 2a, Upper Non-Recoverable 30\n"
         "BMC Sensor[01] (Inlet Temp) Hysteresis= positive-going 03, "
         "negative-going 01\n"
         "BMC Sensor[02] (CPU Temp) Thresholds= Upper Non-Critical 50, Upper "
         "Critical 58, Upper Non-Recoverable 5d\n"
         "BMC Sensor[02] (CPU Temp) Hysteresis= positive-going 04, "
         "negative-going 04\n"
         "BMC Sensor[04] (FAN1) Thresholds= Lower Non-Critical 18, Lower "
         "Critical 12, Lower Non-Recoverable 0c\n"
         "BMC System Name= \"rack7-node12\"\n"
         "BMC Primary Operating System Name= \"Debian GNU/Linux 12 "
         "(bookworm)\"\n"
         "BMC Operating System Name= \"N??ud-12 h??te\"\n"
         "BMC URL= \"https://bmc.rack7-node12.example.net/\"\n"
         "BMC Base OS/Hypervisor URL= "
         "\"https://hv.example.net/console/rack7/node12/ui\"\n"
         "BMC Asset Tag= \"ASSET-0042-RACK7-NODE12\"\n"
         "BMC Management Controller Identifier= "
         "\"pelkin-bmc.rack7-node12.example.net\"\n"
         "BMC LAN[1] K_g= set (withheld)\n";
}

// After the LAN settings, "/s" lists the further settings an update
// carries: those of the board's configuration as it is set up.
std::string further_listing() {
  std::string users;
  for (int u = 6; u <= 16; ++u) {
    users += "BMC User[" + std::to_string(u) +
             "]= \"\", disabled, LAN[1] privilege limit No Access, IPMI "
             "messaging off\n";
  }
  return "\nAlso carried by /u and /a:\n"
         "BMC LAN[1] Authentication Type Enables= 04 04 14 14 00\n"
         "BMC LAN[1] IP Header Parameters= 1e 40 10\n"
         "BMC LAN[1] Default Gateway MAC= 52:54:00:0a:0b:0c\n"
         "BMC LAN[1] Backup Gateway= 192.168.1.254\n"
         "BMC LAN[1] Backup Gateway MAC= 52:54:00:0d:0e:0f\n"
         "BMC LAN[1] Community String= \"pelkin-ops\"\n"
         "BMC LAN[1] Number of Alert Destinations= 4\n"
         "BMC LAN[1] Alert Destination 1 Type= 01 80 05 02\n"
         "BMC LAN[1] Alert Destination 2 Type= 02 00 03 00\n"
         "BMC LAN[1] Alert Destination 3 Type= 03 00 03 00\n"
         "BMC LAN[1] Alert Destination 4 Type= 04 00 03 00\n"
         "BMC LAN[1] Alert Destination 1 Address= 01 00 00 c0 a8 01 32 52 54 "
         "00 aa bb cc\n"
         "BMC LAN[1] Alert Destination 2 Address= 02 00 00 00 00 00 00 00 00 "
         "00 00 00 00\n"
         "BMC LAN[1] Alert Destination 3 Address= 03 00 00 00 00 00 00 00 00 "
         "00 00 00 00\n"
         "BMC LAN[1] Alert Destination 4 Address= 04 00 00 00 00 00 00 00 00 "
         "00 00 00 00\n"
         "BMC LAN[1] VLAN ID= 42 (on)\n"
         "BMC LAN[1] VLAN Priority= 3\n"
         "BMC LAN[1] Cipher Suite Privilege Levels= 00 34 43 00 00 00 00 00 "
         "00\n"
         "BMC LAN[1] Bad Password Threshold= 01 05 06 00 0c 00\n"
         "BMC LAN[1] Channel Access (non-volatile)= always available, "
         "privilege limit Operator, PEF alerting off, per-message "
         "authentication on, user-level authentication on\n"
         "BMC LAN[1] Channel Access (volatile)= always available, privilege "
         "limit Operator, PEF alerting off, per-message authentication on, "
         "user-level authentication on\n"
         "BMC LAN[1] SOL Enable= 01\n"
         "BMC LAN[1] SOL Authentication= 43\n"
         "BMC LAN[1] SOL Character Accumulate= 0a 50\n"
         "BMC LAN[1] SOL Retry= 07 32\n"
         "BMC LAN[1] SOL Bit Rate (non-volatile)= 09\n"
         "BMC LAN[1] SOL Bit Rate (volatile)= 09\n"
         "BMC User[1]= \"\", disabled, LAN[1] privilege limit No Access, IPMI "
         "messaging off\n"
         "BMC User[2]= \"admin\", enabled, LAN[1] privilege limit "
         "Administrator, IPMI messaging on\n"
         "BMC User[3]= \"ops\", enabled, LAN[1] privilege limit Operator, "
         "IPMI messaging on\n"
         "BMC User[4]= \"audit\", disabled, LAN[1] privilege limit User, IPMI "
         "messaging on\n"
         "BMC User[5]= \"callback\", enabled, LAN[1] privilege limit "
         "Callback, IPMI messaging on\n" +
         users + further_groups_listing();
}

class ShowTest : public ::testing::TestWithParam<Shown> {};

TEST_P(ShowTest, ShowsWhatTheBoardHoldsAndChangesNothing) {
  const Shown& c = GetParam();
  Board board(c.board);
  const State before = board.state();
  const Result r = board.pelkin({"/s"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, std::string(kBanner) + c.screen + further_listing());
  EXPECT_EQ(board.state().at("flash_crc32"), before.at("flash_crc32"));
  EXPECT_FALSE(std::filesystem::exists(board / "mac.cfg"));
}

INSTANTIATE_TEST_SUITE_P(Boards, ShowTest, ::testing::ValuesIn(kShown),
                         ByName());

TEST(BoardTest, WriteRestoresTheMacThatReadSaved) {
  Board board;
  Result r = board.pelkin({"/r"});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(slurp(board / "mac.cfg"), "MAC1 00 11 22 33 44 55\n");

  board.set({"mac=02:00:5e:10:20:30"});
  ASSERT_EQ(board.state().at("mac"), "02:00:5e:10:20:30");
  r = board.pelkin({"/w"});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(board.state().at("mac"), "00:11:22:33:44:55");
  EXPECT_FALSE(std::filesystem::exists(board / "mac.cfg"));
  EXPECT_TRUE(ends_with(board.log(), "\nWrite BMC MAC address finish!!\n\n"));
}

TEST(BoardTest, ClearRewritesTheBootAreaFromTheImage) {
  Board board;
  const std::string old_flash = board.snapshot("before.img");
  const Result r = board.pelkin({"/c"});
  EXPECT_EQ(r.exit_code, 0) << r.out;

  const State after = board.state();
  EXPECT_EQ(after.at("mac"), kImageMac);
  const Layout l = layout_of(after);
  EXPECT_TRUE(board.flash_equals(board / "rom.ima", 0, l.module));
  EXPECT_TRUE(board.flash_equals(old_flash, l.module, l.size));
  const std::string log = board.log();
  EXPECT_EQ(log.rfind("\nClear BMC MAC address, please wait......\n"
                      "socflash if=rom.ima count=0x1ffff\n",
                      0),
            0u)
      << log;
  EXPECT_TRUE(ends_with(log, "\nClear BMC MAC address finish!!\n\n")) << log;
}

// Whole-image flashes: the force path, and the direct path that the
// controller register selects. None sends an IPMI request.
struct Whole {
  const char* name;
  std::vector<std::string> board;
  const char* image;
  std::vector<std::string> args;
  const char* log_end;
};
void PrintTo(const Whole& c, std::ostream* os) {
  *os << c.name;
}

const Whole kWhole[] = {
    {"Force", {}, "rom.ima", {"/f"}, "\nFirmware update finish!!\n\n"},
    {"DirectPath", {"--register", "2010103"}, "rom.bin", {"/u"}, kUpdateDone},
    {"DirectPathWithoutOption",
     {"--register", "2010003"},
     "rom.bin",
     {},
     kUpdateDone},
};

class WholeImageTest : public ::testing::TestWithParam<Whole> {};

TEST_P(WholeImageTest, FlashEqualsTheImage) {
  const Whole& c = GetParam();
  Board board(c.board);
  const Result r = board.pelkin(c.args);
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_TRUE(ends_with(board.log(), c.log_end)) << board.log();
  EXPECT_TRUE(board.flash_equals(board / c.image));
  const State after = board.state();
  EXPECT_EQ(after.at("version"), kImageVersion);
  EXPECT_EQ(after.at("flash_writes"), "1");
  EXPECT_FALSE(contains(board.history(), "ipmitool")) << board.history();
}

INSTANTIATE_TEST_SUITE_P(Paths, WholeImageTest, ::testing::ValuesIn(kWhole),
                         ByName());

// ---- Faults ----

TEST(FaultTest, BmcNeverBackAfterTheFlashStops) {
  Board board({"--silent", "-1"});
  const Result r = board.pelkin({"/u"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(ends_with(r.out, "\nBMC restart Fail!!!\n\n")) << r.out;
  EXPECT_TRUE(ends_with(board.log(), "\nBMC restart Fail!!!\n\n"));
  // The image went in; nothing after the wait ran.
  const State after = board.state();
  EXPECT_EQ(after.at("version"), kImageVersion);
  EXPECT_EQ(after.at("ip"), "0.0.0.0");
  EXPECT_FALSE(contains(board.log(), "FRU will update"));
}

TEST(FaultTest, AlwaysBusyGivesUpAndFails) {
  Board board({"--busy", "-1", "--source", "dhcp", "--ip", "10.1.2.3"});
  const Result r = board.pelkin({"/u"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(contains(r.out, "\nBMC busy, retry limit reached!!!\n")) << r.out;
  EXPECT_TRUE(contains(board.log(), "\nBMC busy, retry limit reached!!!\n"));
  // The LAN writes were all refused; the FRU writes are not subject to it.
  const State after = board.state();
  EXPECT_EQ(after.at("ip"), "0.0.0.0");
  EXPECT_EQ(after.at("fru_serial"), "SN0001");
}

TEST(FaultTest, FlashFailingHalfWayStillRestoresTheSettings) {
  Board board;
  const State before = board.state();
  // The programmer stops 0x80 bytes into the FRU: the LAN settings and half
  // of the FRU are already the image's.
  const Layout l = layout_of(before);
  board.set({"flash-fail-after=" +
             std::to_string(l.settings + sim::kSettingsFru + 0x80 - l.module)});
  const Result r = board.pelkin({"/u"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(contains(r.out, "\nFirmware update Fail!!\n\n")) << r.out;
  EXPECT_TRUE(ends_with(r.out, kUpdateFail)) << r.out;
  EXPECT_TRUE(ends_with(board.log(), kUpdateFail));

  State after = board.state();
  for (const std::string& key : kCarried) {
    EXPECT_EQ(after[key], before.at(key)) << key;
  }
  // The programmer stopped before the configuration record: the users
  // kept their passwords and enabled state, and everything comes back.
  for (const auto& [key, value] : before) {
    if (config_key(key)) {
      EXPECT_EQ(after[key], value) << key;
    }
  }
  EXPECT_EQ(r.out.find(kKeptDisabled), std::string::npos) << r.out;
  EXPECT_TRUE(board.flash_equals(board / "rom.ima", l.module, l.settings));
  EXPECT_FALSE(board.flash_equals(board / "rom.ima", l.fru_end, l.size));
}

TEST(FaultTest, MissingLanOneIsPassedOver) {
  Board board({"--no-lan1"});
  const State before = board.state();
  const Result r = board.pelkin({"/u"});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_TRUE(ends_with(r.out, kUpdateDone)) << r.out;
  // Logged at the save and at the restore, never shown; no LAN request
  // after the answer "CC".
  const std::string log = board.log();
  EXPECT_EQ(count(log, "BMC LAN[1] is not Exist!!!\n"), 2) << log;
  EXPECT_FALSE(contains(r.out, "is not Exist"));
  EXPECT_FALSE(contains(r.out, "BMC LAN[1] Configuration"));
  EXPECT_EQ(count(board.history(), "ipmitool 20 30 "), 2);

  const State after = board.state();
  EXPECT_EQ(after.at("mac"), before.at("mac"));
  EXPECT_EQ(after.at("fru"), before.at("fru"));
  EXPECT_EQ(after.at("version"), kImageVersion);
}

// With no MAC address to save, "/a" (whose whole image replaces it) stops
// before the flash: the board keeps its MAC address and its firmware.
TEST(FaultTest, MissingLanOneStopsUpdateAllBeforeTheFlash) {
  Board board({"--no-lan1"});
  const State before = board.state();
  const Result r = board.pelkin({"/a"});
  EXPECT_EQ(r.exit_code, 1) << r.out;
  EXPECT_TRUE(contains(r.out, "\nNo MAC address could be saved")) << r.out;
  EXPECT_TRUE(ends_with(board.log(),
                        "\nUpdate stopped before the flash, the BMC was not "
                        "changed!!!\n\n"));
  EXPECT_FALSE(contains(board.history(), "socflash")) << board.history();
  const State after = board.state();
  EXPECT_EQ(after.at("flash_crc32"), before.at("flash_crc32"));
  EXPECT_EQ(after.at("mac"), before.at("mac"));
  EXPECT_EQ(after.at("version"), before.at("version"));
}

// Without FRUBAT.EXE the FRU cannot be saved: the update stops before the
// flash, and an older FRU.bat (perhaps another board's) is never replayed.
struct NoFrubat {
  const char* name;
  const char* older_fru_bat;  // nullptr: none
};
void PrintTo(const NoFrubat& c, std::ostream* os) {
  *os << c.name;
}

const NoFrubat kNoFrubat[] = {
    {"NoOlderFile", nullptr},
    {"OlderFileNotReplayed",
     "@ECHO OFF\r\nREM older\r\nipmitool 20 28 12 00 00 00 01 02 03\r\n"},
};

class NoFrubatTest : public ::testing::TestWithParam<NoFrubat> {};

TEST_P(NoFrubatTest, UpdateStopsBeforeTheFlash) {
  const NoFrubat& c = GetParam();
  Board board;
  const State before = board.state();
  std::filesystem::remove(board / "FRUBAT.EXE");
  if (c.older_fru_bat != nullptr) spit(board / "FRU.bat", c.older_fru_bat);

  const Result r = board.pelkin({"/u"});
  EXPECT_EQ(r.exit_code, 1) << r.out;
  EXPECT_TRUE(contains(r.out, "\nFRU not saved: FRUBAT.EXE")) << r.out;
  EXPECT_FALSE(contains(r.out, "\nWrite FRU\n\n"));
  EXPECT_FALSE(contains(board.history(), "ipmitool 20 28 12"));
  EXPECT_EQ(board.state(), before);
}

INSTANTIATE_TEST_SUITE_P(FruBat, NoFrubatTest, ::testing::ValuesIn(kNoFrubat),
                         ByName());

TEST(FaultTest, ImageWithoutModuleLeavesTheFlashAlone) {
  Board board;
  // A module only at block 12, beyond the blocks the tool looks at.
  board.manage({"image", board / "rom.ima", "--modules", "12"});
  const State before = board.state();

  const Result r = board.pelkin({"/u"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(contains(r.out, "\nFirmware module not found!!\n")) << r.out;
  EXPECT_TRUE(ends_with(r.out, kUpdateFail)) << r.out;
  EXPECT_TRUE(ends_with(board.log(), kUpdateFail));
  const State after = board.state();
  EXPECT_EQ(after.at("flash_crc32"), before.at("flash_crc32"));
  EXPECT_EQ(after.at("flash_writes"), "0");
}

}  // namespace
}  // namespace pelkin::e2e
