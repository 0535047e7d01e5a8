// read_lan and write_lan against a scripted BMC.
#include "settings/lan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "common/capture.h"
#include "settings/scripted_bmc.h"
#include "support/fake_platform.h"

namespace pelkin {
namespace {

using testing::FakePlatform;
using testing::ipmi_answer;
using testing::ProcessEnded;
using testing::read_file;
using testing::Reply;
using testing::ScratchDirectory;
using testing::ScriptedBmc;

const char kGetSource[] = "ipmitool 20 30 02 01 04 00 00";
const char kGetIp[] = "ipmitool 20 30 02 01 03 00 00";
const char kGetMask[] = "ipmitool 20 30 02 01 06 00 00";
const char kGetGateway[] = "ipmitool 20 30 02 01 0c 00 00";
const std::vector<std::string> kGets = {kGetSource, kGetIp, kGetMask,
                                        kGetGateway};

std::string captured(const std::string& request) {
  return request + " > tmp.log";
}

class LanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    empty_lan_tables();
    clear_failure();
    sys.responder = std::ref(bmc);
  }

  // A static LAN: 192.168.0.1/255.255.255.0 via 192.168.0.254.
  static void script_static_lan(ScriptedBmc& board) {
    board.on(kGetSource, {ipmi_answer("00", "11 01")});
    board.on(kGetIp, {ipmi_answer("00", "11 c0 a8 00 01")});
    board.on(kGetMask, {ipmi_answer("00", "11 ff ff ff 00")});
    board.on(kGetGateway, {ipmi_answer("00", "11 c0 a8 00 fe")});
  }

  ScratchDirectory dir;
  FakePlatform sys;
  ScriptedBmc bmc;
};

// ---- read_lan ----

// The run log of reading the static LAN, the same in show and save mode.
const char kStaticLanLog[] =
    "\nRead BMC LAN[1] IP Source\nipmitool 20 30 02 01 04 00 00\n"
    "20 34 02 00 11 01\n"
    "\nRead BMC LAN[1] IP Address\nipmitool 20 30 02 01 03 00 00\n"
    "20 34 02 00 11 c0 a8 00 01\n"
    "\nRead BMC LAN[1] Subnet Mask\nipmitool 20 30 02 01 06 00 00\n"
    "20 34 02 00 11 ff ff ff 00\n"
    "\nRead BMC LAN[1] Default Gateway\nipmitool 20 30 02 01 0c 00 00\n"
    "20 34 02 00 11 c0 a8 00 fe\n"
    "\n";

// What show mode prints for each parameter of the static LAN.
const std::vector<std::string> kStaticLanShown = {
    "\nRead BMC LAN[1] Configuration\nBMC LAN[1] Configuration= 01(Static)\n",
    "BMC LAN[1] IP Address= 192.168.0.1\n",
    "BMC LAN[1] Subnet Mask= 255.255.255.0\n",
    "BMC LAN[1] Default Gateway= 192.168.0.254\n",
};

TEST_F(LanTest, ShowDecodesTheAnswersAndKeepsNothing) {
  script_static_lan(bmc);
  read_lan(sys, "/s");

  EXPECT_EQ(sys.screen(), kStaticLanShown[0] + kStaticLanShown[1] +
                              kStaticLanShown[2] + kStaticLanShown[3] + "\n\n");
  EXPECT_EQ(read_file("update.log"), kStaticLanLog);
  EXPECT_EQ(sys.commands(), (std::vector<std::string>{
                                captured(kGetSource), captured(kGetIp),
                                captured(kGetMask), captured(kGetGateway)}));
  EXPECT_TRUE(sys.sleeps().empty());
  EXPECT_STREQ(bmc_lan_source[0], "");
  EXPECT_STREQ(bmc_lan_ip[0], "");
}

TEST_F(LanTest, SaveKeepsTheAnswerTextAndPrintsOnlyTheHeading) {
  script_static_lan(bmc);
  read_lan(sys, "/u");

  EXPECT_EQ(sys.screen(), "\nRead BMC LAN[1] Configuration\n\n\n");
  EXPECT_EQ(read_file("update.log"), kStaticLanLog);
  EXPECT_STREQ(bmc_lan_source[0], "01");
  EXPECT_STREQ(bmc_lan_ip[0], "c0 a8 00 01");
  EXPECT_STREQ(bmc_lan_mask[0], "ff ff ff 00");
  EXPECT_STREQ(bmc_lan_gw[0], "c0 a8 00 fe");
  EXPECT_STREQ(bmc_lan_source[1], "");
}

TEST_F(LanTest, ShowNamesOnlySource01Static) {
  const struct {
    const char* data;  // answer tokens 5 on
    const char* shown;
  } cases[] = {
      {"11 01", "BMC LAN[1] Configuration= 01(Static)\n"},
      {"11 02", "BMC LAN[1] Configuration= 02(DHCP)\n"},
      {"11 00", "BMC LAN[1] Configuration= 00(DHCP)\n"},
      {"11 1", "BMC LAN[1] Configuration= 1(DHCP)\n"},
      {"11 001", "BMC LAN[1] Configuration= 001(DHCP)\n"},
      {"11 010", "BMC LAN[1] Configuration= 010(DHCP)\n"},
      {"11", "BMC LAN[1] Configuration= (DHCP)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.data);
    FakePlatform run;
    ScriptedBmc board;
    board.on(kGetSource, {ipmi_answer("00", c.data)});
    run.responder = std::ref(board);
    read_lan(run, "/s");
    EXPECT_NE(run.screen().find(c.shown), std::string::npos) << run.screen();
  }
}

TEST_F(LanTest, ShowConvertsEachAddressTokenAsHexadecimal) {
  bmc.on(kGetIp, {ipmi_answer("00", "11 0xC0 A8 g0 7f")});
  bmc.on(kGetMask, {ipmi_answer("00", "11 ff 1g")});  // two tokens missing
  bmc.on(kGetGateway, {ipmi_answer("00")});
  read_lan(sys, "/s");

  const std::string shown = sys.screen();
  EXPECT_NE(shown.find("BMC LAN[1] IP Address= 192.168.0.127\n"),
            std::string::npos)
      << shown;
  EXPECT_NE(shown.find("BMC LAN[1] Subnet Mask= 255.1.0.0\n"),
            std::string::npos)
      << shown;
  EXPECT_NE(shown.find("BMC LAN[1] Default Gateway= 0.0.0.0\n"),
            std::string::npos)
      << shown;
}

TEST_F(LanTest, SaveOfShortAnswersKeepsEmptyTokens) {
  bmc.otherwise = ipmi_answer("00");
  read_lan(sys, "/u");

  EXPECT_STREQ(bmc_lan_source[0], "");
  EXPECT_STREQ(bmc_lan_ip[0], "   ");
  EXPECT_STREQ(bmc_lan_mask[0], "   ");
  EXPECT_STREQ(bmc_lan_gw[0], "   ");
}

TEST_F(LanTest, BusyAnswersAreNotRepeatedWhileReading) {
  bmc.otherwise = ipmi_answer("D5", "11 0a 00 00 05");
  read_lan(sys, "/u");

  EXPECT_EQ(sys.commands().size(), 4u);
  EXPECT_TRUE(sys.sleeps().empty());
  EXPECT_STREQ(bmc_lan_source[0], "0a");
  EXPECT_STREQ(bmc_lan_ip[0], "0a 00 00 05");
}

// "CC" at parameter k ends the LAN there: the parameters before it are kept
// or shown, nothing more is asked.
TEST_F(LanTest, MissingLanEndsTheReadAtTheParameterThatSaysSo) {
  for (const char* opt : {"/s", "/u"}) {
    for (std::size_t k = 0; k < kGets.size(); ++k) {
      SCOPED_TRACE(std::string(opt) + " CC at parameter " + std::to_string(k));
      ScratchDirectory scratch;
      FakePlatform run;
      ScriptedBmc board;
      run.responder = std::ref(board);
      empty_lan_tables();
      script_static_lan(board);
      board.on(kGets[k], {ipmi_answer("CC")});
      read_lan(run, opt);

      std::vector<std::string> asked;
      for (std::size_t i = 0; i <= k; ++i) asked.push_back(captured(kGets[i]));
      EXPECT_EQ(run.commands(), asked);

      const std::string log = read_file("update.log");
      const std::string tail =
          kGets[k] + "\n20 34 02 CC\nBMC LAN[1] is not Exist!!!\n\n";
      ASSERT_GE(log.size(), tail.size());
      EXPECT_EQ(log.substr(log.size() - tail.size()), tail);

      const bool show = std::string(opt) == "/s";
      std::string screen;
      if (show) {
        for (std::size_t i = 0; i < k; ++i) screen += kStaticLanShown[i];
      } else if (k > 0) {
        screen = "\nRead BMC LAN[1] Configuration\n";
      }
      EXPECT_EQ(run.screen(), screen + "\n\n");

      const char* const kept[] = {"01", "c0 a8 00 01", "ff ff ff 00",
                                  "c0 a8 00 fe"};
      const char* const cells[] = {bmc_lan_source[0], bmc_lan_ip[0],
                                   bmc_lan_mask[0], bmc_lan_gw[0]};
      for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_STREQ(cells[i], !show && i < k ? kept[i] : "") << i;
      }
    }
  }
}

TEST_F(LanTest, MissingLanOnTheFirstReadLogsOnlyThatRequest) {
  bmc.on(kGetSource, {ipmi_answer("CC")});
  read_lan(sys, "/u");

  EXPECT_EQ(read_file("update.log"),
            "\nRead BMC LAN[1] IP Source\nipmitool 20 30 02 01 04 00 00\n"
            "20 34 02 CC\nBMC LAN[1] is not Exist!!!\n\n");
  EXPECT_EQ(sys.screen(), "\n\n");
}

TEST_F(LanTest, AddressThatDoesNotFitACellIsNotKept) {
  const struct {
    const char* data;
    const char* kept;
  } cases[] = {
      {"11 1234 1234 1234 1234", "1234 1234 1234 1234"},  // 19 characters
      {"11 1234 1234 1234 12345", ""},                    // 20
      {"11 123456789 123456789 123456789 123456789", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.data);
    empty_lan_tables();
    bmc.on(kGetIp, {ipmi_answer("00", c.data)});
    read_lan(sys, "/u");
    EXPECT_STREQ(bmc_lan_ip[0], c.kept);
  }
}

TEST_F(LanTest, ReadWithoutCaptureStops) {
  sys.responder = [](const std::string&) { return Reply{std::nullopt}; };
  EXPECT_THROW(
      {
        try {
          read_lan(sys, "/u");
        } catch (const ProcessEnded& end) {
          EXPECT_EQ(end.code, 1);
          throw;
        }
      },
      ProcessEnded);
  EXPECT_EQ(read_file("update.log"),
            "\nRead BMC LAN[1] IP Source\nipmitool 20 30 02 01 04 00 00\n"
            "\nTemp File Doesn't Exist!\n");
}

// ---- write_lan ----

const char kSetInProgress[] = "ipmitool 20 30 01 01 00 01";
const char kSetCommit[] = "ipmitool 20 30 01 01 00 02";
const char kSetComplete[] = "ipmitool 20 30 01 01 00 00";

class WriteLanTest : public LanTest {
 protected:
  void keep(const char* source, const char* ip, const char* mask,
            const char* gw) {
    compose(bmc_lan_source[0], kCellSize, "%s", source);
    compose(bmc_lan_ip[0], kCellSize, "%s", ip);
    compose(bmc_lan_mask[0], kCellSize, "%s", mask);
    compose(bmc_lan_gw[0], kCellSize, "%s", gw);
  }
};

TEST_F(WriteLanTest, RestoreSendsSevenSetsWithTheirWaits) {
  keep("01", "c0 a8 00 01", "ff ff ff 00", "c0 a8 00 fe");
  bmc.otherwise = "20 34 01 00\n";
  write_lan(sys);

  EXPECT_EQ(sys.events_of({"run", "sleep", "print"}),
            (std::vector<std::string>{
                "run ipmitool 20 30 01 01 00 01 > tmp.log",
                "print \nWrite BMC LAN[1] Configuration\n",
                "sleep 60",
                "run ipmitool 20 30 01 01 04 01 > tmp.log",
                "sleep 1",
                "run ipmitool 20 30 01 01 03 c0 a8 00 01 > tmp.log",
                "sleep 1",
                "run ipmitool 20 30 01 01 06 ff ff ff 00 > tmp.log",
                "sleep 1",
                "run ipmitool 20 30 01 01 0c c0 a8 00 fe > tmp.log",
                "sleep 1",
                "run ipmitool 20 30 01 01 00 02 > tmp.log",
                "run ipmitool 20 30 01 01 00 00 > tmp.log",
                "print \n",
            }));
  EXPECT_EQ(
      read_file("update.log"),
      "\nSet BMC LAN[1] Configuration parm\nipmitool 20 30 01 01 00 01\n"
      "20 34 01 00\n"
      "\nWrite BMC LAN[1] IP Source\nipmitool 20 30 01 01 04 01\n"
      "20 34 01 00\n"
      "\nWrite BMC LAN[1] IP Address\nipmitool 20 30 01 01 03 c0 a8 00 01\n"
      "20 34 01 00\n"
      "\nWrite BMC LAN[1] Subnet Mask\nipmitool 20 30 01 01 06 ff ff ff 00\n"
      "20 34 01 00\n"
      "\nWrite BMC LAN[1] Default Gateway\n"
      "ipmitool 20 30 01 01 0c c0 a8 00 fe\n"
      "20 34 01 00\n"
      "\nSet BMC LAN[1] Configuration parm\nipmitool 20 30 01 01 00 02\n"
      "20 34 01 00\n"
      "\nSet BMC LAN[1] Configuration parm\nipmitool 20 30 01 01 00 00\n"
      "20 34 01 00\n"
      "\n");
}

// Every request is first refused as busy: the set-state requests are always
// repeated, the source write never, the address writes unless the saved
// source is DHCP ("02").
TEST_F(WriteLanTest, BusyRetryFollowsTheSavedSource) {
  const struct {
    const char* source;
    int address_runs;
  } cases[] = {{"01", 2}, {"02", 1}, {"", 2}, {"2", 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("source '") + c.source + "'");
    ScratchDirectory scratch;
    FakePlatform run;
    ScriptedBmc board;
    run.responder = std::ref(board);
    keep(c.source, "c0 a8 00 01", "ff ff ff 00", "c0 a8 00 fe");
    const std::string writes[] = {
        std::string("ipmitool 20 30 01 01 04 ") + c.source,
        "ipmitool 20 30 01 01 03 c0 a8 00 01",
        "ipmitool 20 30 01 01 06 ff ff ff 00",
        "ipmitool 20 30 01 01 0c c0 a8 00 fe",
    };
    const std::string sets[] = {kSetInProgress, kSetCommit, kSetComplete};
    for (const std::string& r : writes) {
      board.on(r, {ipmi_answer("D5"), ipmi_answer("00")});
    }
    for (const std::string& r : sets) {
      board.on(r, {ipmi_answer("D5"), ipmi_answer("00")});
    }
    write_lan(run);

    for (const std::string& r : sets) EXPECT_EQ(board.times(r), 2) << r;
    EXPECT_EQ(board.times(writes[0]), 1);
    for (int i = 1; i < 4; ++i) {
      EXPECT_EQ(board.times(writes[i]), c.address_runs) << writes[i];
    }
  }
}

TEST_F(WriteLanTest, OnlyCCToSetInProgressSkipsTheRestore) {
  const struct {
    const char* answer;
    bool restored;
  } cases[] = {
      {"20 34 01 CC\n", false},
      {"20 34 01 cc\n", true},
      {"20 34\n", true},  // fewer than four tokens
      {"", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    ScratchDirectory scratch;
    FakePlatform run;
    ScriptedBmc board;
    run.responder = std::ref(board);
    keep("01", "c0 a8 00 01", "ff ff ff 00", "c0 a8 00 fe");
    board.on(kSetInProgress, {c.answer});
    write_lan(run);

    EXPECT_EQ(run.commands().size(), c.restored ? 7u : 1u);
    EXPECT_EQ(run.total_sleep(), c.restored ? 64u : 0u);
    if (!c.restored) {
      EXPECT_EQ(read_file("update.log"),
                "\nSet BMC LAN[1] Configuration parm\n"
                "ipmitool 20 30 01 01 00 01\n"
                "20 34 01 CC\nBMC LAN[1] is not Exist!!!\n\n");
      EXPECT_EQ(run.screen(), "\n");
    }
  }
}

// An address that did not fit its cell is written back with no data at all,
// never cut.
TEST_F(WriteLanTest, AddressThatDidNotFitIsSentEmpty) {
  bmc.on(kGetSource, {ipmi_answer("00", "11 01")});
  bmc.on(kGetIp, {ipmi_answer("00", "11 c0a8 c0a8 c0a8 c0a80")});
  read_lan(sys, "/u");
  write_lan(sys);

  const std::vector<std::string> sent = sys.commands();
  EXPECT_NE(
      std::find(sent.begin(), sent.end(), "ipmitool 20 30 01 01 03  > tmp.log"),
      sent.end());
  for (const std::string& cmd : sent) {
    EXPECT_EQ(cmd.find("c0a8"), std::string::npos) << cmd;
  }
}

}  // namespace
}  // namespace pelkin
