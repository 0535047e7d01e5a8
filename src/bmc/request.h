// One BMC request the way every operation sends it: run through ipmitool
// into the capture, repeated while the BMC answers busy, the answer copied
// into the run log and handed back as completion code and data bytes.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "bmc/ipmi.h"
#include "common/hex_text.h"
#include "platform/platform.h"

namespace pelkin {

struct BmcAnswer {
  // The tokens of the answer as ipmitool printed them (token 1 first).
  std::vector<std::string> tokens;
  // The BMC was still busy when the busy retry gave up.
  bool busy_exhausted = false;

  // Token 1 reads "20".
  bool answered() const;
  // Token 4, the completion code; "" when missing.
  std::string code() const;
  // Answered with completion code 00.
  bool ok() const;
  // Completion code "CC": the LAN does not exist.
  bool lan_missing() const;
  // Answered 80 (parameter not supported), C1 (invalid command), CC
  // (invalid data field) or C9 (parameter out of range): the BMC does not
  // have what was asked.
  bool unsupported() const;
  // Tokens 5 on as bytes; false when one of them is not two hexadecimal
  // digits.
  bool data(std::vector<std::uint8_t>& out) const;
  // Answered 00 with at least `count` valid data bytes.
  bool ok_with(std::size_t count, std::vector<std::uint8_t>& out) const;
  // What the BMC said, for messages: the completion code, or "no answer".
  std::string said() const;
  // Overwrites every token, then drops them: for an answer that held
  // secret bytes.
  void wipe();
};

// The tokens of an answer read from `capture` (at most a fixed number).
BmcAnswer read_answer(std::FILE* capture);

// Runs `request` (no redirection; its header is already in the run log)
// into the capture, applies the busy retry, copies the capture into the
// run log and returns the answer. A missing capture takes the
// capture-missing stop, unless `stop_without_capture` is false: the answer
// is then empty (no answer).
BmcAnswer bmc_request(Platform& sys, const char* request,
                      bool stop_without_capture = true);

// As bmc_request, with `secret` on ipmitool's standard input: the request
// ends with the word "@N", N the number of secret bytes. Neither the run
// log nor the command text ever holds them.
BmcAnswer bmc_request_with_secret(Platform& sys, const char* request,
                                  const std::string& secret);

// A request whose answer holds secret bytes (its header is already in the
// run log): run for its output, which comes back through a pipe and never
// reaches the capture or another file; the busy retry applies. The run
// log gets the answer's first four tokens and `shown` data tokens after
// them, then "<N bytes withheld>" in place of the rest. The caller wipes
// the answer once it has taken what it needs.
BmcAnswer bmc_request_secret_answer(Platform& sys, const char* request,
                                    std::size_t shown);

// The answer in the capture as the last command left it (nothing is run
// or logged); an empty answer when there is no capture.
BmcAnswer capture_answer(Platform& sys);

// The manufacturer, product and firmware version of a Get Device ID
// answer. Firmware: major = data byte 3 & 0x7f, minor = data byte 4 in BCD.
BmcIdentity identity_of(const BmcAnswer& answer);

}  // namespace pelkin
