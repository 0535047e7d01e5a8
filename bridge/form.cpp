#include "form.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <sstream>

namespace pelkin::bridge {
namespace {

constexpr std::size_t kReasonMax = 160;
// The completion code of a request that timed out.
constexpr std::uint8_t kTimeout = 0xC3;

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A byte written as exactly `min_digits` to 2 hexadecimal digits.
std::optional<std::uint8_t> hex_byte(const std::string& word,
                                     std::size_t min_digits) {
  if (word.size() < min_digits || word.size() > 2) return std::nullopt;
  unsigned value = 0;
  for (char c : word) {
    int digit = hex_value(c);
    if (digit < 0) return std::nullopt;
    value = value * 16 + static_cast<unsigned>(digit);
  }
  return static_cast<std::uint8_t>(value);
}

std::vector<std::string> split_words(const std::string& text) {
  std::vector<std::string> words;
  std::istringstream in(text);
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

std::string hex2(unsigned value) {
  char text[3];
  std::snprintf(text, sizeof text, "%02X", value & 0xFFu);
  return text;
}

// A reason as one word of printable text, no longer than kReasonMax: runs
// of blanks and unprintable characters become one "_".
std::string one_word(const std::string& reason) {
  std::string word;
  for (char c : reason) {
    bool blank = std::isspace(static_cast<unsigned char>(c)) ||
                 !std::isprint(static_cast<unsigned char>(c));
    if (blank) {
      if (!word.empty() && word.back() != '_') word += '_';
    } else {
      word += c;
    }
  }
  while (!word.empty() && word.back() == '_') word.pop_back();
  if (word.size() > kReasonMax) word.resize(kReasonMax);
  return word.empty() ? "no_reason_given" : word;
}

// Reads a fixed text, then hexadecimal numbers of a few digits, from one
// line of ipmitool's error output.
class Scanner {
 public:
  explicit Scanner(const std::string& line) : line_(line) {}

  bool text(const char* expected) {
    const std::size_t length = std::strlen(expected);
    if (line_.compare(at_, length, expected) != 0) return false;
    at_ += length;
    return true;
  }
  // One to `max_digits` hexadecimal digits, no more.
  std::optional<unsigned> number(std::size_t max_digits) {
    unsigned value = 0;
    std::size_t digits = 0;
    while (at_ < line_.size() && hex_value(line_[at_]) >= 0) {
      if (++digits > max_digits) return std::nullopt;
      value = value * 16 + static_cast<unsigned>(hex_value(line_[at_++]));
    }
    if (digits == 0) return std::nullopt;
    return value;
  }

 private:
  const std::string& line_;
  std::size_t at_ = 0;
};

// The completion code of ipmitool's report that the BMC refused this very
// request, a line of its own:
//   Unable to send RAW command (channel=0x0 netfn=0xc lun=0x0 cmd=0x2
//   rsp=0xcc): Invalid data field in request
// A code named anywhere else (another line, another request, a code of
// more than two digits) is no answer.
std::optional<std::uint8_t> reported_completion_code(const std::string& err,
                                                     const Request& request) {
  std::istringstream lines(err);
  for (std::string line; std::getline(lines, line);) {
    Scanner scan(line);
    std::optional<unsigned> netfn, lun, command, code;
    if (scan.text("Unable to send RAW command (channel=0x") && scan.number(2) &&
        scan.text(" netfn=0x") && (netfn = scan.number(2)) &&
        scan.text(" lun=0x") && (lun = scan.number(1)) &&
        scan.text(" cmd=0x") && (command = scan.number(2)) &&
        scan.text(" rsp=0x") && (code = scan.number(2)) && scan.text(")") &&
        *netfn == request.netfn() && *lun == request.lun() &&
        *command == request.command) {
      return static_cast<std::uint8_t>(*code);
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<Request> parse_request(const std::vector<std::string>& words,
                                     std::string& why) {
  std::vector<std::uint8_t> bytes;
  for (const std::string& word : words) {
    for (const std::string& piece : split_words(word)) {
      std::optional<std::uint8_t> byte = hex_byte(piece, 2);
      if (!byte) {
        why = "\"" + piece + "\" is not a byte of two hexadecimal digits";
        return std::nullopt;
      }
      bytes.push_back(*byte);
    }
  }
  if (bytes.size() < 3) {
    why = "a request needs the responder, net function and command bytes";
    return std::nullopt;
  }
  if (bytes[0] != kBmcAddress) {
    why = "responder " + hex2(bytes[0]) + " is not the BMC (20)";
    return std::nullopt;
  }
  Request request;
  request.netfn_lun = bytes[1];
  request.command = bytes[2];
  request.data.assign(bytes.begin() + 3, bytes.end());
  if (request.netfn() % 2 != 0) {
    why =
        "net function byte " + hex2(bytes[1]) + " is a response, not a request";
    return std::nullopt;
  }
  if (request.data.size() > kMaxRequestData) {
    why = "more request data than ipmitool sends";
    return std::nullopt;
  }
  return request;
}

std::vector<std::string> raw_arguments(const Request& request) {
  std::vector<std::string> args;
  if (request.lun() != 0) {
    args.push_back("-l");
    args.push_back(std::to_string(request.lun()));
  }
  args.push_back("raw");
  auto push = [&args](unsigned value) {
    char text[5];
    std::snprintf(text, sizeof text, "0x%02x", value & 0xFFu);
    args.push_back(text);
  };
  push(request.netfn());
  push(request.command);
  for (std::uint8_t byte : request.data) push(byte);
  return args;
}

std::string answer_line(const Request& request, const RawOutcome& outcome) {
  if (!outcome.started || outcome.timed_out) {
    return no_answer_line(outcome.err);
  }
  std::uint8_t completion = 0;
  std::vector<std::uint8_t> data;
  if (outcome.status == 0) {
    for (const std::string& word : split_words(outcome.out)) {
      std::optional<std::uint8_t> byte = hex_byte(word, 1);
      if (!byte)
        return no_answer_line("unexpected output of ipmitool: " + outcome.out);
      data.push_back(*byte);
    }
  } else {
    std::optional<std::uint8_t> code =
        reported_completion_code(outcome.err, request);
    if (!code || *code == 0) {
      return no_answer_line(outcome.err.empty()
                                ? "ipmitool ended with status " +
                                      std::to_string(outcome.status)
                                : outcome.err);
    }
    if (*code == kTimeout) {
      return no_answer_line("the request timed out (completion code C3)");
    }
    completion = *code;
  }
  std::string line = hex2(kBmcAddress) + " " + hex2(request.netfn_lun + 4u) +
                     " " + hex2(request.command) + " " + hex2(completion);
  for (std::uint8_t byte : data) line += " " + hex2(byte);
  return line + "\n";
}

bool answered(const std::string& line) {
  return line.rfind("20 ", 0) == 0;
}

std::string no_answer_line(const std::string& reason) {
  return "NO ANSWER from BMC: " + one_word(reason) + "\n";
}

std::string not_sent_line(const std::string& reason) {
  return "NOT SENT by bridge: " + one_word(reason) + "\n";
}

}  // namespace pelkin::bridge
