#include "form.h"

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace pelkin::bridge {
namespace {

constexpr std::size_t kReasonMax = 160;
// The completion code of a request that timed out.
constexpr std::uint8_t kTimeout = 0xC3;
// The fixed words of a line that is no answer.
constexpr char kNoAnswer[] = "NO ANSWER from BMC: ";

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A byte written as exactly two hexadecimal digits.
std::optional<std::uint8_t> hex_byte(const std::string& word) {
  if (word.size() != 2) return std::nullopt;
  const int high = hex_value(word[0]);
  const int low = hex_value(word[1]);
  if (high < 0 || low < 0) return std::nullopt;
  return static_cast<std::uint8_t>(high * 16 + low);
}

// The blank-separated words of `text` (no string streams: the bridge's
// front program carries no iostreams).
std::vector<std::string> split_words(const std::string& text) {
  std::vector<std::string> words;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
      ++i;
    const std::size_t start = i;
    while (i < text.size() &&
           !std::isspace(static_cast<unsigned char>(text[i])))
      ++i;
    if (i > start) words.push_back(text.substr(start, i - start));
  }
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
  // Cut to its limit first: a cut that ends on a blank's '_' must lose it
  // too, so that the word reads back as itself.
  if (word.size() > kReasonMax) word.resize(kReasonMax);
  while (!word.empty() && word.back() == '_') word.pop_back();
  return word.empty() ? "no_reason_given" : word;
}

// "@N" with N from 1 to kMaxSecretBytes, written without leading zeros.
std::optional<std::size_t> secret_word(const std::string& word) {
  if (word.size() < 2 || word.size() > 3 || word[0] != '@' || word[1] == '0') {
    return std::nullopt;
  }
  std::size_t count = 0;
  for (std::size_t i = 1; i < word.size(); ++i) {
    if (word[i] < '0' || word[i] > '9') return std::nullopt;
    count = count * 10 + static_cast<std::size_t>(word[i] - '0');
  }
  if (count > kMaxSecretBytes) return std::nullopt;
  return count;
}

bool upper_hex_word(const std::string& word) {
  return word.size() == 2 &&
         std::isxdigit(static_cast<unsigned char>(word[0])) &&
         std::isxdigit(static_cast<unsigned char>(word[1])) &&
         !std::islower(static_cast<unsigned char>(word[0])) &&
         !std::islower(static_cast<unsigned char>(word[1]));
}

}  // namespace

std::optional<Request> parse_request(const std::vector<std::string>& words,
                                     std::string& why) {
  std::vector<std::string> pieces;
  for (const std::string& word : words) {
    for (std::string& piece : split_words(word)) pieces.push_back(piece);
  }
  std::size_t secret = 0;
  if (!pieces.empty() && !pieces.back().empty() && pieces.back()[0] == '@') {
    std::optional<std::size_t> count = secret_word(pieces.back());
    if (!count) {
      why = "\"" + pieces.back() + "\" is not @N with N from 1 to " +
            std::to_string(kMaxSecretBytes);
      return std::nullopt;
    }
    secret = *count;
    pieces.pop_back();
  }
  std::vector<std::uint8_t> bytes;
  for (const std::string& piece : pieces) {
    std::optional<std::uint8_t> byte = hex_byte(piece);
    if (!byte) {
      why = "\"" + piece + "\" is not a byte of two hexadecimal digits";
      return std::nullopt;
    }
    bytes.push_back(*byte);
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
  request.secret_bytes = secret;
  if (request.netfn() % 2 != 0) {
    why =
        "net function byte " + hex2(bytes[1]) + " is a response, not a request";
    return std::nullopt;
  }
  if (request.data.size() + secret > kMaxRequestData) {
    why = "more request data than one IPMI request holds";
    return std::nullopt;
  }
  return request;
}

bool read_secret(int fd, std::size_t count, std::vector<std::uint8_t>& secret,
                 std::string& why) {
  secret.assign(count, 0);
  std::size_t got = 0;
  while (got < count) {
    const ssize_t n = ::read(fd, secret.data() + got, count - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      why = "the request asks for " + std::to_string(count) +
            " secret bytes on standard input, " + std::to_string(got) + " came";
      secret.assign(secret.size(), 0);
      secret.clear();
      return false;
    }
    got += static_cast<std::size_t>(n);
  }
  return true;
}

std::string answer_line(const Request& request, const Reply& reply) {
  if (!reply.answered) return no_answer_line(reply.why);
  if (reply.completion == kTimeout) {
    return no_answer_line("the request timed out (completion code C3)");
  }
  std::string line = hex2(kBmcAddress) + " " + hex2(request.netfn_lun + 4u) +
                     " " + hex2(request.command) + " " + hex2(reply.completion);
  for (std::uint8_t byte : reply.data) line += " " + hex2(byte);
  return line + "\n";
}

std::optional<std::string> checked_answer(const Request& request,
                                          const std::string& text) {
  if (text.empty() || text.back() != '\n' ||
      text.find('\n') != text.size() - 1) {
    return std::nullopt;
  }
  const std::string body = text.substr(0, text.size() - 1);
  if (body.rfind(kNoAnswer, 0) == 0) {
    const std::string reason = body.substr(std::strlen(kNoAnswer));
    if (reason.empty() || one_word(reason) != reason) return std::nullopt;
    return text;
  }
  // An answer: upper-case two-digit bytes with one blank, and nothing
  // else, between them (no tab, no leading or trailing space).
  const std::vector<std::string> words = split_words(body);
  if (words.size() < 4 || words.size() > 4 + 255) return std::nullopt;
  std::string joined = words.front();
  for (std::size_t i = 1; i < words.size(); ++i) joined += " " + words[i];
  if (joined != body) return std::nullopt;
  for (const std::string& word : words) {
    if (!upper_hex_word(word)) return std::nullopt;
  }
  if (words[0] != hex2(kBmcAddress) ||
      words[1] != hex2(request.netfn_lun + 4u) ||
      words[2] != hex2(request.command) || words[3] == hex2(kTimeout)) {
    return std::nullopt;
  }
  return text;
}

bool answered(const std::string& line) {
  return line.rfind("20 ", 0) == 0;
}

std::string no_answer_line(const std::string& reason) {
  return kNoAnswer + one_word(reason) + "\n";
}

std::string not_sent_line(const std::string& reason) {
  return "NOT SENT by bridge: " + one_word(reason) + "\n";
}

}  // namespace pelkin::bridge
