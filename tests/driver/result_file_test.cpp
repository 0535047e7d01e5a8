// The result file: its text for each way an update can end, and that every
// run, by its common end or a stop, leaves exactly its own result.
#include "driver/result_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "driver/outcome.h"
#include "driver/pelkin_main.h"
#include "support/fake_platform.h"

namespace pelkin {
namespace {

using testing::FakePlatform;
using testing::file_exists;
using testing::ProcessEnded;
using testing::read_file;
using testing::Reply;
using testing::ScratchDirectory;
using testing::write_file;

SettingOutcome setting(bool saved, bool restored, bool verified) {
  return SettingOutcome{true, saved, restored, verified};
}

// An "/a" that got to `stage`.
RunOutcome update_all(UpdateStage stage) {
  RunOutcome o;
  o.option = "/a";
  o.image = "rom.ima";
  o.stage = stage;
  o.lans = {1};
  o.firmware_before = "1.20";
  o.lan = o.mac = o.fru = setting(true, false, false);
  if (stage >= UpdateStage::kFlashed) {
    o.flash = FlashOutcome::kDone;
    o.programmer_ran = true;
  }
  return o;
}

TEST(ResultText, ProvenUpdate) {
  RunOutcome o = update_all(UpdateStage::kVerified);
  o.option = "/u";
  o.mac = SettingOutcome{};
  o.firmware_after = "2.05";
  o.lan = o.fru = setting(true, true, true);
  EXPECT_EQ(result_text(o, 0, false),
            "option=/u\nexit=0\nimage=rom.ima\nflash=done\nflashed=this-run\n"
            "firmware_before=1.20\nfirmware_after=2.05\nlan1=verified\n"
            "mac=not-carried\nfru=verified\nlan_parameters=not-"
            "carried\nchannel_access=not-carried\nsol=not-carried\n"
            "users=not-carried\npef=not-carried\nchassis=not-carried\n"
            "sensors=not-carried\nsystem_names=not-carried\nkg=not-carried\n"
            "users_kept_disabled=\n"
            "pending=no\n");
}

// A run that finished a pending update whose flash an earlier run did says
// so: the flash is done, this run did not run the programmer.
TEST(ResultText, FlashOfAnEarlierRun) {
  RunOutcome o = update_all(UpdateStage::kVerified);
  o.programmer_ran = false;
  o.flash_earlier = true;
  const std::string text = result_text(o, 0, false);
  EXPECT_NE(text.find("\nflash=done\nflashed=earlier-run\n"), std::string::npos)
      << text;
}

// The settings lines of each way an "/a" can end.
TEST(ResultText, EachSettingSaysHowFarItGot) {
  struct Case {
    const char* name;
    RunOutcome outcome;
    const char* settings;
  };
  RunOutcome lan_not_saved = update_all(UpdateStage::kStart);
  lan_not_saved.lan = setting(false, false, false);
  lan_not_saved.lans = {};
  lan_not_saved.mac = setting(false, false, false);
  RunOutcome bmc_not_back = update_all(UpdateStage::kFlashed);
  RunOutcome mid_restore = update_all(UpdateStage::kRestored);
  mid_restore.fru.restored = true;
  RunOutcome read_back_differs = update_all(UpdateStage::kVerified);
  read_back_differs.fru = setting(true, true, true);
  read_back_differs.lan = setting(true, true, true);
  read_back_differs.mac.restored = true;  // answered 00, did not stick
  // Set complete not answered, or a Write FRU Data answered with a short
  // count: the BMC holds the saved values all the same, but a restore that
  // was not carried out is never verified.
  RunOutcome not_carried_out = update_all(UpdateStage::kVerified);
  not_carried_out.lan = setting(true, false, true);
  not_carried_out.fru = setting(true, false, true);
  not_carried_out.mac = setting(true, true, true);
  RunOutcome two_lans = update_all(UpdateStage::kVerified);
  two_lans.lans = {1, 2};
  two_lans.lan = two_lans.mac = two_lans.fru = setting(true, true, true);
  for (const Case& c : {
           Case{
               "save failed", lan_not_saved,
               "mac=failed\nfru=saved\n"
               "lan_parameters=not-carried\nchannel_access=not-carried\nsol="
               "not-carried\n"
               "users=not-carried\npef=not-carried\nchassis=not-carried\n"
               "sensors=not-carried\nsystem_names=not-carried\nkg=not-carried\n"
               "users_kept_disabled=\n"},
           Case{
               "BMC not back", bmc_not_back,
               "lan1=saved\nmac=saved\nfru=saved\n"
               "lan_parameters=not-carried\nchannel_access=not-carried\nsol="
               "not-carried\n"
               "users=not-carried\npef=not-carried\nchassis=not-carried\n"
               "sensors=not-carried\nsystem_names=not-carried\nkg=not-carried\n"
               "users_kept_disabled=\n"},
           Case{
               "stopped between restore and read-back", mid_restore,
               "lan1=failed\nmac=failed\nfru=restored\n"
               "lan_parameters=not-carried\nchannel_access=not-carried\nsol="
               "not-carried\n"
               "users=not-carried\npef=not-carried\nchassis=not-carried\n"
               "sensors=not-carried\nsystem_names=not-carried\nkg=not-carried\n"
               "users_kept_disabled=\n"},
           Case{
               "read-back differs", read_back_differs,
               "lan1=verified\nmac=failed\nfru=verified\n"
               "lan_parameters=not-carried\nchannel_access=not-carried\nsol="
               "not-carried\n"
               "users=not-carried\npef=not-carried\nchassis=not-carried\n"
               "sensors=not-carried\nsystem_names=not-carried\nkg=not-carried\n"
               "users_kept_disabled=\n"},

           Case{
               "restore not carried out, reads back equal", not_carried_out,
               "lan1=failed\nmac=verified\nfru=failed\n"
               "lan_parameters=not-carried\nchannel_access=not-carried\nsol="
               "not-carried\n"
               "users=not-carried\npef=not-carried\nchassis=not-carried\n"
               "sensors=not-carried\nsystem_names=not-carried\nkg=not-carried\n"
               "users_kept_disabled=\n"},

           Case{
               "two LANs", two_lans,
               "lan1=verified\nlan2=verified\nmac=verified\nfru=verified\n"
               "lan_parameters=not-carried\nchannel_access=not-carried\nsol="
               "not-carried\n"
               "users=not-carried\npef=not-carried\nchassis=not-carried\n"
               "sensors=not-carried\nsystem_names=not-carried\nkg=not-carried\n"
               "users_kept_disabled=\n"},
       }) {
    const std::string text = result_text(c.outcome, 1, true);
    const std::size_t from = text.find("firmware_after=");
    const std::size_t to = text.find("pending=");
    ASSERT_NE(from, std::string::npos) << c.name;
    const std::size_t line_end = text.find('\n', from) + 1;
    EXPECT_EQ(text.substr(line_end, to - line_end), c.settings) << c.name;
    EXPECT_EQ(text.substr(to), "pending=yes\n") << c.name;
  }
}

// A board that answers the probe and lists the image; its BMC answers Get
// Device ID only while `bmc_answers` is set, and nothing else.
class ResultFileTest : public ::testing::Test {
 protected:
  ScratchDirectory dir;
  FakePlatform sys;
  bool bmc_answers = true;

  void SetUp() override {
    sys.responder = [this](const std::string& command) {
      if (command == "read.exe 1e6e207c") return out("1e6e207c : 4010303\n");
      if (command == "dir *.ima") {
        return out(std::filesystem::exists("rom.ima")
                       ? " Directory of C:\\\n\nrom      ima   196608\n"
                       : " Directory of C:\\\n\nFile Not Found\n");
      }
      if (command == "ipmitool 20 18 01" && bmc_answers) {
        return out("20 1C 01 00 20 01 01 20 02 bf 7a 9d 00 00 01\n");
      }
      return out("NO ANSWER from BMC: timeout\n");
    };
  }

  static Reply out(std::string text) { return Reply{std::move(text), 0}; }

  int run(std::string option) {
    std::string name = "pelkin";
    char* argv[] = {name.data(), option.data(), nullptr};
    try {
      return pelkin::main(sys, 2, argv);
    } catch (const ProcessEnded& end) {
      return end.code;
    }
  }
};

TEST_F(ResultFileTest, CommonEndWritesTheResultUnderItsOwnName) {
  write_file("rom.ima", "");
  bmc_answers = false;
  EXPECT_EQ(run("/u"), 1);  // the BMC is not ready
  EXPECT_EQ(read_file("result.txt"),
            "option=/u\nexit=1\nimage=\nflash=not-run\nflashed=no\n"
            "firmware_before=\n"
            "firmware_after=\nmac=not-carried\nfru=not-carried\n"
            "lan_parameters=not-carried\nchannel_access=not-carried\nsol=not-"
            "carried\n"
            "users=not-carried\npef=not-carried\nchassis=not-carried\n"
            "sensors=not-carried\nsystem_names=not-carried\nkg=not-carried\n"
            "users_kept_disabled=\n"
            "pending=no\n");
  EXPECT_FALSE(file_exists("result.tmp"));
}

// A stop ends the process from deep inside the run; the result is written
// there, once, with the stop's exit code.
TEST_F(ResultFileTest, StopWritesTheResult) {
  write_file("result.txt", "option=/u\nexit=0\n");
  EXPECT_EQ(run("/u"), 1);  // no image: stop
  EXPECT_EQ(read_file("result.txt").substr(0, 17), "option=/u\nexit=1\n");
  EXPECT_EQ(sys.events.back(), "end 1");
}

TEST_F(ResultFileTest, PendingSnapshotIsReported) {
  write_file("rom.ima", "");
  write_file("snapshot.cfg", "anything");
  run("/s");
  EXPECT_NE(read_file("result.txt").find("\npending=yes\n"), std::string::npos);
}

// The result of an earlier run never outlives the start of the next one,
// even when the new one cannot be written.
TEST_F(ResultFileTest, UnwrittenResultLeavesNoneAndSaysSo) {
  write_file("rom.ima", "");
  write_file("result.txt", "option=/u\nexit=0\n");
  sys.unwritable = {"result.txt"};
  EXPECT_EQ(run("/h"), 0);
  EXPECT_FALSE(file_exists("result.txt"));
  EXPECT_NE(sys.screen().find("\nresult.txt not written!\n"),
            std::string::npos);
}

TEST_F(ResultFileTest, EveryOptionWritesItsResult) {
  write_file("rom.ima", "");
  for (const char* option : {"/s", "/h", "/x"}) {
    EXPECT_EQ(run(option), 0) << option;
    EXPECT_EQ(read_file("result.txt").substr(0, 17),
              std::string("option=") + option + "\nexit=0\n")
        << option;
  }
}

}  // namespace
}  // namespace pelkin
