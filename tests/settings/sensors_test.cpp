// The sensors group against a small board that serves a sensor data record
// repository in the pieces it can answer: which records name a sensor to
// carry, what a malformed record does, how many requests a save takes,
// the writes of the restore and the words of the read-back.
#include "settings/sensors.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <map>
#include <sstream>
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
using testing::Reply;
using testing::ScratchDirectory;

using Bytes = std::vector<std::uint8_t>;

// Capabilities: thresholds and hysteresis readable and settable; readable
// only; both.
constexpr std::uint8_t kBothSettable = 0x28;
constexpr std::uint8_t kHysteresisOnly = 0x24;  // thresholds readable only
constexpr std::uint8_t kNothingSettable = 0x14;

// A full sensor record: record ID, owner, sensor number, capabilities,
// settable threshold mask, ID string.
Bytes full_record(std::uint16_t id, std::uint8_t owner, std::uint8_t number,
                  std::uint8_t capabilities, std::uint8_t settable,
                  const std::string& name) {
  Bytes r(48, 0);
  r[0] = id & 0xff;
  r[1] = id >> 8;
  r[2] = 0x51;
  r[3] = 0x01;
  r[5] = owner;
  r[7] = number;
  r[11] = capabilities;
  r[18] = 0x3f;
  r[19] = settable;
  r[47] = static_cast<std::uint8_t>(0xc0 | name.size());
  r.insert(r.end(), name.begin(), name.end());
  r[4] = static_cast<std::uint8_t>(r.size() - 5);
  return r;
}

Bytes compact_record(std::uint16_t id) {
  Bytes r(32, 0);
  r[0] = id & 0xff;
  r[1] = id >> 8;
  r[2] = 0x51;
  r[3] = 0x02;
  r[4] = 27;
  r[5] = 0x20;
  r[7] = 0x50;
  r[11] = kBothSettable;
  return r;
}

std::string hex(unsigned value) {
  char out[3];
  std::snprintf(out, sizeof out, "%02x", value & 0xffu);
  return out;
}

// The board: records with IDs 1, 2, ... in order, answered in pieces of
// at most `most` bytes (`refusal` above that), a reservation that a
// numbered Get SDR finds cancelled, and the sensors' thresholds and
// hysteresis.
struct SdrBoard {
  std::vector<Bytes> records;
  std::size_t most = 58;
  std::string refusal = "CA";
  int cancel_at = -1;  // this Get SDR (from 0) finds the reservation gone
  std::map<std::string, std::string> answers;  // by request, ahead of all

  std::map<int, std::string> thresholds = {{0x31, "3f 05 0a 0f 5a 5f 64"}};
  std::map<int, std::string> hysteresis = {{0x31, "02 02"}, {0x40, "01 01"}};

  int get_sdr = 0;
  int refused = 0;
  int reservation = 0;
  bool past_end = false;
  std::vector<std::string> requests;  // every ipmitool request, in order

  Reply operator()(const std::string& command) {
    requests.push_back(command);
    const auto given = answers.find(command);
    if (given != answers.end()) return Reply{given->second};
    std::vector<unsigned> w;
    std::istringstream in(command.substr(std::string("ipmitool 20 ").size()));
    std::string word;
    while (in >> word) w.push_back(std::stoul(word, nullptr, 16));
    if (w.size() == 2 && w[0] == 0x28 && w[1] == 0x20) {
      return Reply{ipmi_answer("00", "51 " + hex(records.size()) +
                                         " 00 00 10 00 00 00 00 00 00 " +
                                         "00 00 02")};
    }
    if (w.size() == 2 && w[0] == 0x28 && w[1] == 0x22) {
      ++reservation;
      return Reply{ipmi_answer("00", hex(reservation) + " 00")};
    }
    if (w.size() == 8 && w[0] == 0x28 && w[1] == 0x23) return get(w);
    if (w.size() == 3 && w[0] == 0x10 && w[1] == 0x27) {
      const auto t = thresholds.find(static_cast<int>(w[2]));
      if (t != thresholds.end()) return Reply{ipmi_answer("00", t->second)};
    }
    if (w.size() == 4 && w[0] == 0x10 && w[1] == 0x25) {
      const auto h = hysteresis.find(static_cast<int>(w[2]));
      if (h != hysteresis.end()) return Reply{ipmi_answer("00", h->second)};
    }
    if (w.size() >= 3 && w[0] == 0x10 && (w[1] == 0x26 || w[1] == 0x24)) {
      return Reply{ipmi_answer("00")};
    }
    return Reply{ipmi_answer("C1")};
  }

  Reply get(const std::vector<unsigned>& w) {
    const int turn = get_sdr++;
    if (turn == cancel_at) ++reservation;
    const unsigned id = w[4] | (w[5] << 8);
    const unsigned offset = w[6];
    const unsigned count = w[7];
    if (offset != 0 && (w[2] | (w[3] << 8)) != unsigned(reservation)) {
      return Reply{ipmi_answer("C5")};
    }
    if (turn == cancel_at) return Reply{ipmi_answer("C5")};
    const std::size_t at = id == 0 ? 0 : id - 1;
    if (at >= records.size()) return Reply{ipmi_answer("CB")};
    if (count > most) {
      ++refused;
      return Reply{ipmi_answer(refusal)};
    }
    const Bytes& r = records[at];
    if (offset + count > r.size()) {
      past_end = true;
      return Reply{ipmi_answer("CA")};
    }
    const unsigned next = at + 1 < records.size() ? at + 2 : 0xffff;
    std::string data = hex(next) + " " + hex(next >> 8);
    for (unsigned k = 0; k < count; ++k) data += " " + hex(r[offset + k]);
    return Reply{ipmi_answer("00", data)};
  }

  int asked(const std::string& prefix) const {
    int n = 0;
    for (const std::string& r : requests) n += r.rfind(prefix, 0) == 0;
    return n;
  }
};

// CPU Temp: thresholds (the upper three settable) and hysteresis; a compact
// record; a sensor of another controller; a sensor with only its
// hysteresis settable; one with nothing settable.
SdrBoard five_records() {
  SdrBoard board;
  board.records = {
      full_record(1, 0x20, 0x31, kBothSettable, 0x38, "CPU Temp"),
      compact_record(2),
      full_record(3, 0x2c, 0x32, kBothSettable, 0x3f, "ME Temp"),
      full_record(4, 0x20, 0x40, kHysteresisOnly, 0x3f, "Inlet"),
      full_record(5, 0x20, 0x41, kNothingSettable, 0x00, "Fan 1"),
  };
  return board;
}

SavedSensor cpu_temp() {
  SavedSensor s;
  s.owner = 0x20;
  s.number = 0x31;
  s.name = "CPU Temp";
  s.thresholds = SensorThresholds{0x38, {0x05, 0x0a, 0x0f, 0x5a, 0x5f, 0x64}};
  s.hysteresis = std::array<std::uint8_t, 2>{0x02, 0x02};
  return s;
}

SavedSensor inlet() {
  SavedSensor s;
  s.owner = 0x20;
  s.number = 0x40;
  s.name = "Inlet";
  s.hysteresis = std::array<std::uint8_t, 2>{0x01, 0x01};
  return s;
}

int count_of(const std::string& text, const std::string& part) {
  int n = 0;
  for (auto at = text.find(part); at != std::string::npos;
       at = text.find(part, at + 1)) {
    ++n;
  }
  return n;
}

class SensorsTest : public ::testing::Test {
 protected:
  ScratchDirectory dir;
  FakePlatform sys;
};

// Only the BMC's full sensor records with something settable are carried,
// of their thresholds those both readable and settable; the rest is said
// once. A save of five records takes the repository info, a reservation,
// five headers, the rest of the four full records, and one request for
// each threshold set or hysteresis carried.
TEST_F(SensorsTest, SaveKeepsTheSettableThresholdsOfTheBmcsSensors) {
  SdrBoard board = five_records();
  sys.responder = std::ref(board);
  Carried carried;
  ASSERT_TRUE(read_sensors(sys, carried));
  EXPECT_EQ(carried.sensors.sensors,
            (std::vector<SavedSensor>{cpu_temp(), inlet()}));
  EXPECT_EQ(board.requests.size(), 2u + 5u + 4u + 3u);
  EXPECT_EQ(board.asked("ipmitool 20 28 23 01 00 02 00 05"), 0);  // compact
  EXPECT_EQ(board.asked("ipmitool 20 10 27 40"), 0);
  EXPECT_FALSE(board.past_end);
  const std::string log = read_file("update.log");
  EXPECT_EQ(count_of(log,
                     "BMC sensors: 2 carried; not carried: 1 of other "
                     "controllers, 1 with nothing settable, 1 records "
                     "that are no full sensor records\n"),
            1)
      << log;
  EXPECT_EQ(sys.screen(), "");
}

// A BMC that cannot return a piece that large (CA, or FF) is asked for
// smaller pieces, and the smaller size holds for the rest of the reading;
// a cancelled reservation is made again. The same sensors are saved.
TEST_F(SensorsTest, PiecesShrinkToWhatTheBmcAnswersAndReservationsRenew) {
  const struct {
    std::size_t most;
    std::string refusal;
    int cancel_at;
    int refused;  // refusals in the whole save
  } cases[] = {
      {16, "CA", -1, 2},
      {16, "FF", -1, 2},
      {4, "CA", -1, 1},  // the first header read comes in pieces as well
      {58, "CA", 3, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.refusal + " " + std::to_string(c.most));
    ScratchDirectory scratch;
    FakePlatform run;
    SdrBoard board = five_records();
    board.most = c.most;
    board.refusal = c.refusal;
    board.cancel_at = c.cancel_at;
    run.responder = std::ref(board);
    Carried carried;
    ASSERT_TRUE(read_sensors(run, carried));
    EXPECT_EQ(carried.sensors.sensors,
              (std::vector<SavedSensor>{cpu_temp(), inlet()}));
    EXPECT_EQ(board.refused, c.refused);
    EXPECT_EQ(board.asked("ipmitool 20 28 22"), c.cancel_at < 0 ? 1 : 2);
    EXPECT_FALSE(board.past_end);
  }
}

// A record that does not hold together is skipped and said once; it is
// never read past the length its header gives, and the sensors of the
// other records are still saved.
TEST_F(SensorsTest, AMalformedRecordIsSkippedAndSaidOnce) {
  Bytes short_record = full_record(2, 0x20, 0x33, kBothSettable, 0x3f, "");
  short_record.resize(30);
  short_record[4] = 25;
  Bytes long_record = full_record(2, 0x20, 0x33, kBothSettable, 0x3f, "");
  long_record.resize(5 + 200);
  long_record[4] = 200;
  Bytes id_past_end = full_record(2, 0x20, 0x33, kBothSettable, 0x3f, "Fan");
  id_past_end[47] = 0xc0 | 16;
  const struct {
    Bytes record;
    std::string said;
  } cases[] = {
      {short_record, "shorter than a full sensor record"},
      {long_record, "longer than a full sensor record"},
      {id_past_end, "its ID string runs past the record's end"},
      {full_record(2, 0x20, 0x31, kBothSettable, 0x3f, "Again"),
       "it names a sensor listed before"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.said);
    ScratchDirectory scratch;
    FakePlatform run;
    SdrBoard board = five_records();
    board.records[1] = c.record;
    run.responder = std::ref(board);
    Carried carried;
    ASSERT_TRUE(read_sensors(run, carried));
    EXPECT_EQ(carried.sensors.sensors,
              (std::vector<SavedSensor>{cpu_temp(), inlet()}));
    EXPECT_EQ(count_of(read_file("update.log"),
                       "BMC SDR Record 0002 skipped: " + c.said + "\n"),
              1);
    EXPECT_FALSE(board.past_end);
    EXPECT_EQ(board.asked("ipmitool 20 10 27 33"), 0);
  }
}

// A BMC without a repository has no sensors to carry; a sensor command the
// BMC has not got for one sensor leaves that part out. Both said once.
TEST_F(SensorsTest, WhatTheBmcLacksIsNotCarried) {
  {
    SdrBoard board = five_records();
    board.answers["ipmitool 20 28 20"] = ipmi_answer("C1");
    sys.responder = std::ref(board);
    Carried carried;
    ASSERT_TRUE(read_sensors(sys, carried));
    EXPECT_TRUE(carried.sensors.sensors.empty());
    EXPECT_EQ(board.requests.size(), 1u);
    EXPECT_EQ(count_of(read_file("update.log"),
                       "BMC sensors: not supported by this BMC, not "
                       "carried\n"),
              1);
  }
  for (const char* code : {"CB", "CD", "C1"}) {
    SCOPED_TRACE(code);
    ScratchDirectory scratch;
    FakePlatform run;
    SdrBoard board = five_records();
    board.answers["ipmitool 20 10 27 31"] = ipmi_answer(code);
    run.responder = std::ref(board);
    Carried carried;
    ASSERT_TRUE(read_sensors(run, carried));
    SavedSensor hysteresis_only = cpu_temp();
    hysteresis_only.thresholds.reset();
    EXPECT_EQ(carried.sensors.sensors,
              (std::vector<SavedSensor>{hysteresis_only, inlet()}));
    EXPECT_EQ(count_of(read_file("update.log"),
                       "BMC Sensor[31] (CPU Temp) Thresholds: not supported "
                       "by this BMC, not carried\n"),
              1);
  }
}

TEST_F(SensorsTest, BadAnswersFailTheSave) {
  const struct {
    std::string request;
    std::string answer;
    std::string said;
  } cases[] = {
      {"ipmitool 20 28 20", "",
       "BMC SDR Repository not saved: ipmitool 20 28 20 (answer: none)"},
      {"ipmitool 20 28 20", ipmi_answer("00", "51 05 00"),
       "BMC SDR Repository not saved: ipmitool 20 28 20 (answer: 00, data "
       "incomplete)"},
      {"ipmitool 20 28 22", ipmi_answer("D5"),
       "BMC SDR Repository not saved: ipmitool 20 28 22 (answer: D5)"},
      {"ipmitool 20 28 23 01 00 02 00 00 05", ipmi_answer("00", "03 00 02"),
       "BMC SDR Repository not saved: ipmitool 20 28 23 01 00 02 00 00 05 "
       "(answer: 00, data incomplete)"},
      {"ipmitool 20 28 23 01 00 02 00 00 05", ipmi_answer("C0"),
       "BMC SDR Repository not saved: ipmitool 20 28 23 01 00 02 00 00 05 "
       "(answer: C0)"},
      {"ipmitool 20 10 27 31", ipmi_answer("00", "3f 05 0a"),
       "BMC Sensor[31] (CPU Temp) Thresholds not saved: ipmitool 20 10 27 31 "
       "(answer: 00, data incomplete)"},
      {"ipmitool 20 10 25 40 ff", "",
       "BMC Sensor[40] (Inlet) Hysteresis not saved: ipmitool 20 10 25 40 ff "
       "(answer: none)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.said);
    ScratchDirectory scratch;
    FakePlatform run;
    SdrBoard board = five_records();
    board.answers[c.request] = c.answer;
    run.responder = std::ref(board);
    Carried carried;
    EXPECT_FALSE(read_sensors(run, carried));
    EXPECT_NE(run.screen().find(c.said), std::string::npos) << run.screen();
  }
}

// The restore reads the repository again, up to the last saved sensor's
// record, then writes each sensor by its number with the mask of the
// thresholds saved.
TEST_F(SensorsTest, RestoreWritesTheSavedThresholdsAndHysteresis) {
  SdrBoard board = five_records();
  sys.responder = std::ref(board);
  Carried carried;
  carried.sensors.sensors = {cpu_temp(), inlet()};
  ASSERT_TRUE(write_sensors(sys, carried));
  std::vector<std::string> writes;
  for (const std::string& r : board.requests) {
    if (r.rfind("ipmitool 20 10 2", 0) == 0) writes.push_back(r);
  }
  EXPECT_EQ(writes, (std::vector<std::string>{
                        "ipmitool 20 10 26 31 38 05 0a 0f 5a 5f 64",
                        "ipmitool 20 10 24 31 ff 02 02",
                        "ipmitool 20 10 24 40 ff 01 01"}));
  EXPECT_EQ(board.asked("ipmitool 20 28 23 01 00 05 00"), 0);  // after 0x40
  // Info, reservation, four headers, three full records' rest, three writes.
  EXPECT_EQ(board.requests.size(), 2u + 4u + 3u + 3u);

  // A repository that cannot be read after the flash: nothing written.
  for (const std::string& answer : {std::string(), ipmi_answer("C1")}) {
    ScratchDirectory scratch;
    FakePlatform run;
    SdrBoard unreadable = five_records();
    unreadable.answers["ipmitool 20 28 20"] = answer;
    run.responder = std::ref(unreadable);
    EXPECT_FALSE(write_sensors(run, carried));
    EXPECT_EQ(run.screen(),
              "\nBMC SDR Repository not read: ipmitool 20 28 20 (answer: " +
                  std::string(answer.empty() ? "none" : "C1") + ")\n");
    EXPECT_EQ(unreadable.requests.size(), 1u);
  }

  // Nothing saved: not even the repository is read.
  board.requests.clear();
  ASSERT_TRUE(write_sensors(sys, Carried{}));
  EXPECT_TRUE(board.requests.empty());
}

// A sensor whose record after the flash no longer says settable, or that
// is gone, is not written and fails the restore; so does a refused write.
// The other sensors are still written.
TEST_F(SensorsTest, WhatTheFlashedRecordsNoLongerAllowIsNotWritten) {
  SdrBoard fixed = five_records();
  fixed.records[0] =
      full_record(1, 0x20, 0x31, kHysteresisOnly, 0x38, "CPU Temp");
  SdrBoard fewer = five_records();
  fewer.records[0] =
      full_record(1, 0x20, 0x31, kBothSettable, 0x18, "CPU Temp");
  SdrBoard gone = five_records();
  gone.records[0] = compact_record(1);
  SdrBoard refusing = five_records();
  refusing.answers["ipmitool 20 10 26 31 38 05 0a 0f 5a 5f 64"] =
      ipmi_answer("CC");
  const struct {
    SdrBoard board;
    std::string said;
    int writes;
  } cases[] = {
      {fixed,
       "\nBMC Sensor[31] (CPU Temp) Thresholds not written: the sensor's "
       "record after the flash does not say that they are settable\n",
       2},
      {fewer, "\nBMC Sensor[31] (CPU Temp) Thresholds not written", 2},
      {gone,
       "\nBMC Sensor[31] (CPU Temp) not written: the sensor records after "
       "the flash have none of it\n",
       1},
      {refusing,
       "\nNot carried out: ipmitool 20 10 26 31 38 05 0a 0f 5a 5f 64 "
       "(answer: CC)\n",
       3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.said);
    ScratchDirectory scratch;
    FakePlatform run;
    SdrBoard board = c.board;
    run.responder = std::ref(board);
    Carried carried;
    carried.sensors.sensors = {cpu_temp(), inlet()};
    EXPECT_FALSE(write_sensors(run, carried));
    EXPECT_NE(run.screen().find(c.said), std::string::npos) << run.screen();
    EXPECT_EQ(
        board.asked("ipmitool 20 10 26") + board.asked("ipmitool 20 10 24"),
        c.writes);
    EXPECT_EQ(board.asked("ipmitool 20 10 24 40 ff 01 01"), 1);
  }
}

TEST_F(SensorsTest, ReadBackComparesWhatWasSaved) {
  const struct {
    std::string thresholds;
    std::string hysteresis;
    std::string lines;
  } cases[] = {
      // Thresholds not saved may differ.
      {ipmi_answer("00", "38 00 00 00 5a 5f 64"), ipmi_answer("00", "02 02"),
       ""},
      {ipmi_answer("00", "3f 05 0a 0f 5a 50 64"), ipmi_answer("00", "02 02"),
       "BMC Sensor[31] (CPU Temp) Upper Critical not restored: saved 5f, now "
       "50\n"},
      {ipmi_answer("00", "28 05 0a 0f 5a 5f 64"), ipmi_answer("00", "02 03"),
       "BMC Sensor[31] (CPU Temp) Upper Critical not restored: saved 5f, now "
       "not readable\n"
       "BMC Sensor[31] (CPU Temp) Hysteresis not restored: saved "
       "positive-going 02, negative-going 02, now positive-going 02, "
       "negative-going 03\n"},
      {"", ipmi_answer("00", "02 02"),
       "BMC Sensor[31] (CPU Temp) Upper Non-Critical not restored: saved 5a, "
       "now unreadable (none)\n"
       "BMC Sensor[31] (CPU Temp) Upper Critical not restored: saved 5f, now "
       "unreadable (none)\n"
       "BMC Sensor[31] (CPU Temp) Upper Non-Recoverable not restored: saved "
       "64, now unreadable (none)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.thresholds + c.hysteresis);
    ScratchDirectory scratch;
    FakePlatform run;
    testing::ScriptedBmc bmc;
    bmc.on("ipmitool 20 10 27 31", {c.thresholds});
    bmc.on("ipmitool 20 10 25 31 ff", {c.hysteresis});
    run.responder = std::ref(bmc);
    Carried carried;
    carried.sensors.sensors = {cpu_temp()};
    EXPECT_EQ(verify_sensors(run, carried), count_of(c.lines, "\n"));
    EXPECT_EQ(run.screen(), c.lines);
    // The read-back asks the sensors alone, not the repository.
    EXPECT_EQ(run.commands().size(), 2u);
  }
}

TEST_F(SensorsTest, SnapshotLinesReadBackTheSame) {
  Carried carried;
  carried.option = "/u";
  carried.made = "2026-12-17 14:30:05";
  SavedSensor unnamed = inlet();
  unnamed.name.clear();
  unnamed.number = 0x42;
  carried.sensors.sensors = {cpu_temp(), inlet(), unnamed};
  const std::string text = format_snapshot(carried);
  EXPECT_NE(text.find("sensor 20 31 4350552054656d70 thresholds 38 05 0a 0f "
                      "5a 5f 64 hysteresis 02 02\n"
                      "sensor 20 40 496e6c6574 hysteresis 01 01\n"
                      "sensor 20 42 - hysteresis 01 01\n"),
            std::string::npos)
      << text;
  const auto back = parse_snapshot(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, carried);
  for (const char* bad : {
           "sensor 20 50 -\n",                                  // nothing saved
           "sensor 20 31 - hysteresis 01 01\n",                 // twice
           "sensor 20 50 - hysteresis 01\n",                    // short
           "sensor 20 50 - thresholds 00 01 02 03 04 05 06\n",  // no mask
           "sensor 20 50 - thresholds 40 01 02 03 04 05 06\n",
           "sensor 20 50 - hysteresis 01 01 thresholds 38 01 02 03 04 05 06\n",
           "sensor 20 50 0a hysteresis 01 01\n",   // unprintable name
           "sensor 20 50 414 hysteresis 01 01\n",  // odd digits
           "sensor 20 5 - hysteresis 01 01\n",
       }) {
    EXPECT_FALSE(parse_snapshot(text + bad)) << bad;
  }
}

TEST_F(SensorsTest, ShowListsEachCarriedSensorAndSavesNothing) {
  SdrBoard board = five_records();
  sys.responder = std::ref(board);
  Carried carried;
  std::vector<std::string> lines;
  ASSERT_TRUE(read_sensors(sys, carried, &lines));
  EXPECT_EQ(lines,
            (std::vector<std::string>{
                "BMC Sensor[31] (CPU Temp) Thresholds= Upper Non-Critical 5a, "
                "Upper Critical 5f, Upper Non-Recoverable 64\n",
                "BMC Sensor[31] (CPU Temp) Hysteresis= positive-going 02, "
                "negative-going 02\n",
                "BMC Sensor[40] (Inlet) Hysteresis= positive-going 01, "
                "negative-going 01\n"}));
  EXPECT_TRUE(carried.sensors.sensors.empty());
}

}  // namespace
}  // namespace pelkin
