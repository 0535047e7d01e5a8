// The request and answer form of the tool's ipmitool.
//
// Request: the words "20 NF CMD DATA...", every byte as two hexadecimal
// digits in either case: the responder address (20, the BMC), the net
// function/LUN byte (NetFn << 2 | LUN: 18 is App, 30 Transport, 28 Storage),
// the command and the request data. The last word may be "@N" (N from 1 to
// 20): N more data bytes, secret ones such as a password, that the bridge
// reads raw from its standard input; they never stand in any argument list,
// environment or log. A request without "@N" does not read standard input.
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

namespace pelkin::bridge {

inline constexpr unsigned kBmcAddress = 0x20;
// The most request data the bridge sends, secret bytes included: a request
// of net function, command and data stays within 256 bytes.
inline constexpr std::size_t kMaxRequestData = 254;
// The most secret bytes one "@N" word stands for: a 20-byte password.
inline constexpr std::size_t kMaxSecretBytes = 20;

struct Request {
  std::uint8_t netfn_lun = 0;  // as written in the request
  std::uint8_t command = 0;
  std::vector<std::uint8_t> data;
  // How many secret bytes "@N" asks for (0: none); they follow `data`.
  std::size_t secret_bytes = 0;

  unsigned netfn() const { return netfn_lun >> 2; }
  unsigned lun() const { return netfn_lun & 3u; }
};

// What became of a request sent to the BMC.
struct Reply {
  bool answered = false;  // false: no answer; `why` says why
  std::uint8_t completion = 0;
  std::vector<std::uint8_t> data;
  std::string why;
};

// Parses the request words (a word may hold several blank-separated bytes).
// Returns nullopt with the reason in `why` for anything that is not a
// request to the BMC in the form above.
std::optional<Request> parse_request(const std::vector<std::string>& words,
                                     std::string& why);

// Reads exactly `count` secret bytes from descriptor `fd`; false with the
// reason when fewer come.
bool read_secret(int fd, std::size_t count, std::vector<std::uint8_t>& secret,
                 std::string& why);

// The answer line (with its line end) for a reply to `request`.
std::string answer_line(const Request& request, const Reply& reply);

// `text` when it is one answer line that `request` may get (an answer with
// its response net function and command, or no answer with a one-word
// reason), else nullopt.
std::optional<std::string> checked_answer(const Request& request,
                                          const std::string& text);

// True when `line` is an answer of the BMC (its first word is "20").
bool answered(const std::string& line);

// The line for a request that got no answer from the BMC.
std::string no_answer_line(const std::string& reason);
// The line for a request that was not sent at all.
std::string not_sent_line(const std::string& reason);

}  // namespace pelkin::bridge
