// The read-back after a restore against a scripted BMC.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "settings/carried.h"
#include "settings/fru.h"
#include "settings/lan.h"
#include "settings/mac.h"
#include "settings/scripted_bmc.h"
#include "support/fake_platform.h"

namespace pelkin {
namespace {

using testing::FakePlatform;
using testing::ipmi_answer;
using testing::read_file;
using testing::ScratchDirectory;
using testing::ScriptedBmc;

class VerifyTest : public ::testing::Test {
 protected:
  void SetUp() override { sys.responder = std::ref(bmc); }
  ScratchDirectory dir;
  FakePlatform sys;
  ScriptedBmc bmc;
};

// A FRU write of 40 bytes at 0x10 is read back in two requests, 32 and 8
// bytes; a byte that differs names the write's range.
TEST_F(VerifyTest, FruIsReadBackOverTheSameRange) {
  Carried carried;
  FruWrite write;
  write.offset = 0x10;
  for (int k = 0; k < 40; ++k)
    write.bytes.push_back(static_cast<std::uint8_t>(k));
  carried.fru.push_back(write);

  std::string first = "20";
  for (int k = 0; k < 32; ++k)
    first += " " + hex_byte(static_cast<std::uint8_t>(k));
  const std::string second_ok = "08 20 21 22 23 24 25 26 27";
  const std::string second_bad = "08 20 21 22 23 24 25 26 00";
  const struct {
    std::string second;
    int differences;
  } cases[] = {{ipmi_answer("00", second_ok), 0},
               {ipmi_answer("00", second_bad), 1},
               {ipmi_answer("C9"), 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.second);
    ScratchDirectory scratch;
    FakePlatform run;
    ScriptedBmc board;
    run.responder = std::ref(board);
    board.on("ipmitool 20 28 11 00 10 00 20", {ipmi_answer("00", first)});
    board.on("ipmitool 20 28 11 00 30 00 08", {c.second});
    EXPECT_EQ(verify_fru(run, carried), c.differences);
    EXPECT_EQ(run.commands(), (std::vector<std::string>{
                                  "ipmitool 20 28 11 00 10 00 20 > tmp.log",
                                  "ipmitool 20 28 11 00 30 00 08 > tmp.log"}));
    EXPECT_NE(read_file("update.log")
                  .find("\nRead FRU Data\nipmitool 20 28 11 00 30 00 08\n"),
              std::string::npos);
    if (c.differences == 0) {
      EXPECT_EQ(run.screen(), "");
    } else {
      const std::string saved = hex_bytes(write.bytes);
      const std::string now = c.second == ipmi_answer("C9")
                                  ? "unreadable (C9)"
                                  : saved.substr(0, saved.size() - 2) + "00";
      EXPECT_EQ(run.screen(), "FRU bytes 0010-0037 not restored: saved " +
                                  saved + ", now " + now + "\n");
    }
  }
}

// Each LAN setting is compared with what was saved; a DHCP LAN's addresses
// come from its server, so only its source counts.
TEST_F(VerifyTest, LanSettingsAreComparedOneByOne) {
  LanSettings lan;
  lan.has_lan = true;
  lan.source = 0x01;
  lan.ip = {10, 40, 12, 77};
  lan.mask = {255, 255, 252, 0};
  lan.gateway = {10, 40, 12, 1};
  Carried carried;
  carried.lans.push_back(lan);
  bmc.on("ipmitool 20 30 02 01 04 00 00", {ipmi_answer("00", "11 01")});
  bmc.on("ipmitool 20 30 02 01 03 00 00",
         {ipmi_answer("00", "11 00 00 00 00")});
  bmc.on("ipmitool 20 30 02 01 06 00 00",
         {ipmi_answer("00", "11 ff ff fc 00")});
  bmc.on("ipmitool 20 30 02 01 0c 00 00", {"Error: no response\n"});

  EXPECT_EQ(verify_lan(sys, carried), 2);
  EXPECT_EQ(sys.screen(),
            "BMC LAN[1] IP Address not restored: saved 10.40.12.77, now "
            "0.0.0.0\n"
            "BMC LAN[1] Default Gateway not restored: saved 10.40.12.1, now "
            "unreadable (none)\n");

  ScratchDirectory scratch;
  FakePlatform dhcp;
  dhcp.responder = std::ref(bmc);
  bmc.on("ipmitool 20 30 02 01 04 00 00", {ipmi_answer("00", "11 02")});
  carried.lans[0].source = 0x02;
  EXPECT_EQ(verify_lan(dhcp, carried), 0);
  EXPECT_EQ(dhcp.commands(), std::vector<std::string>{
                                 "ipmitool 20 30 02 01 04 00 00 > tmp.log"});
}

TEST_F(VerifyTest, MacAddressIsReadBack) {
  Carried carried;
  carried.lans.resize(1);
  carried.lans[0].mac = MacAddress{0x52, 0x54, 0x00, 0xa7, 0x3c, 0x19};
  bmc.on("ipmitool 20 30 02 01 05 00 00",
         {ipmi_answer("00", "11 52 54 00 a7 3c 19"),
          ipmi_answer("00", "11 00 00 00 00 00 00")});
  EXPECT_EQ(verify_mac(sys, carried), 0);
  EXPECT_EQ(verify_mac(sys, carried), 1);
  EXPECT_EQ(sys.screen(),
            "BMC LAN[1] MAC address not restored: saved 52:54:00:a7:3c:19, now "
            "00:00:00:00:00:00\n");
  EXPECT_EQ(read_file("update.log")
                .find("\nRead BMC LAN[1] MAC address\n"
                      "ipmitool 20 30 02 01 05 00 00\n"
                      "20 34 02 00 11 52 54 00 a7 3c 19\n"),
            0u);
}

}  // namespace
}  // namespace pelkin
