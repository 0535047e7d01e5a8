// The bridge's reading of a request on hostile words.
//
// The input holds the words the bridge is started with, separated by the
// byte 01 (a word may hold several blank-separated bytes, as a quoted
// argument does).
//
// Properties: a request is accepted only when every piece of every word is
// two hexadecimal digits (so no zero byte and no other word is ever sent)
// but for a last "@N" (N from 1 to 20, no leading zero), the responder is
// 20, the net function is a request's and the data and secret bytes fit
// one request; the request then carries exactly those bytes. A refused
// request gives one "NOT SENT by bridge:" line of five words.
#include <cctype>
#include <string>
#include <vector>

#include "check.h"
#include "form.h"

namespace {

using pelkin::fuzz::check;
using pelkin::fuzz::shown;

bool hex_pair(const std::string& piece) {
  return piece.size() == 2 &&
         std::isxdigit(static_cast<unsigned char>(piece[0])) &&
         std::isxdigit(static_cast<unsigned char>(piece[1]));
}

std::string joined(const std::vector<std::string>& words) {
  std::string out;
  for (const std::string& word : words) out += "[" + shown(word) + "]";
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> words = pelkin::fuzz::split(input, '\x01');
  if (input.empty()) words.clear();

  std::string why;
  const auto request = pelkin::bridge::parse_request(words, why);

  std::vector<std::string> pieces;
  for (const std::string& word : words) {
    for (const std::string& piece : pelkin::fuzz::tokens_of(word)) {
      pieces.push_back(piece);
    }
  }
  // A last "@N": 1 to 20, written plainly.
  std::size_t secret = 0;
  bool secret_ok = true;
  if (!pieces.empty() && pieces.back()[0] == '@') {
    const std::string count = pieces.back().substr(1);
    secret_ok = !count.empty() && count.size() <= 2 && count[0] != '0' &&
                std::isdigit(static_cast<unsigned char>(count[0])) &&
                (count.size() == 1 ||
                 std::isdigit(static_cast<unsigned char>(count[1])));
    if (secret_ok) secret = std::stoul(count);
    secret_ok = secret_ok && secret <= pelkin::bridge::kMaxSecretBytes;
    pieces.pop_back();
  }
  std::vector<unsigned> bytes;
  bool all_hex = secret_ok;
  for (const std::string& piece : pieces) {
    if (!hex_pair(piece)) {
      all_hex = false;
      break;
    }
    bytes.push_back(static_cast<unsigned>(std::stoul(piece, nullptr, 16)));
  }
  const bool expected =
      all_hex && bytes.size() >= 3 && bytes[0] == 0x20 &&
      (bytes[1] >> 2) % 2 == 0 &&
      bytes.size() - 3 + secret <= pelkin::bridge::kMaxRequestData;
  check(request.has_value() == expected,
        expected ? "a well-formed request is accepted"
                 : "a malformed request is refused",
        joined(words));

  if (!request) {
    check(!why.empty(), "a refusal says why");
    const std::string line = pelkin::bridge::not_sent_line(why);
    check(line.rfind("NOT SENT by bridge: ", 0) == 0, "the refusal line");
    check(line.find('\n') == line.size() - 1, "one line", shown(line));
    check(pelkin::fuzz::tokens_of(line).size() == 5, "five words", shown(line));
    for (const char c : line.substr(0, line.size() - 1)) {
      check(c >= 0x20 && c < 0x7f, "printable reason", shown(line));
    }
    return 0;
  }

  std::vector<unsigned> carried = {0x20, request->netfn_lun, request->command};
  carried.insert(carried.end(), request->data.begin(), request->data.end());
  check(carried == bytes && request->secret_bytes == secret,
        "the request carries exactly the words' bytes", joined(words));
  return 0;
}
