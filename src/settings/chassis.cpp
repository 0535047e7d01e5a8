// read_chassis, write_chassis, verify_chassis.
#include "settings/chassis.h"

#include <algorithm>

#include "bmc/request.h"
#include "common/capture.h"
#include "common/texts.h"
#include "settings/carried.h"
#include "settings/group.h"
#include "settings/report.h"

namespace pelkin {

namespace {

// Get Chassis Status: current power state, last power event, misc chassis
// state; the front panel buttons byte only where the BMC reports it.
constexpr std::size_t kStatusSize = 3;
constexpr std::size_t kFrontPanelAt = 3;
constexpr unsigned kPolicyShift = 5;
constexpr std::uint8_t kPolicyUnknown = 3;
// Set Power Restore Policy with this value changes nothing and answers the
// policies the BMC can set (bit 0 always off, 1 previous, 2 always on).
constexpr std::uint8_t kPolicyNoChange = 3;
constexpr std::uint8_t kDisabledBits = 0x0f;
constexpr int kButtons = 4;

// Get System Boot Options of the boot flags: parameter version, parameter
// valid, the five data bytes.
constexpr std::size_t kBootAnswerSize = 7;
constexpr std::size_t kBootDataAt = 2;
constexpr std::uint8_t kParameterLocked = 0x80;
constexpr std::uint8_t kFlagsValid = 0x80;
constexpr std::uint8_t kFlagsPersistent = 0x40;

// Boot option set in progress (parameter 0).
constexpr std::uint8_t kSetComplete = 0x00;
constexpr std::uint8_t kSetInProgress = 0x01;
constexpr std::uint8_t kCommitWrite = 0x02;

std::uint8_t policy_of(std::uint8_t power_state) {
  return (power_state >> kPolicyShift) & 0x03;
}

std::string policy_text(std::uint8_t policy) {
  return text::kPowerRestorePolicies[policy & 0x03];
}

// "power off enabled, reset disabled": each button the BMC may disable,
// in the state of `disabled`.
std::string buttons_text(std::uint8_t front_panel, std::uint8_t disabled) {
  std::string out;
  for (int k = 0; k < kButtons; ++k) {
    if ((front_panel & (0x10u << k)) == 0) continue;
    const bool off = (disabled & (1u << k)) != 0;
    out += textf(text::kButtonState, out.empty() ? "" : ", ",
                 text::kFrontPanelButtons[k],
                 off ? text::kButtonDisabled : text::kButtonEnabled);
  }
  return out.empty() ? text::kNoButtonToDisable : out;
}

BmcAnswer ask(Platform& sys, const char* name, const char* cmd) {
  log_append(sys, text::kReadChassisLog, name, cmd);
  return bmc_request(sys, cmd);
}

bool write(Platform& sys, const char* name, const std::string& cmd) {
  log_append(sys, text::kWriteChassisLog, name, cmd.c_str());
  return carried_out(sys, cmd.c_str(), bmc_request(sys, cmd.c_str()));
}

// Whether the BMC can set `policy` back, asked with the request's "no
// change" value: the policy is saved when it can, and said once when it
// cannot. False when the answer could not be read (said).
bool read_policy_support(Platform& sys, std::uint8_t policy,
                         ChassisSettings& saved) {
  const std::string cmd =
      textf(text::kSetPowerRestorePolicy, hex_byte(kPolicyNoChange).c_str());
  const BmcAnswer answer = ask(sys, text::kNamePolicySupport, cmd.c_str());
  if (answer.unsupported()) {
    log_append(sys, text::kChassisNotCarried, text::kNamePowerRestorePolicy,
               text::kPolicyNotSettable);
    return true;
  }
  std::vector<std::uint8_t> data;
  if (!answer.ok_with(1, data)) {
    report_not_saved(sys, text::kNamePolicySupport, cmd, answer);
    return false;
  }
  if ((data[0] & (1u << policy)) == 0) {
    log_append(sys, text::kChassisNotCarried, text::kNamePowerRestorePolicy,
               text::kPolicyNotSettable);
    return true;
  }
  saved.restore_policy = policy;
  return true;
}

// Why flags of a valid answer are not carried; nullptr when they are.
const char* flags_left(std::uint8_t parameter_valid, std::uint8_t flags) {
  if ((parameter_valid & kParameterLocked) != 0) return text::kBootFlagsLocked;
  if ((flags & kFlagsValid) == 0) return text::kBootFlagsNotValid;
  if ((flags & kFlagsPersistent) == 0) return text::kBootFlagsNextBoot;
  return nullptr;
}

// The boot flags: false when they could not be saved (said).
bool read_boot_flags(Platform& sys, Carried& carried,
                     std::vector<std::string>* shown) {
  const BmcAnswer answer = ask(sys, text::kNameBootFlags, text::kGetBootFlags);
  if (answer.unsupported()) {
    note_not_carried(sys, text::kNameBootFlags);
    return true;
  }
  std::vector<std::uint8_t> data;
  if (!answer.ok_with(kBootAnswerSize, data)) {
    if (shown != nullptr) {
      shown->push_back(textf(text::kShowMoreLine, text::kNameBootFlags,
                             unreadable(answer).c_str()));
      return true;
    }
    report_not_saved(sys, text::kNameBootFlags, text::kGetBootFlags, answer);
    return false;
  }
  std::array<std::uint8_t, 5> flags{};
  std::copy_n(data.begin() + kBootDataAt, flags.size(), flags.begin());
  const char* left = flags_left(data[1], flags[0]);
  if (shown != nullptr) {
    const std::string value =
        textf(text::kShowBootFlags, hex_bytes(flags).c_str(),
              left != nullptr ? left : text::kBootFlagsPersistent);
    shown->push_back(
        textf(text::kShowMoreLine, text::kNameBootFlags, value.c_str()));
    return true;
  }
  if (left != nullptr) {
    log_append(sys, text::kChassisNotCarried, text::kNameBootFlags, left);
    return true;
  }
  note_digits(carried, answer);
  carried.chassis.boot_flags = flags;
  return true;
}

// One boot option set in progress request, its header logged.
BmcAnswer boot_options_set(Platform& sys, std::uint8_t value,
                           std::string& cmd) {
  cmd = textf(text::kBootOptionsSetInProgress, value);
  log_append(sys, text::kSetBootOptionsLog, cmd.c_str());
  return bmc_request(sys, cmd.c_str());
}

// The boot flags, inside set in progress where the BMC has it. A BMC left
// in set in progress by a run that was cut off (81) gets set complete
// first.
bool write_boot_flags(Platform& sys, const std::array<std::uint8_t, 5>& flags,
                      bool upper) {
  std::string cmd;
  BmcAnswer answer = begin_set_in_progress(
      sys, text::kNameBootOptions,
      [&sys](std::uint8_t value, std::string& text) {
        return boot_options_set(sys, value, text);
      },
      cmd);
  const bool in_progress = !answer.unsupported();
  if (in_progress && !carried_out(sys, cmd.c_str(), answer)) return false;
  bool done =
      write(sys, text::kNameBootFlags,
            textf(text::kSetBootFlags, hex_bytes(flags, upper).c_str()));
  if (in_progress) {
    for (const std::uint8_t value : {kCommitWrite, kSetComplete}) {
      const BmcAnswer set = boot_options_set(sys, value, cmd);
      done = carried_out(sys, cmd.c_str(), set) && done;
    }
  }
  return done;
}

}  // namespace

bool read_chassis(Platform& sys, Carried& carried,
                  std::vector<std::string>* shown) {
  const BmcAnswer answer =
      ask(sys, text::kNameChassisStatus, text::kGetChassisStatus);
  if (answer.unsupported()) {
    note_not_carried(sys, text::kNameChassis);
    return true;
  }
  std::vector<std::uint8_t> data;
  if (!answer.ok_with(kStatusSize, data)) {
    if (shown != nullptr) {
      shown->push_back(textf(text::kShowMoreLine, text::kNameChassisStatus,
                             unreadable(answer).c_str()));
      return read_boot_flags(sys, carried, shown);
    }
    report_not_saved(sys, text::kNameChassisStatus, text::kGetChassisStatus,
                     answer);
    return false;
  }
  const std::uint8_t policy = policy_of(data[0]);
  const bool has_buttons = data.size() > kFrontPanelAt;
  if (shown != nullptr) {
    shown->push_back(textf(text::kShowMoreLine, text::kNamePowerRestorePolicy,
                           policy_text(policy).c_str()));
    if (has_buttons) {
      const std::uint8_t buttons = data[kFrontPanelAt];
      shown->push_back(textf(text::kShowMoreLine, text::kNameFrontPanel,
                             buttons_text(buttons, buttons).c_str()));
    }
    return read_boot_flags(sys, carried, shown);
  }
  ChassisSettings& saved = carried.chassis;
  note_digits(carried, answer);
  if (has_buttons) saved.front_panel = data[kFrontPanelAt];
  if (policy == kPolicyUnknown) {
    log_append(sys, text::kChassisNotCarried, text::kNamePowerRestorePolicy,
               text::kPolicyUnknown);
  } else if (!read_policy_support(sys, policy, saved)) {
    return false;
  }
  return read_boot_flags(sys, carried, shown);
}

bool write_chassis(Platform& sys, const Carried& carried) {
  const ChassisSettings& saved = carried.chassis;
  const bool upper = carried.upper_digits;
  bool done = true;
  if (saved.restore_policy) {
    done = write(sys, text::kNamePowerRestorePolicy,
                 textf(text::kSetPowerRestorePolicy,
                       hex_byte(*saved.restore_policy, upper).c_str())) &&
           done;
  }
  if (saved.front_panel) {
    const std::uint8_t disabled = *saved.front_panel & kDisabledBits;
    done = write(sys, text::kNameFrontPanel,
                 textf(text::kSetFrontPanelEnables,
                       hex_byte(disabled, upper).c_str())) &&
           done;
  }
  if (saved.boot_flags) {
    done = write_boot_flags(sys, *saved.boot_flags, upper) && done;
  }
  return done;
}

int verify_chassis(Platform& sys, const Carried& carried) {
  const ChassisSettings& saved = carried.chassis;
  int differences = 0;
  if (saved.restore_policy || saved.front_panel) {
    const BmcAnswer answer =
        ask(sys, text::kNameChassisStatus, text::kGetChassisStatus);
    std::vector<std::uint8_t> data;
    const bool read = answer.ok_with(kStatusSize, data);
    if (saved.restore_policy) {
      const std::string was = policy_text(*saved.restore_policy);
      if (!read) {
        report_difference(sys, text::kNamePowerRestorePolicy, was,
                          unreadable(answer));
        ++differences;
      } else if (policy_of(data[0]) != *saved.restore_policy) {
        report_difference(sys, text::kNamePowerRestorePolicy, was,
                          policy_text(policy_of(data[0])));
        ++differences;
      }
    }
    if (saved.front_panel) {
      const std::uint8_t buttons = *saved.front_panel;
      const std::string was = buttons_text(buttons, buttons);
      if (!read) {
        report_difference(sys, text::kNameFrontPanel, was, unreadable(answer));
        ++differences;
      } else if (data.size() <= kFrontPanelAt) {
        report_difference(sys, text::kNameFrontPanel, was, text::kNotReported);
        ++differences;
      } else if (((data[kFrontPanelAt] ^ buttons) & kDisabledBits) != 0) {
        report_difference(sys, text::kNameFrontPanel, was,
                          buttons_text(buttons, data[kFrontPanelAt]));
        ++differences;
      }
    }
  }
  if (saved.boot_flags) {
    const BmcAnswer answer =
        ask(sys, text::kNameBootFlags, text::kGetBootFlags);
    std::vector<std::uint8_t> data;
    const std::string was = hex_bytes(*saved.boot_flags);
    if (!answer.ok_with(kBootAnswerSize, data)) {
      report_difference(sys, text::kNameBootFlags, was, unreadable(answer));
      ++differences;
    } else if (!std::equal(saved.boot_flags->begin(), saved.boot_flags->end(),
                           data.begin() + kBootDataAt)) {
      report_difference(
          sys, text::kNameBootFlags, was,
          hex_bytes(data.data() + kBootDataAt, saved.boot_flags->size()));
      ++differences;
    }
  }
  return differences;
}

// ---- The group's row ----

namespace {

bool save_chassis(Platform& sys, Carried& carried, GroupRun&) {
  return read_chassis(sys, carried);
}

bool holds_chassis(const Carried& carried) {
  return carried.chassis != ChassisSettings{};
}

bool restore_chassis(Platform& sys, const Carried& carried, GroupRun&) {
  return write_chassis(sys, carried);
}

int verify_chassis_group(Platform& sys, const Carried& carried,
                         const GroupRun&) {
  return verify_chassis(sys, carried);
}

void show_chassis(Platform& sys, Carried& each_lan,
                  std::vector<std::string>& lines) {
  read_chassis(sys, each_lan, &lines);
}

constexpr char kPolicyKey[] = "restore-policy";
constexpr char kFrontPanelKey[] = "front-panel";
constexpr char kBootFlagsKey[] = "boot-flags";

// "chassis restore-policy 01", "chassis front-panel 30", "chassis
// boot-flags c0 04 00 00 00": each saved setting.
void format_chassis(const Carried& carried, std::string& out) {
  const ChassisSettings& saved = carried.chassis;
  if (saved.restore_policy) {
    out += std::string("chassis ") + kPolicyKey + " " +
           hex_byte(*saved.restore_policy) + "\n";
  }
  if (saved.front_panel) {
    out += std::string("chassis ") + kFrontPanelKey + " " +
           hex_byte(*saved.front_panel) + "\n";
  }
  if (saved.boot_flags) {
    out += std::string("chassis ") + kBootFlagsKey + " " +
           hex_bytes(*saved.boot_flags) + "\n";
  }
}

// Each setting once; a policy the restore can write.
bool parse_chassis(const std::vector<std::string>& w, Carried& carried) {
  ChassisSettings& saved = carried.chassis;
  std::vector<std::uint8_t> bytes;
  for (std::size_t k = 2; k < w.size(); ++k) {
    const auto byte = parse_hex_byte(w[k]);
    if (!byte) return false;
    bytes.push_back(*byte);
  }
  if (w.size() < 2) return false;
  if (w[1] == kPolicyKey && bytes.size() == 1 && !saved.restore_policy &&
      bytes[0] < kPolicyUnknown) {
    saved.restore_policy = bytes[0];
    return true;
  }
  if (w[1] == kFrontPanelKey && bytes.size() == 1 && !saved.front_panel) {
    saved.front_panel = bytes[0];
    return true;
  }
  if (w[1] == kBootFlagsKey && bytes.size() == 5 && !saved.boot_flags) {
    std::array<std::uint8_t, 5> flags{};
    std::copy(bytes.begin(), bytes.end(), flags.begin());
    saved.boot_flags = flags;
    return true;
  }
  return false;
}

}  // namespace

extern const CarriedGroup kChassisGroup = {
    .key = text::kResultKeyChassis,
    .line_per_lan = false,
    .result_line = 9,
    .snapshot_line = 7,
    .update_all_only = false,
    .read_back_last = false,
    .own_file = false,
    .save = save_chassis,
    .keep = nullptr,
    .load = nullptr,
    .prepare = nullptr,
    .prepared_from = nullptr,
    .describe = nullptr,
    .holds = holds_chassis,
    .restore = restore_chassis,
    .verify = verify_chassis_group,
    .finished = nullptr,
    .show = show_chassis,
    .format = format_chassis,
    .snapshot_word = "chassis",
    .parse = parse_chassis,
};

}  // namespace pelkin
