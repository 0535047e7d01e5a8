// The capture steps on hostile output: token reading and the copy into the
// run log.
//
// Properties: token k of the input lands in slot k with at most its first 9
// characters and the slot stays a terminated text; slots past the end of the
// input keep what they held; the run log's copy equals the input read in
// text mode (a carriage return before a line feed dropped), up to the
// bound, and a longer capture is cut with one line saying so. The request
// helper's answer holds the capture's first tokens, each cut to its length;
// it is an answer only when token 1 is exactly "20", done only with token 4
// exactly "00", and its data only ever two-digit hexadecimal bytes.
//
// The input is the capture; one that starts with "~" is also repeated past
// the bound of the copy.
#include "common/capture.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bmc/request.h"
#include "check.h"
#include "common/texts.h"

namespace {

using pelkin::fuzz::check;
using pelkin::fuzz::shown;

constexpr int kSlots = 12;
constexpr char kUntouched = '#';

// A stream reading `bytes`, which must outlive it.
std::FILE* file_holding(const std::string& bytes) {
  std::FILE* f = bytes.empty() ? std::tmpfile()
                               : fmemopen(const_cast<char*>(bytes.data()),
                                          bytes.size(), "r");
  if (f == nullptr) pelkin::fuzz::fail("stream of the capture");
  return f;
}

std::string text_mode(const std::string& bytes) {
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') {
      continue;
    }
    out += bytes[i];
  }
  return out;
}

void check_tokens(const std::string& input, std::FILE* in) {
  pelkin::TokenSlots<kSlots> word;
  for (auto& slot : word.slot) {
    std::memset(slot, kUntouched, sizeof slot);
    slot[pelkin::kTokenMax] = '\0';
  }
  pelkin::read_tokens(in, word, kSlots);
  const std::vector<std::string> tokens = pelkin::fuzz::tokens_of(input);
  for (int k = 1; k <= kSlots; ++k) {
    const char* slot = word[k];
    check(slot[pelkin::kTokenMax] == '\0', "a slot stays terminated");
    if (static_cast<std::size_t>(k) > tokens.size()) {
      check(std::string(slot) == std::string(pelkin::kTokenMax, kUntouched),
            "a slot past the end keeps what it held", shown(slot));
      continue;
    }
    std::string expected = tokens[k - 1].substr(0, pelkin::kTokenMax);
    for (char& c : expected) {
      if (c == '\0') c = '?';
    }
    check(std::strlen(slot) <= pelkin::kTokenMax, "a token holds at most 9");
    check(std::string(slot) == expected, "token k lands in slot k",
          "slot " + std::to_string(k) + ": " + shown(slot) + " expected " +
              shown(expected));
  }
}

void check_answer(const std::string& input, std::FILE* in) {
  const pelkin::BmcAnswer answer = pelkin::read_answer(in);
  std::vector<std::string> expected;
  for (const std::string& token : pelkin::fuzz::tokens_of(input)) {
    if (expected.size() == pelkin::kAnswerTokensMax) break;
    expected.push_back(token.substr(0, pelkin::kTokenMax));
  }
  check(answer.tokens == expected, "the answer's tokens", shown(input));
  check(answer.answered() == (!expected.empty() && expected[0] == "20"),
        "an answer only with token 1 exactly 20", shown(input));
  check(answer.ok() ==
            (answer.answered() && expected.size() >= 4 && expected[3] == "00"),
        "done only with token 4 exactly 00", shown(input));
  std::vector<std::uint8_t> data;
  if (answer.data(data)) {
    check(data.size() + 4 == std::max<std::size_t>(expected.size(), 4),
          "one byte a data token", shown(input));
    for (std::size_t k = 4; k < expected.size(); ++k) {
      check(expected[k].size() == 2 &&
                std::stoul(expected[k], nullptr, 16) == data[k - 4] &&
                std::isxdigit(static_cast<unsigned char>(expected[k][0])) &&
                std::isxdigit(static_cast<unsigned char>(expected[k][1])),
            "data only of two-digit hexadecimal tokens", shown(input));
    }
  }
}

void check_copy(const std::string& input, std::FILE* in) {
  char* logged = nullptr;
  std::size_t logged_size = 0;
  std::FILE* log = open_memstream(&logged, &logged_size);
  if (log == nullptr) pelkin::fuzz::fail("memory stream");
  pelkin::copy_capture_into(in, log);
  std::fclose(log);
  const std::string copy(logged, logged_size);
  std::free(logged);

  const std::string whole = text_mode(input);
  if (whole.size() <= pelkin::kCopyMax) {
    check(copy == whole, "the copy equals the capture",
          shown(copy) + "\nexpected\n" + shown(whole));
    return;
  }
  std::string expected = whole.substr(0, pelkin::kCopyMax);
  if (expected.back() != '\n') expected += '\n';
  char cut[128];
  std::snprintf(cut, sizeof cut, pelkin::text::kCaptureCut, pelkin::kCopyMax);
  expected += cut;
  check(copy == expected, "a long capture is cut at the bound with one line",
        shown(copy.substr(copy.size() > 200 ? copy.size() - 200 : 0)));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  std::FILE* in = file_holding(input);
  check_tokens(input, in);
  pelkin::rewind_file(in);
  check_answer(input, in);
  pelkin::rewind_file(in);
  check_copy(input, in);
  std::fclose(in);

  // An input that starts with "~" also runs as a chatty capture: the same
  // text over and over, past the bound of the copy. (Only those, since a
  // copy of 64 KiB is slow next to everything else here.)
  if (!input.empty() && input[0] == '~') {
    std::string chatty;
    while (chatty.size() <= pelkin::kCopyMax) chatty += input;
    std::FILE* big = file_holding(chatty);
    check_copy(chatty, big);
    std::fclose(big);
  }
  return 0;
}
