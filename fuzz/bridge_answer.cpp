// The bridge's reading of what a keeper sent back, on hostile bytes.
//
// Input: the request words on the first line, then the bytes that came
// back on the keeper's socket.
//
// Properties: a reply is taken only when it is one line that answers this
// very request ("20", its response net function and command, a two-digit
// upper-case completion code other than C3, two-digit data bytes, single
// blanks) or the no-answer line with a one-word printable reason; what is
// taken is the reply byte for byte. Any reply the bridge itself makes of
// a BMC's answer to the request (the remaining bytes read as answered?,
// completion code, data) is taken.
#include <cctype>
#include <cstdio>
#include <string>
#include <vector>

#include "check.h"
#include "form.h"

namespace {

using pelkin::fuzz::check;
using pelkin::fuzz::shown;

std::string hex2(unsigned value) {
  char text[4];
  std::snprintf(text, sizeof text, "%02X", value & 0xFFu);
  return text;
}

bool upper_hex_word(const std::string& word) {
  if (word.size() != 2) return false;
  for (const char c : word) {
    if (!std::isxdigit(static_cast<unsigned char>(c)) ||
        std::islower(static_cast<unsigned char>(c))) {
      return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const std::size_t first = input.find('\n');
  if (first == std::string::npos) return 0;
  std::string why;
  const auto request =
      pelkin::bridge::parse_request({input.substr(0, first)}, why);
  if (!request) return 0;
  const std::string reply = input.substr(first + 1);

  const auto taken = pelkin::bridge::checked_answer(*request, reply);
  if (taken) {
    check(*taken == reply, "a reply is taken byte for byte", shown(reply));
    check(reply.find('\n') == reply.size() - 1, "one line", shown(reply));
    const std::vector<std::string> words = pelkin::fuzz::tokens_of(reply);
    if (pelkin::bridge::answered(reply)) {
      check(reply.find("  ") == std::string::npos, "single blanks",
            shown(reply));
      check(words.size() >= 4, "an answer has four words", shown(reply));
      for (const std::string& word : words) {
        check(upper_hex_word(word), "two upper-case digits a word",
              shown(reply));
      }
      check(words[1] == hex2(request->netfn_lun + 4u),
            "the response net function", shown(reply));
      check(words[2] == hex2(request->command), "the command", shown(reply));
      check(words[3] != "C3", "a timeout is no answer", shown(reply));
    } else {
      check(reply.rfind("NO ANSWER from BMC: ", 0) == 0, "the no-answer line",
            shown(reply));
      check(words.size() == 5, "five words", shown(reply));
      for (const char c : words.back()) {
        check(c > 0x20 && c < 0x7f, "a printable reason", shown(reply));
      }
    }
  }

  // The same bytes as what the BMC said: the line made of it is taken.
  pelkin::bridge::Reply said;
  said.answered = !reply.empty() && (reply[0] & 1) != 0;
  if (reply.size() > 1) said.completion = static_cast<std::uint8_t>(reply[1]);
  if (reply.size() > 2) said.data.assign(reply.begin() + 2, reply.end());
  if (said.data.size() > 255) said.data.resize(255);
  said.why = reply;
  const std::string line = pelkin::bridge::answer_line(*request, said);
  check(pelkin::bridge::checked_answer(*request, line) == line,
        "the bridge's own answer line is taken", shown(line));
  return 0;
}
