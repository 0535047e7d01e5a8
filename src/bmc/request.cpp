#include "bmc/request.h"

#include <cstring>

#include "bmc/dialogue.h"
#include "common/capture.h"
#include "common/limits.h"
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

BmcAnswer read_answer(std::FILE* capture) {
  BmcAnswer answer;
  std::string token;
  for (int c = std::getc(capture);; c = std::getc(capture)) {
    if (c == EOF || is_blank(c)) {
      if (!token.empty()) {
        answer.tokens.push_back(token);
        token.clear();
        if (answer.tokens.size() == kAnswerTokensMax) break;
      }
      if (c == EOF) break;
      continue;
    }
    if (token.size() < kTokenMax) token += static_cast<char>(c);
  }
  return answer;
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
