// What the BMC answers, shared by the request handlers of ipmitool.cpp (the
// requests of the update itself), bmc_requests.cpp (the BMC's own
// configuration: the other LAN parameters, channel access, users, SOL) and
// group_requests.cpp (PEF, chassis, sensors, system names, K_g).
#pragma once

#include <cstdint>
#include <optional>

#include "board.h"

namespace pelkin::sim {

// Completion codes.
inline constexpr std::uint8_t kOk = 0x00;
inline constexpr std::uint8_t kParameterNotSupported = 0x80;
inline constexpr std::uint8_t kSetInProgressAlready = 0x81;
inline constexpr std::uint8_t kReadOnly = 0x82;
inline constexpr std::uint8_t kPasswordMismatch = 0x80;  // test password
inline constexpr std::uint8_t kPasswordWrongSize = 0x81;
inline constexpr std::uint8_t kInvalidCommand = 0xC1;
inline constexpr std::uint8_t kReservationCancelled = 0xC5;
inline constexpr std::uint8_t kBadLength = 0xC7;
inline constexpr std::uint8_t kOutOfRange = 0xC9;
inline constexpr std::uint8_t kCannotReturn = 0xCA;  // that many bytes
inline constexpr std::uint8_t kNotPresent = 0xCB;
inline constexpr std::uint8_t kInvalidData = 0xCC;
inline constexpr std::uint8_t kIllegalForSensor = 0xCD;
inline constexpr std::uint8_t kBusy = 0xD5;

// Net functions (the upper six bits of the NF byte).
inline constexpr std::uint8_t kNetFnChassis = 0x00;
inline constexpr std::uint8_t kNetFnSensorEvent = 0x04;
inline constexpr std::uint8_t kNetFnApp = 0x06;
inline constexpr std::uint8_t kNetFnStorage = 0x0A;
inline constexpr std::uint8_t kNetFnTransport = 0x0C;
inline constexpr std::uint8_t kNetFnGroup = 0x2C;  // DCMI: first byte DC

inline constexpr std::uint8_t kLanChannel = 1;
inline constexpr std::uint8_t kParameterRevision = 0x11;

struct Answer {
  std::uint8_t code = kOk;
  Bytes data;
};

inline Answer fail(std::uint8_t code) {
  return {code, {}};
}

// The channel byte of a request names a LAN that exists.
bool lan_present(const Board& board, std::uint8_t channel_byte);

// A Set request: one that a busy BMC refuses in the default scope.
bool is_set_request(std::uint8_t netfn, std::uint8_t command);

// Get LAN Configuration Parameters of a parameter of the BMC's record
// (bmc_settings.h): the value, with the set selector in front for the
// per-set ones. nullopt when the selector is not one of them.
std::optional<Answer> get_record_lan_parameter(const Board& board,
                                               std::uint8_t selector,
                                               std::uint8_t set_selector);
// Checks a Set of such a parameter (`value` as the request gives it, with
// the set selector for the per-set ones): 00, or the completion code that
// refuses it. nullopt when the selector is not one of them.
std::optional<std::uint8_t> check_record_lan_write(std::uint8_t selector,
                                                   const Bytes& value);
// Stores a checked write.
void store_record_lan_parameter(Board& board, std::uint8_t selector,
                                const Bytes& value);

// Channel access, user accounts, SOL configuration; nullopt for any other
// request.
std::optional<Answer> answer_bmc_request(Board& board, std::uint8_t netfn,
                                         std::uint8_t command,
                                         const Bytes& data);

// PEF, chassis, the SDR repository and sensors, system info parameters,
// DCMI, channel security keys; nullopt for any other request.
bool is_group_set_request(std::uint8_t netfn, std::uint8_t command);
std::optional<Answer> answer_group_request(Board& board, std::uint8_t netfn,
                                           std::uint8_t command,
                                           const Bytes& data);
// Set Channel Security Keys' read of a key: the answer carries it.
bool is_key_read(std::uint8_t netfn, std::uint8_t command, const Bytes& data);

}  // namespace pelkin::sim
