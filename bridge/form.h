// The request and answer form of the tool's ipmitool, and its translation
// to and from the system ipmitool's "raw" command.
//
// Request: the words "20 NF CMD DATA...", every byte as two hexadecimal
// digits in either case: the responder address (20, the BMC), the net
// function/LUN byte (NetFn << 2 | LUN: 18 is App, 30 Transport, 28 Storage),
// the command and the request data.
//
// Answer: one line "20 RNF CMD CC DATA...": 20 when the BMC answered, the
// response net function/LUN byte (the request's + 4), the command, the
// completion code and the response data, all as two upper-case hexadecimal
// digits. When the BMC gave no answer, or the request was not sent, the line
// starts with a word other than "20", its first four words are fixed and the
// reason follows as ONE word (blanks written as "_"): no word of a reason can
// pass for a completion code, nor for data bytes that a caller keeps and
// sends back later.
//
// Completion code C3 (timeout) counts as no answer: the kernel's IPMI driver
// reports a BMC that does not respond that way.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "process.h"

namespace pelkin::bridge {

inline constexpr unsigned kBmcAddress = 0x20;
// The most request data "ipmitool raw" sends: it takes at most 256 bytes,
// net function and command included, and refuses more without sending.
inline constexpr std::size_t kMaxRequestData = 254;

struct Request {
  std::uint8_t netfn_lun = 0;  // as written in the request
  std::uint8_t command = 0;
  std::vector<std::uint8_t> data;

  unsigned netfn() const { return netfn_lun >> 2; }
  unsigned lun() const { return netfn_lun & 3u; }
};

// Parses the request words (a word may hold several blank-separated bytes).
// Returns nullopt with the reason in `why` for anything that is not a
// request to the BMC in the form above.
std::optional<Request> parse_request(const std::vector<std::string>& words,
                                     std::string& why);

// "raw 0xNF 0xCMD 0xDATA...", NF being the net function without the LUN;
// preceded by "-l LUN" when the LUN is not 0.
std::vector<std::string> raw_arguments(const Request& request);

// The answer line (with its line end) for what the system ipmitool did.
std::string answer_line(const Request& request, const RawOutcome& outcome);

// True when `line` is an answer of the BMC (its first word is "20").
bool answered(const std::string& line);

// The line for a request that got no answer from the BMC.
std::string no_answer_line(const std::string& reason);
// The line for a request that was not sent at all.
std::string not_sent_line(const std::string& reason);

}  // namespace pelkin::bridge
