// read_kg, write_kg, verify_kg, and "kg.key".
#include "settings/kg.h"

#include <algorithm>
#include <cstdio>
#include <string_view>

#include "bmc/ipmi.h"
#include "bmc/request.h"
#include "common/capture.h"
#include "common/limits.h"
#include "common/texts.h"
#include "settings/carried.h"
#include "settings/group.h"
#include "settings/report.h"

namespace pelkin {

namespace {

// The answer's data: the lock status (shown in the run log), then the key.
constexpr std::size_t kLockStatus = 1;
// Tokens of an answer before its data: address, net function, command,
// completion code.
constexpr std::size_t kAnswerHead = 4;
// "kg.key" holds at most one line a LAN: "lan N key " and 40 digits.
constexpr std::size_t kKgFileMax = 512;
constexpr char kDigits[] = "0123456789abcdef";

std::string kg_name(int n) {
  return textf(text::kNameKg, n);
}

// Reads the key of LAN n into `key`; `got` says whether the answer held
// it. The answer handed back keeps its head and the lock status only: the
// key's tokens are overwritten.
BmcAnswer read_key(Platform& sys, int n, std::array<std::uint8_t, kKgSize>& key,
                   bool& got, std::string& cmd) {
  cmd = textf(text::kGetKg, lan_channel(n));
  log_append(sys, text::kReadKgLog, n, cmd.c_str());
  BmcAnswer answer = bmc_request_secret_answer(sys, cmd.c_str(), kLockStatus);
  std::vector<std::uint8_t> data;
  data.reserve(kAnswerTokensMax);
  got = answer.ok_with(kLockStatus + kKgSize, data);
  if (got) std::copy_n(data.begin() + kLockStatus, kKgSize, key.begin());
  wipe_secret(data.data(), data.capacity());
  for (std::size_t k = kAnswerHead + kLockStatus; k < answer.tokens.size();
       ++k) {
    wipe_secret(answer.tokens[k]);
  }
  answer.tokens.resize(
      std::min(answer.tokens.size(), kAnswerHead + kLockStatus));
  return answer;
}

bool all_zero(const std::array<std::uint8_t, kKgSize>& key) {
  return std::all_of(key.begin(), key.end(),
                     [](std::uint8_t b) { return b == 0; });
}

// "lan N key HEX" without its line end, into `out`; false when the line
// is not one.
bool parse_key_line(std::string_view line, KgKey& out) {
  const std::string start = std::string(text::kKgFileLineStart) + " ";
  const std::string middle = std::string(" ") + text::kKgFileLineKey + " ";
  if (line.substr(0, start.size()) != start) return false;
  line.remove_prefix(start.size());
  if (line.empty() || line[0] < '1' || line[0] > '0' + kLanCount) return false;
  out.lan = line[0] - '0';
  line.remove_prefix(1);
  if (line.substr(0, middle.size()) != middle) return false;
  line.remove_prefix(middle.size());
  if (line.size() != 2 * kKgSize) return false;
  for (std::size_t k = 0; k < kKgSize; ++k) {
    const int high = hex_digit(line[2 * k]);
    const int low = hex_digit(line[2 * k + 1]);
    if (high < 0 || low < 0) return false;
    out.key[k] = static_cast<std::uint8_t>(high << 4 | low);
  }
  return true;
}

// The keys of a "kg.key" text: at least one line, each LAN once.
bool parse_kg_file(std::string_view all, KgSettings& out) {
  out.keys.clear();
  out.keys.reserve(kLanCount);
  for (std::size_t from = 0; from < all.size();) {
    std::size_t end = all.find('\n', from);
    if (end == std::string_view::npos) end = all.size();
    std::string_view line = all.substr(from, end - from);
    from = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    KgKey key;
    if (out.keys.size() == static_cast<std::size_t>(kLanCount) ||
        !parse_key_line(line, key)) {
      return false;
    }
    for (const KgKey& other : out.keys) {
      if (other.lan == key.lan) return false;
    }
    out.keys.push_back(key);
  }
  return !out.keys.empty();
}

}  // namespace

bool read_kg(Platform& sys, Carried& carried, std::vector<std::string>* shown) {
  // Before a byte of a key is in memory.
  sys.hold_secrets();
  carried.kg.keys.reserve(kLanCount);
  for (const LanSettings& lan : carried.lans) {
    if (!lan.has_lan) continue;
    KgKey kept;
    kept.lan = lan.n;
    bool got = false;
    std::string cmd;
    const BmcAnswer answer = read_key(sys, lan.n, kept.key, got, cmd);
    if (answer.unsupported()) {
      log_append(sys, text::kKgNotGiven, kg_name(lan.n).c_str(),
                 answer.code().c_str());
      // No such command: no other channel has it either.
      if (answer.code() == completion::kInvalidCommand) break;
      continue;
    }
    if (!got) {
      if (shown == nullptr) {
        report_not_saved(sys, kg_name(lan.n), cmd, answer);
        return false;
      }
      shown->push_back(textf(text::kShowMoreLine, kg_name(lan.n).c_str(),
                             unreadable(answer).c_str()));
      continue;
    }
    if (shown != nullptr) {
      shown->push_back(
          textf(text::kShowMoreLine, kg_name(lan.n).c_str(),
                all_zero(kept.key) ? text::kShowKgZero : text::kShowKgSet));
      continue;
    }
    carried.kg.keys.push_back(kept);
  }
  return true;
}

bool write_kg(Platform& sys, const Carried& carried) {
  bool done = true;
  for (const KgKey& k : carried.kg.keys) {
    const std::string cmd = textf(text::kSetKg, lan_channel(k.lan), kKgSize);
    log_append(sys, text::kWriteKgLog, k.lan, cmd.c_str());
    std::string secret(reinterpret_cast<const char*>(k.key.data()), kKgSize);
    const BmcAnswer answer = bmc_request_with_secret(sys, cmd.c_str(), secret);
    wipe_secret(secret);
    done = carried_out(sys, cmd.c_str(), answer) && done;
  }
  return done;
}

int verify_kg(Platform& sys, const Carried& carried) {
  if (!carried.kg.empty()) sys.hold_secrets();
  int differences = 0;
  for (const KgKey& k : carried.kg.keys) {
    std::array<std::uint8_t, kKgSize> now{};
    bool got = false;
    std::string cmd;
    const BmcAnswer answer = read_key(sys, k.lan, now, got, cmd);
    if (!got) {
      report_difference(sys, kg_name(k.lan), text::kKgSaved,
                        unreadable(answer));
      ++differences;
    } else if (now != k.key) {
      report_difference(sys, kg_name(k.lan), text::kKgSaved, text::kKgOther);
      ++differences;
    }
    wipe_secret(now.data(), now.size());
  }
  return differences;
}

bool save_kg_file(Platform& sys, const Carried& carried) {
  if (carried.kg.empty()) {
    remove_file(sys, text::kKgFile);
    return true;
  }
  // One buffer, made at its full size at once: no shorter copy of a key
  // is left behind.
  std::string content;
  content.reserve(kKgFileMax);
  for (const KgKey& k : carried.kg.keys) {
    char digits[2 * kKgSize + 1] = {};
    for (std::size_t i = 0; i < kKgSize; ++i) {
      digits[2 * i] = kDigits[k.key[i] >> 4];
      digits[2 * i + 1] = kDigits[k.key[i] & 0x0f];
    }
    char line[kBufferSize];
    compose(line, sizeof line, text::kKgFileLine, k.lan, digits);
    content += line;
    wipe_secret(digits, sizeof digits);
    wipe_secret(line, sizeof line);
  }
  const bool written = sys.write_private_file(text::kKgFile, content);
  wipe_secret(content);
  return written;
}

bool load_kg_file(Platform& sys, Carried& carried) {
  carried.kg.keys.clear();
  // Before a byte of the file is in memory.
  sys.hold_secrets();
  const char* why = nullptr;
  File file(sys.open_private_file(text::kKgFile, &why));
  if (why != nullptr) {
    say(sys, text::kKgFileRefused, text::kKgFile, why);
    return false;
  }
  if (!file) {
    log_append(sys, text::kKgFileNone, text::kKgAll, text::kKgFile);
    return true;
  }
  std::string content = read_secret_text(file.get(), kKgFileMax);
  file.close();
  const bool good =
      content.size() <= kKgFileMax && parse_kg_file(content, carried.kg);
  wipe_secret(content);
  if (!good) {
    carried.kg.keys.clear();
    say(sys, text::kKgFileDamaged, text::kKgFile);
    return false;
  }
  return true;
}

// ---- The group's row ----

namespace {

bool save_kg(Platform& sys, Carried& carried, GroupRun&) {
  return read_kg(sys, carried);
}

// "kg.key" keeps the keys beside the snapshot.
bool keep_kg(Platform& sys, const Carried& carried, GroupRun&) {
  if (save_kg_file(sys, carried)) return true;
  say(sys, text::kFileNotWritten, text::kKgFile);
  return false;
}

bool holds_kg(const Carried& carried) {
  return !carried.kg.empty();
}

bool restore_kg(Platform& sys, const Carried& carried, GroupRun&) {
  return write_kg(sys, carried);
}

int verify_kg_group(Platform& sys, const Carried& carried, const GroupRun&) {
  return verify_kg(sys, carried);
}

// "kg.key" goes once the keys are back, and with it the update.
void finish_kg(Platform& sys) {
  remove_file(sys, text::kKgFile);
}

void show_kg(Platform& sys, Carried& each_lan,
             std::vector<std::string>& lines) {
  read_kg(sys, each_lan, &lines);
}

}  // namespace

extern const CarriedGroup kKgGroup = {
    .key = text::kResultKeyKg,
    .line_per_lan = false,
    .result_line = 12,
    .snapshot_line = 0,
    .update_all_only = false,
    .read_back_last = false,
    .own_file = true,
    .save = save_kg,
    .keep = keep_kg,
    .load = load_kg_file,
    .prepare = nullptr,
    .prepared_from = nullptr,
    .describe = nullptr,
    .holds = holds_kg,
    .restore = restore_kg,
    .verify = verify_kg_group,
    .finished = finish_kg,
    .show = show_kg,
    .format = nullptr,
    .snapshot_word = nullptr,
    .parse = nullptr,
};

}  // namespace pelkin
