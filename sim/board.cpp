#include "board.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace pelkin::sim {
namespace fs = std::filesystem;

namespace {

std::string yes_no(bool value) {
  return value ? "yes" : "no";
}

std::optional<bool> parse_flag(const std::string& text) {
  const std::string word = lower(text);
  if (word == "yes" || word == "on" || word == "1" || word == "true" ||
      word == "present") {
    return true;
  }
  if (word == "no" || word == "off" || word == "0" || word == "false" ||
      word == "missing") {
    return false;
  }
  return std::nullopt;
}

// A count that may be -1 ("never"/"always").
std::optional<long long> parse_count(const std::string& text) {
  if (text == "-1") return -1;
  const auto value = parse_number(text);
  if (!value || *value > 1000000000ULL) return std::nullopt;
  return static_cast<long long>(*value);
}

using Staged = std::vector<std::pair<std::uint8_t, Bytes>>;

std::string staged_text(const Staged& staged) {
  std::string text;
  for (const auto& [selector, data] : staged) {
    if (!text.empty()) text += ' ';
    char head[8];
    std::snprintf(head, sizeof head, "%02x:", selector);
    text += head + hex_bytes(data, "");
  }
  return text;
}

bool parse_staged(const std::string& text, Staged& staged) {
  staged.clear();
  for (const std::string& item : split_words(text)) {
    const std::size_t colon = item.find(':');
    if (colon != 2) return false;
    const auto selector = parse_hex_byte(item.substr(0, 2));
    const std::string hex = item.substr(3);
    if (!selector || hex.size() % 2 != 0) return false;
    Bytes data;
    for (std::size_t i = 0; i < hex.size(); i += 2) {
      const auto byte = parse_hex_byte(hex.substr(i, 2));
      if (!byte) return false;
      data.push_back(*byte);
    }
    staged.emplace_back(*selector, data);
  }
  return true;
}

// The yes/no keys of state.txt beyond the first ones.
bool* flag_of(Board& board, const std::string& key) {
  Config& c = board.config;
  Running& r = board.running;
  if (key == "kg_read") return &c.kg_readable;
  if (key == "dcmi") return &c.dcmi;
  if (key == "front_panel") return &c.front_panel;
  if (key == "pef_set_in_progress") return &r.pef_set_in_progress;
  if (key == "boot_set_in_progress") return &r.boot_set_in_progress;
  if (key == "system_info_set_in_progress") {
    return &r.system_info_set_in_progress;
  }
  return nullptr;
}

// Exactly `size` bytes of hexadecimal digits.
bool parse_fixed_hex(const std::string& text, std::uint8_t* out,
                     std::size_t size) {
  if (text.size() != 2 * size) return false;
  for (std::size_t i = 0; i < size; ++i) {
    const auto byte = parse_hex_byte(text.substr(2 * i, 2));
    if (!byte) return false;
    out[i] = *byte;
  }
  return true;
}

std::string count_text(long long value) {
  return value < 0 ? "-1" : std::to_string(value);
}

// The words of the enumerated settings, in the order of their values.
const std::vector<std::string> kMacWriteWords = {"unlock", "commit"};
const std::vector<std::string> kBusyScopeWords = {"set", "writes", "all"};
const std::vector<std::string> kFrubatWords = {"ok", "nofile", "fail",
                                               "partial", "fill"};
const std::vector<std::string> kCutWhenWords = {"before", "mid", "after"};

template <class Enum>
std::string word_of(Enum value, const std::vector<std::string>& words) {
  return words.at(static_cast<std::size_t>(value));
}

template <class Enum>
std::optional<Enum> enum_of(const std::string& text,
                            const std::vector<std::string>& words) {
  const auto at = std::find(words.begin(), words.end(), lower(text));
  if (at == words.end()) return std::nullopt;
  return static_cast<Enum>(at - words.begin());
}

}  // namespace

std::string mac_write_word(MacWrite value) {
  return word_of(value, kMacWriteWords);
}
std::string busy_scope_word(BusyScope value) {
  return word_of(value, kBusyScopeWords);
}
std::string frubat_word(FrubatFault value) {
  return word_of(value, kFrubatWords);
}
std::string cut_when_word(CutWhen value) {
  return word_of(value, kCutWhenWords);
}
std::optional<MacWrite> parse_mac_write(const std::string& text) {
  return enum_of<MacWrite>(text, kMacWriteWords);
}
std::optional<BusyScope> parse_busy_scope(const std::string& text) {
  return enum_of<BusyScope>(text, kBusyScopeWords);
}
std::optional<FrubatFault> parse_frubat(const std::string& text) {
  return enum_of<FrubatFault>(text, kFrubatWords);
}
std::optional<CutWhen> parse_cut_when(const std::string& text) {
  return enum_of<CutWhen>(text, kCutWhenWords);
}
bool valid_answer_with(const std::string& text) {
  const std::string word = lower(text);
  return word == "none" || word == "drop" || word == "short" ||
         parse_hex_byte(word).has_value();
}

bool request_matches(const std::string& pattern, const std::string& request) {
  const std::vector<std::string> want = split_words(lower(pattern));
  const std::vector<std::string> have = split_words(lower(request));
  if (want.empty() || want.size() > have.size()) return false;
  return std::equal(want.begin(), want.end(), have.begin());
}

bool count_down(const std::string& pattern, int& countdown,
                const std::string& request) {
  if (countdown <= 0 || !request_matches(pattern, request)) return false;
  return --countdown == 0;
}

std::optional<CutWhen> take_power_cut(Board& board,
                                      const std::string& request) {
  if (!count_down(board.config.kill_on, board.config.kill_at, request)) {
    return std::nullopt;
  }
  return board.config.kill_when;
}

void Board::restart() {
  running.silent_left = config.silent;
  running.busy_left = config.busy;
  running.mac_unlocked = false;
  running.set_in_progress = false;
  running.commit_seen = false;
  running.staged.clear();
  running.sol_set_in_progress = false;
  running.pef_set_in_progress = false;
  running.boot_set_in_progress = false;
  running.system_info_set_in_progress = false;
  running.pef_string0 = AlertString{};
  running.sdr_reservation = 0;
  load_volatile();
  ++running.restarts;
}

void Board::load_volatile() {
  const BmcSettings bmc = read_bmc_settings(flash);
  running.channel_volatile = bmc.channel;
  running.sol_rate_volatile = bmc.sol.at(0x06).at(0);
}

fs::path default_state_dir() {
  const char* from_env = std::getenv(kBoardDirVariable);
  if (from_env != nullptr && *from_env != '\0') return fs::path(from_env);
  return fs::path(kBoardSubdir);
}

fs::path state_dir_of(const fs::path& workdir) {
  const fs::path nested = workdir / kBoardSubdir;
  std::error_code ec;
  if (!fs::exists(nested / kStateFile, ec) &&
      fs::exists(workdir / kStateFile, ec)) {
    return workdir;
  }
  return nested;
}

std::string state_text(const Board& board) {
  const Config& c = board.config;
  const Running& r = board.running;
  char reg[16];
  std::snprintf(reg, sizeof reg, "%x", static_cast<unsigned>(c.register_value));
  std::ostringstream out;
  out << "# Simulated BMC board; the flash contents are in flash.img.\n"
      << "# Settings and faults (pelkin-board set DIR KEY=VALUE changes "
         "them):\n"
      << "register=" << reg << "\n"
      << "lan1=" << (c.lan1 ? "present" : "missing") << "\n"
      << "silent=" << count_text(c.silent) << "\n"
      << "busy=" << count_text(c.busy) << "\n"
      << "rollback=" << (c.rollback ? "on" : "off") << "\n"
      << "users=" << c.users << "\n"
      << "flash_fail_after="
      << (c.flash_fail_after < 0 ? std::string("off")
                                 : std::to_string(c.flash_fail_after))
      << "\n"
      << "mac_write=" << mac_write_word(c.mac_write) << "\n"
      << "busy_on=" << busy_scope_word(c.busy_on) << "\n"
      << "frubat=" << frubat_word(c.frubat) << "\n"
      << "kill_on=" << c.kill_on << "\n"
      << "kill_at=" << c.kill_at << "\n"
      << "kill_when=" << cut_when_word(c.kill_when) << "\n"
      << "answer_on=" << c.answer_on << "\n"
      << "answer_at=" << c.answer_at << "\n"
      << "answer_with=" << c.answer_with << "\n"
      << "kg_read=" << yes_no(c.kg_readable) << "\n"
      << "dcmi=" << yes_no(c.dcmi) << "\n"
      << "front_panel=" << yes_no(c.front_panel) << "\n"
      << "# What the BMC holds in memory since its last restart:\n"
      << "silent_left=" << count_text(r.silent_left) << "\n"
      << "busy_left=" << count_text(r.busy_left) << "\n"
      << "mac_unlocked=" << yes_no(r.mac_unlocked) << "\n"
      << "set_in_progress=" << yes_no(r.set_in_progress) << "\n"
      << "commit_seen=" << yes_no(r.commit_seen) << "\n"
      << "staged=" << staged_text(r.staged) << "\n"
      << "channel_volatile="
      << hex_bytes(Bytes(r.channel_volatile.begin(), r.channel_volatile.end()),
                   "")
      << "\n"
      << "sol_rate_volatile=" << hex_bytes({r.sol_rate_volatile}, "") << "\n"
      << "sol_set_in_progress=" << yes_no(r.sol_set_in_progress) << "\n"
      << "pef_set_in_progress=" << yes_no(r.pef_set_in_progress) << "\n"
      << "boot_set_in_progress=" << yes_no(r.boot_set_in_progress) << "\n"
      << "system_info_set_in_progress=" << yes_no(r.system_info_set_in_progress)
      << "\n"
      << "pef_volatile_key="
      << hex_bytes(Bytes(r.pef_string0.key.begin(), r.pef_string0.key.end()),
                   "")
      << "\n"
      << "pef_volatile_text="
      << hex_bytes(Bytes(r.pef_string0.text.begin(), r.pef_string0.text.end()),
                   "")
      << "\n"
      << "sdr_reservation=" << r.sdr_reservation << "\n"
      << "# Counters:\n"
      << "restarts=" << r.restarts << "\n"
      << "flash_writes=" << r.flash_writes << "\n";
  return out.str();
}

bool parse_state_text(const std::string& text, Board& board,
                      std::string& error) {
  Config& c = board.config;
  Running& r = board.running;
  std::istringstream in(text);
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    const std::size_t eq = line.find('=');
    if (eq == std::string::npos) {
      error = "line " + std::to_string(number) + ": no key=value in \"" + line +
              "\"";
      return false;
    }
    const std::string key = line.substr(0, eq);
    const std::string value = line.substr(eq + 1);
    bool ok = true;
    if (key == "register") {
      const auto v = parse_hex(value);
      ok = v && *v <= 0xFFFFFFFFULL;
      if (ok) c.register_value = static_cast<std::uint32_t>(*v);
    } else if (key == "lan1") {
      const auto v = parse_flag(value);
      ok = v.has_value();
      if (ok) c.lan1 = *v;
    } else if (key == "silent" || key == "busy" || key == "silent_left" ||
               key == "busy_left") {
      const auto v = parse_count(value);
      ok = v.has_value();
      if (ok) {
        const int n = static_cast<int>(*v);
        if (key == "silent") c.silent = n;
        if (key == "busy") c.busy = n;
        if (key == "silent_left") r.silent_left = n;
        if (key == "busy_left") r.busy_left = n;
      }
    } else if (auto* flag = flag_of(board, key)) {
      const auto v = parse_flag(value);
      ok = v.has_value();
      if (ok) *flag = *v;
    } else if (key == "pef_volatile_key") {
      ok = parse_fixed_hex(value, r.pef_string0.key.data(),
                           r.pef_string0.key.size());
    } else if (key == "pef_volatile_text") {
      ok = parse_fixed_hex(value, r.pef_string0.text.data(),
                           r.pef_string0.text.size());
    } else if (key == "sdr_reservation") {
      const auto v = parse_number(value);
      ok = v && *v <= 0xFFFF;
      if (ok) r.sdr_reservation = static_cast<std::uint16_t>(*v);
    } else if (key == "rollback" || key == "mac_unlocked" ||
               key == "set_in_progress" || key == "commit_seen" ||
               key == "sol_set_in_progress") {
      const auto v = parse_flag(value);
      ok = v.has_value();
      if (ok) {
        if (key == "sol_set_in_progress") r.sol_set_in_progress = *v;
        if (key == "rollback") c.rollback = *v;
        if (key == "mac_unlocked") r.mac_unlocked = *v;
        if (key == "set_in_progress") r.set_in_progress = *v;
        if (key == "commit_seen") r.commit_seen = *v;
      }
    } else if (key == "users") {
      const auto v = parse_number(value);
      ok = v && *v >= 1 && *v <= kUsers;
      if (ok) c.users = static_cast<int>(*v);
    } else if (key == "flash_fail_after") {
      if (lower(value) == "off" || value == "-1") {
        c.flash_fail_after = -1;
      } else {
        const auto v = parse_number(value);
        ok = v && *v < (1ULL << 40);
        if (ok) c.flash_fail_after = static_cast<long long>(*v);
      }
    } else if (key == "mac_write") {
      const auto v = parse_mac_write(value);
      ok = v.has_value();
      if (ok) c.mac_write = *v;
    } else if (key == "busy_on") {
      const auto v = parse_busy_scope(value);
      ok = v.has_value();
      if (ok) c.busy_on = *v;
    } else if (key == "frubat") {
      const auto v = parse_frubat(value);
      ok = v.has_value();
      if (ok) c.frubat = *v;
    } else if (key == "kill_when") {
      const auto v = parse_cut_when(value);
      ok = v.has_value();
      if (ok) c.kill_when = *v;
    } else if (key == "kill_on") {
      c.kill_on = value;
    } else if (key == "answer_on") {
      c.answer_on = value;
    } else if (key == "answer_with") {
      ok = valid_answer_with(value);
      if (ok) c.answer_with = lower(value);
    } else if (key == "kill_at" || key == "answer_at") {
      const auto v = parse_number(value);
      ok = v && *v <= 1000000000ULL;
      if (ok)
        (key == "kill_at" ? c.kill_at : c.answer_at) = static_cast<int>(*v);
    } else if (key == "channel_volatile") {
      const auto high = parse_hex_byte(value.substr(0, 2));
      const auto low =
          value.size() == 4 ? parse_hex_byte(value.substr(2)) : std::nullopt;
      ok = high && low;
      if (ok) r.channel_volatile = {*high, *low};
    } else if (key == "sol_rate_volatile") {
      const auto v = parse_hex_byte(value);
      ok = v.has_value();
      if (ok) r.sol_rate_volatile = *v;
    } else if (key == "staged") {
      ok = parse_staged(value, r.staged);
    } else if (key == "restarts" || key == "flash_writes") {
      const auto v = parse_number(value);
      ok = v && *v < (1ULL << 31);
      if (ok) {
        (key == "restarts" ? r.restarts : r.flash_writes) =
            static_cast<unsigned>(*v);
      }
    } else {
      error =
          "line " + std::to_string(number) + ": unknown key \"" + key + "\"";
      return false;
    }
    if (!ok) {
      error =
          "line " + std::to_string(number) + ": bad value in \"" + line + "\"";
      return false;
    }
  }
  return true;
}

std::optional<std::string> read_whole_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream data;
  data << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return data.str();
}

bool write_file_atomic(const fs::path& path, const std::string& data,
                       std::string& error) {
  fs::path temp = path;
  temp += ".tmp" + std::to_string(::getpid());
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    out.close();
    if (!out) {
      error = "cannot write " + temp.string();
      std::error_code ignored;
      fs::remove(temp, ignored);
      return false;
    }
  }
  std::error_code ec;
  fs::rename(temp, path, ec);
  if (ec) {
    error = "cannot rename " + temp.string() + ": " + ec.message();
    fs::remove(temp, ec);
    return false;
  }
  return true;
}

bool load_board(const fs::path& dir, Board& board, std::string& error) {
  const auto text = read_whole_file(dir / kStateFile);
  if (!text) {
    error = "no board state in " + (dir / kStateFile).string();
    return false;
  }
  board = Board{};
  std::string detail;
  if (!parse_state_text(*text, board, detail)) {
    error = (dir / kStateFile).string() + ", " + detail;
    return false;
  }
  return board.flash.map_file(dir / kFlashFile, kMinImageSize, kBlockSize,
                              error);
}

bool save_board(const fs::path& dir, const Board& board, std::string& error) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  // The flash file changes only when this run changed the flash.
  if (board.flash.changed() || !fs::exists(dir / kFlashFile, ec)) {
    const std::string flash(board.flash.begin(), board.flash.end());
    if (!write_file_atomic(dir / kFlashFile, flash, error)) return false;
  }
  return write_file_atomic(dir / kStateFile, state_text(board), error);
}

void append_history(const fs::path& dir, const std::string& line) {
  std::ofstream out(dir / kHistoryFile, std::ios::app);
  out << line << "\n";
}

std::optional<unsigned long long> parse_number(const std::string& text) {
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    return parse_hex(text.substr(2));
  }
  if (text.empty() || text.size() > 19) return std::nullopt;
  unsigned long long value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return value;
}

std::optional<unsigned long long> parse_hex(const std::string& text) {
  if (text.empty() || text.size() > 16) return std::nullopt;
  unsigned long long value = 0;
  for (char c : text) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
    const int digit =
        std::isdigit(static_cast<unsigned char>(c))
            ? c - '0'
            : std::tolower(static_cast<unsigned char>(c)) - 'a' + 10;
    value = value * 16 + static_cast<unsigned>(digit);
  }
  return value;
}

std::optional<std::uint8_t> parse_hex_byte(const std::string& text) {
  if (text.size() != 2) return std::nullopt;
  const auto value = parse_hex(text);
  if (!value) return std::nullopt;
  return static_cast<std::uint8_t>(*value);
}

std::string hex_bytes(const Bytes& bytes, const char* separator) {
  std::string text;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i > 0) text += separator;
    char digits[3];
    std::snprintf(digits, sizeof digits, "%02x", bytes[i]);
    text += digits;
  }
  return text;
}

std::vector<std::string> split_words(const std::string& text) {
  std::vector<std::string> words;
  std::string word;
  for (char c : text) {
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      if (!word.empty()) words.push_back(word);
      word.clear();
    } else {
      word += c;
    }
  }
  if (!word.empty()) words.push_back(word);
  return words;
}

std::string join_words(const std::vector<std::string>& words) {
  std::string text;
  for (const std::string& word : words) {
    if (!text.empty()) text += ' ';
    text += word;
  }
  return text;
}

std::string lower(std::string text) {
  for (char& c : text) {
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return text;
}

}  // namespace pelkin::sim
