// The BMC's own configuration as IPMI 2.0 reaches it:
//   30 02 / 30 01  Get/Set LAN Configuration Parameters, the parameters of
//                  the BMC's record (bmc_settings.h)
//   18 42          Get Channel Info (LAN 1 and the system interface)
//   18 41 / 18 40  Get/Set Channel Access (non-volatile and volatile)
//   18 44 / 18 43  Get/Set User Access (LAN 1)
//   18 46 / 18 45  Get/Set User Name
//   18 47          Set User Password: disable, enable, set, test
//   30 22 / 30 21  Get/Set SOL Configuration Parameters
// Every Set is checked whole before anything is stored: a refused request
// changes nothing.
#include <algorithm>

#include "requests.h"

namespace pelkin::sim {
namespace {

// Commands.
constexpr std::uint8_t kSetChannelAccess = 0x40;
constexpr std::uint8_t kGetChannelAccess = 0x41;
constexpr std::uint8_t kGetChannelInfo = 0x42;
constexpr std::uint8_t kSetUserAccess = 0x43;
constexpr std::uint8_t kGetUserAccess = 0x44;
constexpr std::uint8_t kSetUserName = 0x45;
constexpr std::uint8_t kGetUserName = 0x46;
constexpr std::uint8_t kSetUserPassword = 0x47;
constexpr std::uint8_t kSetSol = 0x21;
constexpr std::uint8_t kGetSol = 0x22;

// Bits 7:6 of the channel access bytes.
constexpr std::uint8_t kNonVolatile = 0x01;
constexpr std::uint8_t kVolatile = 0x02;

bool valid_privilege(std::uint8_t level) {
  return level >= 0x01 && level <= 0x05;
}

std::uint8_t valid_user(const Board& board, std::uint8_t byte) {
  const std::uint8_t id = byte & 0x3F;
  return id >= 1 && id <= board.config.users ? id : 0;
}

BmcSettings settings_of(const Board& board) {
  return read_bmc_settings(board.flash);
}

// ---- Channel access ----

Answer get_channel_access(const Board& board, const Bytes& data) {
  if (data.size() != 2) return fail(kBadLength);
  if (!lan_present(board, data[0])) return fail(kInvalidData);
  switch (data[1] >> 6) {
    case kNonVolatile: {
      const auto channel = settings_of(board).channel;
      return {kOk, Bytes(channel.begin(), channel.end())};
    }
    case kVolatile:
      return {kOk, Bytes(board.running.channel_volatile.begin(),
                         board.running.channel_volatile.end())};
    default:
      return fail(kInvalidData);
  }
}

Answer set_channel_access(Board& board, const Bytes& data) {
  if (data.size() != 3) return fail(kBadLength);
  if (!lan_present(board, data[0])) return fail(kInvalidData);
  const unsigned access_to = data[1] >> 6;
  const unsigned limit_to = data[2] >> 6;
  const std::uint8_t access = data[1] & 0x3F;
  const std::uint8_t limit = data[2] & 0x0F;
  if (access_to == 3 || limit_to == 3) return fail(kInvalidData);
  if (access_to != 0 && (access & 0x07) > 0x03) return fail(kInvalidData);
  if (limit_to != 0 && !valid_privilege(limit)) return fail(kInvalidData);
  BmcSettings settings = settings_of(board);
  auto& stored = settings.channel;
  auto& running = board.running.channel_volatile;
  if (access_to == kNonVolatile) stored[0] = access;
  if (access_to == kVolatile) running[0] = access;
  if (limit_to == kNonVolatile) stored[1] = limit;
  if (limit_to == kVolatile) running[1] = limit;
  write_bmc_settings(board.flash, settings);
  return {};
}

// The system interface's channel number, and the one that names the
// channel a request came in on (here always the system interface).
constexpr std::uint8_t kSystemInterface = 0x0F;
constexpr std::uint8_t kThisChannel = 0x0E;

Answer get_channel_info(const Board& board, const Bytes& data) {
  if (data.size() != 1) return fail(kBadLength);
  std::uint8_t channel = data[0] & 0x0F;
  if (channel == kThisChannel) channel = kSystemInterface;
  // Channel number, medium, protocol, session support and active
  // sessions, the IPMI forum's IANA number, auxiliary information.
  if (channel == kSystemInterface) {
    return {kOk, {channel, 0x0C, 0x05, 0x00, 0xF2, 0x1B, 0x00, 0x00, 0x00}};
  }
  if (!lan_present(board, channel)) return fail(kInvalidData);
  return {kOk, {channel, 0x04, 0x01, 0x80, 0xF2, 0x1B, 0x00, 0x00, 0x00}};
}

// ---- Users ----

Answer get_user_access(const Board& board, const Bytes& data) {
  if (data.size() != 2) return fail(kBadLength);
  if (!lan_present(board, data[0])) return fail(kInvalidData);
  const std::uint8_t id = valid_user(board, data[1]);
  if (id == 0) return fail(kInvalidData);
  const BmcSettings settings = settings_of(board);
  const auto enabled = static_cast<std::uint8_t>(
      std::count_if(settings.users.begin() + 1, settings.users.end(),
                    [](const User& user) { return user.enabled; }));
  const User& user = settings.users[id];
  // Byte 2, bits 7:6: 01 enabled, 10 disabled (by Set User Password).
  const std::uint8_t status = user.enabled ? 0x40 : 0x80;
  return {kOk,
          {static_cast<std::uint8_t>(board.config.users),
           static_cast<std::uint8_t>(status | enabled), 0x01, user.access}};
}

Answer set_user_access(Board& board, const Bytes& data) {
  if (data.size() != 3 && data.size() != 4) return fail(kBadLength);
  if (!lan_present(board, data[0])) return fail(kInvalidData);
  const std::uint8_t id = valid_user(board, data[1]);
  const std::uint8_t limit = data[2] & 0x0F;
  if (id == 0 || (!valid_privilege(limit) && limit != kNoAccess)) {
    return fail(kInvalidData);
  }
  BmcSettings settings = settings_of(board);
  User& user = settings.users[id];
  if ((data[0] & 0x80) != 0) {  // the callback, link and messaging bits too
    user.access = static_cast<std::uint8_t>(data[0] & 0x70);
  } else {
    user.access &= 0x70;
  }
  user.access |= limit;
  write_bmc_settings(board.flash, settings);
  return {};
}

Answer get_user_name(const Board& board, const Bytes& data) {
  if (data.size() != 1) return fail(kBadLength);
  const std::uint8_t id = valid_user(board, data[0]);
  if (id == 0) return fail(kInvalidData);
  const BmcSettings settings = settings_of(board);
  const User& user = settings.users[id];
  return {kOk, Bytes(user.name.begin(), user.name.end())};
}

Answer set_user_name(Board& board, const Bytes& data) {
  if (data.size() != 1 + kUserNameSize) return fail(kBadLength);
  const std::uint8_t id = valid_user(board, data[0]);
  // User 1 has a fixed name (Get User Access counts it).
  if (id <= 1) return fail(kInvalidData);
  BmcSettings settings = settings_of(board);
  std::copy(data.begin() + 1, data.end(), settings.users[id].name.begin());
  write_bmc_settings(board.flash, settings);
  return {};
}

Answer set_user_password(Board& board, const Bytes& data) {
  if (data.size() < 2) return fail(kBadLength);
  const bool size20 = (data[0] & 0x80) != 0;
  const std::size_t size = size20 ? 20 : 16;
  const std::uint8_t operation = data[1] & 0x03;
  const bool with_password = operation >= 0x02;
  if (with_password ? data.size() != 2 + size
                    : (data.size() != 2 && data.size() != 2 + size)) {
    return fail(kBadLength);
  }
  const std::uint8_t id = valid_user(board, data[0]);
  if (id == 0) return fail(kInvalidData);
  BmcSettings settings = settings_of(board);
  User& user = settings.users[id];
  std::array<std::uint8_t, kPasswordSize> given{};
  if (with_password) std::copy(data.begin() + 2, data.end(), given.begin());
  switch (operation) {
    case 0x00:
      user.enabled = false;
      break;
    case 0x01:
      user.enabled = true;
      break;
    case 0x02:
      user.password = given;
      user.password20 = size20;
      break;
    default:  // test password
      if (size20 != user.password20) return fail(kPasswordWrongSize);
      return fail(given == user.password ? kOk : kPasswordMismatch);
  }
  write_bmc_settings(board.flash, settings);
  return {};
}

// ---- SOL ----

bool valid_bit_rate(std::uint8_t rate) {
  return rate == 0x00 || (rate >= 0x06 && rate <= 0x0a);
}

Answer get_sol(const Board& board, const Bytes& data) {
  if (data.size() != 4) return fail(kBadLength);
  if (!lan_present(board, data[0])) return fail(kInvalidData);
  const std::uint8_t selector = data[1];
  Bytes value;
  if (selector == 0x00) {
    value = {static_cast<std::uint8_t>(board.running.sol_set_in_progress)};
  } else if (selector == 0x06) {
    value = {board.running.sol_rate_volatile};
  } else if (sol_parameter(selector) != nullptr) {
    value = settings_of(board).sol.at(selector);
  } else {
    return fail(kParameterNotSupported);
  }
  Answer answer{kOk, {kParameterRevision}};
  if ((data[0] & 0x80) == 0) {  // bit 7: revision only
    answer.data.insert(answer.data.end(), value.begin(), value.end());
  }
  return answer;
}

Answer set_sol(Board& board, const Bytes& data) {
  if (data.size() < 2) return fail(kBadLength);
  if (!lan_present(board, data[0])) return fail(kInvalidData);
  const std::uint8_t selector = data[1];
  const Bytes value(data.begin() + 2, data.end());
  if (selector == 0x00) {
    if (value.size() != 1) return fail(kBadLength);
    if (value[0] > 0x02) return fail(kInvalidData);
    if (value[0] == 0x01 && board.running.sol_set_in_progress) {
      return fail(kSetInProgressAlready);
    }
    if (value[0] != 0x02) board.running.sol_set_in_progress = value[0] == 0x01;
    return {};
  }
  const SolParameter* parameter = sol_parameter(selector);
  if (parameter == nullptr) return fail(kParameterNotSupported);
  if (!parameter->writable) return fail(kReadOnly);
  if (value.size() != parameter->size) return fail(kBadLength);
  const bool valid =
      (selector == 0x01 && value[0] <= 0x01) ||
      (selector == 0x02 && (value[0] & 0x30) == 0 &&
       (value[0] & 0x0F) >= 0x02 && (value[0] & 0x0F) <= 0x05) ||
      selector == 0x03 || (selector == 0x04 && (value[0] & 0xF8) == 0) ||
      ((selector == 0x05 || selector == 0x06) && valid_bit_rate(value[0]));
  if (!valid) return fail(kInvalidData);
  if (selector == 0x06) {
    board.running.sol_rate_volatile = value[0];
    return {};
  }
  BmcSettings settings = settings_of(board);
  settings.sol[selector] = value;
  write_bmc_settings(board.flash, settings);
  return {};
}

}  // namespace

bool lan_present(const Board& board, std::uint8_t channel_byte) {
  return (channel_byte & 0x0F) == kLanChannel && board.config.lan1;
}

bool is_set_request(std::uint8_t netfn, std::uint8_t command) {
  if (is_group_set_request(netfn, command)) return true;
  if (netfn == kNetFnTransport) return command == 0x01 || command == kSetSol;
  if (netfn == kNetFnApp) {
    return command == kSetChannelAccess || command == kSetUserAccess ||
           command == kSetUserName || command == kSetUserPassword;
  }
  return false;
}

std::optional<Answer> get_record_lan_parameter(const Board& board,
                                               std::uint8_t selector,
                                               std::uint8_t set_selector) {
  const LanParameter* parameter = lan_parameter(selector);
  if (parameter == nullptr) return std::nullopt;
  const BmcSettings settings = settings_of(board);
  if (!parameter->per_set) return Answer{kOk, settings.lan.at(selector)};
  if (set_selector > kDestinations) return fail(kOutOfRange);
  Answer answer{kOk, {set_selector}};
  const Bytes& value = settings.lan_sets.at(selector).at(set_selector);
  answer.data.insert(answer.data.end(), value.begin(), value.end());
  return answer;
}

std::optional<std::uint8_t> check_record_lan_write(std::uint8_t selector,
                                                   const Bytes& value) {
  const LanParameter* parameter = lan_parameter(selector);
  if (parameter == nullptr) return std::nullopt;
  if (!parameter->writable) return kReadOnly;
  if (value.size() != parameter->size + (parameter->per_set ? 1 : 0)) {
    return kBadLength;
  }
  bool valid = true;
  switch (selector) {
    case 0x02:  // only the types the BMC supports, per privilege level
      valid = std::all_of(value.begin(), value.end(), [](std::uint8_t b) {
        return (b & ~kAuthSupport) == 0;
      });
      break;
    case 0x12:
      if (value[0] > kDestinations) return kOutOfRange;
      valid = (value[1] & 0x78) == 0 &&
              ((value[1] & 0x07) == 0 || (value[1] & 0x07) >= 0x06) &&
              (value[3] & 0xF8) == 0;
      break;
    case 0x13:
      if (value[0] > kDestinations) return kOutOfRange;
      valid = (value[1] >> 4) == 0 && (value[2] & 0xFE) == 0;
      break;
    case 0x14: {  // an enabled VLAN has an ID from 1 to 4095
      const unsigned id = value[0] | (value[1] & 0x0F) << 8;
      valid = (value[1] & 0x70) == 0 && ((value[1] & 0x80) == 0 || id != 0);
      break;
    }
    case 0x15:
      valid = value[0] <= 0x07;
      break;
    case 0x18:
      valid = std::all_of(value.begin() + 1, value.end(), [](std::uint8_t b) {
        return (b & 0x0F) <= 0x05 && (b >> 4) <= 0x05;
      });
      break;
    default:
      break;
  }
  return valid ? kOk : kInvalidData;
}

void store_record_lan_parameter(Board& board, std::uint8_t selector,
                                const Bytes& value) {
  const LanParameter* parameter = lan_parameter(selector);
  if (parameter == nullptr) return;
  BmcSettings settings = settings_of(board);
  if (parameter->per_set) {
    settings.lan_sets.at(selector).at(value[0]) =
        Bytes(value.begin() + 1, value.end());
  } else {
    settings.lan.at(selector) = value;
  }
  write_bmc_settings(board.flash, settings);
}

std::optional<Answer> answer_bmc_request(Board& board, std::uint8_t netfn,
                                         std::uint8_t command,
                                         const Bytes& data) {
  if (netfn == kNetFnApp) {
    switch (command) {
      case kSetChannelAccess:
        return set_channel_access(board, data);
      case kGetChannelAccess:
        return get_channel_access(board, data);
      case kGetChannelInfo:
        return get_channel_info(board, data);
      case kSetUserAccess:
        return set_user_access(board, data);
      case kGetUserAccess:
        return get_user_access(board, data);
      case kSetUserName:
        return set_user_name(board, data);
      case kGetUserName:
        return get_user_name(board, data);
      case kSetUserPassword:
        return set_user_password(board, data);
      default:
        return std::nullopt;
    }
  }
  if (netfn == kNetFnTransport && command == kSetSol) {
    return set_sol(board, data);
  }
  if (netfn == kNetFnTransport && command == kGetSol) {
    return get_sol(board, data);
  }
  return std::nullopt;
}

}  // namespace pelkin::sim
