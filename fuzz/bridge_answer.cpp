// The bridge's reading of what the system ipmitool did, on hostile output.
//
// Input: the request words on the first line; on the second the exit
// status in decimal, or "-" for an ipmitool that could not be started; then
// ipmitool's standard output, the byte 1E, and its standard error.
//
// Properties: one line always; an answer ("20 ...") names the request's
// response net function and command; with status 0 its completion code is
// 00 and its data are the output's bytes; otherwise its completion code is
// the one that ipmitool's refusal of this very request names in its error
// output, never 00 or C3 and never one from any other text; a line that is
// no answer has five words, its reason one printable word.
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

// Whether `err` holds ipmitool's refusal line for `request` with code `cc`.
bool refusal_names(const std::string& err,
                   const pelkin::bridge::Request& request, unsigned cc) {
  for (const std::string& line : pelkin::fuzz::split(err, '\n')) {
    unsigned channel, netfn, lun, command, code;
    int end = 0;
    if (std::sscanf(line.c_str(),
                    "Unable to send RAW command (channel=0x%x netfn=0x%x "
                    "lun=0x%x cmd=0x%x rsp=0x%x)%n",
                    &channel, &netfn, &lun, &command, &code, &end) == 5 &&
        end > 0 && netfn == request.netfn() && lun == request.lun() &&
        command == request.command && code == cc) {
      return true;
    }
  }
  return false;
}

bool hex_word(const std::string& word) {
  if (word.empty() || word.size() > 2) return false;
  for (const char c : word) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const std::size_t first = input.find('\n');
  if (first == std::string::npos) return 0;
  const std::size_t second = input.find('\n', first + 1);
  if (second == std::string::npos) return 0;
  std::string why;
  const auto request =
      pelkin::bridge::parse_request({input.substr(0, first)}, why);
  if (!request) return 0;

  pelkin::bridge::RawOutcome outcome;
  const std::string status = input.substr(first + 1, second - first - 1);
  outcome.started = status != "-";
  if (outcome.started) {
    if (status.empty() || status.size() > 3 ||
        status.find_first_not_of("0123456789") != std::string::npos) {
      return 0;
    }
    outcome.status = std::stoi(status);
  }
  const std::string rest = input.substr(second + 1);
  const std::size_t split = rest.find('\x1e');
  outcome.out = rest.substr(0, split);
  if (split != std::string::npos) outcome.err = rest.substr(split + 1);

  const std::string line = pelkin::bridge::answer_line(*request, outcome);
  check(!line.empty() && line.find('\n') == line.size() - 1, "one line",
        shown(line));
  const std::vector<std::string> words = pelkin::fuzz::tokens_of(line);

  if (!pelkin::bridge::answered(line)) {
    check(line.rfind("NO ANSWER from BMC: ", 0) == 0, "the no-answer line",
          shown(line));
    check(words.size() == 5, "five words", shown(line));
    for (const char c : words[4]) {
      check(c > 0x20 && c < 0x7f, "a printable reason", shown(line));
    }
    if (outcome.started && outcome.status == 0) {
      bool all_hex = true;
      for (const std::string& word : pelkin::fuzz::tokens_of(outcome.out)) {
        all_hex = all_hex && hex_word(word);
      }
      check(!all_hex, "an output of bytes is an answer", shown(outcome.out));
    }
    return 0;
  }

  check(outcome.started, "an answer needs ipmitool to have run");
  check(words.size() >= 4, "an answer has four words", shown(line));
  check(words[1] == hex2(request->netfn_lun + 4u), "the response net function",
        shown(line));
  check(words[2] == hex2(request->command), "the command", shown(line));
  const unsigned cc = static_cast<unsigned>(std::stoul(words[3], nullptr, 16));
  check(words[3].size() == 2 && hex2(cc) == words[3], "a two-digit code",
        shown(line));
  if (outcome.status == 0) {
    check(cc == 0, "a success answers 00", shown(line));
    std::vector<std::string> bytes;
    for (const std::string& word : pelkin::fuzz::tokens_of(outcome.out)) {
      bytes.push_back(
          hex2(static_cast<unsigned>(std::stoul(word, nullptr, 16))));
    }
    check(std::vector<std::string>(words.begin() + 4, words.end()) == bytes,
          "the data are the output's bytes", shown(line));
  } else {
    check(cc != 0 && cc != 0xC3, "a refusal's code is neither 00 nor C3",
          shown(line));
    check(words.size() == 4, "a refusal carries no data", shown(line));
    check(refusal_names(outcome.err, *request, cc),
          "the code comes from ipmitool's refusal of this request",
          shown(outcome.err) + " -> " + shown(line));
  }
  return 0;
}
