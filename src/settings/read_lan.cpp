// read_lan: asks the BMC for the IP address source, IP address, subnet mask
// and default gateway of each LAN, and shows them ("/s") or keeps their text
// in the LAN tables (any other option).
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "common/capture.h"
#include "common/limits.h"
#include "common/texts.h"
#include "settings/lan.h"

namespace pelkin {

namespace {

using Answer = TokenSlots<9>;

// Runs a request whose text is already in the run log and reads the answer:
// its tokens into `word`, the whole capture into the run log. Returns false
// when the BMC answered "CC" (LAN n does not exist), after logging that.
bool ask(Platform& sys, int n, Buffer& cmd, Answer& word) {
  run_to_capture(sys, cmd);
  word.empty();
  File capture(open_capture(sys));
  read_tokens(capture.get(), word, 9);
  rewind_file(capture.get());
  copy_capture_to_log(sys, capture.get());
  capture.close();
  if (std::strcmp(word[4], text::kLanMissing) == 0) {
    log_append(sys, text::kLanNotExist, n);
    return false;
  }
  return true;
}

// One answer byte, written in hexadecimal, as a number.
long byte_value(const char* token) {
  return std::strtol(token, nullptr, 16);
}

// Keeps tokens 6 to 9 of an address answer in `cell`, joined by blanks; the
// cell stays empty when they do not fit.
void save_address(char (&cell)[kCellSize], const Answer& word) {
  compose(cell, sizeof cell, text::kJoinFour, word[6], word[7], word[8],
          word[9]);
}

// The four parameters of LAN number n, in order; a "CC" answer ends the LAN.
void read_lan_settings(Platform& sys, int n, bool show) {
  const int slot = n - 1;
  const int channel = static_cast<int>(std::pow(n, 3.0));
  Buffer cmd = {};
  Answer word;

  // IP address source
  compose(cmd, sizeof cmd, text::kReadLanSource, channel);
  log_append(sys, text::kReadLanSourceLog, n, cmd);
  if (!ask(sys, n, cmd, word)) return;
  screen(sys, text::kReadLanHeading, n);
  if (show) {
    screen(sys, text::kShowLanSource, n, word[6]);
    const bool is_static = std::strcmp(word[6], text::kLanSourceStatic) == 0;
    screen(sys, "%s", is_static ? text::kShowStatic : text::kShowDhcp);
  } else {
    compose(bmc_lan_source[slot], kCellSize, "%s", word[6]);
  }

  // IP address
  compose(cmd, sizeof cmd, text::kReadLanIp, channel);
  log_append(sys, text::kReadLanIpLog, n, cmd);
  if (!ask(sys, n, cmd, word)) return;
  if (show) {
    screen(sys, text::kShowLanIp, n, byte_value(word[6]), byte_value(word[7]),
           byte_value(word[8]), byte_value(word[9]));
  } else {
    save_address(bmc_lan_ip[slot], word);
  }

  // Subnet mask
  compose(cmd, sizeof cmd, text::kReadLanMask, channel);
  log_append(sys, text::kReadLanMaskLog, n, cmd);
  if (!ask(sys, n, cmd, word)) return;
  if (show) {
    screen(sys, text::kShowLanMask, n, byte_value(word[6]), byte_value(word[7]),
           byte_value(word[8]), byte_value(word[9]));
  } else {
    save_address(bmc_lan_mask[slot], word);
  }

  // Default gateway
  compose(cmd, sizeof cmd, text::kReadLanGateway, channel);
  log_append(sys, text::kReadLanGatewayLog, n, cmd);
  if (!ask(sys, n, cmd, word)) return;
  if (show) {
    screen(sys, text::kShowLanGateway, n, byte_value(word[6]),
           byte_value(word[7]), byte_value(word[8]), byte_value(word[9]));
  } else {
    save_address(bmc_lan_gw[slot], word);
  }
}

}  // namespace

void read_lan(Platform& sys, const char* opt) {
  const bool show = std::strcmp(opt, text::kOptionShow) == 0;

  remove_file(sys, text::kCapture);
  for (int n = 1; n <= kLanCount; ++n) read_lan_settings(sys, n, show);
  log_append(sys, "%s", text::kLineEnd);
  screen(sys, "%s", text::kReadLanEndScreen);
}

}  // namespace pelkin
