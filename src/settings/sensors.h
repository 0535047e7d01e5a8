// The thresholds and hysteresis of the BMC's own sensors. The sensor data
// record repository lists the sensors; a full sensor record whose owner is
// the BMC and which says that the sensor's thresholds, or its hysteresis,
// are readable and settable names one sensor to carry. Of its thresholds
// those both readable now and settable by the record are carried.
//
// The records are outside input: every field is checked against the
// record's length, and a record that does not hold together is skipped and
// said once. Records of other kinds, sensors of other controllers and
// sensors with nothing settable are not carried, said once for the whole
// repository.
//
// After the flash the repository is read again: a saved sensor whose
// record no longer says that what was saved is settable is not written,
// and that is said and fails the restore.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace pelkin {

struct Carried;

// The thresholds of one sensor, raw as the BMC gives them.
struct SensorThresholds {
  // Those saved: bit 0 lower non-critical, 1 lower critical, 2 lower
  // non-recoverable, 3 upper non-critical, 4 upper critical, 5 upper
  // non-recoverable.
  std::uint8_t mask = 0;
  // In the order of the mask's bits; only those of the mask count.
  std::array<std::uint8_t, 6> values{};

  bool operator==(const SensorThresholds&) const = default;
};

struct SavedSensor {
  std::uint8_t owner = 0;
  std::uint8_t number = 0;
  // The record's ID string as printable text ("CPU Temp"; may be empty).
  std::string name;
  std::optional<SensorThresholds> thresholds;
  // Positive-going, negative-going.
  std::optional<std::array<std::uint8_t, 2>> hysteresis;

  bool operator==(const SavedSensor&) const = default;
};

struct SensorSettings {
  // In the order of the repository.
  std::vector<SavedSensor> sensors;

  bool operator==(const SensorSettings&) const = default;
};

// Reads the repository and saves every sensor it names to carry into
// `carried.sensors`. Returns false, after saying which request and what
// the BMC answered, when the repository or a sensor could not be read.
// With `shown` ("/s") nothing fails: each sensor becomes lines there.
bool read_sensors(Platform& sys, Carried& carried,
                  std::vector<std::string>* shown = nullptr);

// Reads the repository again, then writes each saved sensor's thresholds
// (the mask of those saved) and hysteresis back where its record still
// says they are settable. Returns false when a request was not carried
// out or a saved sensor could not be written.
bool write_sensors(Platform& sys, const Carried& carried);

// Reads every saved threshold and hysteresis back; one line per
// difference. Returns the number of differences.
int verify_sensors(Platform& sys, const Carried& carried);

}  // namespace pelkin
