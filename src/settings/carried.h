// What an update carries across the flash: per LAN the IP address source,
// IP address, subnet mask, default gateway and (for "/a", "/w") the MAC
// address, the further LAN configuration parameters the BMC supports, the
// channel's access settings and its SOL configuration; the users; the PEF
// configuration; the chassis settings; the thresholds of the BMC's
// sensors; the system names; K_g; and the FRU writes of "FRU.bat". The
// save fills it, the snapshot files hold it (K_g its own file), the
// restore writes it back and the read-back compares the BMC with it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bmc/ipmi.h"
#include "common/hex_text.h"
#include "settings/chassis.h"
#include "settings/kg.h"
#include "settings/pef.h"
#include "settings/sensors.h"
#include "settings/system_names.h"

namespace pelkin {

using Ipv4 = std::array<std::uint8_t, 4>;
using MacAddress = std::array<std::uint8_t, 6>;

// One further LAN configuration parameter as the BMC answered it at the
// save: the data after the revision byte. For a parameter with set
// selectors (the alert destinations) one entry per selector, its data
// starting with the selector as the BMC gives it.
struct LanParameter {
  std::uint8_t number = 0;
  std::uint8_t set = 0;
  std::vector<std::uint8_t> data;

  bool operator==(const LanParameter&) const = default;
};

// The two bytes of a Get Channel Access answer, non-volatile and volatile
// (access mode and the enables; privilege limit).
struct ChannelAccess {
  std::array<std::uint8_t, 2> nonvolatile{};
  std::array<std::uint8_t, 2> volatile_now{};

  bool operator==(const ChannelAccess&) const = default;
};

struct LanSettings {
  int n = 1;  // LAN number, from 1
  // Source and addresses were saved. A LAN without them and without a MAC
  // address is one that the BMC said does not exist.
  bool has_lan = false;
  std::uint8_t source = 0;
  Ipv4 ip{};
  Ipv4 mask{};
  Ipv4 gateway{};
  std::optional<MacAddress> mac;
  // The further parameters the BMC supported at the save, in table order.
  std::vector<LanParameter> parameters;
  // The channel's access settings, when the BMC gave them.
  std::optional<ChannelAccess> access;
  // The SOL configuration parameters of the channel the BMC supported at
  // the save, in table order (`set` unused).
  std::vector<LanParameter> sol;

  bool operator==(const LanSettings&) const = default;
};

// One Write FRU Data command of "FRU.bat": "ipmitool 20 28 12 DEV LSB MSB
// DATA...". Lines of another form are replayed but not read back.
struct FruWrite {
  std::uint8_t device = 0;
  unsigned offset = 0;
  std::vector<std::uint8_t> bytes;

  bool operator==(const FruWrite&) const = default;
};

// One user account: its name, and per LAN carried the byte of Get User
// Access that holds callback-only, link authentication, IPMI messaging and
// the privilege limit. `enabled` is what Get User Access reported: 1
// enabled, 2 disabled, 0 not said (the BMC keeps no such state apart from
// IPMI messaging).
struct UserAccount {
  std::uint8_t id = 0;
  bool fixed_name = false;  // the BMC's own name, never written
  std::array<std::uint8_t, 16> name{};
  std::uint8_t enabled = 0;
  std::vector<std::pair<int, std::uint8_t>> access;  // LAN number, byte

  bool operator==(const UserAccount&) const = default;
};

struct Carried {
  std::string option;  // "/u" or "/a"
  std::string made;    // local time of the save, "2026-12-17 14:30:05"
  BmcIdentity bmc;
  // The BMC's answers wrote hexadecimal digits in upper case: requests and
  // "mac.cfg" write the saved bytes the same way.
  bool upper_digits = false;
  std::vector<LanSettings> lans;
  std::vector<UserAccount> users;  // empty: the BMC has no user commands
  PefSettings pef;                 // empty: the BMC has no PEF to carry
  ChassisSettings chassis;         // empty: no chassis carried
  SensorSettings sensors;          // empty: no sensor carried
  SystemNames system_names;
  KgSettings kg;  // kept in "kg.key", not in the snapshot
  // Local time at which the flash programmer ended with success ("" while
  // the flash is not done): a later run restores without flashing again.
  std::string flash_done;
  std::vector<FruWrite> fru;  // from "FRU.bat", not part of the text form

  bool operator==(const Carried&) const = default;
};

// "10.40.12.77"
std::string ip_text(const Ipv4& ip);
// "52:54:00:a7:3c:19"
std::string mac_text(const MacAddress& mac);
std::optional<Ipv4> parse_ip(const std::string& text);
std::optional<MacAddress> parse_mac(const std::string& text);

// The Write FRU Data command of a "FRU.bat" line, when it is one.
std::optional<FruWrite> parse_fru_write(const std::string& line);

// The Write FRU Data commands among the lines holding "ipmitool" of a
// "FRU.bat" text, in order.
std::vector<FruWrite> parse_fru_file(const std::string& text);

// The words of `text`, split on blanks, tabs and line ends.
std::vector<std::string> split_words(const std::string& text);

// The lines of `text` without their line feeds. A last line without one
// counts; nothing after the last line feed is no line.
std::vector<std::string> split_lines(const std::string& text);

// The settings of LAN n, or nullptr.
const LanSettings* find_lan(const Carried& carried, int n);

// The saved LAN that a snapshot line of a LAN's further settings names in
// its second word ("lan-parameter 1 ..."), or nullptr.
LanSettings* saved_lan(Carried& carried, const std::vector<std::string>& words);

}  // namespace pelkin
