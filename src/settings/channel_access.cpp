// read_channel_access, write_channel_access, verify_channel_access.
#include "settings/channel_access.h"

#include <string>
#include <vector>

#include "bmc/request.h"
#include "common/capture.h"
#include "common/texts.h"
#include "settings/group.h"
#include "settings/report.h"

namespace pelkin {

namespace {

// Byte 2 of the requests: which set of settings.
constexpr std::uint8_t kNonVolatile = 0x40;
constexpr std::uint8_t kVolatile = 0x80;

const char* title(std::uint8_t which) {
  return which == kNonVolatile ? text::kChannelAccessNonVolatile
                               : text::kChannelAccessVolatile;
}

const char* on_off(bool disabled) {
  return disabled ? text::kOff : text::kOn;
}

std::string mode_text(std::uint8_t byte) {
  const unsigned mode = byte & 0x07u;
  return mode < 4 ? text::kAccessModes[mode] : std::to_string(mode);
}

std::array<std::uint8_t, 2>& part(ChannelAccess& access, std::uint8_t which) {
  return which == kNonVolatile ? access.nonvolatile : access.volatile_now;
}

const std::array<std::uint8_t, 2>& part(const ChannelAccess& access,
                                        std::uint8_t which) {
  return which == kNonVolatile ? access.nonvolatile : access.volatile_now;
}

// One Get Channel Access, its header logged first.
BmcAnswer get_access(Platform& sys, int n, std::uint8_t which,
                     std::string& cmd) {
  cmd = textf(text::kGetChannelAccess, lan_channel(n), which);
  log_append(sys, text::kReadLanParameterLog, n, title(which), cmd.c_str());
  return bmc_request(sys, cmd.c_str());
}

// Two answer bytes, or false.
bool access_bytes(const BmcAnswer& answer, std::array<std::uint8_t, 2>& out) {
  std::vector<std::uint8_t> data;
  if (!answer.ok_with(2, data)) return false;
  out = {data[0], data[1]};
  return true;
}

}  // namespace

bool read_channel_access(Platform& sys, Carried& carried,
                         std::vector<std::string>* shown) {
  for (LanSettings& lan : carried.lans) {
    if (!lan.has_lan) continue;
    const int n = lan.n;
    ChannelAccess access;
    bool supported = true;
    for (const std::uint8_t which : {kNonVolatile, kVolatile}) {
      std::string cmd;
      const BmcAnswer answer = get_access(sys, n, which, cmd);
      const std::string name = textf(text::kNameLanParameter, n, title(which));
      if (answer.unsupported()) {
        note_not_carried(sys, name);
        supported = false;
        break;
      }
      std::array<std::uint8_t, 2>& bytes = part(access, which);
      if (!access_bytes(answer, bytes)) {
        if (shown != nullptr) {
          shown->push_back(textf(text::kShowMoreLine, name.c_str(),
                                 unreadable(answer).c_str()));
          supported = false;
          continue;
        }
        report_not_saved(sys, name, cmd, answer);
        return false;
      }
      if (shown != nullptr) {
        shown->push_back(
            textf(text::kShowAccess, name.c_str(), mode_text(bytes[0]).c_str(),
                  privilege_text(bytes[1]).c_str(), on_off(bytes[0] & 0x20),
                  on_off(bytes[0] & 0x10), on_off(bytes[0] & 0x08)));
      } else {
        note_digits(carried, answer);
      }
    }
    if (supported) lan.access = access;
  }
  return true;
}

bool write_channel_access(Platform& sys, const Carried& carried) {
  bool done = true;
  for (const LanSettings& lan : carried.lans) {
    if (!lan.access) continue;
    const int n = lan.n;
    for (const std::uint8_t which : {kNonVolatile, kVolatile}) {
      const std::array<std::uint8_t, 2>& saved = part(*lan.access, which);
      const std::array<std::uint8_t, 2> request = {
          static_cast<std::uint8_t>(which | (saved[0] & 0x3f)),
          static_cast<std::uint8_t>(which | (saved[1] & 0x0f))};
      const std::string data = hex_bytes(request, carried.upper_digits);
      const std::string cmd =
          textf(text::kSetChannelAccess, lan_channel(n), data.c_str());
      log_append(sys, text::kWriteLanParameterLog, n, title(which),
                 cmd.c_str());
      done =
          carried_out(sys, cmd.c_str(), bmc_request(sys, cmd.c_str())) && done;
    }
  }
  return done;
}

int verify_channel_access(Platform& sys, const Carried& carried) {
  int differences = 0;
  for (const LanSettings& lan : carried.lans) {
    if (!lan.access) continue;
    const int n = lan.n;
    for (const std::uint8_t which : {kNonVolatile, kVolatile}) {
      const std::array<std::uint8_t, 2>& was = part(*lan.access, which);
      std::string cmd;
      const BmcAnswer answer = get_access(sys, n, which, cmd);
      const std::string name = textf(text::kNameLanParameter, n, title(which));
      std::array<std::uint8_t, 2> now{};
      if (!access_bytes(answer, now)) {
        report_difference(sys, name, hex_bytes(was), unreadable(answer));
        ++differences;
        continue;
      }
      struct Field {
        const char* what;
        std::string saved;
        std::string now;
      };
      const Field fields[] = {
          {text::kAccessMode, mode_text(was[0]), mode_text(now[0])},
          {text::kPrivilegeLimit, privilege_text(was[1]),
           privilege_text(now[1])},
          {text::kAccessAlerting, on_off(was[0] & 0x20), on_off(now[0] & 0x20)},
          {text::kAccessPerMessage, on_off(was[0] & 0x10),
           on_off(now[0] & 0x10)},
          {text::kAccessUserLevel, on_off(was[0] & 0x08),
           on_off(now[0] & 0x08)},
      };
      for (const Field& field : fields) {
        if (field.saved == field.now) continue;
        report_difference(sys,
                          textf(text::kNameSetting, name.c_str(), field.what),
                          field.saved, field.now);
        ++differences;
      }
    }
  }
  return differences;
}

// ---- The group's row ----

namespace {

bool save_access(Platform& sys, Carried& carried, GroupRun&) {
  return read_channel_access(sys, carried);
}

bool holds_access(const Carried& carried) {
  for (const LanSettings& lan : carried.lans) {
    if (lan.access) return true;
  }
  return false;
}

bool restore_access(Platform& sys, const Carried& carried, GroupRun&) {
  return write_channel_access(sys, carried);
}

int verify_access(Platform& sys, const Carried& carried, const GroupRun&) {
  return verify_channel_access(sys, carried);
}

void show_access(Platform& sys, Carried& each_lan,
                 std::vector<std::string>& lines) {
  read_channel_access(sys, each_lan, &lines);
}

// "channel-access 1 non-volatile 22 04 volatile 22 04".
void format_access(const Carried& carried, std::string& out) {
  for (const LanSettings& lan : carried.lans) {
    if (!lan.access) continue;
    out += "channel-access " + std::to_string(lan.n) + " non-volatile " +
           hex_bytes(lan.access->nonvolatile) + " volatile " +
           hex_bytes(lan.access->volatile_now) + "\n";
  }
}

// "non-volatile 22 04 volatile 22 04" after "channel-access N".
bool parse_access(const std::vector<std::string>& w, LanSettings& lan) {
  if (w.size() != 8 || w[2] != "non-volatile" || w[5] != "volatile" ||
      lan.access) {
    return false;
  }
  ChannelAccess access;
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

bool parse_access_line(const std::vector<std::string>& w, Carried& carried) {
  LanSettings* lan = saved_lan(carried, w);
  return lan != nullptr && parse_access(w, *lan);
}

}  // namespace

extern const CarriedGroup kChannelAccessGroup = {
    .key = text::kResultKeyChannelAccess,
    .line_per_lan = false,
    .result_line = 5,
    .snapshot_line = 4,
    .update_all_only = false,
    .read_back_last = false,
    .own_file = false,
    .save = save_access,
    .keep = nullptr,
    .load = nullptr,
    .prepare = nullptr,
    .prepared_from = nullptr,
    .describe = nullptr,
    .holds = holds_access,
    .restore = restore_access,
    .verify = verify_access,
    .finished = nullptr,
    .show = show_access,
    .format = format_access,
    .snapshot_word = "channel-access",
    .parse = parse_access_line,
};

}  // namespace pelkin
