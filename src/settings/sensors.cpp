// read_sensors, write_sensors, verify_sensors, and the reading of the
// sensor data record repository they share.
#include "settings/sensors.h"

#include <algorithm>

#include "bmc/request.h"
#include "common/capture.h"
#include "common/limits.h"
#include "common/texts.h"
#include "settings/carried.h"
#include "settings/group.h"
#include "settings/report.h"

namespace pelkin {

namespace {

// Get SDR Repository Info: version, record count (2), free space (2), two
// time stamps (4 each), operation support.
constexpr std::size_t kInfoSize = 14;
constexpr std::size_t kRecordCountAt = 1;
constexpr std::size_t kOperationSupportAt = 13;
constexpr std::uint8_t kReserveSupported = 0x02;
// Reserve SDR Repository: the reservation ID, low byte first.
constexpr std::size_t kReservationSize = 2;
// Get SDR: the next record's ID, then the bytes asked for. One request asks
// for at most what one answer of the request helper can hold beside its
// four leading tokens.
constexpr std::size_t kNextIdSize = 2;
constexpr std::size_t kAnswerHead = 4;
constexpr std::size_t kPieceMax = kAnswerTokensMax - kAnswerHead - kNextIdSize;
constexpr std::uint16_t kFirstRecord = 0x0000;
constexpr std::uint16_t kLastRecord = 0xffff;
// Fresh reservations for one piece, at most.
constexpr int kReservationTries = 3;

// The record header: ID (2), version, type, length of the rest.
constexpr std::size_t kHeaderSize = 5;
constexpr std::size_t kTypeAt = 3;
constexpr std::size_t kLengthAt = 4;
constexpr std::uint8_t kFullSensorRecord = 0x01;
// A full sensor record, counted from its first byte: the fixed part runs
// through the ID string's type and length; the ID string follows, at most
// 16 bytes.
constexpr std::size_t kOwnerAt = 5;
constexpr std::size_t kOwnerLunAt = 6;
constexpr std::size_t kNumberAt = 7;
constexpr std::size_t kCapabilitiesAt = 11;
constexpr std::size_t kSettableMaskAt = 19;
constexpr std::size_t kIdCodeAt = 47;
constexpr std::size_t kFixedSize = 48;
constexpr std::size_t kFullRecordMax = kFixedSize + 16;
constexpr std::uint8_t kIdLengthBits = 0x1f;
constexpr std::uint8_t kIdTypeBits = 0xc0;
constexpr std::uint8_t kIdAsciiLatin1 = 0xc0;
constexpr std::uint8_t kBmcOwner = 0x20;
constexpr std::uint8_t kChannelAndLunBits = 0xf3;
constexpr unsigned kThresholdAccessShift = 2;
constexpr unsigned kHysteresisShift = 4;
constexpr std::uint8_t kReadableSettable = 0x02;
constexpr std::uint8_t kThresholdBits = 0x3f;
constexpr int kThresholdCount = 6;

// Get SDR answers: the reservation was cancelled; the BMC cannot return
// that many bytes at once (CA, or FF on some BMCs).
constexpr char kReservationCancelled[] = "C5";
constexpr char kCannotReturnBytes[] = "CA";
constexpr char kUnspecifiedError[] = "FF";
// Sensor commands: the sensor is not present, the command is not for it.
constexpr char kSensorNotPresent[] = "CB";
constexpr char kIllegalForSensor[] = "CD";

// Get Sensor Thresholds: readable mask, six thresholds. Get Sensor
// Hysteresis: positive-going, negative-going.
constexpr std::size_t kThresholdsSize = 1 + kThresholdCount;
constexpr std::size_t kHysteresisSize = 2;

// What a full sensor record says of its sensor.
struct SensorRecord {
  std::uint8_t owner = 0;
  std::uint8_t number = 0;
  bool bmc_owned = false;
  // The thresholds readable and settable (none unless the record says
  // both), and whether the hysteresis is.
  std::uint8_t settable = 0;
  bool hysteresis = false;
  std::string name;

  bool carried() const { return bmc_owned && (settable != 0 || hysteresis); }
};

// One reading of the repository: its reservation, the size of the pieces
// the BMC answers, and the request that failed with its answer.
struct Repository {
  explicit Repository(Platform& on) : sys(on) {}

  Platform& sys;
  bool reserve = false;
  std::uint16_t reservation = 0;
  std::size_t piece = kPieceMax;
  int count = 0;
  std::string cmd;
  BmcAnswer answer;

  std::vector<SensorRecord> sensors;
  int other_records = 0;
};

bool code_is(const BmcAnswer& answer, const char* code) {
  return answer.answered() && answer.code() == code;
}

bool reserve(Repository& repo) {
  repo.cmd = text::kReserveSdrRepository;
  log_append(repo.sys, text::kSdrReserveLog, repo.cmd.c_str());
  repo.answer = bmc_request(repo.sys, repo.cmd.c_str());
  std::vector<std::uint8_t> data;
  if (!repo.answer.ok_with(kReservationSize, data)) return false;
  repo.reservation = static_cast<std::uint16_t>(data[0] | (data[1] << 8));
  return true;
}

// `count` bytes of record `id` from `offset` on, appended to `out`, in
// pieces the BMC can answer; `next` the following record's ID.
bool read_bytes(Repository& repo, std::uint16_t id, std::size_t offset,
                std::size_t count, std::vector<std::uint8_t>& out,
                std::uint16_t& next) {
  int reservations = 0;
  std::size_t got = 0;
  while (got < count) {
    const std::size_t n = std::min(repo.piece, count - got);
    repo.cmd =
        textf(text::kGetSdr, repo.reservation & 0xffu, repo.reservation >> 8,
              id & 0xffu, id >> 8, static_cast<unsigned>(offset + got),
              static_cast<unsigned>(n));
    log_append(repo.sys, text::kSdrRecordLog, id, repo.cmd.c_str());
    repo.answer = bmc_request(repo.sys, repo.cmd.c_str());
    if (code_is(repo.answer, kReservationCancelled) && repo.reserve &&
        reservations < kReservationTries) {
      ++reservations;
      if (!reserve(repo)) return false;
      continue;
    }
    if ((code_is(repo.answer, kCannotReturnBytes) ||
         code_is(repo.answer, kUnspecifiedError)) &&
        n > 1) {
      repo.piece = n / 2;
      continue;
    }
    std::vector<std::uint8_t> data;
    if (!repo.answer.ok_with(kNextIdSize + n, data)) return false;
    next = static_cast<std::uint16_t>(data[0] | (data[1] << 8));
    out.insert(out.end(), data.begin() + kNextIdSize,
               data.begin() + static_cast<long>(kNextIdSize + n));
    got += n;
  }
  return true;
}

// The ID string as text: printable ASCII, others as "?", up to a zero.
std::string id_text(const std::vector<std::uint8_t>& record,
                    std::size_t length) {
  std::string out;
  for (std::size_t k = 0; k < length; ++k) {
    const std::uint8_t c = record[kFixedSize + k];
    if (c == 0) break;
    out += c >= 0x20 && c < 0x7f ? static_cast<char>(c) : '?';
  }
  return out;
}

// What a whole full sensor record says; nullptr (after saying why) when it
// does not hold together.
const char* parse_record(const std::vector<std::uint8_t>& record,
                         SensorRecord& out) {
  if (record.size() < kFixedSize) return text::kSdrRecordShort;
  const std::size_t id_length = record[kIdCodeAt] & kIdLengthBits;
  if (kFixedSize + id_length > record.size()) return text::kSdrIdPastEnd;
  out.owner = record[kOwnerAt];
  out.number = record[kNumberAt];
  out.bmc_owned =
      out.owner == kBmcOwner && (record[kOwnerLunAt] & kChannelAndLunBits) == 0;
  const std::uint8_t capabilities = record[kCapabilitiesAt];
  if (((capabilities >> kThresholdAccessShift) & 0x03) == kReadableSettable) {
    out.settable = record[kSettableMaskAt] & kThresholdBits;
  }
  out.hysteresis =
      ((capabilities >> kHysteresisShift) & 0x03) == kReadableSettable;
  if ((record[kIdCodeAt] & kIdTypeBits) == kIdAsciiLatin1) {
    out.name = id_text(record, id_length);
  }
  return nullptr;
}

const SensorRecord* find_record(const Repository& repo, std::uint8_t owner,
                                std::uint8_t number) {
  for (const SensorRecord& r : repo.sensors) {
    if (r.bmc_owned && r.owner == owner && r.number == number) return &r;
  }
  return nullptr;
}

// Every saved sensor has its record.
bool all_found(const Repository& repo, const SensorSettings& wanted) {
  return std::all_of(wanted.sensors.begin(), wanted.sensors.end(),
                     [&](const SavedSensor& s) {
                       return find_record(repo, s.owner, s.number) != nullptr;
                     });
}

enum class Read { kDone, kAbsent, kFailed };

// Reads the repository: the header of every record, the rest of each full
// sensor record. With `wanted`, it stops once every sensor of it is found.
Read read_repository(Repository& repo, const SensorSettings* wanted) {
  repo.cmd = text::kGetSdrRepositoryInfo;
  log_append(repo.sys, text::kSdrInfoLog, repo.cmd.c_str());
  repo.answer = bmc_request(repo.sys, repo.cmd.c_str());
  if (repo.answer.unsupported()) return Read::kAbsent;
  std::vector<std::uint8_t> info;
  if (!repo.answer.ok_with(kInfoSize, info)) return Read::kFailed;
  repo.count = info[kRecordCountAt] | (info[kRecordCountAt + 1] << 8);
  repo.reserve = (info[kOperationSupportAt] & kReserveSupported) != 0;
  if (repo.reserve && !reserve(repo)) return Read::kFailed;

  std::uint16_t id = kFirstRecord;
  for (int k = 0; k < repo.count && id != kLastRecord; ++k) {
    if (wanted != nullptr && all_found(repo, *wanted)) break;
    const std::uint16_t asked = id;
    std::vector<std::uint8_t> record;
    if (!read_bytes(repo, asked, 0, kHeaderSize, record, id)) {
      return Read::kFailed;
    }
    const unsigned record_id = record[0] | (record[1] << 8);
    if (record[kTypeAt] != kFullSensorRecord) {
      ++repo.other_records;
      continue;
    }
    const std::size_t size = kHeaderSize + record[kLengthAt];
    const char* bad = size < kFixedSize       ? text::kSdrRecordShort
                      : size > kFullRecordMax ? text::kSdrRecordLong
                                              : nullptr;
    if (bad == nullptr) {
      std::uint16_t unused = 0;
      if (!read_bytes(repo, asked, kHeaderSize, size - kHeaderSize, record,
                      unused)) {
        return Read::kFailed;
      }
      SensorRecord sensor;
      bad = parse_record(record, sensor);
      if (bad == nullptr && sensor.bmc_owned &&
          find_record(repo, sensor.owner, sensor.number) != nullptr) {
        bad = text::kSdrSensorTwice;
      }
      if (bad == nullptr) repo.sensors.push_back(std::move(sensor));
    }
    if (bad != nullptr) {
      log_append(repo.sys, text::kSdrRecordSkipped, record_id, bad);
    }
  }
  return Read::kDone;
}

std::string sensor_name(std::uint8_t number, const std::string& name) {
  return name.empty() ? textf(text::kNameSensor, number)
                      : textf(text::kNameSensorCalled, number, name.c_str());
}

std::string sensor_name(const SavedSensor& s) {
  return sensor_name(s.number, s.name);
}

// A sensor command answered as one the BMC has not got for this sensor.
bool lacking(const BmcAnswer& answer) {
  return answer.unsupported() || code_is(answer, kSensorNotPresent) ||
         code_is(answer, kIllegalForSensor);
}

BmcAnswer get_thresholds(Platform& sys, const std::string& name,
                         std::uint8_t number, bool upper, std::string& cmd) {
  cmd = textf(text::kGetSensorThresholds, hex_byte(number, upper).c_str());
  log_append(sys, text::kReadSensorLog, name.c_str(), text::kSensorThresholds,
             cmd.c_str());
  return bmc_request(sys, cmd.c_str());
}

BmcAnswer get_hysteresis(Platform& sys, const std::string& name,
                         std::uint8_t number, bool upper, std::string& cmd) {
  cmd = textf(text::kGetSensorHysteresis, hex_byte(number, upper).c_str());
  log_append(sys, text::kReadSensorLog, name.c_str(), text::kSensorHysteresis,
             cmd.c_str());
  return bmc_request(sys, cmd.c_str());
}

// "Upper Non-Critical 5a, Upper Critical 5f": the thresholds of `mask`.
std::string thresholds_text(std::uint8_t mask,
                            const std::array<std::uint8_t, 6>& values) {
  std::string out;
  for (int k = 0; k < kThresholdCount; ++k) {
    if ((mask & (1u << k)) == 0) continue;
    out += textf(text::kShowThreshold, out.empty() ? "" : ", ",
                 text::kThresholdNames[k], hex_byte(values[k]).c_str());
  }
  return out;
}

std::string hysteresis_text(const std::array<std::uint8_t, 2>& h) {
  return textf(text::kShowHysteresis, hex_byte(h[0]).c_str(),
               hex_byte(h[1]).c_str());
}

std::string part_name(const std::string& sensor, const char* part) {
  return textf(text::kNameSensorPart, sensor.c_str(), part);
}

// Saves (or shows) one sensor the record names to carry: false when an
// answer could not be read (said).
bool read_sensor(Platform& sys, const SensorRecord& record, Carried& carried,
                 std::vector<std::string>* shown) {
  SavedSensor saved;
  saved.owner = record.owner;
  saved.number = record.number;
  saved.name = record.name;
  const std::string name = sensor_name(saved);
  const bool upper = carried.upper_digits;
  for (const bool thresholds : {true, false}) {
    const char* part =
        thresholds ? text::kSensorThresholds : text::kSensorHysteresis;
    if (thresholds ? record.settable == 0 : !record.hysteresis) continue;
    std::string cmd;
    const BmcAnswer answer =
        thresholds ? get_thresholds(sys, name, record.number, upper, cmd)
                   : get_hysteresis(sys, name, record.number, upper, cmd);
    if (lacking(answer)) {
      note_not_carried(sys, part_name(name, part));
      continue;
    }
    std::vector<std::uint8_t> data;
    if (!answer.ok_with(thresholds ? kThresholdsSize : kHysteresisSize, data)) {
      if (shown == nullptr) {
        report_not_saved(sys, part_name(name, part), cmd, answer);
        return false;
      }
      shown->push_back(textf(text::kShowMoreLine, part_name(name, part).c_str(),
                             unreadable(answer).c_str()));
      continue;
    }
    if (thresholds) {
      SensorThresholds t;
      t.mask = data[0] & record.settable;
      std::copy_n(data.begin() + 1, kThresholdCount, t.values.begin());
      if (t.mask != 0) saved.thresholds = t;
    } else {
      saved.hysteresis = std::array<std::uint8_t, 2>{data[0], data[1]};
    }
    if (shown == nullptr) note_digits(carried, answer);
  }
  if (shown != nullptr) {
    if (saved.thresholds) {
      shown->push_back(textf(
          text::kShowMoreLine, part_name(name, text::kSensorThresholds).c_str(),
          thresholds_text(saved.thresholds->mask, saved.thresholds->values)
              .c_str()));
    }
    if (saved.hysteresis) {
      shown->push_back(textf(text::kShowMoreLine,
                             part_name(name, text::kSensorHysteresis).c_str(),
                             hysteresis_text(*saved.hysteresis).c_str()));
    }
    return true;
  }
  if (saved.thresholds || saved.hysteresis) {
    carried.sensors.sensors.push_back(std::move(saved));
  }
  return true;
}

bool write(Platform& sys, const std::string& name, const char* part,
           const std::string& cmd) {
  log_append(sys, text::kWriteSensorLog, name.c_str(), part, cmd.c_str());
  return carried_out(sys, cmd.c_str(), bmc_request(sys, cmd.c_str()));
}

}  // namespace

bool read_sensors(Platform& sys, Carried& carried,
                  std::vector<std::string>* shown) {
  Repository repo(sys);
  switch (read_repository(repo, nullptr)) {
    case Read::kAbsent:
      note_not_carried(sys, text::kNameSensors);
      return true;
    case Read::kFailed:
      if (shown != nullptr) {
        shown->push_back(textf(text::kShowMoreLine, text::kNameSdr,
                               unreadable(repo.answer).c_str()));
        return true;
      }
      report_not_saved(sys, text::kNameSdr, repo.cmd, repo.answer);
      return false;
    case Read::kDone:
      break;
  }
  int others = 0;
  int fixed = 0;
  int carrying = 0;
  for (const SensorRecord& record : repo.sensors) {
    if (!record.bmc_owned) {
      ++others;
    } else if (!record.carried()) {
      ++fixed;
    } else {
      ++carrying;
    }
  }
  log_append(sys, text::kSensorsCounted, carrying, others, fixed,
             repo.other_records);
  for (const SensorRecord& record : repo.sensors) {
    if (record.carried() && !read_sensor(sys, record, carried, shown)) {
      return false;
    }
  }
  return true;
}

bool write_sensors(Platform& sys, const Carried& carried) {
  const SensorSettings& saved = carried.sensors;
  if (saved.sensors.empty()) return true;
  Repository repo(sys);
  if (read_repository(repo, &saved) != Read::kDone) {
    const std::string said = repo.answer.ok()
                                 ? textf(text::kAnswerShort, completion::kOk)
                                 : repo.answer.said();
    say(sys, text::kSdrNotRead, text::kNameSdr, repo.cmd.c_str(), said.c_str());
    return false;
  }
  const bool upper = carried.upper_digits;
  bool done = true;
  for (const SavedSensor& s : saved.sensors) {
    const std::string name = sensor_name(s);
    const SensorRecord* record = find_record(repo, s.owner, s.number);
    if (record == nullptr) {
      say(sys, text::kSensorGone, name.c_str());
      done = false;
      continue;
    }
    const std::string number = hex_byte(s.number, upper);
    if (s.thresholds) {
      const SensorThresholds& t = *s.thresholds;
      if ((record->settable & t.mask) != t.mask) {
        say(sys, text::kSensorNotSettable, name.c_str(),
            text::kSensorThresholds);
        done = false;
      } else {
        std::vector<std::uint8_t> data = {t.mask};
        data.insert(data.end(), t.values.begin(), t.values.end());
        done = write(sys, name, text::kSensorThresholds,
                     textf(text::kSetSensorThresholds, number.c_str(),
                           hex_bytes(data, upper).c_str())) &&
               done;
      }
    }
    if (s.hysteresis) {
      if (!record->hysteresis) {
        say(sys, text::kSensorNotSettable, name.c_str(),
            text::kSensorHysteresis);
        done = false;
      } else {
        done = write(sys, name, text::kSensorHysteresis,
                     textf(text::kSetSensorHysteresis, number.c_str(),
                           hex_bytes(*s.hysteresis, upper).c_str())) &&
               done;
      }
    }
  }
  return done;
}

int verify_sensors(Platform& sys, const Carried& carried) {
  const bool upper = carried.upper_digits;
  int differences = 0;
  for (const SavedSensor& s : carried.sensors.sensors) {
    const std::string name = sensor_name(s);
    std::string cmd;
    if (s.thresholds) {
      const SensorThresholds& t = *s.thresholds;
      const BmcAnswer answer = get_thresholds(sys, name, s.number, upper, cmd);
      std::vector<std::uint8_t> data;
      const bool read = answer.ok_with(kThresholdsSize, data);
      for (int k = 0; k < kThresholdCount; ++k) {
        if ((t.mask & (1u << k)) == 0) continue;
        const std::string what = part_name(name, text::kThresholdNames[k]);
        const std::string was = hex_byte(t.values[k]);
        if (!read) {
          report_difference(sys, what, was, unreadable(answer));
          ++differences;
        } else if ((data[0] & (1u << k)) == 0) {
          report_difference(sys, what, was, text::kThresholdNotReadable);
          ++differences;
        } else if (data[1 + k] != t.values[k]) {
          report_difference(sys, what, was, hex_byte(data[1 + k]));
          ++differences;
        }
      }
    }
    if (s.hysteresis) {
      const BmcAnswer answer = get_hysteresis(sys, name, s.number, upper, cmd);
      std::vector<std::uint8_t> data;
      const std::string what = part_name(name, text::kSensorHysteresis);
      const std::string was = hysteresis_text(*s.hysteresis);
      if (!answer.ok_with(kHysteresisSize, data)) {
        report_difference(sys, what, was, unreadable(answer));
        ++differences;
      } else if (data[0] != (*s.hysteresis)[0] ||
                 data[1] != (*s.hysteresis)[1]) {
        report_difference(sys, what, was, hysteresis_text({data[0], data[1]}));
        ++differences;
      }
    }
  }
  return differences;
}

// ---- The group's row ----

namespace {

bool save_sensors(Platform& sys, Carried& carried, GroupRun&) {
  return read_sensors(sys, carried);
}

bool holds_sensors(const Carried& carried) {
  return !carried.sensors.sensors.empty();
}

bool restore_sensors(Platform& sys, const Carried& carried, GroupRun&) {
  return write_sensors(sys, carried);
}

int verify_sensors_group(Platform& sys, const Carried& carried,
                         const GroupRun&) {
  return verify_sensors(sys, carried);
}

void show_sensors(Platform& sys, Carried& each_lan,
                  std::vector<std::string>& lines) {
  read_sensors(sys, each_lan, &lines);
}

constexpr char kNoName[] = "-";
constexpr char kThresholdsKey[] = "thresholds";
constexpr char kHysteresisKey[] = "hysteresis";

std::string name_field(const std::string& name) {
  if (name.empty()) return kNoName;
  std::string out;
  for (const char c : name) out += hex_byte(static_cast<std::uint8_t>(c));
  return out;
}

bool parse_name(const std::string& field, std::string& name) {
  if (field == kNoName) return true;
  if (field.size() % 2 != 0 ||
      field.size() > 2 * (kFullRecordMax - kFixedSize)) {
    return false;
  }
  for (std::size_t k = 0; k < field.size(); k += 2) {
    const auto byte = parse_hex_byte(field.substr(k, 2));
    if (!byte || *byte < 0x20 || *byte >= 0x7f) return false;
    name += static_cast<char>(*byte);
  }
  return true;
}

// "sensor 20 31 43505520 thresholds 38 00 00 00 5a 5f 64 hysteresis 02 02":
// owner, number, the name's bytes ("-": none), then what was saved.
void format_sensors(const Carried& carried, std::string& out) {
  for (const SavedSensor& s : carried.sensors.sensors) {
    out += "sensor " + hex_byte(s.owner) + " " + hex_byte(s.number) + " " +
           name_field(s.name);
    if (s.thresholds) {
      out += std::string(" ") + kThresholdsKey + " " +
             hex_byte(s.thresholds->mask) + " " +
             hex_bytes(s.thresholds->values);
    }
    if (s.hysteresis) {
      out += std::string(" ") + kHysteresisKey + " " + hex_bytes(*s.hysteresis);
    }
    out += "\n";
  }
}

bool parse_bytes(const std::vector<std::string>& w, std::size_t from,
                 std::size_t count, std::uint8_t* out) {
  if (from + count > w.size()) return false;
  for (std::size_t k = 0; k < count; ++k) {
    const auto byte = parse_hex_byte(w[from + k]);
    if (!byte) return false;
    out[k] = *byte;
  }
  return true;
}

// Each sensor once, with something saved; thresholds of a mask the six
// bits can hold.
bool parse_sensor(const std::vector<std::string>& w, Carried& carried) {
  SavedSensor s;
  if (w.size() < 4 || !parse_bytes(w, 1, 1, &s.owner) ||
      !parse_bytes(w, 2, 1, &s.number) || !parse_name(w[3], s.name)) {
    return false;
  }
  std::size_t k = 4;
  if (k < w.size() && w[k] == kThresholdsKey) {
    SensorThresholds t;
    if (!parse_bytes(w, k + 1, 1, &t.mask) ||
        !parse_bytes(w, k + 2, kThresholdCount, t.values.data()) ||
        t.mask == 0 || (t.mask & ~kThresholdBits) != 0) {
      return false;
    }
    s.thresholds = t;
    k += 2 + kThresholdCount;
  }
  if (k < w.size() && w[k] == kHysteresisKey) {
    std::array<std::uint8_t, 2> h{};
    if (!parse_bytes(w, k + 1, 2, h.data())) return false;
    s.hysteresis = h;
    k += 3;
  }
  if (k != w.size() || (!s.thresholds && !s.hysteresis)) return false;
  for (const SavedSensor& other : carried.sensors.sensors) {
    if (other.owner == s.owner && other.number == s.number) return false;
  }
  carried.sensors.sensors.push_back(std::move(s));
  return true;
}

}  // namespace

extern const CarriedGroup kSensorsGroup = {
    .key = text::kResultKeySensors,
    .line_per_lan = false,
    .result_line = 10,
    .snapshot_line = 8,
    .update_all_only = false,
    .read_back_last = false,
    .own_file = false,
    .save = save_sensors,
    .keep = nullptr,
    .load = nullptr,
    .prepare = nullptr,
    .prepared_from = nullptr,
    .describe = nullptr,
    .holds = holds_sensors,
    .restore = restore_sensors,
    .verify = verify_sensors_group,
    .finished = nullptr,
    .show = show_sensors,
    .format = format_sensors,
    .snapshot_word = "sensor",
    .parse = parse_sensor,
};

}  // namespace pelkin
