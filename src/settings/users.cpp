// read_users, write_users, verify_users.
#include "settings/users.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "bmc/request.h"
#include "common/capture.h"
#include "common/secret.h"
#include "common/texts.h"
#include "settings/group.h"
#include "settings/report.h"

namespace pelkin {

namespace {

// Bits of the access byte of Get User Access (data byte 4).
constexpr std::uint8_t kCallbackOnly = 0x40;
constexpr std::uint8_t kLinkAuth = 0x20;
constexpr std::uint8_t kMessaging = 0x10;
constexpr std::uint8_t kPrivilege = 0x0f;
// Enable status in data byte 2, bits 7:6.
constexpr std::uint8_t kStatusEnabled = 1;
constexpr std::uint8_t kStatusDisabled = 2;

// The access byte as it is written back. Privilege limit 0 is reserved: a
// slot never given access reads so, and a BMC refuses it in a write; it
// means no access, so No Access stands in its place where the image gave
// the slot more, and the read-back takes either for the other.
std::uint8_t with_written_privilege(std::uint8_t access) {
  if ((access & kPrivilege) != 0) return access;
  return static_cast<std::uint8_t>(access | text::kPrivilegeNoAccess);
}

const char* on_off(std::uint8_t bit) {
  return bit != 0 ? text::kOn : text::kOff;
}

std::uint8_t status_of(const std::vector<std::uint8_t>& data) {
  const std::uint8_t status = (data[1] >> 6) & 0x03;
  return status == kStatusEnabled || status == kStatusDisabled ? status : 0;
}

// Enabled by its status, or where the BMC says nothing, by IPMI messaging.
bool is_enabled(std::uint8_t status, std::uint8_t access) {
  return status == kStatusEnabled || (status == 0 && (access & kMessaging));
}

// One Get User Access, its header logged first; the data when answered 00
// with all four bytes.
BmcAnswer get_access(Platform& sys, int n, std::uint8_t id, std::string& cmd) {
  cmd = textf(text::kGetUserAccess, lan_channel(n), id);
  const std::string title = textf(text::kUserAccessTitle, id);
  log_append(sys, text::kReadLanParameterLog, n, title.c_str(), cmd.c_str());
  return bmc_request(sys, cmd.c_str());
}

// A request that must be answered 00 with `count` data bytes; a short 00
// answer is reported as not carried out too.
bool answered_with(Platform& sys, const std::string& cmd,
                   const BmcAnswer& answer, std::size_t count,
                   std::vector<std::uint8_t>& data) {
  if (answer.ok_with(count, data)) return true;
  if (!answer.ok()) return carried_out(sys, cmd.c_str(), answer);
  say(sys, text::kRequestFailed, cmd.c_str(),
      textf(text::kAnswerShort, answer.code().c_str()).c_str());
  return false;
}

std::string quoted(const std::string& name) {
  return "\"" + name + "\"";
}

// Sizes of a password in Set User Password.
constexpr std::size_t kShortPassword = 16;
constexpr std::size_t kLongPassword = 20;
// Operations of Set User Password.
constexpr std::uint8_t kSetPassword = 0x02;
constexpr std::uint8_t kTestPassword = 0x03;

const std::string* password_of(const Passwords& passwords, std::uint8_t id) {
  for (const auto& [user, password] : passwords.by_user) {
    if (user == id) return &password;
  }
  return nullptr;
}

// One Set User Password request with the secret bytes; true when answered
// 00.
bool password_request(Platform& sys, std::uint8_t id, std::uint8_t user,
                      std::uint8_t operation, const std::string& secret) {
  const std::string cmd =
      textf(text::kSetUserPassword, user, operation, secret.size());
  log_append(sys,
             operation == kSetPassword ? text::kSetUserPasswordLog
                                       : text::kTestUserPasswordLog,
             id, cmd.c_str());
  return carried_out(sys, cmd.c_str(),
                     bmc_request_with_secret(sys, cmd.c_str(), secret));
}

// Set User Password with the password as secret bytes, then "test
// password" with the same bytes. True when both were answered 00.
bool set_password(Platform& sys, std::uint8_t id, const std::string& password) {
  const std::size_t size =
      password.size() <= kShortPassword ? kShortPassword : kLongPassword;
  // Made at its full size at once: no shorter copy is left behind.
  std::string secret(size, '\0');
  std::memcpy(secret.data(), password.data(), password.size());
  const auto user =
      static_cast<std::uint8_t>(id | (size == kLongPassword ? 0x80 : 0x00));
  const bool set = password_request(sys, id, user, kSetPassword, secret) &&
                   password_request(sys, id, user, kTestPassword, secret);
  wipe_secret(secret);
  if (set) say(sys, text::kPasswordSet, id);
  return set;
}

bool is_control(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte < 0x20 || byte == 0x7f;
}

}  // namespace

std::string user_name_text(const std::array<std::uint8_t, 16>& name) {
  std::string out;
  for (const std::uint8_t c : name) {
    if (c == 0) break;
    out += c >= ' ' && c < 0x7f ? static_cast<char>(c) : '?';
  }
  return out;
}

bool read_users(Platform& sys, Carried& carried,
                std::vector<std::string>* shown) {
  std::vector<int> lans;
  for (const LanSettings& lan : carried.lans) {
    if (lan.has_lan) lans.push_back(lan.n);
  }
  if (lans.empty()) return true;
  const int first = lans.front();

  // User 1 on the first LAN gives the number of users and of fixed names.
  std::string cmd;
  BmcAnswer answer = get_access(sys, first, 1, cmd);
  if (answer.unsupported()) {
    note_not_carried(sys, text::kUsersAll);
    return true;
  }
  std::vector<std::uint8_t> data;
  const std::string user1 = textf(text::kNameUser, 1, "");
  if (!answer.ok_with(4, data)) {
    if (shown != nullptr) {
      shown->push_back(textf(text::kShowMoreLine, user1.c_str(),
                             unreadable(answer).c_str()));
      return true;
    }
    report_not_saved(sys, user1, cmd, answer);
    return false;
  }
  const unsigned count = data[0] & 0x3fu;
  const unsigned fixed = data[2] & 0x3fu;
  const BmcAnswer first_answer = answer;

  for (unsigned u = 1; u <= count; ++u) {
    const auto id = static_cast<std::uint8_t>(u);
    UserAccount user;
    user.id = id;
    user.fixed_name = u <= fixed;

    cmd = textf(text::kGetUserName, id);
    log_append(sys, text::kReadUserNameLog, u, cmd.c_str());
    answer = bmc_request(sys, cmd.c_str());
    if (answer.unsupported()) {
      user.fixed_name = true;  // no name to carry
    } else if (!answer.ok_with(16, data)) {
      const std::string name = textf(text::kNameUser, u, "");
      if (shown != nullptr) {
        shown->push_back(textf(text::kShowMoreLine, name.c_str(),
                               unreadable(answer).c_str()));
        continue;
      }
      report_not_saved(sys, name, cmd, answer);
      return false;
    } else {
      std::copy_n(data.begin(), 16, user.name.begin());
      if (shown == nullptr) note_digits(carried, answer);
    }
    const std::string text_name = user_name_text(user.name);

    for (const int n : lans) {
      answer =
          u == 1 && n == first ? first_answer : get_access(sys, n, id, cmd);
      if (answer.unsupported()) continue;
      const std::string name =
          textf(text::kNameLanUser, n, u, text_name.c_str());
      if (!answer.ok_with(4, data)) {
        if (shown != nullptr) {
          shown->push_back(textf(text::kShowMoreLine, name.c_str(),
                                 unreadable(answer).c_str()));
          continue;
        }
        report_not_saved(sys, name, cmd, answer);
        return false;
      }
      if (shown == nullptr) note_digits(carried, answer);
      if (n == first) user.enabled = status_of(data);
      user.access.emplace_back(n, data[3]);
    }
    if (shown != nullptr && !user.access.empty()) {
      const auto& [n, access] = user.access.front();
      const char* state =
          user.enabled == kStatusEnabled    ? text::kShowUserEnabled
          : user.enabled == kStatusDisabled ? text::kShowUserDisabled
                                            : "";
      shown->push_back(textf(text::kShowUser, u, text_name.c_str(), state, n,
                             privilege_text(access).c_str(),
                             on_off(access & kMessaging)));
    }
    carried.users.push_back(user);
  }
  return true;
}

void Passwords::forget() {
  for (auto& [user, password] : by_user) wipe_secret(password);
  by_user.clear();
}

bool read_password_file(Platform& sys, const Carried& carried, Passwords& out) {
  out.forget();
  // Before a byte of the file is in memory.
  sys.hold_secrets();
  const char* why = nullptr;
  File file(sys.open_private_file(text::kPasswordFile, &why));
  if (why != nullptr) {
    say(sys, text::kPasswordFileRefused, text::kPasswordFile, why);
    return false;
  }
  if (!file) return true;  // no file: no passwords
  std::string content = read_secret_text(file.get());
  file.close();

  // The line on which each user ID was given, 0 for none yet.
  constexpr unsigned kMaxUser = 63;
  int given_on[kMaxUser + 1] = {};
  // Room for every user ID: the passwords are never moved.
  out.by_user.reserve(kMaxUser);
  bool good = true;
  const std::string start = std::string(text::kPasswordLineStart) + " ";
  const std::string_view all = content;
  int number = 0;
  for (std::size_t from = 0; from < all.size();) {
    std::size_t end = all.find('\n', from);
    if (end == std::string_view::npos) end = all.size();
    std::string_view line = all.substr(from, end - from);
    from = end + 1;
    ++number;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) continue;
    // "user N PASSWORD": N from 1 to 63, one blank each side.
    std::size_t at = start.size();
    unsigned id = 0;
    while (at < line.size() && at < start.size() + 2 && line[at] >= '0' &&
           line[at] <= '9') {
      id = id * 10 + static_cast<unsigned>(line[at] - '0');
      ++at;
    }
    if (line.substr(0, start.size()) != start || at == start.size() ||
        at >= line.size() || line[at] != ' ' || at + 1 == line.size() ||
        id == 0 || id > kMaxUser) {
      say(sys, text::kPasswordLineBad, text::kPasswordFile, number);
      good = false;
      continue;
    }
    const std::string_view password = line.substr(at + 1);
    if (password.size() > kLongPassword) {
      say(sys, text::kPasswordTooLong, text::kPasswordFile, number);
      good = false;
      continue;
    }
    if (std::any_of(password.begin(), password.end(), is_control)) {
      say(sys, text::kPasswordControl, text::kPasswordFile, number);
      good = false;
      continue;
    }
    const bool known =
        std::any_of(carried.users.begin(), carried.users.end(),
                    [id](const UserAccount& user) { return user.id == id; });
    if (!known) {
      say(sys, text::kPasswordNoSuchUser, text::kPasswordFile, number,
          static_cast<int>(id));
      good = false;
      continue;
    }
    if (given_on[id] != 0) {
      say(sys, text::kPasswordUserTwice, text::kPasswordFile, number,
          static_cast<int>(id), given_on[id]);
      good = false;
      continue;
    }
    given_on[id] = number;
    out.by_user.emplace_back(static_cast<std::uint8_t>(id), password);
  }
  wipe_secret(content);
  if (!good) out.forget();
  return good;
}

bool write_users(Platform& sys, const Carried& carried,
                 const Passwords& passwords, UsersRestored& out) {
  bool done = true;
  const bool upper = carried.upper_digits;
  for (const UserAccount& user : carried.users) {
    const int u = user.id;
    const std::string name = user_name_text(user.name);
    std::string cmd;
    if (!user.fixed_name) {
      cmd = textf(text::kSetUserName, user.id,
                  hex_bytes(user.name, upper).c_str());
      log_append(sys, text::kWriteUserNameLog, u, cmd.c_str());
      done =
          carried_out(sys, cmd.c_str(), bmc_request(sys, cmd.c_str())) && done;
    }
    if (user.access.empty()) continue;

    // What the flashed image left: enabled or not.
    const auto& [first, first_access] = user.access.front();
    std::vector<std::uint8_t> data;
    const BmcAnswer now = get_access(sys, first, user.id, cmd);
    bool image_enabled = false;
    if (answered_with(sys, cmd, now, 4, data)) {
      image_enabled = is_enabled(status_of(data), data[3]);
    } else {
      done = false;
    }
    // The password first: where IPMI messaging is the account's enabled
    // flag, the access written below turns the user on, and it must not
    // do so before the password is the one the operator gave.
    const std::string* password = password_of(passwords, user.id);
    bool password_set = false;
    if (password != nullptr) {
      password_set = set_password(sys, user.id, *password);
      done = password_set && done;
    }
    // A user whose password was not set in this run and whom the image
    // left disabled is not turned on, IPMI messaging included.
    const bool saved_enabled = is_enabled(user.enabled, first_access);
    const bool keep_off = !password_set && saved_enabled && !image_enabled;

    for (const auto& [n, saved] : user.access) {
      if ((saved & kPrivilege) == 0) {
        // Reserved: a slot never given access. It is written (as No
        // Access) only where the image gave the slot access.
        std::uint8_t image_access = 0;
        if (n == first) {
          if (data.size() < 4) continue;
          image_access = data[3];
        } else {
          std::vector<std::uint8_t> other;
          if (!answered_with(sys, cmd, get_access(sys, n, user.id, cmd), 4,
                             other)) {
            done = false;
            continue;
          }
          image_access = other[3];
        }
        if ((with_written_privilege(image_access) & kPrivilege) ==
            text::kPrivilegeNoAccess) {
          continue;
        }
      }
      std::uint8_t access = with_written_privilege(saved);
      if (keep_off) access &= static_cast<std::uint8_t>(~kMessaging);
      const std::array<std::uint8_t, 3> request = {
          static_cast<std::uint8_t>(0x80 | (access & 0x70) | lan_channel(n)),
          user.id, static_cast<std::uint8_t>(access & kPrivilege)};
      cmd = textf(text::kSetUserAccess, hex_bytes(request, upper).c_str());
      const std::string title = textf(text::kUserAccessTitle, u);
      log_append(sys, text::kWriteLanParameterLog, n, title.c_str(),
                 cmd.c_str());
      done =
          carried_out(sys, cmd.c_str(), bmc_request(sys, cmd.c_str())) && done;
    }
    if (password_set) {
      if (saved_enabled || user.enabled == kStatusDisabled) {
        cmd = textf(saved_enabled ? text::kEnableUser : text::kDisableUser,
                    user.id);
        log_append(sys,
                   saved_enabled ? text::kEnableUserLog : text::kDisableUserLog,
                   u, cmd.c_str());
        done = carried_out(sys, cmd.c_str(), bmc_request(sys, cmd.c_str())) &&
               done;
      }
    } else if (keep_off) {
      out.kept_disabled.push_back(user.id);
      say(sys, text::kUserKeptDisabled, u, name.c_str());
    } else if (user.enabled == kStatusDisabled && image_enabled) {
      cmd = textf(text::kDisableUser, user.id);
      log_append(sys, text::kDisableUserLog, u, cmd.c_str());
      done =
          carried_out(sys, cmd.c_str(), bmc_request(sys, cmd.c_str())) && done;
    }
  }
  return done;
}

int verify_users(Platform& sys, const Carried& carried,
                 const UsersRestored& restored) {
  int differences = 0;
  const auto differ = [&](const std::string& what, const char* field,
                          const std::string& saved, const std::string& now) {
    report_difference(sys, textf(text::kNameSetting, what.c_str(), field),
                      saved, now);
    ++differences;
  };
  for (const UserAccount& user : carried.users) {
    const int u = user.id;
    const std::string name = user_name_text(user.name);
    std::vector<std::uint8_t> data;
    std::string cmd;
    if (!user.fixed_name) {
      cmd = textf(text::kGetUserName, user.id);
      log_append(sys, text::kReadUserNameLog, u, cmd.c_str());
      const BmcAnswer answer = bmc_request(sys, cmd.c_str());
      const std::string what = textf(text::kNameUser, u, name.c_str());
      if (!answer.ok_with(16, data)) {
        differ(what, text::kUserNameField, quoted(name), unreadable(answer));
      } else {
        std::array<std::uint8_t, 16> now{};
        std::copy_n(data.begin(), 16, now.begin());
        if (now != user.name) {
          differ(what, text::kUserNameField, quoted(name),
                 quoted(user_name_text(now)));
        }
      }
    }
    const bool kept_off =
        std::find(restored.kept_disabled.begin(), restored.kept_disabled.end(),
                  user.id) != restored.kept_disabled.end();
    for (const auto& [n, saved] : user.access) {
      const BmcAnswer answer = get_access(sys, n, user.id, cmd);
      const std::string what = textf(text::kNameLanUser, n, u, name.c_str());
      std::uint8_t want = saved;
      if (kept_off) want &= static_cast<std::uint8_t>(~kMessaging);
      if (!answer.ok_with(4, data)) {
        report_difference(sys, what, hex_byte(want), unreadable(answer));
        ++differences;
        continue;
      }
      const std::uint8_t now = data[3];
      if ((with_written_privilege(want) & kPrivilege) !=
          (with_written_privilege(now) & kPrivilege)) {
        differ(what, text::kPrivilegeLimit, privilege_text(want),
               privilege_text(now));
      }
      const struct {
        std::uint8_t bit;
        const char* field;
      } bits[] = {{kMessaging, text::kUserMessaging},
                  {kLinkAuth, text::kUserLinkAuth},
                  {kCallbackOnly, text::kUserCallbackOnly}};
      for (const auto& b : bits) {
        if ((want & b.bit) != (now & b.bit)) {
          differ(what, b.field, on_off(want & b.bit), on_off(now & b.bit));
        }
      }
      // The enabled state, where the BMC reports one.
      const std::uint8_t status = status_of(data);
      if (n == user.access.front().first && user.enabled != 0 && status != 0) {
        const std::uint8_t expected = kept_off ? kStatusDisabled : user.enabled;
        if (status != expected) {
          differ(textf(text::kNameUser, u, name.c_str()),
                 text::kUserEnabledField, on_off(expected == kStatusEnabled),
                 on_off(status == kStatusEnabled));
        }
      }
    }
  }
  return differences;
}

// ---- The group's row ----

namespace {

// The users, then the passwords that the restore gives them: a mistake in
// the password file stops the update before anything more is written.
bool save_users(Platform& sys, Carried& carried, GroupRun& run) {
  return read_users(sys, carried) &&
         read_password_file(sys, carried, run.passwords);
}

bool prepare_users(Platform& sys, const Carried& carried, GroupRun& run) {
  return read_password_file(sys, carried, run.passwords);
}

bool holds_users(const Carried& carried) {
  return !carried.users.empty();
}

bool restore_users(Platform& sys, const Carried& carried, GroupRun& run) {
  const bool done = write_users(sys, carried, run.passwords, run.users);
  run.passwords.forget();
  return done;
}

int verify_users_group(Platform& sys, const Carried& carried,
                       const GroupRun& run) {
  return verify_users(sys, carried, run.users);
}

void show_users(Platform& sys, Carried& each_lan,
                std::vector<std::string>& lines) {
  read_users(sys, each_lan, &lines);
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
  name = {};
  if (word == "-") return true;
  std::size_t at = 0;
  for (std::size_t k = 0; k < word.size(); ++k) {
    if (at == name.size()) return false;
    if (word[k] != '\\') {
      name[at++] = static_cast<std::uint8_t>(word[k]);
      continue;
    }
    if (k + 3 >= word.size() || word[k + 1] != 'x') return false;
    const auto byte = parse_hex_byte(word.substr(k + 2, 2));
    if (!byte) return false;
    name[at++] = *byte;
    k += 3;
  }
  return true;
}

// "user 3 enabled yes fixed-name no name ops lan 1 access 14": each user,
// its name as one word, and its access on each LAN carried.
void format_users(const Carried& carried, std::string& out) {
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
}

// "user 3 enabled yes fixed-name no name ops lan 1 access 14 ...".
bool parse_user(const std::vector<std::string>& w, Carried& carried) {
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
  for (const UserAccount& other : carried.users) {
    if (other.id == user.id) return false;
  }
  carried.users.push_back(user);
  return true;
}

}  // namespace

extern const CarriedGroup kUsersGroup = {
    .key = text::kResultKeyUsers,
    .line_per_lan = false,
    .result_line = 7,
    .snapshot_line = 5,
    .update_all_only = false,
    .read_back_last = false,
    .own_file = false,
    .save = save_users,
    .keep = nullptr,
    .load = nullptr,
    .prepare = prepare_users,
    .prepared_from = text::kPasswordFile,
    .describe = nullptr,
    .holds = holds_users,
    .restore = restore_users,
    .verify = verify_users_group,
    .finished = nullptr,
    .show = show_users,
    .format = format_users,
    .snapshot_word = "user",
    .parse = parse_user,
};

}  // namespace pelkin
