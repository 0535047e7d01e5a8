// read_channel_access, write_channel_access, verify_channel_access.
#include "settings/channel_access.h"

#include <string>
#include <vector>

#include "bmc/request.h"
#include "common/capture.h"
#include "common/texts.h"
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
        log_append(sys, text::kNotSupported, name.c_str());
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

}  // namespace pelkin
