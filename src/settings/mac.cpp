// The MAC address of each LAN: saved (or shown, "/s"), written back with
// the OEM unlock or the standard way, read back. "mac.cfg" keeps it
// between runs (mac_file.h).
#include "settings/mac.h"

#include <cstring>
#include <string>
#include <vector>

#include "bmc/dialogue.h"
#include "bmc/request.h"
#include "common/capture.h"
#include "common/limits.h"
#include "common/texts.h"
#include "settings/group.h"
#include "settings/mac_file.h"
#include "settings/report.h"

namespace pelkin {

namespace {

const char* token(const BmcAnswer& answer, std::size_t k) {
  return k <= answer.tokens.size() ? answer.tokens[k - 1].c_str() : "";
}

// Sends one request of LAN n under its header, busy rule included, and
// checks that it was carried out.
bool send(Platform& sys, const std::string& header, const std::string& cmd) {
  log_append(sys, "%s", header.c_str());
  return carried_out(sys, cmd.c_str(), bmc_request(sys, cmd.c_str()));
}

bool write_mac_address(Platform& sys, const LanSettings& lan, bool upper) {
  const int n = lan.n;
  const int slot = n - 1;
  const int channel = lan_channel(n);
  const std::string address = hex_bytes(*lan.mac, upper);
  const std::string write =
      textf(text::kWriteMacRequest, channel, address.c_str());
  const std::string write_header = textf(text::kWriteMacLog, n, write.c_str());

  // OEM unlock, with the LAN slot as its data
  const std::string unlock = textf(text::kMacParmRequest, slot);
  log_append(sys, text::kMacParmLog, n, unlock.c_str());
  const BmcAnswer unlocked = bmc_request(sys, unlock.c_str());
  bool done;
  if (unlocked.ok()) {
    done = send(sys, write_header, write);
  } else {
    // No OEM unlock: the standard way, which BMCs apply at the commit.
    std::string cmd;
    const BmcAnswer begun = begin_lan_set(sys, n, channel, cmd);
    done = carried_out(sys, cmd.c_str(), begun);
    done = send(sys, write_header, write) && done;
    cmd = textf(text::kSetCommit, channel);
    done = send(sys, textf(text::kSetLanLog, n, cmd.c_str()), cmd) && done;
    cmd = textf(text::kSetComplete, channel);
    done = send(sys, textf(text::kSetLanLog, n, cmd.c_str()), cmd) && done;
    // An unlock that stayed busy is no failure when the standard way
    // carried the address out; the read-back after the restore proves it.
    if (unlocked.busy_exhausted && done) {
      busy_limit_covered();
      say(sys, text::kBusyMacFallback, n);
    }
  }
  screen(sys, text::kWriteMacScreen, n);
  sys.sleep_seconds(1);
  return done;
}

}  // namespace

bool read_mac(Platform& sys, const char* opt, Carried& carried) {
  const bool show = std::strcmp(opt, text::kOptionShow) == 0;
  Buffer cmd = {};

  remove_file(sys, text::kCapture);

  for (int n = 1; n <= kLanCount; ++n) {
    const int channel = lan_channel(n);

    compose(cmd, sizeof cmd, text::kReadMacRequest, channel);
    log_append(sys, text::kReadMacLog, n, cmd);
    const BmcAnswer answer = bmc_request(sys, cmd);
    if (answer.lan_missing()) {
      log_append(sys, text::kLanNotExist, n);
      continue;
    }

    if (show) {
      char entry[kCellSize];
      compose(entry, sizeof entry, text::kMacJoinColons, token(answer, 6),
              token(answer, 7), token(answer, 8), token(answer, 9),
              token(answer, 10), token(answer, 11));
      screen(sys, text::kShowMac, n, entry);
    } else {
      std::vector<std::uint8_t> data;  // parameter revision, six bytes
      if (!answer.ok_with(7, data)) {
        report_not_saved(sys, textf(text::kNameLanMac, n), cmd, answer);
        return false;
      }
      MacAddress mac{};
      for (std::size_t k = 0; k < mac.size(); ++k) mac[k] = data[k + 1];
      lan_entry(carried, n).mac = mac;
      note_digits(carried, answer);
      screen(sys, text::kReadMacScreen, n);
    }
    sys.sleep_seconds(1);
  }

  if (!show) log_append(sys, "%s", text::kLineEnd);
  screen(sys, "%s", text::kLineEnd);
  return true;
}

bool write_mac(Platform& sys, const Carried& carried) {
  bool done = true;
  remove_file(sys, text::kCapture);
  for (const LanSettings& lan : carried.lans) {
    if (lan.mac)
      done = write_mac_address(sys, lan, carried.upper_digits) && done;
  }

  log_append(sys, "%s", text::kLineEnd);
  screen(sys, "%s", text::kLineEnd);
  screen(sys, "%s", text::kRestartWait);
  sys.progress(text::kProgressMacRestart);
  sys.sleep_seconds(60);
  sys.progress("");
  return done;
}

int verify_mac(Platform& sys, const Carried& carried) {
  int differences = 0;
  for (const LanSettings& lan : carried.lans) {
    if (!lan.mac) continue;
    const int channel = lan_channel(lan.n);
    const std::string cmd = textf(text::kReadMacRequest, channel);
    log_append(sys, text::kReadMacLog, lan.n, cmd.c_str());
    differences += compare_with_saved(sys, textf(text::kNameLanMac, lan.n), cmd,
                                      *lan.mac, mac_text);
  }
  return differences;
}

// ---- The group's row ----

namespace {

bool save_mac(Platform& sys, Carried& carried, GroupRun&) {
  return read_mac(sys, text::kOptionUpdateAll, carried);
}

// "mac.cfg" keeps the address beside the snapshot, for "/w" as well.
bool keep_mac(Platform& sys, const Carried& carried, GroupRun&) {
  bool any_mac = false;
  for (const LanSettings& lan : carried.lans) any_mac = any_mac || lan.mac;
  if (!any_mac) {
    say(sys, "%s", text::kNoMacSaved);
    return false;
  }
  if (!save_mac_file(sys, carried)) {
    say(sys, text::kFileNotWritten, text::kMacFile);
    return false;
  }
  return true;
}

void describe_mac(const LanSettings& lan, std::string& out) {
  if (lan.mac) out += textf(text::kResumeMac, mac_text(*lan.mac).c_str());
}

bool restore_mac(Platform& sys, const Carried& carried, GroupRun&) {
  return write_mac(sys, carried);
}

int verify_mac_group(Platform& sys, const Carried& carried, const GroupRun&) {
  return verify_mac(sys, carried);
}

// "mac.cfg" goes once the address is back, and with it the update.
void finish_mac(Platform& sys) {
  remove_file(sys, text::kMacFile);
}

void show_mac(Platform& sys, Carried&, std::vector<std::string>&) {
  Carried shown;
  read_mac(sys, text::kOptionShow, shown);
}

}  // namespace

extern const CarriedGroup kMacGroup = {
    .key = text::kResultKeyMac,
    .line_per_lan = false,
    .result_line = 2,
    .snapshot_line = 0,
    .update_all_only = true,
    .read_back_last = true,
    .own_file = true,
    .save = save_mac,
    .keep = keep_mac,
    .load = nullptr,
    .prepare = nullptr,
    .prepared_from = nullptr,
    .describe = describe_mac,
    .holds = nullptr,
    .restore = restore_mac,
    .verify = verify_mac_group,
    .finished = finish_mac,
    .show = show_mac,
    .format = nullptr,
    .snapshot_word = nullptr,
    .parse = nullptr,
};

}  // namespace pelkin
