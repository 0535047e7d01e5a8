// The system names against a scripted BMC: what a save keeps of each
// string and how many sets it asks, what the restore writes and in which
// order, how the read-back counts a difference, and the snapshot lines.
#include "settings/system_names.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "settings/carried.h"
#include "settings/scripted_bmc.h"
#include "settings/snapshot_text.h"
#include "support/fake_platform.h"

namespace pelkin {
namespace {

using testing::FakePlatform;
using testing::ipmi_answer;
using testing::read_file;
using testing::ScratchDirectory;
using testing::ScriptedBmc;

const char kName0[] = "ipmitool 20 18 59 00 02 00 00";
const char kName1[] = "ipmitool 20 18 59 00 02 01 00";
const char kAssetTag0[] = "ipmitool 20 b0 06 dc 00 10";
const char kAssetTag1[] = "ipmitool 20 b0 06 dc 10 04";
const char kControllerId0[] = "ipmitool 20 b0 09 dc 00 10";

// "rack-07-node-b-east" (19 bytes, encoding 0): set 0 holds its first 14
// bytes, set 1 the other 5 and zero bytes.
const std::string kNameSet0 = "00 13 72 61 63 6b 2d 30 37 2d 6e 6f 64 65 2d 62";
const std::string kNameSet1 = "2d 65 61 73 74 00 00 00 00 00 00 00 00 00 00 00";
// "Debian" in one set, its zero bytes left out by the BMC.
const std::string kOsSet0 = "00 06 44 65 62 69 61 6e";

SystemInfoSet set_of(const std::string& text) {
  SystemInfoSet out{};
  std::size_t k = 0;
  for (std::size_t at = 0; at + 1 < text.size() && k < out.size(); at += 3) {
    out[k++] =
        static_cast<std::uint8_t>(std::stoi(text.substr(at, 2), nullptr, 16));
  }
  return out;
}

// Asset tag "ASSET-2026-0042-XYZW" (20 bytes): two pieces.
const std::vector<std::uint8_t> kAssetTag = {'A', 'S', 'S', 'E', 'T', '-', '2',
                                             '0', '2', '6', '-', '0', '0', '4',
                                             '2', '-', 'X', 'Y', 'Z', 'W'};

// A BMC with the system name (two sets), the OS name (one short set), no
// primary OS name and no URLs, the asset tag and no controller identifier.
ScriptedBmc names_board() {
  ScriptedBmc bmc;
  bmc.otherwise = ipmi_answer("80");
  bmc.on(kName0, {ipmi_answer("00", "11 00 " + kNameSet0)});
  bmc.on(kName1, {ipmi_answer("00", "11 01 " + kNameSet1)});
  bmc.on("ipmitool 20 18 59 00 04 00 00",
         {ipmi_answer("00", "11 00 " + kOsSet0)});
  bmc.on(kAssetTag0, {ipmi_answer("00",
                                  "dc 14 41 53 53 45 54 2d 32 30 32 36 "
                                  "2d 30 30 34 32 2d")});
  bmc.on(kAssetTag1, {ipmi_answer("00", "dc 14 58 59 5a 57")});
  return bmc;
}

SystemNames saved_names() {
  SystemNames names;
  names.strings = {{0x02, {set_of(kNameSet0), set_of(kNameSet1)}},
                   {0x04, {set_of(kOsSet0)}}};
  names.asset_tag = kAssetTag;
  return names;
}

class SystemNamesTest : public ::testing::Test {
 protected:
  ScratchDirectory dir;
  FakePlatform sys;
};

TEST(SystemInfoSets, SetZeroHoldsFourteenBytesEveryOtherSixteen) {
  const struct {
    unsigned length;
    std::size_t sets;
  } cases[] = {{0, 1}, {14, 1}, {15, 2}, {30, 2}, {31, 3}, {255, 17}};
  for (const auto& c : cases) {
    EXPECT_EQ(system_info_sets(static_cast<std::uint8_t>(c.length)), c.sets)
        << c.length;
  }
}

// Every set the length needs, no more; a string the BMC lacks is said
// once and skipped; the DCMI strings piece by piece up to their length.
TEST_F(SystemNamesTest, SaveKeepsEverySetTheLengthNeeds) {
  ScriptedBmc bmc = names_board();
  sys.responder = std::ref(bmc);
  Carried carried;
  ASSERT_TRUE(read_system_names(sys, carried));
  EXPECT_EQ(carried.system_names, saved_names());
  EXPECT_EQ(bmc.times(kName1), 1);
  EXPECT_EQ(bmc.times("ipmitool 20 18 59 00 02 02 00"), 0);
  EXPECT_EQ(bmc.times("ipmitool 20 18 59 00 04 01 00"), 0);
  EXPECT_EQ(bmc.times(kAssetTag1), 1);
  EXPECT_EQ(bmc.times(kControllerId0), 1);
  const std::string log = read_file("update.log");
  EXPECT_NE(log.find("\nRead BMC System Name set 1\n" + std::string(kName1) +
                     "\n20 34 02 00 11 01 " + kNameSet1 + "\n"),
            std::string::npos)
      << log;
  for (const char* lacking :
       {"BMC Primary Operating System Name", "BMC URL",
        "BMC Base OS/Hypervisor URL", "BMC Management Controller Identifier"}) {
    const std::string line =
        std::string(lacking) + ": not supported by this BMC, not carried\n";
    const std::size_t at = log.find(line);
    EXPECT_NE(at, std::string::npos) << lacking;
    EXPECT_EQ(log.find(line, at + 1), std::string::npos) << lacking;
  }
  EXPECT_EQ(sys.screen(), "");
}

// Without the command (C1) none of the System Info strings is asked after
// the first; C1 or CC to the asset tag means no DCMI at all. Said once
// each; the save goes on.
TEST_F(SystemNamesTest, ABmcWithoutThemCarriesNoneAndSaysSoOnce) {
  for (const char* dcmi_code : {"C1", "CC"}) {
    SCOPED_TRACE(dcmi_code);
    ScratchDirectory scratch;
    FakePlatform run;
    ScriptedBmc bmc;
    bmc.otherwise = ipmi_answer("C1");
    bmc.on(kAssetTag0, {ipmi_answer(dcmi_code)});
    run.responder = std::ref(bmc);
    Carried carried;
    ASSERT_TRUE(read_system_names(run, carried));
    EXPECT_TRUE(carried.system_names.empty());
    EXPECT_EQ(run.commands(), (std::vector<std::string>{
                                  std::string(kName0) + " > tmp.log",
                                  std::string(kAssetTag0) + " > tmp.log"}));
    const std::string log = read_file("update.log");
    EXPECT_NE(log.find("BMC System Info Parameters: not supported by this "
                       "BMC, not carried\n"),
              std::string::npos);
    EXPECT_NE(log.find("BMC DCMI names (Asset Tag, Management Controller "
                       "Identifier): not supported by this BMC, not "
                       "carried\n"),
              std::string::npos);
    EXPECT_EQ(run.screen(), "");
  }
}

// An answer that is no answer, short, for another set, refused or busy
// past the limit fails the save and says which and why.
TEST_F(SystemNamesTest, BadAnswersFailTheSave) {
  const struct {
    const char* request;
    std::string answer;
    std::string said;
  } cases[] = {
      {kName1, "",
       "BMC System Name not saved: " + std::string(kName1) + " (answer: none)"},
      {kName1, ipmi_answer("00", "11"),
       "BMC System Name not saved: " + std::string(kName1) +
           " (answer: 00, data incomplete)"},
      {kName1, ipmi_answer("00", "11 02 " + kNameSet1),
       "BMC System Name not saved"},
      {kName1, ipmi_answer("C0"), "(answer: C0)"},
      {kName1, ipmi_answer("D5"), "(answer: D5)"},
      {kAssetTag1, ipmi_answer("00", "dc 14 58 59"),
       "BMC Asset Tag not saved: " + std::string(kAssetTag1) +
           " (answer: 00, data incomplete)"},
      {kAssetTag0, ipmi_answer("00", "dd 14 41"), "BMC Asset Tag not saved"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request + (" " + c.answer));
    ScratchDirectory scratch;
    FakePlatform run;
    ScriptedBmc bmc = names_board();
    bmc.on(c.request, {c.answer});
    run.responder = std::ref(bmc);
    Carried carried;
    EXPECT_FALSE(read_system_names(run, carried));
    EXPECT_NE(run.screen().find(c.said), std::string::npos) << run.screen();
  }
}

// Each set written as saved inside set in progress, commit and set
// complete, then the DCMI strings in pieces of at most 16 bytes; a BMC
// without set in progress gets the writes alone, one without the commit
// the rest.
TEST_F(SystemNamesTest, RestoreWritesEverySetInsideSetInProgress) {
  Carried carried;
  carried.system_names = saved_names();
  carried.system_names.controller_id = std::vector<std::uint8_t>{};
  const std::vector<std::string> writes = {
      "ipmitool 20 18 58 02 00 " + kNameSet0 + " > tmp.log",
      "ipmitool 20 18 58 02 01 " + kNameSet1 + " > tmp.log",
      "ipmitool 20 18 58 04 00 00 06 44 65 62 69 61 6e 00 00 00 00 00 00 00 "
      "00 > tmp.log",
  };
  const std::vector<std::string> dcmi = {
      "ipmitool 20 b0 08 dc 00 10 41 53 53 45 54 2d 32 30 32 36 2d 30 30 34 "
      "32 2d > tmp.log",
      "ipmitool 20 b0 08 dc 10 04 58 59 5a 57 > tmp.log",
      "ipmitool 20 b0 0a dc 00 00 > tmp.log",  // an empty string
  };
  const std::string begin = "ipmitool 20 18 58 00 01 > tmp.log";
  const std::string commit = "ipmitool 20 18 58 00 02 > tmp.log";
  const std::string complete = "ipmitool 20 18 58 00 00 > tmp.log";
  const struct {
    const char* name;
    std::string begin_answer;
    std::string commit_answer;
    std::vector<std::string> expected;
  } cases[] = {
      {"set in progress", ipmi_answer("00"), ipmi_answer("00"), {}},
      {"no set in progress", ipmi_answer("80"), ipmi_answer("00"), {}},
      {"no commit", ipmi_answer("00"), ipmi_answer("CC"), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDirectory scratch;
    FakePlatform run;
    ScriptedBmc bmc;
    bmc.on("ipmitool 20 18 58 00 01", {c.begin_answer});
    bmc.on("ipmitool 20 18 58 00 02", {c.commit_answer});
    run.responder = std::ref(bmc);
    EXPECT_TRUE(write_system_names(run, carried));
    std::vector<std::string> expected;
    const bool in_progress = c.begin_answer == ipmi_answer("00");
    expected.push_back(begin);
    expected.insert(expected.end(), writes.begin(), writes.end());
    if (in_progress) {
      expected.push_back(commit);
      expected.push_back(complete);
    }
    expected.insert(expected.end(), dcmi.begin(), dcmi.end());
    EXPECT_EQ(run.commands(), expected);
  }
  // Saved in upper case, written in upper case.
  ScratchDirectory scratch;
  FakePlatform run;
  ScriptedBmc bmc;
  run.responder = std::ref(bmc);
  carried.upper_digits = true;
  EXPECT_TRUE(write_system_names(run, carried));
  EXPECT_EQ(run.commands()[7],
            "ipmitool 20 b0 08 dc 10 04 58 59 5A 57 > tmp.log");
}

// A refused write (of a set, of set in progress, of a DCMI piece) fails the
// group, and the rest is still written.
TEST_F(SystemNamesTest, ARefusedWriteFailsTheRestore) {
  Carried carried;
  carried.system_names = saved_names();
  for (const std::string& refused :
       {"ipmitool 20 18 58 02 01 " + kNameSet1,
        std::string("ipmitool 20 18 58 00 00"),
        std::string("ipmitool 20 b0 08 dc 10 04 58 59 5a 57")}) {
    SCOPED_TRACE(refused);
    ScratchDirectory scratch;
    FakePlatform run;
    ScriptedBmc bmc;
    bmc.on(refused, {ipmi_answer("C0")});
    run.responder = std::ref(bmc);
    EXPECT_FALSE(write_system_names(run, carried));
    EXPECT_NE(
        run.screen().find("Not carried out: " + refused + " (answer: C0)"),
        std::string::npos)
        << run.screen();
    EXPECT_EQ(bmc.times("ipmitool 20 b0 08 dc 10 04 58 59 5a 57"), 1);
  }
}

// The read-back asks every saved set and piece again; each set or string
// that differs, or cannot be read, is one difference.
TEST_F(SystemNamesTest, ReadBackCountsEachDifference) {
  Carried carried;
  carried.system_names = saved_names();
  const struct {
    const char* name;
    const char* request;
    std::string answer;
    int differences;
    std::string line;
  } cases[] = {
      {"as saved", kName1, ipmi_answer("00", "11 01 " + kNameSet1), 0, ""},
      {"set 1 differs", kName1,
       ipmi_answer("00",
                   "11 01 2d 77 65 73 74 00 00 00 00 00 00 00 00 00 00 "
                   "00"),
       1,
       "BMC System Name set 1 not restored: saved " + kNameSet1 +
           ", now 2d 77 65 73 74 00 00 00 00 00 00 00 00 00 00 00\n"},
      {"set 1 unreadable", kName1, ipmi_answer("C0"), 1,
       "BMC System Name set 1 not restored: saved " + kNameSet1 +
           ", now unreadable (C0)\n"},
      {"asset tag differs", kAssetTag1, ipmi_answer("00", "dc 14 58 59 5a 5a"),
       1,
       "BMC Asset Tag not restored: saved \"ASSET-2026-0042-XYZW\", now "
       "\"ASSET-2026-0042-XYZZ\"\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDirectory scratch;
    FakePlatform run;
    ScriptedBmc bmc = names_board();
    bmc.on(c.request, {c.answer});
    run.responder = std::ref(bmc);
    EXPECT_EQ(verify_system_names(run, carried), c.differences);
    EXPECT_EQ(run.screen().find(c.line) != std::string::npos, true)
        << run.screen();
    if (c.line.empty()) {
      EXPECT_EQ(run.screen(), "");
    }
  }
}

// "/s": each name as text, nothing fails; an unreadable one says so.
TEST_F(SystemNamesTest, ShowGivesEachNameAsText) {
  ScriptedBmc bmc = names_board();
  bmc.on("ipmitool 20 18 59 00 06 00 00", {ipmi_answer("C0")});
  sys.responder = std::ref(bmc);
  Carried carried;
  std::vector<std::string> lines;
  ASSERT_TRUE(read_system_names(sys, carried, &lines));
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "BMC System Name= \"rack-07-node-b-east\"\n",
                       "BMC Operating System Name= \"Debian\"\n",
                       "BMC URL= unreadable (C0)\n",
                       "BMC Asset Tag= \"ASSET-2026-0042-XYZW\"\n",
                   }));
  EXPECT_EQ(sys.screen(), "");
}

// The snapshot holds each string whole, one line each, and reads it back
// the same; a line that does not hold exactly what it says is refused.
TEST(SystemNamesSnapshot, LinesReadBackTheSame) {
  Carried carried;
  carried.option = "/u";
  carried.made = "2026-12-17 10:00:00";
  carried.lans.resize(1);
  carried.lans[0].has_lan = true;
  carried.lans[0].ip = {10, 0, 0, 2};
  carried.system_names = saved_names();
  carried.system_names.controller_id = std::vector<std::uint8_t>{};
  const std::string text = format_snapshot(carried);
  EXPECT_NE(text.find("\nsystem-name name " + kNameSet0 + " " + kNameSet1 +
                      "\nsystem-name os-name 00 06 44 65 62 69 61 6e 00 00 "
                      "00 00 00 00 00 00\nsystem-name asset-tag 41 53 53 45 "
                      "54 2d 32 30 32 36 2d 30 30 34 32 2d 58 59 5a 57\n"
                      "system-name controller-id -\n"),
            std::string::npos)
      << text;
  const auto back = parse_snapshot(text);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->system_names, carried.system_names);

  const std::string one_set =
      " 00 03 61 62 63 00 00 00 00 00 00 00 00 00 00 00";
  const std::string bad[] = {
      "system-name name" + one_set + one_set,  // a set more than its length
      "system-name name " + kNameSet0,         // a set less
      "system-name name 00 03 61",             // not whole sets
      "system-name name -",
      "system-name url" + one_set,
      "system-name os-name" + one_set + "\nsystem-name os-name" + one_set,
      "system-name asset-tag 41 zz",
      "system-name asset-tag",
      "system-name asset-tag 41\nsystem-name asset-tag 42",
  };
  Carried without = carried;
  without.system_names = {};
  const std::string plain = format_snapshot(without);
  for (const std::string& line : bad) {
    SCOPED_TRACE(line);
    EXPECT_FALSE(parse_snapshot(plain + line + "\n").has_value());
  }
  EXPECT_TRUE(parse_snapshot(plain + "system-name os-name" + one_set + "\n")
                  .has_value());
}

}  // namespace
}  // namespace pelkin
