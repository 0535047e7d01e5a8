#include "bmc/request.h"

#include <algorithm>
#include <cstring>

#include "bmc/dialogue.h"
#include "common/capture.h"
#include "common/limits.h"
#include "common/secret.h"
#include "common/texts.h"

namespace pelkin {

namespace {

bool is_blank(int c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' ||
         c == '\f';
}

}  // namespace

bool BmcAnswer::answered() const {
  return !tokens.empty() && tokens[0] == text::kBmcAnswered;
}

std::string BmcAnswer::code() const {
  return tokens.size() >= 4 ? tokens[3] : std::string();
}

bool BmcAnswer::ok() const {
  return answered() && code() == completion::kOk;
}

bool BmcAnswer::lan_missing() const {
  return code() == completion::kInvalidData;
}

bool BmcAnswer::unsupported() const {
  if (!answered()) return false;
  const std::string cc = code();
  return cc == completion::kParameterNotSupported ||
         cc == completion::kInvalidCommand || cc == completion::kInvalidData ||
         cc == completion::kOutOfRange;
}

bool BmcAnswer::data(std::vector<std::uint8_t>& out) const {
  out.clear();
  for (std::size_t k = 4; k < tokens.size(); ++k) {
    const auto byte = parse_hex_byte(tokens[k]);
    if (!byte) return false;
    out.push_back(*byte);
  }
  return true;
}

bool BmcAnswer::ok_with(std::size_t count,
                        std::vector<std::uint8_t>& out) const {
  return ok() && data(out) && out.size() >= count;
}

std::string BmcAnswer::said() const {
  if (!answered() || code().empty()) return text::kAnswerNone;
  return code();
}

void BmcAnswer::wipe() {
  for (std::string& token : tokens) wipe_secret(token);
  tokens.clear();
}

namespace {

// The tokens of an answer, its characters taken from `next` (EOF at the
// end): at most kAnswerTokensMax tokens of at most kTokenMax characters.
template <typename Next>
BmcAnswer answer_from(Next next) {
  BmcAnswer answer;
  // Room for every token from the start: no token is ever moved, so none
  // leaves a copy behind.
  answer.tokens.reserve(kAnswerTokensMax);
  std::string token;
  token.reserve(kTokenMax);
  for (int c = next();; c = next()) {
    if (c == EOF || is_blank(c)) {
      if (!token.empty()) {
        answer.tokens.push_back(token);
        wipe_secret(token);
        if (answer.tokens.size() == kAnswerTokensMax) break;
      }
      if (c == EOF) break;
      continue;
    }
    if (token.size() < kTokenMax) token += static_cast<char>(c);
  }
  wipe_secret(token);
  return answer;
}

}  // namespace

BmcAnswer read_answer(std::FILE* capture) {
  return answer_from([capture] { return std::getc(capture); });
}

BmcAnswer bmc_request(Platform& sys, const char* request,
                      bool stop_without_capture) {
  Buffer cmd = {};
  compose(cmd, sizeof cmd, "%s", request);
  run_to_capture(sys, cmd);
  if (!stop_without_capture && !File(sys.open_file(text::kCapture, "r"))) {
    return {};
  }
  const bool done = check_d5(sys, cmd);
  File capture(open_capture(sys));
  BmcAnswer answer = read_answer(capture.get());
  answer.busy_exhausted = !done;
  rewind_file(capture.get());
  copy_capture_to_log(sys, capture.get());
  return answer;
}

BmcAnswer bmc_request_with_secret(Platform& sys, const char* request,
                                  const std::string& secret) {
  Buffer cmd = {};
  compose(cmd, sizeof cmd, "%s", request);
  run_to_capture(sys, cmd, secret);
  const bool done = check_d5(sys, cmd, secret);
  File capture(open_capture(sys));
  BmcAnswer answer = read_answer(capture.get());
  answer.busy_exhausted = !done;
  rewind_file(capture.get());
  copy_capture_to_log(sys, capture.get());
  return answer;
}

BmcAnswer bmc_request_secret_answer(Platform& sys, const char* request,
                                    std::size_t shown) {
  BmcAnswer answer;
  const auto ask = [&sys, request, &answer] {
    answer.wipe();
    std::string output;
    sys.run_command_for_output(request, output);
    std::size_t at = 0;
    answer = answer_from([&output, &at]() -> int {
      return at < output.size() ? static_cast<unsigned char>(output[at++])
                                : EOF;
    });
    wipe_secret(output);
  };
  ask();
  // A read that stays busy fails its setting (no saved value, or a
  // difference in the read-back), and with it the run.
  answer.busy_exhausted = !rerun_while_busy(
      sys, [&answer] { return answer.code() == completion::kBusy; }, ask);
  std::string line;
  const std::size_t kept = std::min(answer.tokens.size(), 4 + shown);
  for (std::size_t k = 0; k < kept; ++k) {
    line += (k == 0 ? "" : " ") + answer.tokens[k];
  }
  if (answer.tokens.size() > kept) {
    line += textf(text::kWithheld, line.empty() ? "" : " ",
                  answer.tokens.size() - kept);
  }
  log_append(sys, "%s\n", line.c_str());
  return answer;
}

BmcAnswer capture_answer(Platform& sys) {
  File capture(sys.open_file(text::kCapture, "r"));
  if (!capture) return {};
  return read_answer(capture.get());
}

BmcIdentity identity_of(const BmcAnswer& answer) {
  BmcIdentity id;
  std::vector<std::uint8_t> data;
  if (!answer.ok()) return id;
  answer.data(data);  // the bytes before a malformed token still count
  if (data.size() >= 4 && (data[3] >> 4) <= 9 && (data[3] & 0x0f) <= 9) {
    char version[16];
    std::snprintf(version, sizeof version, "%u.%02x", data[2] & 0x7fu, data[3]);
    id.firmware = version;
  }
  if (data.size() >= 9) {
    for (std::size_t k = 6; k < 9; ++k) id.manufacturer += hex_byte(data[k]);
  }
  if (data.size() >= 11) {
    for (std::size_t k = 9; k < 11; ++k) id.product += hex_byte(data[k]);
  }
  return id;
}

}  // namespace pelkin
