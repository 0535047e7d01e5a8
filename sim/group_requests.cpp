// The rest of the BMC's configuration (bmc_groups.h) as IPMI 2.0 and DCMI
// 1.5 reach it:
//   10 10          Get PEF Capabilities
//   10 13 / 10 12  Get/Set PEF Configuration Parameters 0 to 9, 11 to 13;
//                  10 (system GUID), 14 and 15 (no group control table)
//                  answer 80
//   00 01          Get Chassis Status: power restore policy, front panel
//   00 06          Set Power Restore Policy
//   00 0a          Set Front Panel Enables
//   00 09 / 00 08  Get/Set System Boot Options 0 (set in progress) and 5
//                  (boot flags, kept as written)
//   28 20          Get SDR Repository Info
//   28 22          Reserve SDR Repository
//   28 23          Get SDR, at most kSdrPiece bytes a request
//   10 27 / 10 26  Get/Set Sensor Thresholds
//   10 25 / 10 24  Get/Set Sensor Hysteresis
//   18 59 / 18 58  Get/Set System Info Parameters 0 to 7
//   b0 06 / b0 08  DCMI Get/Set Asset Tag
//   b0 09 / b0 0a  DCMI Get/Set Management Controller Identifier String
//   18 56          Set Channel Security Keys: read, set and lock LAN 1's K_g
// As in bmc_requests.cpp, every Set is checked whole before anything is
// stored: a refused request changes nothing.
#include <algorithm>

#include "requests.h"

namespace pelkin::sim {
namespace {

// Commands, by net function.
constexpr std::uint8_t kGetPefCapabilities = 0x10;
constexpr std::uint8_t kSetPef = 0x12;
constexpr std::uint8_t kGetPef = 0x13;
constexpr std::uint8_t kSetHysteresis = 0x24;
constexpr std::uint8_t kGetHysteresis = 0x25;
constexpr std::uint8_t kSetThresholds = 0x26;
constexpr std::uint8_t kGetThresholds = 0x27;

constexpr std::uint8_t kGetChassisStatus = 0x01;
constexpr std::uint8_t kSetRestorePolicy = 0x06;
constexpr std::uint8_t kSetBootOptions = 0x08;
constexpr std::uint8_t kGetBootOptions = 0x09;
constexpr std::uint8_t kSetFrontPanel = 0x0A;

constexpr std::uint8_t kGetSdrInfo = 0x20;
constexpr std::uint8_t kReserveSdr = 0x22;
constexpr std::uint8_t kGetSdr = 0x23;

constexpr std::uint8_t kSetChannelKeys = 0x56;
constexpr std::uint8_t kSetSystemInfo = 0x58;
constexpr std::uint8_t kGetSystemInfo = 0x59;

constexpr std::uint8_t kGetAssetTag = 0x06;
constexpr std::uint8_t kSetAssetTag = 0x08;
constexpr std::uint8_t kGetControllerId = 0x09;
constexpr std::uint8_t kSetControllerId = 0x0A;
constexpr std::uint8_t kDcmiGroup = 0xDC;

constexpr std::uint8_t kSdrVersion = 0x51;
constexpr std::size_t kSdrPiece = 32;
constexpr std::uint8_t kBootOptionsVersion = 0x01;
constexpr std::uint8_t kBootFlags = 0x05;
constexpr std::uint8_t kKgKeyId = 0x01;

BmcSettings settings_of(const Board& board) {
  return read_bmc_settings(board.flash);
}

void store(Board& board, const BmcSettings& settings) {
  write_bmc_settings(board.flash, settings);
}

template <std::size_t N>
void append(Bytes& out, const std::array<std::uint8_t, N>& bytes) {
  out.insert(out.end(), bytes.begin(), bytes.end());
}

// Parameter 0 of the configurations that have one: 00 set complete, 01
// set in progress, 02 commit write. Writes take effect when they come.
Answer set_in_progress(bool& in_progress, const Bytes& value) {
  if (value.size() != 1) return fail(kBadLength);
  if (value[0] > 0x02) return fail(kInvalidData);
  if (value[0] == 0x01 && in_progress) return fail(kSetInProgressAlready);
  if (value[0] != 0x02) in_progress = value[0] == 0x01;
  return {};
}

// A configuration answer: the revision, then the value unless only the
// revision was asked for.
Answer with_revision(const Bytes& value, bool revision_only) {
  Answer answer{kOk, {kParameterRevision}};
  if (!revision_only) {
    answer.data.insert(answer.data.end(), value.begin(), value.end());
  }
  return answer;
}

// ---- PEF ----

bool pef_per_set(std::uint8_t selector) {
  return selector == 0x06 || selector == 0x07 || selector == 0x09 ||
         selector == 0x0C || selector == 0x0D;
}

// The set selector of a per-set PEF parameter names an entry: filters and
// policies from 1, alert strings from 0 (the volatile one).
bool pef_set_valid(std::uint8_t selector, std::uint8_t set) {
  if (selector == 0x0C || selector == 0x0D) return set <= kAlertStrings;
  const std::uint8_t last = selector == 0x09 ? kAlertPolicies : kEventFilters;
  return set >= 1 && set <= last;
}

AlertString& alert_string(Board& board, BmcSettings& settings,
                          std::uint8_t set) {
  return set == 0 ? board.running.pef_string0 : settings.pef.strings.at(set);
}

bool pef_parameter_kept(std::uint8_t selector) {
  return selector <= 0x0D && selector != 0x0A;
}

Answer get_pef(Board& board, const Bytes& data) {
  if (data.size() != 3) return fail(kBadLength);
  const std::uint8_t selector = data[0] & 0x7F;
  const bool revision_only = (data[0] & 0x80) != 0;
  if (!pef_parameter_kept(selector)) return fail(kParameterNotSupported);
  if (revision_only) return with_revision({}, true);
  BmcSettings settings = settings_of(board);
  const PefSettings& pef = settings.pef;
  const std::uint8_t set = data[1];
  if (pef_per_set(selector) && !pef_set_valid(selector, set)) {
    return fail(kOutOfRange);
  }
  Bytes value;
  switch (selector) {
    case 0x00:
      value = {board.running.pef_set_in_progress ? std::uint8_t{1}
                                                 : std::uint8_t{0}};
      break;
    case 0x01:
      value = {pef.control};
      break;
    case 0x02:
      value = {pef.action_control};
      break;
    case 0x03:
      value = {pef.startup_delay};
      break;
    case 0x04:
      value = {pef.alert_startup_delay};
      break;
    case 0x05:
      value = {kEventFilters};
      break;
    case 0x06:
      value = {set};
      append(value, pef.filters[set]);
      break;
    case 0x07:
      value = {set, pef.filters[set][0]};
      break;
    case 0x08:
      value = {kAlertPolicies};
      break;
    case 0x09:
      value = {set};
      append(value, pef.policies[set]);
      break;
    case 0x0B:
      value = {kAlertStrings};
      break;
    case 0x0C:
      value = {set};
      append(value, alert_string(board, settings, set).key);
      break;
    default: {  // 0x0D, a block of a string
      const std::uint8_t block = data[2];
      if (block < 1 || block > kAlertBlocks) return fail(kOutOfRange);
      const auto& text = alert_string(board, settings, set).text;
      const auto from = text.begin() + (block - 1) * kAlertBlockSize;
      value = {set, block};
      value.insert(value.end(), from, from + kAlertBlockSize);
      break;
    }
  }
  return with_revision(value, false);
}

// Bits 4:0 reserved; bits 6:5 10b software configurable, 00b the
// manufacturer's.
bool valid_filter_configuration(std::uint8_t byte) {
  return (byte & 0x1F) == 0 && ((byte & 0x60) == 0x40 || (byte & 0x60) == 0);
}

Answer set_pef(Board& board, const Bytes& data) {
  if (data.empty()) return fail(kBadLength);
  const std::uint8_t selector = data[0] & 0x7F;
  const Bytes value(data.begin() + 1, data.end());
  if (selector == 0x00) {
    return set_in_progress(board.running.pef_set_in_progress, value);
  }
  if (!pef_parameter_kept(selector)) return fail(kParameterNotSupported);
  if (selector == 0x05 || selector == 0x08 || selector == 0x0B) {
    return fail(kReadOnly);
  }
  static constexpr std::size_t kSizes[] = {1, 1, 1, 1, 1, 0, 21,
                                           2, 0, 4, 0, 0, 3};
  if (selector <= 0x0C ? value.size() != kSizes[selector]
                       : (value.size() < 3 || value.size() > 18)) {
    return fail(kBadLength);
  }
  BmcSettings settings = settings_of(board);
  PefSettings& pef = settings.pef;
  if (pef_per_set(selector)) {
    const std::uint8_t set = value[0];
    if ((set & 0x80) != 0) return fail(kInvalidData);
    if (!pef_set_valid(selector, set)) return fail(kOutOfRange);
    switch (selector) {
      case 0x06:
      case 0x07:
        if (!valid_filter_configuration(value[1])) return fail(kInvalidData);
        if (selector == 0x06) {
          std::copy(value.begin() + 1, value.end(), pef.filters[set].begin());
        } else {
          pef.filters[set][0] = value[1];
        }
        break;
      case 0x09:
        if ((value[1] & 0x07) > 0x04) return fail(kInvalidData);
        std::copy(value.begin() + 1, value.end(), pef.policies[set].begin());
        break;
      case 0x0C:
        if (((value[1] | value[2]) & 0x80) != 0) return fail(kInvalidData);
        alert_string(board, settings, set).key = {value[1], value[2]};
        break;
      default: {  // 0x0D
        const std::uint8_t block = value[1];
        if (block < 1 || block > kAlertBlocks) return fail(kOutOfRange);
        auto& text = alert_string(board, settings, set).text;
        const auto to = text.begin() + (block - 1) * kAlertBlockSize;
        std::fill_n(to, kAlertBlockSize, 0x00);
        std::copy(value.begin() + 2, value.end(), to);
        break;
      }
    }
  } else {
    const std::uint8_t byte = value[0];
    if ((selector == 0x01 && (byte & 0xF0) != 0) ||
        (selector == 0x02 && (byte & ~kPefActions) != 0)) {
      return fail(kInvalidData);
    }
    std::uint8_t* fields[] = {nullptr, &pef.control, &pef.action_control,
                              &pef.startup_delay, &pef.alert_startup_delay};
    *fields[selector] = byte;
  }
  store(board, settings);
  return {};
}

// ---- Chassis ----

Answer get_chassis_status(const Board& board, const Bytes& data) {
  if (!data.empty()) return fail(kBadLength);
  const ChassisSettings chassis = settings_of(board).chassis;
  // Powered on; no last power event; nothing else to say.
  Answer answer{kOk,
                {static_cast<std::uint8_t>(0x01 | chassis.restore_policy << 5),
                 0x00, 0x00}};
  if (board.config.front_panel) {
    answer.data.push_back(static_cast<std::uint8_t>(
        kFrontPanelAllowed | chassis.front_panel_disabled));
  }
  return answer;
}

Answer set_restore_policy(Board& board, const Bytes& data) {
  if (data.size() != 1) return fail(kBadLength);
  if (data[0] > 0x03) return fail(kInvalidData);
  if (data[0] != 0x03) {  // 03: no change, only the supported ones
    BmcSettings settings = settings_of(board);
    settings.chassis.restore_policy = data[0];
    store(board, settings);
  }
  return {kOk, {kRestorePolicies}};
}

Answer set_front_panel(Board& board, const Bytes& data) {
  if (!board.config.front_panel) return fail(kInvalidCommand);
  if (data.size() != 1) return fail(kBadLength);
  if ((data[0] & ~(kFrontPanelAllowed >> 4)) != 0) return fail(kInvalidData);
  BmcSettings settings = settings_of(board);
  settings.chassis.front_panel_disabled = data[0];
  store(board, settings);
  return {};
}

Answer get_boot_options(const Board& board, const Bytes& data) {
  if (data.size() != 3) return fail(kBadLength);
  const std::uint8_t selector = data[0] & 0x7F;
  // Version, then the parameter valid bit (0: valid) and the selector.
  Answer answer{kOk, {kBootOptionsVersion, selector}};
  if (selector == 0x00) {
    answer.data.push_back(board.running.boot_set_in_progress ? 0x01 : 0x00);
  } else if (selector == kBootFlags) {
    append(answer.data, settings_of(board).chassis.boot_flags);
  } else {
    return fail(kParameterNotSupported);
  }
  return answer;
}

bool valid_boot_flags(const Bytes& f) {
  const std::uint8_t device = (f[1] >> 2) & 0x0F;
  return (f[0] & 0x1F) == 0 && device != 0x0A &&
         (device < 0x0C || device > 0x0E) && (f[3] & 0xF0) == 0 &&
         (f[4] & 0xE0) == 0;
}

Answer set_boot_options(Board& board, const Bytes& data) {
  if (data.empty()) return fail(kBadLength);
  const std::uint8_t selector = data[0] & 0x7F;
  const Bytes value(data.begin() + 1, data.end());
  if (selector == 0x00) {
    return set_in_progress(board.running.boot_set_in_progress, value);
  }
  if (selector != kBootFlags) return fail(kParameterNotSupported);
  if (value.size() != kBootFlagsSize) return fail(kBadLength);
  if (!valid_boot_flags(value)) return fail(kInvalidData);
  BmcSettings settings = settings_of(board);
  std::copy(value.begin(), value.end(), settings.chassis.boot_flags.begin());
  store(board, settings);
  return {};
}

// ---- SDR repository and sensors ----

void append_id(Bytes& out, std::uint16_t id) {
  out.push_back(static_cast<std::uint8_t>(id & 0xFF));
  out.push_back(static_cast<std::uint8_t>(id >> 8));
}

void append_name(Bytes& out, const char* name) {
  const std::string text = name;
  out.push_back(static_cast<std::uint8_t>(0xC0 | text.size()));  // 8-bit
  out.insert(out.end(), text.begin(), text.end());
}

// A full sensor record (type 01): header, key, body with the image's
// thresholds and hysteresis.
Bytes full_sensor_record(const SensorRecord& s) {
  Bytes r;
  append_id(r, s.record_id);
  r.insert(r.end(), {kSdrVersion, 0x01, 0x00});  // length below
  r.insert(r.end(), {s.owner, 0x00, s.number});  // channel 0, LUN 0
  r.insert(r.end(), {0x07, 0x01, 0x7F, s.capabilities, s.type, 0x01});
  r.insert(r.end(), {0x00, 0x00, 0x00, 0x00, s.readable, s.settable});
  // Unsigned, the unit, linear with M = 1, B = 0; nominal 25, range
  // 0 to 255.
  r.insert(r.end(), {0x00, s.units, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00,
                     0x00, 0x00, 0x19, 0x00, 0x00, 0xFF, 0x00});
  const auto& t = s.thresholds;  // LNC LC LNR UNC UC UNR
  r.insert(r.end(), {t[5], t[4], t[3], t[2], t[1], t[0]});
  r.insert(r.end(), {s.hysteresis[0], s.hysteresis[1], 0x00, 0x00, 0x00});
  append_name(r, s.name);
  r[4] = static_cast<std::uint8_t>(r.size() - 5);
  return r;
}

// The management controller device locator record (type 12).
Bytes locator_record() {
  Bytes r;
  append_id(r, kLocatorRecordId);
  r.insert(r.end(), {kSdrVersion, 0x12, 0x00, kBmcAddress, 0x00, 0x00, 0x2B,
                     0x00, 0x00, 0x00, 0x06, 0x01, 0x00});
  append_name(r, "BMC");
  r[4] = static_cast<std::uint8_t>(r.size() - 5);
  return r;
}

// Every record, in record ID order.
std::vector<Bytes> sdr_records() {
  std::vector<Bytes> records;
  for (const SensorRecord& s : kSensorRecords) {
    records.push_back(full_sensor_record(s));
  }
  records.push_back(locator_record());
  std::sort(records.begin(), records.end(), [](const Bytes& a, const Bytes& b) {
    return (a[0] | a[1] << 8) < (b[0] | b[1] << 8);
  });
  return records;
}

Answer get_sdr_info(const Bytes& data) {
  if (!data.empty()) return fail(kBadLength);
  const auto count = static_cast<std::uint16_t>(sdr_records().size());
  Answer answer{kOk, {kSdrVersion}};
  append_id(answer.data, count);
  // 1 KiB free; when last added and erased; non-modal updates, reserve
  // supported.
  answer.data.insert(answer.data.end(), {0x00, 0x04, 0x80, 0x3C, 0x6E, 0x65,
                                         0x00, 0x3C, 0x6E, 0x65, 0x22});
  return answer;
}

Answer reserve_sdr(Board& board, const Bytes& data) {
  if (!data.empty()) return fail(kBadLength);
  std::uint16_t& id = board.running.sdr_reservation;
  id = static_cast<std::uint16_t>(id + 1);
  if (id == 0) id = 1;
  Answer answer;
  append_id(answer.data, id);
  return answer;
}

Answer get_sdr(const Board& board, const Bytes& data) {
  if (data.size() != 6) return fail(kBadLength);
  const unsigned reservation = data[0] | data[1] << 8;
  const unsigned id = data[2] | data[3] << 8;
  const std::size_t offset = data[4];
  // A piece past the start needs the reservation; one given must hold.
  if ((offset != 0 || reservation != 0) &&
      (reservation == 0 || reservation != board.running.sdr_reservation)) {
    return fail(kReservationCancelled);
  }
  const std::vector<Bytes> records = sdr_records();
  std::size_t at = 0;
  if (id == 0xFFFF) {
    at = records.size() - 1;
  } else if (id != 0x0000) {
    while (at < records.size() &&
           static_cast<unsigned>(records[at][0] | records[at][1] << 8) != id) {
      ++at;
    }
    if (at == records.size()) return fail(kNotPresent);
  }
  const Bytes& record = records[at];
  if (offset >= record.size()) return fail(kOutOfRange);
  const std::size_t rest = record.size() - offset;
  const std::size_t count =
      data[5] == 0xFF ? rest : std::min<std::size_t>(data[5], rest);
  if (count > kSdrPiece) return fail(kCannotReturn);
  Answer answer;
  append_id(answer.data, at + 1 < records.size()
                             ? static_cast<std::uint16_t>(
                                   records[at + 1][0] | records[at + 1][1] << 8)
                             : std::uint16_t{0xFFFF});
  const auto from = record.begin() + static_cast<std::ptrdiff_t>(offset);
  answer.data.insert(answer.data.end(), from,
                     from + static_cast<std::ptrdiff_t>(count));
  return answer;
}

// Access bits of a capabilities byte: 00 none, 01 readable, 10 readable
// and settable, 11 fixed and unreadable.
constexpr std::uint8_t kReadable = 0x01;
constexpr std::uint8_t kSettable = 0x02;

std::uint8_t threshold_access(const SensorRecord& s) {
  return (s.capabilities >> 2) & 0x03;
}
std::uint8_t hysteresis_access(const SensorRecord& s) {
  return (s.capabilities >> 4) & 0x03;
}

// Readable thresholds keep their order: LNR <= LC <= LNC <= UNC <= UC <=
// UNR (the answer's order is LNC LC LNR UNC UC UNR).
bool thresholds_in_order(const std::array<std::uint8_t, kThresholds>& t,
                         std::uint8_t readable) {
  static constexpr int kRising[] = {2, 1, 0, 3, 4, 5};
  int last = -1;
  for (const int i : kRising) {
    if ((readable & (1 << i)) == 0) continue;
    if (t[static_cast<std::size_t>(i)] < last) return false;
    last = t[static_cast<std::size_t>(i)];
  }
  return true;
}

Answer get_thresholds(const Board& board, const Bytes& data) {
  if (data.size() != 1) return fail(kBadLength);
  const int index = bmc_sensor_index(data[0]);
  if (index < 0) return fail(kNotPresent);
  const SensorRecord& sensor = kSensorRecords[index];
  const std::uint8_t access = threshold_access(sensor);
  if (access != kReadable && access != kSettable) {
    return fail(kIllegalForSensor);
  }
  const auto t =
      settings_of(board).sensors[static_cast<std::size_t>(index)].thresholds;
  Answer answer{kOk, {sensor.readable}};
  for (std::size_t i = 0; i < kThresholds; ++i) {
    answer.data.push_back((sensor.readable & (1 << i)) != 0 ? t[i] : 0x00);
  }
  return answer;
}

Answer set_thresholds(Board& board, const Bytes& data) {
  if (data.size() != 2 + kThresholds) return fail(kBadLength);
  const int index = bmc_sensor_index(data[0]);
  if (index < 0) return fail(kNotPresent);
  const SensorRecord& sensor = kSensorRecords[index];
  if (threshold_access(sensor) != kSettable) return fail(kIllegalForSensor);
  const std::uint8_t mask = data[1];
  if ((mask & ~sensor.settable) != 0) return fail(kInvalidData);
  BmcSettings settings = settings_of(board);
  auto& t = settings.sensors[static_cast<std::size_t>(index)].thresholds;
  for (std::size_t i = 0; i < kThresholds; ++i) {
    if ((mask & (1 << i)) != 0) t[i] = data[2 + i];
  }
  if (!thresholds_in_order(t, sensor.readable)) return fail(kInvalidData);
  store(board, settings);
  return {};
}

Answer get_hysteresis(const Board& board, const Bytes& data) {
  if (data.size() != 2) return fail(kBadLength);
  const int index = bmc_sensor_index(data[0]);
  if (index < 0) return fail(kNotPresent);
  const std::uint8_t access = hysteresis_access(kSensorRecords[index]);
  if (access != kReadable && access != kSettable) {
    return fail(kIllegalForSensor);
  }
  const auto h =
      settings_of(board).sensors[static_cast<std::size_t>(index)].hysteresis;
  return {kOk, {h[0], h[1]}};
}

Answer set_hysteresis(Board& board, const Bytes& data) {
  if (data.size() != 4) return fail(kBadLength);
  const int index = bmc_sensor_index(data[0]);
  if (index < 0) return fail(kNotPresent);
  if (hysteresis_access(kSensorRecords[index]) != kSettable) {
    return fail(kIllegalForSensor);
  }
  BmcSettings settings = settings_of(board);
  settings.sensors[static_cast<std::size_t>(index)].hysteresis = {data[2],
                                                                  data[3]};
  store(board, settings);
  return {};
}

// ---- System info parameters ----

Answer get_system_info(const Board& board, const Bytes& data) {
  if (data.size() != 4) return fail(kBadLength);
  const std::uint8_t selector = data[1];
  const std::uint8_t set = data[2];
  if (selector > kLastSystemInfo) return fail(kParameterNotSupported);
  const bool revision_only = (data[0] & 0x80) != 0;
  if (revision_only) return with_revision({}, true);
  if (selector == 0x00) {
    return with_revision(
        {board.running.system_info_set_in_progress ? std::uint8_t{1}
                                                   : std::uint8_t{0}},
        false);
  }
  if (set >= kSystemInfoSets) return fail(kOutOfRange);
  const SystemInfoString info = settings_of(board).names.info[selector];
  Bytes value = {set};
  auto from = info.bytes.begin();
  std::size_t size = kSystemInfoBlock;
  if (set == 0) {
    value.insert(value.end(), {info.encoding, info.length});
    size -= 2;
  } else {
    from += static_cast<std::ptrdiff_t>(kSystemInfoBlock * set - 2);
  }
  value.insert(value.end(), from, from + static_cast<std::ptrdiff_t>(size));
  return with_revision(value, false);
}

Answer set_system_info(Board& board, const Bytes& data) {
  if (data.empty()) return fail(kBadLength);
  const std::uint8_t selector = data[0];
  if (selector == 0x00) {
    return set_in_progress(board.running.system_info_set_in_progress,
                           Bytes(data.begin() + 1, data.end()));
  }
  const SystemInfoParameter* parameter = system_info_parameter(selector);
  if (parameter == nullptr) return fail(kParameterNotSupported);
  if (!parameter->writable) return fail(kReadOnly);
  if (data.size() != 2 + kSystemInfoBlock) return fail(kBadLength);
  const std::uint8_t set = data[1];
  if (set >= kSystemInfoSets) return fail(kOutOfRange);
  BmcSettings settings = settings_of(board);
  SystemInfoString& info = settings.names.info[selector];
  auto from = data.begin() + 2;
  auto to = info.bytes.begin();
  if (set == 0) {
    const std::uint8_t encoding = data[2];
    const std::uint8_t length = data[3];
    if (encoding > 0x02 || length > kSystemInfoSize) {
      return fail(kInvalidData);
    }
    info.encoding = encoding;
    info.length = length;
    from += 2;
  } else {
    to += static_cast<std::ptrdiff_t>(kSystemInfoBlock * set - 2);
  }
  std::copy(from, data.end(), to);
  store(board, settings);
  return {};
}

// ---- DCMI ----

DcmiString& dcmi_string(BmcSettings& settings, std::uint8_t command) {
  return command == kGetAssetTag || command == kSetAssetTag
             ? settings.names.asset_tag
             : settings.names.controller_id;
}

Answer dcmi_request(Board& board, std::uint8_t command, const Bytes& data) {
  const bool get = command == kGetAssetTag || command == kGetControllerId;
  if (!get && command != kSetAssetTag && command != kSetControllerId) {
    return fail(kInvalidCommand);
  }
  if (!board.config.dcmi) return fail(kInvalidCommand);
  if (data.size() < 3) return fail(kBadLength);
  if (data[0] != kDcmiGroup) return fail(kInvalidData);
  const std::size_t offset = data[1];
  const std::size_t count = data[2];
  if (count > kDcmiPiece || offset + count > kDcmiStringSize) {
    return fail(kOutOfRange);
  }
  BmcSettings settings = settings_of(board);
  DcmiString& text = dcmi_string(settings, command);
  if (get) {
    if (data.size() != 3) return fail(kBadLength);
    Answer answer{kOk, {kDcmiGroup, text.length}};
    const std::size_t end = std::min<std::size_t>(offset + count, text.length);
    for (std::size_t i = offset; i < end; ++i) {
      answer.data.push_back(text.bytes[i]);
    }
    return answer;
  }
  if (data.size() != 3 + count) return fail(kBadLength);
  if (offset > text.length) return fail(kInvalidData);  // leaves no gap
  // The string ends where this write ends.
  std::copy(data.begin() + 3, data.end(),
            text.bytes.begin() + static_cast<std::ptrdiff_t>(offset));
  std::fill(text.bytes.begin() + static_cast<std::ptrdiff_t>(offset + count),
            text.bytes.end(), 0x00);
  text.length = static_cast<std::uint8_t>(offset + count);
  store(board, settings);
  return {kOk, {kDcmiGroup, text.length}};
}

// ---- Channel security keys ----

Answer channel_keys(Board& board, const Bytes& data) {
  if (data.size() < 3) return fail(kBadLength);
  if (!lan_present(board, data[0])) return fail(kInvalidData);
  const std::uint8_t operation = data[1] & 0x03;
  if (data[2] != kKgKeyId) return fail(kInvalidData);  // no K_R here
  BmcSettings settings = settings_of(board);
  KgSettings& kg = settings.kg;
  switch (operation) {
    case 0x00: {  // read
      if (data.size() != 3) return fail(kBadLength);
      if (!board.config.kg_readable) return fail(kParameterNotSupported);
      Answer answer{kOk, {kg.lock}};
      append(answer.data, kg.key);
      return answer;
    }
    case 0x01: {                                         // set
      if (data.size() < 3 + kKgSize) return fail(0x81);  // too few bytes
      if (data.size() > 3 + kKgSize) return fail(0x82);  // too many
      if (kg.lock == kKeyLocked) return fail(0x80);
      std::copy(data.begin() + 3, data.end(), kg.key.begin());
      break;
    }
    case 0x02:  // lock
      if (data.size() != 3) return fail(kBadLength);
      if (kg.lock == kKeyNotLockable) return fail(kInvalidData);
      kg.lock = kKeyLocked;
      break;
    default:
      return fail(kInvalidData);
  }
  store(board, settings);
  return {kOk, {kg.lock}};
}

}  // namespace

bool is_group_set_request(std::uint8_t netfn, std::uint8_t command) {
  switch (netfn) {
    case kNetFnSensorEvent:
      return command == kSetPef || command == kSetThresholds ||
             command == kSetHysteresis;
    case kNetFnChassis:
      return command == kSetRestorePolicy || command == kSetFrontPanel ||
             command == kSetBootOptions;
    case kNetFnApp:
      return command == kSetSystemInfo || command == kSetChannelKeys;
    case kNetFnGroup:
      return command == kSetAssetTag || command == kSetControllerId;
    default:
      return false;
  }
}

bool is_key_read(std::uint8_t netfn, std::uint8_t command, const Bytes& data) {
  return netfn == kNetFnApp && command == kSetChannelKeys && data.size() >= 2 &&
         (data[1] & 0x03) == 0x00;
}

std::optional<Answer> answer_group_request(Board& board, std::uint8_t netfn,
                                           std::uint8_t command,
                                           const Bytes& data) {
  switch (netfn) {
    case kNetFnSensorEvent:
      switch (command) {
        case kGetPefCapabilities:
          if (!data.empty()) return fail(kBadLength);
          return Answer{kOk, {kPefVersion, kPefActions, kEventFilters}};
        case kSetPef:
          return set_pef(board, data);
        case kGetPef:
          return get_pef(board, data);
        case kGetThresholds:
          return get_thresholds(board, data);
        case kSetThresholds:
          return set_thresholds(board, data);
        case kGetHysteresis:
          return get_hysteresis(board, data);
        case kSetHysteresis:
          return set_hysteresis(board, data);
        default:
          return std::nullopt;
      }
    case kNetFnChassis:
      switch (command) {
        case kGetChassisStatus:
          return get_chassis_status(board, data);
        case kSetRestorePolicy:
          return set_restore_policy(board, data);
        case kSetFrontPanel:
          return set_front_panel(board, data);
        case kGetBootOptions:
          return get_boot_options(board, data);
        case kSetBootOptions:
          return set_boot_options(board, data);
        default:
          return std::nullopt;
      }
    case kNetFnStorage:
      switch (command) {
        case kGetSdrInfo:
          return get_sdr_info(data);
        case kReserveSdr:
          return reserve_sdr(board, data);
        case kGetSdr:
          return get_sdr(board, data);
        default:
          return std::nullopt;
      }
    case kNetFnApp:
      switch (command) {
        case kSetChannelKeys:
          return channel_keys(board, data);
        case kSetSystemInfo:
          return set_system_info(board, data);
        case kGetSystemInfo:
          return get_system_info(board, data);
        default:
          return std::nullopt;
      }
    case kNetFnGroup:
      return dcmi_request(board, command, data);
    default:
      return std::nullopt;
  }
}

}  // namespace pelkin::sim
