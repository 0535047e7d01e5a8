// PEF against a scripted BMC: what a save keeps and asks, what stops it,
// what the restore writes and in which order, what the read-back counts as
// a difference, the snapshot lines and the "/s" lines.
#include "settings/pef.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "settings/carried.h"
#include "settings/group.h"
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

const char kCapabilities[] = "ipmitool 20 10 10";

std::string get(int number, int set = 0, int block = 0) {
  char text[64];
  std::snprintf(text, sizeof text, "ipmitool 20 10 13 %02x %02x %02x", number,
                set, block);
  return text;
}

std::vector<std::uint8_t> bytes(const std::string& text) {
  std::vector<std::uint8_t> out;
  for (const std::string& w : split_words(text)) {
    out.push_back(*parse_hex_byte(w));
  }
  return out;
}

// `head` followed by zero bytes up to `size` bytes in all, as text.
std::string padded(const std::string& head, std::size_t size) {
  std::string out = head;
  for (std::size_t k = split_words(head).size(); k < size; ++k) out += " 00";
  return out;
}

// A software filter (enabled) and one the manufacturer set up.
const std::string kFilter1 = padded("01 80 01 01 00 ff ff 04 ff ff", 21);
const std::string kFilter2 = padded("02 c0 02 02 00 20 00 01 08", 21);
// String 1 fills its first block; its second holds the terminating zero.
const std::string kString0 = padded("00 01 4f 4b", 18);
const std::string kString1a =
    "01 01 41 42 43 44 45 46 47 48 49 4a 4b 4c 4d 4e 4f 50";
const std::string kString1b = padded("01 02 51 52", 18);

// A BMC with PEF: two filters, one alert policy, alert strings 0 and 1,
// no alert startup delay and no group control table.
ScriptedBmc pef_board() {
  ScriptedBmc bmc;
  bmc.otherwise = ipmi_answer("80");
  auto value = [&bmc](const std::string& request, const std::string& data) {
    bmc.on(request, {ipmi_answer("00", "11 " + data)});
  };
  bmc.on(kCapabilities, {ipmi_answer("00", "51 3f 02")});
  value(get(0x01), "07");
  value(get(0x02), "3f");
  value(get(0x03), "3c");
  value(get(0x05), "02");
  value(get(0x06, 1), kFilter1);
  value(get(0x06, 2), kFilter2);
  value(get(0x07, 1), "01 80");
  value(get(0x07, 2), "02 c0");
  value(get(0x08), "01");
  value(get(0x09, 1), "01 18 11 00");
  value(get(0x0b), "01");
  value(get(0x0c, 0), "00 00 00");
  value(get(0x0c, 1), "01 02 01");
  value(get(0x0d, 0, 1), kString0);
  value(get(0x0d, 1, 1), kString1a);
  value(get(0x0d, 1, 2), kString1b);
  return bmc;
}

const std::vector<PefParameter> kSaved = {
    {0x01, {0x07}},
    {0x02, {0x3f}},
    {0x03, {0x3c}},
    {0x06, bytes(kFilter1)},
    {0x06, bytes(kFilter2)},
    {0x07, {0x01, 0x80}},
    {0x07, {0x02, 0xc0}},
    {0x09, {0x01, 0x18, 0x11, 0x00}},
    {0x0c, {0x00, 0x00, 0x00}},
    {0x0c, {0x01, 0x02, 0x01}},
    {0x0d, bytes(kString0)},
    {0x0d, bytes(kString1a)},
    {0x0d, bytes(kString1b)},
};

Carried saved_pef() {
  Carried carried;
  carried.pef.parameters = kSaved;
  return carried;
}

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos;
       at = text.find(part, at + 1)) {
    ++n;
  }
  return n;
}

const CarriedGroup& pef_group() {
  for (const CarriedGroup* group : carried_groups()) {
    if (std::string(group->key) == "pef") return *group;
  }
  throw std::logic_error("no pef group");
}

class PefTest : public ::testing::Test {
 protected:
  ScratchDirectory dir;
  FakePlatform sys;
};

// Every entry of every table the BMC reports is kept, each asked once,
// the counts once each; what the BMC lacks is said once.
TEST_F(PefTest, SaveKeepsEveryEntryAskingEachOnce) {
  ScriptedBmc bmc = pef_board();
  sys.responder = std::ref(bmc);
  Carried carried;
  ASSERT_TRUE(read_pef(sys, carried));
  EXPECT_EQ(carried.pef.parameters, kSaved);
  EXPECT_TRUE(pef_group().holds(carried));

  const std::vector<std::string> expected = {
      kCapabilities,   get(0x01),       get(0x02),    get(0x03),
      get(0x04),       get(0x05),       get(0x06, 1), get(0x06, 2),
      get(0x07, 1),    get(0x07, 2),    get(0x08),    get(0x09, 1),
      get(0x0b),       get(0x0c, 0),    get(0x0c, 1), get(0x0d, 0, 1),
      get(0x0d, 1, 1), get(0x0d, 1, 2), get(0x0e),
  };
  std::vector<std::string> asked;
  for (const std::string& command : sys.commands()) {
    asked.push_back(command.substr(0, command.find(" > ")));
  }
  EXPECT_EQ(asked, expected);

  const std::string log = read_file("update.log");
  EXPECT_NE(log.find("\nRead BMC PEF Event Filter 2\n" + get(0x06, 2) + "\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("\nRead BMC PEF Alert String 1 Block 2\n"),
            std::string::npos);
  EXPECT_EQ(count_of(log,
                     "BMC PEF Alert Startup Delay: not supported by this "
                     "BMC, not carried\n"),
            1u);
  EXPECT_EQ(count_of(log,
                     "BMC PEF Number of Group Control Table Entries: not "
                     "supported by this BMC, not carried\n"),
            1u);
  EXPECT_EQ(sys.screen(), "");
}

// An entry the count names but the BMC lacks is passed over, said once for
// its table; a string whose next block the BMC lacks ends there.
TEST_F(PefTest, EntriesTheBmcLacksArePassedOverAndSaidOnce) {
  ScriptedBmc bmc = pef_board();
  bmc.on(get(0x08), {ipmi_answer("00", "11 03")});
  bmc.on(get(0x09, 2), {ipmi_answer("C9")});
  bmc.on(get(0x09, 3), {ipmi_answer("C9")});
  bmc.on(get(0x0d, 1, 2), {ipmi_answer("C9")});
  sys.responder = std::ref(bmc);
  Carried carried;
  ASSERT_TRUE(read_pef(sys, carried));
  std::vector<PefParameter> expected = kSaved;
  expected.pop_back();
  EXPECT_EQ(carried.pef.parameters, expected);
  EXPECT_EQ(bmc.times(get(0x0d, 1, 3)), 0);
  const std::string log = read_file("update.log");
  EXPECT_EQ(count_of(log, "not supported by this BMC"), 3u) << log;
  EXPECT_EQ(count_of(log,
                     "BMC PEF Alert Policy 2: not supported by this BMC, "
                     "not carried\n"),
            1u);
}

// Without the number of alert strings, neither keys nor strings are asked,
// not even the volatile string 0.
TEST_F(PefTest, TablesWithoutTheirCountAreNotAsked) {
  ScriptedBmc bmc = pef_board();
  bmc.on(get(0x0b), {ipmi_answer("80")});
  sys.responder = std::ref(bmc);
  Carried carried;
  ASSERT_TRUE(read_pef(sys, carried));
  for (const PefParameter& p : carried.pef.parameters) {
    EXPECT_LT(p.number, 0x0c) << pef_parameter_name(p);
  }
  EXPECT_EQ(bmc.times(get(0x0c, 0)), 0);
  EXPECT_EQ(bmc.times(get(0x0d, 0, 1)), 0);
  EXPECT_EQ(count_of(read_file("update.log"),
                     "BMC PEF Number of Alert Strings: not supported"),
            1u);
}

// A BMC without PEF (or one that does not answer its capabilities as
// supported): not carried, said once, nothing more asked.
TEST_F(PefTest, BmcWithoutPefIsNotCarriedAndTheSaveGoesOn) {
  for (const char* code : {"C1", "80", "CC", "C9"}) {
    SCOPED_TRACE(code);
    ScratchDirectory scratch;
    FakePlatform run;
    ScriptedBmc bmc = pef_board();
    bmc.on(kCapabilities, {ipmi_answer(code)});
    run.responder = std::ref(bmc);
    Carried carried;
    EXPECT_TRUE(read_pef(run, carried));
    EXPECT_FALSE(pef_group().holds(carried));
    EXPECT_EQ(run.commands().size(), 1u);
    EXPECT_EQ(count_of(read_file("update.log"),
                       "BMC PEF: not supported by this BMC, not carried\n"),
              1u);
    EXPECT_EQ(run.screen(), "");
  }
}

// No answer, a malformed one or busy past the limit, anywhere: the save
// stops, and the screen says which and why.
TEST_F(PefTest, BadAnswersStopTheSave) {
  const struct {
    std::string request;
    std::string answer;
    std::string said;
  } cases[] = {
      {kCapabilities, "",
       "BMC PEF Capabilities not saved: ipmitool 20 10 10 "
       "(answer: none)"},
      {kCapabilities, ipmi_answer("00", "51 3f"),
       "BMC PEF Capabilities not saved: ipmitool 20 10 10 (answer: 00, data "
       "incomplete)"},
      {get(0x01), ipmi_answer("D5"),
       "BMC PEF Control not saved: " + get(0x01) + " (answer: D5)"},
      {get(0x05), "Error: no response\n",
       "BMC PEF Number of Event Filters not saved: " + get(0x05) +
           " (answer: none)"},
      {get(0x06, 2), ipmi_answer("00", "11 02 c0 02"),
       "BMC PEF Event Filter 2 not saved: " + get(0x06, 2) +
           " (answer: 00, data incomplete)"},
      {get(0x0d, 1, 2), ipmi_answer("C0"),
       "BMC PEF Alert String 1 Block 2 not saved: " + get(0x0d, 1, 2) +
           " (answer: C0)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request + " " + c.answer);
    ScratchDirectory scratch;
    FakePlatform run;
    ScriptedBmc bmc = pef_board();
    bmc.on(c.request, {c.answer});
    run.responder = std::ref(bmc);
    Carried carried;
    EXPECT_FALSE(read_pef(run, carried));
    EXPECT_NE(run.screen().find(c.said), std::string::npos) << run.screen();
  }
}

// The restore: set in progress, every saved entry in the order of the save
// but the whole of the manufacturer's filter, the commit, set complete;
// the bytes in the case of digits the BMC used.
TEST_F(PefTest, RestoreWritesInsideSetInProgressWithACommit) {
  ScriptedBmc bmc;
  sys.responder = std::ref(bmc);
  Carried carried = saved_pef();
  carried.upper_digits = true;
  ASSERT_TRUE(write_pef(sys, carried));
  auto set = [](const std::string& data) {
    return "ipmitool 20 10 12 " + data + " > tmp.log";
  };
  EXPECT_EQ(sys.commands(),
            (std::vector<std::string>{
                set("00 01"),
                set("01 07"),
                set("02 3F"),
                set("03 3C"),
                set("06 01 80 01 01 00 FF FF 04 FF FF 00 00 00 00 00 00 00 00 "
                    "00 00 00"),
                set("07 01 80"),
                set("07 02 C0"),
                set("09 01 18 11 00"),
                set("0c 00 00 00"),
                set("0c 01 02 01"),
                set("0d 00 01 4F 4B 00 00 00 00 00 00 00 00 00 00 00 00 00 "
                    "00"),
                set("0d 01 01 41 42 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F "
                    "50"),
                set("0d 01 02 51 52 00 00 00 00 00 00 00 00 00 00 00 00 00 "
                    "00"),
                set("00 02"),
                set("00 00"),
            }));
  const std::string log = read_file("update.log");
  EXPECT_NE(log.find("BMC PEF Event Filter 2: set up by the manufacturer; "
                     "only its enable is written"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("\nWrite BMC PEF Alert Policy 1\n"
                     "ipmitool 20 10 12 09 01 18 11 00\n"),
            std::string::npos);
}

// What the BMC answers to the steps around the writes, and to a write.
// Twelve writes: every saved entry but the whole manufacturer's filter.
TEST_F(PefTest, RefusedStepsFailTheRestoreAndAMissingCommitDoesNot) {
  const std::string write = "ipmitool 20 10 12 09 01 18 11 00";
  const std::string begin = "ipmitool 20 10 12 00 01";
  const std::string commit = "ipmitool 20 10 12 00 02";
  const std::string complete = "ipmitool 20 10 12 00 00";
  const struct {
    const char* what;
    std::string request;
    std::vector<std::string> answers;
    bool done;
    std::size_t requests;
    int completes;
  } cases[] = {
      {"commit not known", commit, {ipmi_answer("C1")}, true, 15, 1},
      {"commit not supported", commit, {ipmi_answer("80")}, true, 15, 1},
      {"commit: invalid data", commit, {ipmi_answer("CC")}, true, 15, 1},
      {"commit refused", commit, {ipmi_answer("C0")}, false, 15, 1},
      {"write refused", write, {ipmi_answer("CC")}, false, 15, 1},
      {"write unanswered", write, {""}, false, 15, 1},
      {"set complete refused", complete, {ipmi_answer("C0")}, false, 15, 1},
      {"set in progress refused", begin, {ipmi_answer("C0")}, false, 1, 0},
      // Left in set in progress by a run that was cut off.
      {"set in progress left",
       begin,
       {ipmi_answer("81"), ipmi_answer("00")},
       true,
       17,
       2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDirectory scratch;
    FakePlatform run;
    ScriptedBmc bmc;
    bmc.on(c.request, c.answers);
    run.responder = std::ref(bmc);
    EXPECT_EQ(write_pef(run, saved_pef()), c.done);
    EXPECT_EQ(run.commands().size(), c.requests);
    EXPECT_EQ(bmc.times(complete), c.completes);
    EXPECT_EQ(read_file("update.log").find("keeps the writes without one") !=
                  std::string::npos,
              c.done && c.request == commit);
  }
}

// The read-back compares what the restore wrote: the reserved bits and the
// kind of a filter are not the technician's; nothing of the manufacturer's
// filter but its enable.
TEST_F(PefTest, ReadBackComparesWhatWasWritten) {
  const struct {
    std::string request;
    std::string now;   // "" : unreadable
    std::string line;  // "" : no difference
  } cases[] = {
      {get(0x01), "87", ""},  // a reserved bit
      {get(0x01), "06", "BMC PEF Control not restored: saved 07, now 06\n"},
      {get(0x07, 2), "02 80", ""},  // the kind is read-only
      {get(0x07, 2), "02 40",
       "BMC PEF Event Filter 2 Configuration not restored: saved c0, now 40\n"},
      {get(0x07, 1), "01 c0",
       "BMC PEF Event Filter 1 Configuration not restored: saved 80, now c0\n"},
      {get(0x06, 1), padded("01 9f 01 01 00 ff ff 04 ff ff", 21), ""},
      {get(0x06, 1), padded("01 80 01 01 00 ff ff 05 ff ff", 21),
       "BMC PEF Event Filter 1 not restored: saved " +
           padded("80 01 01 00 ff ff 04 ff ff", 20) + ", now " +
           padded("80 01 01 00 ff ff 05 ff ff", 20) + "\n"},
      {get(0x0d, 1, 2), "",
       "BMC PEF Alert String 1 Block 2 not restored: saved " +
           padded("51 52", 16) + ", now unreadable (C9)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request + " " + c.now);
    ScratchDirectory scratch;
    FakePlatform run;
    ScriptedBmc bmc = pef_board();
    bmc.on(c.request, {c.now.empty() ? ipmi_answer("C9")
                                     : ipmi_answer("00", "11 " + c.now)});
    run.responder = std::ref(bmc);
    EXPECT_EQ(verify_pef(run, saved_pef()), c.line.empty() ? 0 : 1);
    EXPECT_EQ(run.screen(), c.line);
    // One Get per written entry; the manufacturer's filter is not read
    // whole, the counts not at all.
    EXPECT_EQ(run.commands().size(), kSaved.size() - 1);
    EXPECT_EQ(bmc.times(get(0x06, 2)), 0);
    EXPECT_EQ(bmc.times(get(0x05)), 0);
  }
}

TEST_F(PefTest, SnapshotLinesRoundTripAndBadOnesAreRefused) {
  Carried carried = saved_pef();
  carried.option = "/u";
  carried.made = "2026-12-17 14:30:05";
  const std::string text = format_snapshot(carried);
  EXPECT_NE(text.find("\npef-parameter control 07\n"), std::string::npos)
      << text;
  EXPECT_NE(text.find("\npef-parameter event-filter-configuration 02 c0\n"),
            std::string::npos);
  const auto back = parse_snapshot(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, carried);

  // Each line on its own at the end of that snapshot.
  for (const char* bad : {
           "pef-parameter control",                           // no data
           "pef-parameter number-of-filters 02",              // no such key
           "pef-parameter control 0g",                        // not a byte
           "pef-parameter alert-policy 02 18 11",             // too short
           "pef-parameter control 07",                        // given twice
           "pef-parameter event-filter-configuration 01 00",  // likewise
           "pef-parameter alert-string 01 02 51 52 00",       // likewise
       }) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(parse_snapshot(text + bad + "\n"));
  }
  EXPECT_TRUE(parse_snapshot(text + "pef-parameter alert-string 01 03 00\n"));
}

// "/s": each value under its name, the counts as numbers, each alert string
// as text; what cannot be read says so and nothing fails.
TEST_F(PefTest, ShowListsEachValueAndEachStringAsText) {
  ScriptedBmc bmc = pef_board();
  bmc.on(get(0x02), {""});
  sys.responder = std::ref(bmc);
  Carried each_lan;
  std::vector<std::string> lines;
  pef_group().show(sys, each_lan, lines);
  const std::vector<std::string> expected = {
      "BMC PEF Control= 07\n",
      "BMC PEF Action Global Control= unreadable (none)\n",
      "BMC PEF Startup Delay= 3c\n",
      "BMC PEF Number of Event Filters= 2\n",
      "BMC PEF Event Filter 1= " + padded("80 01 01 00 ff ff 04 ff ff", 20) +
          "\n",
      "BMC PEF Event Filter 2= " + padded("c0 02 02 00 20 00 01 08", 20) + "\n",
      "BMC PEF Event Filter 1 Configuration= 80\n",
      "BMC PEF Event Filter 2 Configuration= c0\n",
      "BMC PEF Number of Alert Policy Entries= 1\n",
      "BMC PEF Alert Policy 1= 18 11 00\n",
      "BMC PEF Number of Alert Strings= 1\n",
      "BMC PEF Alert String 0 Keys= 00 00\n",
      "BMC PEF Alert String 1 Keys= 02 01\n",
      "BMC PEF Alert String 0= \"OK\"\n",
      "BMC PEF Alert String 1= \"ABCDEFGHIJKLMNOPQR\"\n",
  };
  EXPECT_EQ(lines, expected);
  EXPECT_EQ(sys.screen(), "");
}

}  // namespace
}  // namespace pelkin
