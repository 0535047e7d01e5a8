/*
 * Turns the carried settings into lines of words and turns such text back into settings, refusing
 * the whole text when one line does not fit. The formatter writes four fixed lines, then the LANs,
 * their further parameters, the users and last the flash mark. The parser leans on that order: a
 * parameter line is attached to a LAN already read, and the flash mark is looked for in the last
 * line. Each line parser gets one line split into words and returns failure to parse_snapshot. A
 * change to a line's form has to be made on both the writing and the reading side.
 */
#include "settings/snapshot_text.h"

#include <vector>

#include "settings/lan_parameters.h"
#include "settings/sol.h"

namespace pelkin {

namespace {

constexpr char kHeader[] =
    "pelkin snapshot, pending until the restore reads back as saved";
constexpr char kUnknown[] = "-";

// An empty value would drop a word from the "bmc" line, which must have exactly nine, so a mark
// takes its place.
std::string or_unknown(const std::string& value) {
  return value.empty() ? kUnknown : value;
}

std::string from_field(const std::string& value) {
  return value == kUnknown ? std::string() : value;
}

bool plain_field(const std::string& value) {
  if (value.empty() || value.size() > 32) return false;
  for (char c : value) {
    // The hyphen must stay among the accepted characters: the mark for an unknown value is checked
    // here before from_field turns it back into an empty string.
    const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') ||
                    (c >= 'A' && c <= 'Z') || c == '.' || c == '-';
    if (!ok) return false;
  }
  return true;
}

std::vector<std::string> words(const std::string& line) {
  return split_words(line);
}

// A local time as "made" and "flash done" write it: printable, not empty.
bool plain_time(const std::string& value) {
  if (value.empty() || value.size() > 40) return false;
  for (char c : value) {
    // The cast keeps bytes from 0x80 up acceptable; where char is signed they would be negative
    // and count as control characters.
    if (static_cast<unsigned char>(c) < ' ' || c == 0x7f) return false;
  }
  return true;
}

// The blank at the end belongs to the prefix: the parser cuts off exactly this length to get the
// time.
constexpr char kFlashDone[] = "flash done ";

// Accepts "absent", the group of four IP settings, the MAC address, or the group followed by the
// MAC address. The LAN number is a single digit from 1 to 9.
std::optional<LanSettings> parse_lan(const std::vector<std::string>& w) {
  // w[0] is "lan".
  if (w.size() < 3 || w[1].size() != 1 || w[1][0] < '1' || w[1][0] > '9') {
    return std::nullopt;
  }
  LanSettings lan;
  lan.n = w[1][0] - '0';
  // The entry is returned with neither IP settings nor MAC address, which is the state
  // format_snapshot writes as "absent" again.
  if (w.size() == 3 && w[2] == "absent") return lan;
  std::size_t at = 2;
  if (w[at] == "source") {
    // The group is four pairs of label and value. With `at` at 2 it fills w[2] to w[9], so the
    // line needs at least ten words before these are read.
    if (w.size() < at + 8 || w[at + 2] != "ip" || w[at + 4] != "mask" ||
        w[at + 6] != "gateway") {
      return std::nullopt;
    }
    const auto source = parse_hex_byte(w[at + 1]);
    const auto ip = parse_ip(w[at + 3]);
    const auto mask = parse_ip(w[at + 5]);
    const auto gateway = parse_ip(w[at + 7]);
    if (!source || !ip || !mask || !gateway) return std::nullopt;
    lan.has_lan = true;
    lan.source = *source;
    lan.ip = *ip;
    lan.mask = *mask;
    lan.gateway = *gateway;
    at += 8;
  }
  if (at < w.size()) {
    // The MAC address must be the last pair: after a full group `at` is 10, so the line has
    // exactly twelve words.
    if (w[at] != "mac" || at + 2 != w.size()) return std::nullopt;
    const auto mac = parse_mac(w[at + 1]);
    if (!mac) return std::nullopt;
    lan.mac = *mac;
    at += 2;
  }
  if (at != w.size() || (!lan.has_lan && !lan.mac)) return std::nullopt;
  return lan;
}

// "vlan-id 2a 80", "alert-type.1 01 00 03 03" after "lan-parameter N".
bool parse_parameter(const std::vector<std::string>& w, LanSettings& lan) {
  if (w.size() < 4) return false;
  std::string key = w[2];
  unsigned set = 0;
  if (const auto dot = key.find('.'); dot != std::string::npos) {
    const std::string digits = key.substr(dot + 1);
    // Three digits at most keep the sum at 999 or below; the range check against 255 follows
    // before the number is narrowed to a byte.
    if (digits.empty() || digits.size() > 3) return false;
    for (char c : digits) {
      if (c < '0' || c > '9') return false;
      set = set * 10 + static_cast<unsigned>(c - '0');
    }
    // "alert-type.1" leaves the key "alert-type" and set 1. The original word stays in w[2], which
    // the check below needs.
    key.resize(dot);
  }
  const LanParameterRow* row = lan_parameter_row(key);
  // w[2] equals key just when there was no suffix. A parameter without sets must therefore come
  // without one, and a parameter with sets must name its set.
  if (row == nullptr || set > 255 ||
      (row->sets == Sets::kNone) != (w[2] == key)) {
    return false;
  }
  LanParameter p;
  p.number = row->number;
  p.set = static_cast<std::uint8_t>(set);
  for (std::size_t k = 3; k < w.size(); ++k) {
    const auto byte = parse_hex_byte(w[k]);
    if (!byte) return false;
    p.data.push_back(*byte);
  }
  // The row's size is a minimum here, so a longer value is kept whole, up to 64 bytes.
  if (p.data.size() < row->size || p.data.size() > 64) return false;
  lan.parameters.push_back(std::move(p));
  return true;
}

// "sol-accumulate 0a 50" after "sol-parameter N": each parameter once.
bool parse_sol(const std::vector<std::string>& w, LanSettings& lan) {
  // A line of fewer than three words gives a null row without touching w[2]. The size must then
  // match exactly: "sol-accumulate" has two data bytes, so its line has five words.
  const SolParameterRow* row =
      w.size() >= 3 ? sol_parameter_row(w[2]) : nullptr;
  if (row == nullptr || w.size() != 3 + row->size) return false;
  for (const LanParameter& p : lan.sol) {
    if (p.number == row->number) return false;
  }
  LanParameter p;
  p.number = row->number;
  for (std::size_t k = 3; k < w.size(); ++k) {
    const auto byte = parse_hex_byte(w[k]);
    if (!byte) return false;
    p.data.push_back(*byte);
  }
  lan.sol.push_back(std::move(p));
  return true;
}

// "non-volatile 22 04 volatile 22 04" after "channel-access N".
bool parse_access(const std::vector<std::string>& w, LanSettings& lan) {
  // A second line for the same LAN is refused, because access is already set by then.
  if (w.size() != 8 || w[2] != "non-volatile" || w[5] != "volatile" ||
      lan.access) {
    return false;
  }
  ChannelAccess access;
  // These are the positions of the four values; words 2 and 5 are the labels. The two arrays run
  // in step, and the LAN gets the result once all four have parsed.
  const std::size_t at[] = {3, 4, 6, 7};
  std::uint8_t* into[] = {&access.nonvolatile[0], &access.nonvolatile[1],
                          &access.volatile_now[0], &access.volatile_now[1]};
  for (std::size_t k = 0; k < 4; ++k) {
    const auto byte = parse_hex_byte(w[at[k]]);
    if (!byte) return false;
    *into[k] = *byte;
  }
  lan.access = access;
  return true;
}

// A user name as one word: printable characters as they are, a blank, a
// backslash and every other byte as "\xNN"; the zero bytes at the end
// left out.
std::string name_word(const std::array<std::uint8_t, 16>& name) {
  std::size_t end = name.size();
  while (end > 0 && name[end - 1] == 0) --end;
  std::string out;
  for (std::size_t k = 0; k < end; ++k) {
    const std::uint8_t c = name[k];
    // Blanks are escaped so that the name stays one word when the line is split: "a b" becomes
    // "a\x20b". The backslash is escaped because it opens an escape. A zero byte inside the name
    // is kept as "\x00".
    if (c > ' ' && c < 0x7f && c != '\\') {
      out += static_cast<char>(c);
    } else {
      out += "\\x" + hex_byte(c);
    }
  }
  return out.empty() ? "-" : out;
}

bool parse_name_word(const std::string& word,
                     std::array<std::uint8_t, 16>& name) {
  // Clearing all sixteen bytes first puts back the zeros that name_word left off the end.
  name = {};
  if (word == "-") return true;
  std::size_t at = 0;
  for (std::size_t k = 0; k < word.size(); ++k) {
    // Checked before each byte is stored, so a word that stands for more than sixteen bytes is
    // refused.
    if (at == name.size()) return false;
    if (word[k] != '\\') {
      name[at++] = static_cast<std::uint8_t>(word[k]);
      continue;
    }
    // An escape needs three more characters after the backslash: at k = 0 the word must have at
    // least four.
    if (k + 3 >= word.size() || word[k + 1] != 'x') return false;
    const auto byte = parse_hex_byte(word.substr(k + 2, 2));
    if (!byte) return false;
    name[at++] = *byte;
    // Together with the loop's own step this moves four characters on, past the whole escape.
    k += 3;
  }
  return true;
}

// "user 3 enabled yes fixed-name no name ops lan 1 access 14 ...".
bool parse_user(const std::vector<std::string>& w, Carried& carried) {
  // Eight fixed words are followed by groups of four, one per LAN, so a user with one LAN has
  // twelve words. The minimum is tested first because the unsigned subtraction would wrap on a
  // shorter line.
  if (w.size() < 8 || w[2] != "enabled" || w[4] != "fixed-name" ||
      w[6] != "name" || (w.size() - 8) % 4 != 0) {
    return false;
  }
  UserAccount user;
  if (w[1].empty() || w[1].size() > 2) return false;
  unsigned id = 0;
  for (char c : w[1]) {
    if (c < '0' || c > '9') return false;
    id = id * 10 + static_cast<unsigned>(c - '0');
  }
  if (id == 0 || id > 63) return false;
  user.id = static_cast<std::uint8_t>(id);
  if (w[3] == "yes") {
    user.enabled = 1;
  } else if (w[3] == "no") {
    user.enabled = 2;
  } else if (w[3] != "-") {
    return false;
  }
  if (w[5] != "yes" && w[5] != "no") return false;
  user.fixed_name = w[5] == "yes";
  if (!parse_name_word(w[7], user.name)) return false;
  for (std::size_t k = 8; k < w.size(); k += 4) {
    if (w[k] != "lan" || w[k + 2] != "access" || w[k + 1].size() != 1 ||
        w[k + 1][0] < '1' || w[k + 1][0] > '9') {
      return false;
    }
    const auto access = parse_hex_byte(w[k + 3]);
    if (!access) return false;
    user.access.emplace_back(w[k + 1][0] - '0', *access);
  }
  // Ids must be unique, and the user is added after all checks, so a refused line leaves the list
  // as it was.
  for (const UserAccount& other : carried.users) {
    if (other.id == user.id) return false;
  }
  carried.users.push_back(user);
  return true;
}

// The saved LAN of a "lan-parameter N", "sol-parameter N" or
// "channel-access N" line.
LanSettings* saved_lan(Carried& carried, const std::vector<std::string>& w) {
  // A character that is not a digit needs no check of its own: parse_lan admits numbers 1 to 9, so
  // it matches no entry. The pointer is meant for immediate use, before another LAN is added.
  if (w.size() < 2 || w[1].size() != 1) return nullptr;
  for (LanSettings& lan : carried.lans) {
    if (lan.has_lan && lan.n == w[1][0] - '0') return &lan;
  }
  return nullptr;
}

}  // namespace

std::string format_snapshot(const Carried& carried) {
  std::string out = std::string(kHeader) + "\n";
  out += "option " + carried.option + "\n";
  out += "made " + carried.made + "\n";
  out += "bmc manufacturer " + or_unknown(carried.bmc.manufacturer) +
         " product " + or_unknown(carried.bmc.product) + " firmware " +
         or_unknown(carried.bmc.firmware) + " digits " +
         (carried.upper_digits ? "upper" : "lower") + "\n";
  for (const LanSettings& lan : carried.lans) {
    out += "lan " + std::to_string(lan.n);
    if (!lan.has_lan && !lan.mac) {
      out += " absent\n";
      continue;
    }
    if (lan.has_lan) {
      out += " source " + hex_byte(lan.source) + " ip " + ip_text(lan.ip) +
             " mask " + ip_text(lan.mask) + " gateway " + ip_text(lan.gateway);
    }
    if (lan.mac) out += " mac " + mac_text(*lan.mac);
    out += "\n";
  }
  // The further settings, one line each, after every "lan" line.
  for (const LanSettings& lan : carried.lans) {
    const std::string n = std::to_string(lan.n);
    for (const LanParameter& p : lan.parameters) {
      const LanParameterRow* row = lan_parameter_row(p.number);
      // The line is identified by the row's key, so a number without a row cannot be written and
      // is left out.
      if (row == nullptr) continue;
      out += "lan-parameter " + n + " " + row->key;
      if (row->sets != Sets::kNone) out += "." + std::to_string(p.set);
      out += " " + hex_bytes(p.data) + "\n";
    }
    for (const LanParameter& p : lan.sol) {
      const SolParameterRow* row = sol_parameter_row(p.number);
      if (row == nullptr) continue;
      out += "sol-parameter " + n + " " + row->key + " " + hex_bytes(p.data) +
             "\n";
    }
    if (lan.access) {
      out += "channel-access " + n + " non-volatile " +
             hex_bytes(lan.access->nonvolatile) + " volatile " +
             hex_bytes(lan.access->volatile_now) + "\n";
    }
  }
  for (const UserAccount& user : carried.users) {
    out += "user " + std::to_string(user.id) + " enabled " +
           (user.enabled == 1   ? "yes"
            : user.enabled == 2 ? "no"
                                : "-") +
           " fixed-name " + (user.fixed_name ? "yes" : "no") + " name " +
           name_word(user.name);
    for (const auto& [n, access] : user.access) {
      out += " lan " + std::to_string(n) + " access " + hex_byte(access);
    }
    out += "\n";
  }
  if (!carried.flash_done.empty()) {
    out += kFlashDone + carried.flash_done + "\n";
  }
  return out;
}

std::optional<Carried> parse_snapshot(const std::string& text) {
  std::vector<std::string> lines;
  for (std::string line : split_lines(text)) {
    // This works on a copy of the line and removes one carriage return, so the header comparison
    // and the times see the bare text.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  if (lines.size() < 4 || lines[0] != kHeader) return std::nullopt;

  Carried out;
  const auto option = words(lines[1]);
  if (option.size() != 2 || option[0] != "option" ||
      (option[1] != "/u" && option[1] != "/a")) {
    return std::nullopt;
  }
  out.option = option[1];

  const std::string made = "made ";
  if (lines[2].compare(0, made.size(), made) != 0) return std::nullopt;
  out.made = lines[2].substr(made.size());
  if (!plain_time(out.made)) return std::nullopt;

  const auto bmc = words(lines[3]);
  if (bmc.size() != 9 || bmc[0] != "bmc" || bmc[1] != "manufacturer" ||
      bmc[3] != "product" || bmc[5] != "firmware" || bmc[7] != "digits" ||
      (bmc[8] != "upper" && bmc[8] != "lower") || !plain_field(bmc[2]) ||
      !plain_field(bmc[4]) || !plain_field(bmc[6])) {
    return std::nullopt;
  }
  out.upper_digits = bmc[8] == "upper";
  out.bmc.manufacturer = from_field(bmc[2]);
  out.bmc.product = from_field(bmc[4]);
  out.bmc.firmware = from_field(bmc[6]);

  std::size_t end = lines.size();
  const std::string flash_done = kFlashDone;
  // The mark can follow only the four fixed lines. Taking it off `end` keeps it out of the loop
  // below, where a "flash done" line in any other place is refused as an unknown word.
  if (end > 4 &&
      lines[end - 1].compare(0, flash_done.size(), flash_done) == 0) {
    out.flash_done = lines[end - 1].substr(flash_done.size());
    if (!plain_time(out.flash_done)) return std::nullopt;
    --end;
  }
  for (std::size_t k = 4; k < end; ++k) {
    const auto w = words(lines[k]);
    // A blank line among the settings makes the text invalid rather than being skipped.
    if (w.empty()) return std::nullopt;
    if (w[0] == "user") {
      if (!parse_user(w, out)) return std::nullopt;
      continue;
    }
    if (w[0] == "lan-parameter" || w[0] == "channel-access" ||
        w[0] == "sol-parameter") {
      // This finds a LAN only if its "lan" line came earlier and held IP settings; otherwise the
      // whole text is refused.
      LanSettings* lan = saved_lan(out, w);
      if (lan == nullptr) return std::nullopt;
      const bool ok = w[0] == "lan-parameter"   ? parse_parameter(w, *lan)
                      : w[0] == "sol-parameter" ? parse_sol(w, *lan)
                                                : parse_access(w, *lan);
      if (!ok) return std::nullopt;
      continue;
    }
    if (w[0] != "lan") return std::nullopt;
    auto lan = parse_lan(w);
    // A LAN may have one "lan" line; a repeated number is refused, not merged.
    if (!lan || find_lan(out, lan->n) != nullptr) return std::nullopt;
    out.lans.push_back(*lan);
  }
  return out;
}

}  // namespace pelkin
