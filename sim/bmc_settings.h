// The BMC's own configuration beyond the four LAN settings of the settings
// record: the other LAN configuration parameters of LAN 1, the channel's
// access, Serial over LAN, the user accounts, and the groups of
// bmc_groups.h (PEF, chassis, sensors, system names, K_g), as a real BMC
// keeps them in its flash and an image brings them as its defaults.
//
// In the flash they form one record in the last block, after the FRU area
// (see image.h), so every write that reaches the end of the image resets
// them to the image's, users and passwords included. The parts of them a
// BMC holds only while it runs (the volatile channel access, the volatile
// SOL bit rate) are in Running and come from this record at each restart.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "bmc_groups.h"

namespace pelkin::sim {

using Bytes = std::vector<std::uint8_t>;

// How a value is written in `pelkin-board show --kv` and taken by `set`.
enum class Form {
  kHex,   // hexadecimal digits, two a byte
  kMac,   // 00:11:22:33:44:55
  kIpv4,  // 192.0.2.1
  kText,  // printable text, padded with zero bytes to the size
  kVlan,  // "off" or the VLAN ID (1..4095), enabled
};

// A LAN configuration parameter the board keeps beyond the four of the
// settings record (and the MAC address): its selector, its name in the
// board's reports, its size (without the set selector), whether a Set may
// change it, and whether it has one value per set selector (alert
// destinations, sets 0 to kDestinations).
struct LanParameter {
  std::uint8_t selector;
  const char* key;
  std::size_t size;
  bool writable;
  Form form;
  bool per_set;
};

inline constexpr std::uint8_t kDestinations = 4;    // parameter 17
inline constexpr std::uint8_t kCipherSuites = 4;    // parameter 22
inline constexpr std::uint8_t kAuthSupport = 0x15;  // none, MD5, password

inline constexpr LanParameter kLanParameters[] = {
    {0x01, "auth-support", 1, false, Form::kHex, false},
    {0x02, "auth-enables", 5, true, Form::kHex, false},
    {0x07, "ip-header", 3, true, Form::kHex, false},
    {0x0d, "gateway-mac", 6, true, Form::kMac, false},
    {0x0e, "backup-gateway", 4, true, Form::kIpv4, false},
    {0x0f, "backup-gateway-mac", 6, true, Form::kMac, false},
    {0x10, "community", 18, true, Form::kText, false},
    {0x11, "destinations", 1, false, Form::kHex, false},
    {0x12, "destination-type", 3, true, Form::kHex, true},
    {0x13, "destination-address", 12, true, Form::kHex, true},
    {0x14, "vlan", 2, true, Form::kVlan, false},
    {0x15, "vlan-priority", 1, true, Form::kHex, false},
    {0x16, "cipher-suites", 1, false, Form::kHex, false},
    {0x17, "cipher-suite-entries", 17, false, Form::kHex, false},
    {0x18, "cipher-privileges", 9, true, Form::kHex, false},
    {0x1a, "bad-password", 6, true, Form::kHex, false},
};

// The row of a selector; nullptr for one the board does not keep here.
const LanParameter* lan_parameter(std::uint8_t selector);
const LanParameter* lan_parameter_by_key(const std::string& key);

// A SOL configuration parameter (1 to 8; 0 is set in progress).
struct SolParameter {
  std::uint8_t selector;
  const char* key;
  std::size_t size;
  bool writable;
};

inline constexpr SolParameter kSolParameters[] = {
    {0x01, "enable", 1, true},
    {0x02, "auth", 1, true},
    {0x03, "accumulate", 2, true},
    {0x04, "retry", 2, true},
    {0x05, "rate", 1, true},
    {0x06, "rate-volatile", 1, true},
    {0x07, "payload-channel", 1, false},
    {0x08, "payload-port", 2, false},
};
const SolParameter* sol_parameter(std::uint8_t selector);
const SolParameter* sol_parameter_by_key(const std::string& key);

inline constexpr std::uint8_t kUsers = 16;
inline constexpr std::size_t kUserNameSize = 16;
inline constexpr std::size_t kPasswordSize = 20;
inline constexpr std::uint8_t kNoAccess = 0x0F;

struct User {
  std::array<std::uint8_t, kUserNameSize> name{};
  std::array<std::uint8_t, kPasswordSize> password{};
  bool password20 = false;  // set as a 20-byte password
  bool enabled = false;
  // LAN 1 access as Get User Access byte 5 reports it: bit 6 callback
  // only, bit 5 link authentication, bit 4 IPMI messaging, bits 3:0 the
  // privilege limit (0F no access).
  std::uint8_t access = kNoAccess;
  bool operator==(const User&) const = default;
};

struct BmcSettings {
  // Value of each single LAN parameter, and of each set of the per-set
  // ones, by selector.
  std::map<std::uint8_t, Bytes> lan;
  std::map<std::uint8_t, std::vector<Bytes>> lan_sets;
  // Get Channel Access (non-volatile) bytes 1 and 2: PEF alerting, per
  // message and user level authentication disabled bits, access mode;
  // the channel privilege limit.
  std::array<std::uint8_t, 2> channel{0x02, 0x04};
  std::map<std::uint8_t, Bytes> sol;     // parameters 1 to 8
  std::array<User, kUsers + 1> users{};  // [1] to [16]; [0] unused
  PefSettings pef;
  ChassisSettings chassis;
  std::array<SensorLimits, kSensorCount> sensors{};  // as kSensorRecords
  SystemNames names;
  KgSettings kg;

  // The factory defaults of an image.
  BmcSettings();
  bool operator==(const BmcSettings&) const = default;
};

// The settings a board is set up with when nothing else is said: every
// group differs from the factory defaults, so that a flash shows.
BmcSettings distinctive_bmc_settings();

// The record in the flash: magic, then every value at a fixed place.
inline constexpr char kBmcMagic[] = "BMCCFG02";  // 8 bytes
std::size_t bmc_record_size();
Bytes encode_bmc_settings(const BmcSettings& settings);
// nullopt when the bytes do not start with the magic or are too short.
std::optional<BmcSettings> decode_bmc_settings(const Bytes& bytes);

// The groups' part of the record (bmc_groups.cpp): their factory values,
// the distinctive ones, and their bytes, which follow the users'.
void set_factory_groups(BmcSettings& settings);
void set_distinctive_groups(BmcSettings& settings);
std::size_t groups_record_size();
void encode_groups(const BmcSettings& settings, Bytes& out);
// Takes groups_record_size() bytes from `bytes`.
void decode_groups(const std::uint8_t* bytes, BmcSettings& settings);

// A user's name or password as text: the bytes up to the first zero byte.
std::string text_of(const std::uint8_t* bytes, std::size_t size);
// Text into a zero-padded field; false when it does not fit.
bool put_text(std::uint8_t* field, std::size_t size, const std::string& text);

}  // namespace pelkin::sim
