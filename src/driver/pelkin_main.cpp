#include "driver/pelkin_main.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bmc/dialogue.h"
#include "bmc/request.h"
#include "common/capture.h"
#include "common/limits.h"
#include "common/save_file.h"
#include "common/texts.h"
#include "driver/info_options.h"
#include "driver/outcome.h"
#include "driver/result_file.h"
#include "driver/run_events.h"
#include "image/flashing.h"
#include "image/probe.h"
#include "settings/carried.h"
#include "settings/channel_access.h"
#include "settings/fru.h"
#include "settings/lan.h"
#include "settings/lan_parameters.h"
#include "settings/mac.h"
#include "settings/mac_file.h"
#include "settings/report.h"
#include "settings/snapshot_text.h"
#include "settings/sol.h"
#include "settings/users.h"
#include "settings/fru.h"
#include "settings/lan.h"
#include "settings/mac.h"

namespace pelkin {

char version[10];

namespace {

RunOutcome outcome;

bool is(const char* opt, const char* option) {
  return std::strcmp(opt, option) == 0;
}

bool is(const std::string& opt, const char* option) {
  return opt == option;
}

int finish(int code) {
  outcome.exit_code = code;
  return code;
}

// Flashes the image and notes in the outcome how the flash went and
// whether the programmer ran. Returns the programmer's exit status.
int flash_noted(Platform& sys, const char* imagefile, const char* opt) {
  bool started = false;
  const int ret = flash(sys, imagefile, opt, &started);
  outcome.image = imagefile;
  outcome.flash = ret == 0 ? FlashOutcome::kDone : FlashOutcome::kFailed;
  outcome.programmer_ran = started;
  return ret;
}

// A stop writes the result of the run as far as it got.
void result_at_stop(Platform& sys, int code) {
  write_result(sys, outcome, code);
}

// Reports the flash result on the run log and the screen.
void result_message(Platform& sys, int ret) {
  say(sys, "%s", ret != 0 ? text::kUpdateFail : text::kUpdateDone);
}

// The end of every sequence: the capture goes.
int common_end(Platform& sys, int code) {
  remove_file(sys, text::kCapture);
  return finish(code);
}

// The snapshot of an earlier update that is not yet proven back.
struct Pending {
  bool present = false;
  bool readable = false;
  Carried carried;
};

Pending pending_snapshot(Platform& sys) {
  Pending out;
  const auto text = read_whole_file(sys, text::kSnapshotFile);
  if (!text) return out;
  out.present = true;
  if (auto carried = parse_snapshot(*text)) {
    out.readable = true;
    out.carried = std::move(*carried);
  }
  return out;
}

const char* or_unknown(const std::string& value) {
  return value.empty() ? text::kUnknownVersion : value.c_str();
}

// "/r" would replace the "mac.cfg" of a pending "/a"; "/w" must keep it.
bool mac_file_pending(const Pending& pending) {
  return pending.present && (!pending.readable || is(pending.carried.option,
                                                     text::kOptionUpdateAll));
}

// The BMC and its firmware before the update, from the readiness poll's
// answer; a poll answered with anything but 00 (busy) is followed by a Get
// Device ID of its own, with the busy rule.
BmcIdentity bmc_identity(Platform& sys) {
  if (const BmcAnswer poll = capture_answer(sys); poll.ok()) {
    return identity_of(poll);
  }
  log_append(sys, text::kGetDeviceIdLog, text::kGetDeviceId);
  return identity_of(bmc_request(sys, text::kGetDeviceId));
}

// The options that read or write "mac.cfg" take it only when one file
// answers to that name: "mac.cfg" beside "MAC.CFG" is refused, naming
// both, before anything is sent.
bool one_mac_file(Platform& sys, const char* opt) {
  if (!is(opt, text::kOptionReadMac) && !is(opt, text::kOptionWriteMac) &&
      !is(opt, text::kOptionUpdateAll)) {
    return true;
  }
  const std::vector<std::string> names = sys.names_nocase(text::kMacFile);
  if (names.size() < 2) return true;
  std::string all;
  for (const std::string& name : names) {
    if (!all.empty()) all += text::kNamesJoin;
    all += name;
  }
  say(sys, text::kMacFileTwice, all.c_str());
  return false;
}

// Nothing has been flashed: the run ends here, exit 1, snapshot untouched.
int stop_before_flash(Platform& sys) {
  say(sys, "%s", text::kStoppedBeforeFlash);
  return finish(1);
}

// Saves what "/u" or "/a" carries: FRU, MAC address ("/a"), LAN settings,
// then "mac.cfg" and the snapshot, each written whole; reads the passwords
// for the saved users into `passwords` before the files. False when
// anything could not be saved or the password file has a mistake; the
// reason has been said.
bool save_all(Platform& sys, const char* opt, Carried& carried,
              Passwords& passwords) {
  const bool all = is(opt, text::kOptionUpdateAll);
  if (!read_fru(sys, carried)) return false;
  outcome.fru.saved = true;
  if (all && !read_mac(sys, opt, carried)) return false;
  if (!read_lan(sys, opt, carried)) return false;
  // The further settings, after the LAN settings and before the files.
  if (!read_lan_parameters(sys, carried)) return false;
  if (!read_channel_access(sys, carried)) return false;
  if (!read_sol(sys, carried)) return false;
  if (!read_users(sys, carried)) return false;
  if (!read_password_file(sys, carried, passwords)) return false;

  if (all) {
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
    outcome.mac.saved = true;
  }
  // Written last: its presence says that everything else is on disk.
  if (!sys.write_file(text::kSnapshotFile, format_snapshot(carried))) {
    say(sys, text::kFileNotWritten, text::kSnapshotFile);
    return false;
  }
  outcome.lan.saved = true;
  return true;
}

// Which of the further groups the carried settings hold; a group the BMC
// did not support at the save is not carried.
void note_further_groups(const Carried& carried) {
  for (const LanSettings& lan : carried.lans) {
    if (!lan.parameters.empty()) outcome.lan_parameters.carried = true;
    if (lan.access) outcome.channel_access.carried = true;
    if (!lan.sol.empty()) outcome.sol.carried = true;
  }
  outcome.users.carried = !carried.users.empty();
  outcome.users.saved = outcome.users.carried;
  outcome.lan_parameters.saved = outcome.lan_parameters.carried;
  outcome.channel_access.saved = outcome.channel_access.carried;
  outcome.sol.saved = outcome.sol.carried;
}

// The programmer ended with success: the snapshot says so, written whole as
// before, so that a run that finishes this update does not flash again.
// A snapshot that cannot be rewritten stays as it was (the flash is then
// done again by such a run).
void note_flash_done(Platform& sys, Carried& carried) {
  carried.flash_done = sys.local_time();
  sys.write_file(text::kSnapshotFile, format_snapshot(carried));
}

// "Pending update found (/a), saved ...: MAC ... LAN[1] IP ..."
void announce_resume(Platform& sys, const Carried& carried) {
  std::string what;
  char part[64];
  for (const LanSettings& lan : carried.lans) {
    if (lan.mac) {
      compose(part, sizeof part, text::kResumeMac, mac_text(*lan.mac).c_str());
      what += part;
    }
    if (lan.has_lan) {
      compose(part, sizeof part, text::kResumeIp, lan.n,
              ip_text(lan.ip).c_str());
      what += part;
    }
  }
  say(sys, text::kResume, carried.option.c_str(), carried.made.c_str(),
      what.c_str());
}

// The update sequence of "/u" and "/a". Everything carried is on disk
// before the flash, or a pending snapshot of the same update on the same
// BMC stands in for it; the restores run whatever the flash returned, and
// the snapshot is cleared only when the flash succeeded, every restore
// request was carried out and everything reads back as saved.
int update_sequence(Platform& sys, const char* opt, const char* imagefile,
                    int bmcflag, const BmcIdentity& bmc) {
  const bool all = is(opt, text::kOptionUpdateAll);
  outcome.fru.carried = outcome.lan.carried = true;
  outcome.mac.carried = all;

  Carried carried;
  // Read before the flash, held until the users' restore.
  Passwords passwords;
  const Pending pending = pending_snapshot(sys);
  if (pending.present && !pending.readable) {
    say(sys, text::kSnapshotDamaged, text::kSnapshotFile);
    return finish(1);
  }
  if (pending.present) {
    const Carried& saved = pending.carried;
    if (!is(saved.option, opt)) {
      say(sys, text::kPendingOtherOption, saved.option.c_str(),
          saved.option.c_str());
      return finish(1);
    }
    if (saved.bmc.manufacturer != bmc.manufacturer ||
        saved.bmc.product != bmc.product) {
      say(sys, text::kPendingOtherBmc, text::kSnapshotFile,
          or_unknown(saved.bmc.manufacturer), or_unknown(saved.bmc.product),
          saved.option.c_str());
      return finish(1);
    }
    carried = saved;
    if (!load_fru_file(sys, carried)) {
      say(sys, text::kFruFilePending, text::kFruFile);
      return finish(1);
    }
    outcome.resumed = true;
    outcome.fru.saved = outcome.lan.saved = true;
    outcome.mac.saved = all;
    announce_resume(sys, carried);
  } else {
    carried.option = opt;
    carried.made = sys.local_time();
    carried.bmc = bmc;
    if (!save_all(sys, opt, carried, passwords)) return stop_before_flash(sys);
  }
  note_further_groups(carried);
  outcome.firmware_before = carried.bmc.firmware;
  outcome.stage = UpdateStage::kSaved;
  for (const LanSettings& lan : carried.lans) {
    if (lan.has_lan) outcome.lans.push_back(lan.n);
  }

  // A flash that an earlier run finished is not done again: the readiness
  // poll at the start of this run found the BMC back.
  const bool flashed_earlier = !carried.flash_done.empty();
  if (flashed_earlier) {
    outcome.image = imagefile;
    outcome.flash = FlashOutcome::kDone;
    outcome.flash_earlier = true;
    outcome.stage = UpdateStage::kFlashed;
  }
  // The passwords of a pending update are checked before anything is
  // written to the BMC; a mistake leaves the snapshot pending, for a run
  // with the file mended.
  if (outcome.resumed && !read_password_file(sys, carried, passwords)) {
    if (!flashed_earlier) return stop_before_flash(sys);
    say(sys, text::kStoppedAfterEarlierFlash, carried.flash_done.c_str(),
        text::kPasswordFile, opt);
    return finish(1);
  }
  if (flashed_earlier) {
    say(sys, text::kFlashAlreadyDone, carried.flash_done.c_str());
  } else {
    sys.progress(text::kProgressFlashStart);
    sys.sleep_seconds(3);
    sys.progress("");
    const int ret = flash_noted(sys, imagefile, opt);
    outcome.stage = UpdateStage::kFlashed;
    if (ret == 0) note_flash_done(sys, carried);
    bmc_wait(sys);
  }
  outcome.firmware_after = get_version(sys, bmcflag).firmware;
  say(sys, text::kFirmwareChange, or_unknown(outcome.firmware_before),
      or_unknown(outcome.firmware_after));

  outcome.fru.restored = write_fru(sys);
  if (all) outcome.mac.restored = write_mac(sys, carried);
  outcome.lan.restored = write_lan(sys, carried);
  // The further settings: written back and read back before the read-back
  // of the settings above.
  outcome.lan_parameters.restored = write_lan_parameters(sys, carried);
  outcome.channel_access.restored = write_channel_access(sys, carried);
  outcome.sol.restored = write_sol(sys, carried);
  UsersRestored users;
  outcome.users.restored = write_users(sys, carried, passwords, users);
  passwords.forget();
  outcome.users_kept_disabled = users.kept_disabled;
  outcome.stage = UpdateStage::kRestored;
  outcome.lan_parameters.verified = verify_lan_parameters(sys, carried) == 0;
  outcome.channel_access.verified = verify_channel_access(sys, carried) == 0;
  outcome.sol.verified = verify_sol(sys, carried) == 0;
  outcome.users.verified = verify_users(sys, carried, users) == 0;

  outcome.fru.verified = verify_fru(sys, carried) == 0;
  if (all) outcome.mac.verified = verify_mac(sys, carried) == 0;
  outcome.lan.verified = verify_lan(sys, carried) == 0;
  outcome.stage = UpdateStage::kVerified;
  const bool verified = outcome.fru.verified && outcome.lan.verified &&
                        (!all || outcome.mac.verified) &&
                        outcome.lan_parameters.verified &&
                        outcome.channel_access.verified &&
                        outcome.sol.verified && outcome.users.verified;
  const bool restored = outcome.fru.restored && outcome.lan.restored &&
                        (!all || outcome.mac.restored) &&
                        outcome.lan_parameters.restored &&
                        outcome.channel_access.restored &&
                        outcome.sol.restored && outcome.users.restored;
  if (verified) say(sys, "%s", text::kVerified);
  const bool flashed = outcome.flash == FlashOutcome::kDone;
  const bool proven = flashed && restored && verified;
  if (proven) {
    if (all) remove_file(sys, text::kMacFile);
    remove_file(sys, text::kSnapshotFile);
  }
  result_message(sys, flashed ? 0 : 1);
  return common_end(sys, proven ? 0 : 1);
}

// "/w": the MAC address of "mac.cfg" back to the BMC, read back; the file
// goes only when it reads back as saved (and belongs to no pending update).
int write_mac_sequence(Platform& sys) {
  Carried carried;
  outcome.mac.carried = true;
  remove_file(sys, text::kCapture);
  switch (read_mac_file(sys, carried)) {
    case MacFile::kMissing:
      log_append(sys, "%s", text::kMacFileMissingLog);
      screen(sys, "%s", text::kMacFileMissingScreen);
      return finish(1);
    case MacFile::kMalformed:
      log_append(sys, "%s", text::kMacFileFormatLog);
      screen(sys, "%s", text::kMacFileFormatScreen);
      return finish(1);
    case MacFile::kUsable:
      break;
  }
  outcome.mac.saved = true;
  outcome.mac.restored = write_mac(sys, carried);
  outcome.stage = UpdateStage::kRestored;
  outcome.mac.verified = verify_mac(sys, carried) == 0;
  outcome.stage = UpdateStage::kVerified;
  if (outcome.mac.verified) say(sys, "%s", text::kVerified);
  const bool proven = outcome.mac.restored && outcome.mac.verified;
  if (proven && !mac_file_pending(pending_snapshot(sys))) {
    remove_file(sys, text::kMacFile);
  }
  log_append(sys, "%s", text::kWriteMacFinishLog);
  screen(sys, "%s", text::kWriteMacFinishScreen);
  return common_end(sys, proven ? 0 : 1);
}

// "/s": after the LAN settings, the further settings of each LAN, when
// the BMC has any.
void show_further(Platform& sys) {
  Carried each_lan;
  for (int n = 1; n <= kLanCount; ++n) lan_entry(each_lan, n).has_lan = true;
  std::vector<std::string> lines;
  read_lan_parameters(sys, each_lan, &lines);
  read_channel_access(sys, each_lan, &lines);
  read_sol(sys, each_lan, &lines);
  read_users(sys, each_lan, &lines);
  if (lines.empty()) return;
  screen(sys, "%s", text::kShowMoreHeading);
  for (const std::string& line : lines) screen(sys, "%s", line.c_str());
}

// "/s" and "/r": the MAC address shown or saved in "mac.cfg"; "/s" also
// shows the LAN settings and a pending update.
int show_or_read_sequence(Platform& sys, const char* opt) {
  const Pending pending = pending_snapshot(sys);
  const bool show = is(opt, text::kOptionShow);
  if (!show && mac_file_pending(pending)) {
    const char* finisher =
        pending.readable ? pending.carried.option.c_str() : "/a";
    say(sys, text::kMacFilePending, text::kMacFile, finisher);
    return finish(1);
  }
  Carried carried;
  if (!read_mac(sys, opt, carried)) return finish(1);
  if (show) {
    read_lan(sys, opt, carried);
    show_further(sys);
    if (pending.present && pending.readable) {
      const char* option = pending.carried.option.c_str();
      say(sys, text::kPendingShow, option, pending.carried.made.c_str(),
          option);
    } else if (pending.present) {
      say(sys, text::kSnapshotDamaged, text::kSnapshotFile);
    }
  } else if (!save_mac_file(sys, carried)) {
    say(sys, text::kFileNotWritten, text::kMacFile);
    return finish(1);
  }
  return common_end(sys, 0);
}

}  // namespace

const RunOutcome& run_outcome() {
  return outcome;
}

namespace {

// The run of the option, without the events of the platform and the
// result file.
int run(Platform& sys, int argc, char* argv[]) {
  char opt[kOptionSize] = {};
  char imagefile[kImageNameSize];
  int bmcflag = 0;

  // Start-up. The previous run's log is kept as "update.old".
  // Until a sequence ends, the outcome is a failure: a stop inside an
  // operation ends the process with 1 and leaves it so.
  outcome = RunOutcome{};
  outcome.exit_code = 1;
  if (File(sys.open_file(text::kRunLog, "r"))) {
    sys.replace_file(text::kRunLog, text::kOldRunLog);
  }
  remove_file(sys, text::kRunLog);
  remove_file(sys, text::kCapture);
  clear_result(sys);
  on_stop(result_at_stop);
  std::memset(imagefile, 0, sizeof imagefile);
  std::snprintf(version, sizeof version, "%s", text::kVersion);
  log_append(sys, text::kBanner, version);
  screen(sys, text::kBanner, version);
  // A longer argument is not copied, so it matches no option.
  if (argc >= 2 && argv[1] != nullptr && std::strlen(argv[1]) < sizeof opt) {
    std::snprintf(opt, sizeof opt, "%s", argv[1]);
  }
  outcome.option = opt;

  // Force path: the whole "ima" image, nothing else.
  if (is(opt, text::kOptionForce)) {
    get_image_name(sys, 0, imagefile);
    const int ret = flash_noted(sys, imagefile, text::kOptionUpdateAll);
    return finish(ret == 0 ? 0 : 1);
  }

  // Probe and image discovery, for every other option text.
  bmcflag = checkBMC(sys);
  get_image_name(sys, bmcflag, imagefile);

  // Direct path: a whole-image flash without any IPMI request.
  if (bmcflag == 1) {
    if (is(opt, text::kOptionHelp)) {
      short_usage(sys);
      return finish(0);
    }
    const int ret = flash_noted(sys, imagefile, text::kOptionUpdateAll);
    screen(sys, "%s", text::kDirectPathGap);
    sys.progress(text::kProgressRestart);
    sys.sleep_seconds(5);
    sys.progress("");
    get_version(sys, bmcflag);
    result_message(sys, ret);
    return common_end(sys, ret == 0 ? 0 : 1);
  }

  // IPMI path.
  if (argc != 2) {
    usage(sys);
    return finish(0);
  }
  if (!one_mac_file(sys, opt)) return finish(1);
  if (!poll_until_answered(sys)) {  // the readiness poll
    say(sys, "%s", text::kNotReady);
    return finish(1);
  }
  if (is(opt, text::kOptionShow) || is(opt, text::kOptionReadMac)) {
    return show_or_read_sequence(sys, opt);
  }
  if (is(opt, text::kOptionWriteMac)) return write_mac_sequence(sys);
  if (is(opt, text::kOptionClearMac)) {
    clear_mac(sys, imagefile);
    return common_end(sys, 0);
  }
  if (is(opt, text::kOptionUpdate) || is(opt, text::kOptionUpdateAll)) {
    return update_sequence(sys, opt, imagefile, bmcflag, bmc_identity(sys));
  }
  usage(sys);
  return finish(0);
}

}  // namespace

int main(Platform& sys, int argc, char* argv[]) {
  // "--help" and "--version" touch nothing, not even the result file.
  if (const int answered = answer_info_option(sys, argc, argv); answered >= 0) {
    return answered;
  }
  // A child ended at its time limit fails a run that would succeed.
  DriverEvents events(sys);
  reset_busy_limits();
  int code = run(sys, argc, argv);
  // So does a busy retry that gave up with no fallback carrying it out.
  if (code == 0 && (events.failed() || busy_limits_open() > 0)) {
    code = finish(1);
  }
  on_stop(nullptr);
  write_result(sys, outcome, code);
  return code;
}

void usage(Platform& sys) {
  screen(sys, "%s", text::kUsageHead);
  screen(sys, text::kUsageTitle, version);
  screen(sys, "%s", text::kUsageSynopsis);
  screen(sys, "%s", text::kUsageOptions);
  screen(sys, "%s", text::kUsageShowRead);
  screen(sys, "%s", text::kUsageWriteClear);
  screen(sys, "%s", text::kUsageHelp);
}

void short_usage(Platform& sys) {
  screen(sys, "%s", text::kUsageHead);
  screen(sys, text::kUsageTitle, version);
  screen(sys, "%s", text::kUsageSynopsis);
  screen(sys, "%s", text::kShortUsageOptions);
  screen(sys, "%s", text::kShortUsageHelp);
}

}  // namespace pelkin
