// The parts of the BMC's configuration record beyond LAN, channel access,
// SOL and users: Platform Event Filtering, the chassis' power restore
// policy, front panel buttons and boot flags, the sensors' thresholds and
// hysteresis, the system's names (system info parameters, the DCMI asset
// tag and management controller identifier) and the LAN channel's K_g key.
//
// They sit in the same record (bmc_settings.h), so a flash resets them to
// the image's as it resets the rest. What a BMC holds only while it runs
// (PEF's volatile alert string 0) is in Running and a restart clears it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace pelkin::sim {

// ---- PEF ----

inline constexpr std::uint8_t kEventFilters = 6;     // parameter 5
inline constexpr std::uint8_t kAlertPolicies = 4;    // parameter 8
inline constexpr std::uint8_t kAlertStrings = 2;     // parameter 11, beyond 0
inline constexpr std::size_t kEventFilterSize = 20;  // parameter 6's data
inline constexpr std::size_t kAlertPolicySize = 3;   // parameter 9's data
inline constexpr std::size_t kAlertKeySize = 2;      // parameter 12's data
inline constexpr std::size_t kAlertBlockSize = 16;   // parameter 13, a block
inline constexpr std::uint8_t kAlertBlocks = 4;
inline constexpr std::size_t kAlertStringSize = kAlertBlockSize * kAlertBlocks;
// Get PEF Capabilities: PEF 1.5; alert, power down, reset and power cycle.
inline constexpr std::uint8_t kPefVersion = 0x51;
inline constexpr std::uint8_t kPefActions = 0x0F;

using EventFilter = std::array<std::uint8_t, kEventFilterSize>;
using AlertPolicy = std::array<std::uint8_t, kAlertPolicySize>;

struct AlertString {
  // Event filter number and alert string set (parameter 12).
  std::array<std::uint8_t, kAlertKeySize> key{};
  std::array<std::uint8_t, kAlertStringSize> text{};  // zero-terminated
  bool operator==(const AlertString&) const = default;
};

struct PefSettings {
  std::uint8_t control = 0x01;              // parameter 1: PEF enabled
  std::uint8_t action_control = 0x0F;       // parameter 2: every action allowed
  std::uint8_t startup_delay = 0x3C;        // parameter 3, seconds
  std::uint8_t alert_startup_delay = 0x3C;  // parameter 4, seconds
  // Entries 1 to N; [0] unused. Byte 0 of an entry is the filter
  // configuration that parameter 7 reaches alone.
  std::array<EventFilter, kEventFilters + 1> filters{};
  std::array<AlertPolicy, kAlertPolicies + 1> policies{};
  // Strings 1 to N; [0] unused here: string 0 is volatile (Running).
  std::array<AlertString, kAlertStrings + 1> strings{};
  bool operator==(const PefSettings&) const = default;
};

// The volatile alert string 0 the board's BMC holds after `init` (a
// restart clears it).
AlertString distinctive_volatile_string();

// ---- Chassis ----

inline constexpr std::size_t kBootFlagsSize = 5;  // boot option parameter 5
// Get Chassis Status byte 4, bits 7:4: the buttons that may be disabled
// (reset and power off); bits 3:0 of it are the disabled ones.
inline constexpr std::uint8_t kFrontPanelAllowed = 0x30;
// Set Power Restore Policy's answer: off, previous and on supported.
inline constexpr std::uint8_t kRestorePolicies = 0x07;

struct ChassisSettings {
  std::uint8_t restore_policy = 0x00;        // 00 stay off, 01 previous, 02 on
  std::uint8_t front_panel_disabled = 0x00;  // bits 3:0 of byte 4
  std::array<std::uint8_t, kBootFlagsSize> boot_flags{};
  bool operator==(const ChassisSettings&) const = default;
};

// ---- Sensors ----

inline constexpr std::uint8_t kBmcAddress = 0x20;
inline constexpr std::size_t kThresholds = 6;  // LNC LC LNR UNC UC UNR

// A full sensor record of the SDR repository, as the image brings it.
struct SensorRecord {
  std::uint16_t record_id;
  std::uint8_t owner;  // owner ID: slave address << 1
  std::uint8_t number;
  std::uint8_t type;          // temperature 01, voltage 02, fan 04
  std::uint8_t units;         // base unit: degrees C 01, volts 04, RPM 12
  std::uint8_t capabilities;  // bits 5:4 hysteresis, 3:2 thresholds
  std::uint8_t readable;      // thresholds, bit 0 LNC .. bit 5 UNR
  std::uint8_t settable;
  const char* name;
  std::array<std::uint8_t, kThresholds> thresholds;  // the image's
  std::array<std::uint8_t, 2> hysteresis;  // positive- and negative-going
};

// Capabilities: auto re-arm, hysteresis and thresholds each readable (01)
// or readable and settable (10), or none (00).
inline constexpr std::uint8_t kSettableBoth = 0x68;
inline constexpr std::uint8_t kReadableBoth = 0x54;
inline constexpr std::uint8_t kSettableThresholdsOnly = 0x48;

// The SDR repository's full sensor records, in record order. Sensor 1 of
// the management engine (owner 2C) shares its number with the BMC's own
// sensor 1: the BMC's Get/Set Sensor requests reach only its own.
inline constexpr SensorRecord kSensorRecords[] = {
    {0x0001,
     kBmcAddress,
     0x01,
     0x01,
     0x01,
     kSettableBoth,
     0x3F,
     0x3F,
     "Inlet Temp",
     {0x05, 0x03, 0x00, 0x28, 0x2D, 0x32},
     {0x02, 0x02}},
    {0x0002,
     kBmcAddress,
     0x02,
     0x01,
     0x01,
     kSettableBoth,
     0x38,
     0x38,
     "CPU Temp",
     {0x00, 0x00, 0x00, 0x55, 0x5A, 0x5F},
     {0x02, 0x02}},
    {0x0004,
     kBmcAddress,
     0x03,
     0x02,
     0x04,
     kReadableBoth,
     0x3F,
     0x00,
     "P12V",
     {0xAC, 0xA8, 0xA4, 0xCC, 0xD0, 0xD4},
     {0x01, 0x01}},
    {0x0005,
     kBmcAddress,
     0x04,
     0x04,
     0x12,
     kSettableThresholdsOnly,
     0x07,
     0x07,
     "FAN1",
     {0x14, 0x0F, 0x0A, 0x00, 0x00, 0x00},
     {0x00, 0x00}},
    {0x0006,
     0x2C,
     0x01,
     0x01,
     0x01,
     kSettableBoth,
     0x3F,
     0x3F,
     "ME Temp",
     {0x05, 0x03, 0x00, 0x50, 0x55, 0x5A},
     {0x02, 0x02}},
};
inline constexpr std::size_t kSensorCount = std::size(kSensorRecords);
// The management controller device locator record, between the sensors.
inline constexpr std::uint16_t kLocatorRecordId = 0x0003;

struct SensorLimits {
  std::array<std::uint8_t, kThresholds> thresholds{};
  std::array<std::uint8_t, 2> hysteresis{};
  bool operator==(const SensorLimits&) const = default;
};

// Index into kSensorRecords of the BMC's own sensor `number`; -1 if none.
int bmc_sensor_index(std::uint8_t number);

// ---- System names ----

// A system info string: set 0 holds the encoding, the length and the
// first 14 bytes, sets 1 to 4 16 bytes each.
inline constexpr std::size_t kSystemInfoBlock = 16;
inline constexpr std::size_t kSystemInfoSets = 5;
inline constexpr std::size_t kSystemInfoSize =
    kSystemInfoBlock * kSystemInfoSets - 2;
inline constexpr std::uint8_t kLastSystemInfo = 7;

struct SystemInfoParameter {
  std::uint8_t selector;
  const char* key;
  bool writable;
};

inline constexpr SystemInfoParameter kSystemInfoParameters[] = {
    {0x01, "firmware-version", false}, {0x02, "system-name", true},
    {0x03, "primary-os", true},        {0x04, "os-name", true},
    {0x05, "os-version", false},       {0x06, "bmc-url", true},
    {0x07, "hypervisor-url", true},
};
const SystemInfoParameter* system_info_parameter(std::uint8_t selector);
const SystemInfoParameter* system_info_parameter_by_key(const char* key);

struct SystemInfoString {
  std::uint8_t encoding = 0x00;  // 0 ASCII/Latin-1, 1 UTF-8, 2 UNICODE
  std::uint8_t length = 0;
  std::array<std::uint8_t, kSystemInfoSize> bytes{};
  bool operator==(const SystemInfoString&) const = default;
};

// The DCMI asset tag and management controller identifier string.
inline constexpr std::size_t kDcmiStringSize = 64;
inline constexpr std::size_t kDcmiPiece = 16;

struct DcmiString {
  std::uint8_t length = 0;
  std::array<std::uint8_t, kDcmiStringSize> bytes{};
  bool operator==(const DcmiString&) const = default;
};

struct SystemNames {
  std::array<SystemInfoString, kLastSystemInfo + 1> info{};  // [1] to [7]
  DcmiString asset_tag;
  DcmiString controller_id;
  bool operator==(const SystemNames&) const = default;
};

// ---- K_g ----

inline constexpr std::size_t kKgSize = 20;
// Lock status, as Set Channel Security Keys answers it.
inline constexpr std::uint8_t kKeyNotLockable = 0x00;
inline constexpr std::uint8_t kKeyLocked = 0x01;
inline constexpr std::uint8_t kKeyUnlocked = 0x02;

struct KgSettings {
  std::array<std::uint8_t, kKgSize> key{};  // all zero: none set
  std::uint8_t lock = kKeyUnlocked;
  bool operator==(const KgSettings&) const = default;
};

}  // namespace pelkin::sim
