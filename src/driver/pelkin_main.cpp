#include "driver/pelkin_main.h"

#include <algorithm>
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
#include "settings/group.h"
#include "settings/mac.h"
#include "settings/mac_file.h"
#include "settings/report.h"
#include "settings/snapshot_text.h"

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
  if (started) outcome.image = imagefile;  // empty when it flashed none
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

// Whether `opt` carries `group`.
bool carries(const char* opt, const CarriedGroup& group) {
  return !group.update_all_only || is(opt, text::kOptionUpdateAll);
}

// The groups `opt` carries, in table order; for the read-back the further
// groups first.
std::vector<const CarriedGroup*> groups_of(const char* opt,
                                           bool read_back = false) {
  std::vector<const CarriedGroup*> out;
  for (const CarriedGroup* group : carried_groups()) {
    if (carries(opt, *group)) out.push_back(group);
  }
  if (read_back) {
    std::stable_partition(out.begin(), out.end(), [](const CarriedGroup* g) {
      return !g->read_back_last;
    });
  }
  return out;
}

// What the run carries of each group: the groups of the option, those the
// BMC supported at the save once `carried` holds it.
void note_carried(const char* opt, const Carried* carried) {
  for (const CarriedGroup* group : carried_groups()) {
    outcome.of(*group).carried =
        carries(opt, *group) &&
        (group->holds == nullptr ||
         (carried != nullptr && group->holds(*carried)));
  }
}

// Saves what "/u" or "/a" carries, group by group, then what the groups
// keep beside the snapshot ("mac.cfg"), and the snapshot last, each
// written whole. A group is saved once it is on disk: in a file of its own
// or with the snapshot. False when anything could not be saved; the reason
// has been said.
bool save_all(Platform& sys, const char* opt, Carried& carried, GroupRun& run) {
  const std::vector<const CarriedGroup*> groups = groups_of(opt);
  for (const CarriedGroup* group : groups) {
    if (!group->save(sys, carried, run)) return false;
    if (group->own_file && group->keep == nullptr) {
      outcome.of(*group).saved = true;
    }
  }
  for (const CarriedGroup* group : groups) {
    if (group->keep == nullptr) continue;
    if (!group->keep(sys, carried, run)) return false;
    if (group->own_file) outcome.of(*group).saved = true;
  }
  // Written last: its presence says that everything else is on disk.
  if (!sys.write_file(text::kSnapshotFile, format_snapshot(carried))) {
    say(sys, text::kFileNotWritten, text::kSnapshotFile);
    return false;
  }
  note_carried(opt, &carried);
  for (const CarriedGroup* group : groups) {
    SettingOutcome& setting = outcome.of(*group);
    if (setting.carried) setting.saved = true;
  }
  return true;
}

// A pending update of this option on this BMC: the groups read what they
// keep in files of their own. False, after saying why, when one cannot.
bool load_pending(Platform& sys, const char* opt, Carried& carried) {
  for (const CarriedGroup* group : groups_of(opt)) {
    if (group->load != nullptr && !group->load(sys, carried)) return false;
  }
  note_carried(opt, &carried);
  for (const CarriedGroup* group : groups_of(opt)) {
    SettingOutcome& setting = outcome.of(*group);
    setting.saved = setting.carried;
  }
  return true;
}

// A pending update, before anything is written to the BMC: what the
// groups need from the work directory. The group that cannot go on (it
// said why), or nullptr.
const CarriedGroup* prepare_pending(Platform& sys, const char* opt,
                                    const Carried& carried, GroupRun& run) {
  for (const CarriedGroup* group : groups_of(opt)) {
    if (group->prepare != nullptr && !group->prepare(sys, carried, run)) {
      return group;
    }
  }
  return nullptr;
}

// Writes every group back, then reads every group back. True when every
// restore request was carried out and everything reads back as saved.
bool restore_all(Platform& sys, const char* opt, const Carried& carried,
                 GroupRun& run) {
  bool restored = true;
  for (const CarriedGroup* group : groups_of(opt)) {
    SettingOutcome& setting = outcome.of(*group);
    setting.restored = group->restore(sys, carried, run);
    restored = restored && setting.restored;
  }
  outcome.users_kept_disabled = run.users.kept_disabled;
  outcome.stage = UpdateStage::kRestored;
  bool verified = true;
  for (const CarriedGroup* group : groups_of(opt, /*read_back=*/true)) {
    SettingOutcome& setting = outcome.of(*group);
    setting.verified = group->verify(sys, carried, run) == 0;
    verified = verified && setting.verified;
  }
  outcome.stage = UpdateStage::kVerified;
  if (verified) say(sys, "%s", text::kVerified);
  return restored && verified;
}

// The update is proven back: what the groups kept beside the snapshot
// goes, and the snapshot with it.
void clear_pending(Platform& sys, const char* opt) {
  for (const CarriedGroup* group : groups_of(opt)) {
    if (group->finished != nullptr) group->finished(sys);
  }
  remove_file(sys, text::kSnapshotFile);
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
void announce_resume(Platform& sys, const char* opt, const Carried& carried) {
  std::string what;
  for (const LanSettings& lan : carried.lans) {
    for (const CarriedGroup* group : groups_of(opt)) {
      if (group->describe != nullptr) group->describe(lan, what);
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
  note_carried(opt, nullptr);

  Carried carried;
  // What the groups share through the run (the passwords, read before the
  // flash, held until the restore).
  GroupRun run;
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
    if (!load_pending(sys, opt, carried)) return finish(1);
    outcome.resumed = true;
    announce_resume(sys, opt, carried);
  } else {
    carried.option = opt;
    carried.made = sys.local_time();
    carried.bmc = bmc;
    if (!save_all(sys, opt, carried, run)) return stop_before_flash(sys);
  }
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
  // A pending update is checked before anything is written to the BMC; a
  // mistake leaves the snapshot pending, for a run with it mended.
  if (outcome.resumed) {
    if (const CarriedGroup* stopped = prepare_pending(sys, opt, carried, run)) {
      if (!flashed_earlier) return stop_before_flash(sys);
      say(sys, text::kStoppedAfterEarlierFlash, carried.flash_done.c_str(),
          stopped->prepared_from, opt);
      return finish(1);
    }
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

  const bool back = restore_all(sys, opt, carried, run);
  const bool flashed = outcome.flash == FlashOutcome::kDone;
  const bool proven = flashed && back;
  if (proven) clear_pending(sys, opt);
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

// "/s": every group that shows itself, in table order: the MAC address and
// the LAN settings on the screen, then the further settings of each LAN,
// when the BMC has any, as one list.
void show_all(Platform& sys) {
  Carried each_lan;
  for (int n = 1; n <= kLanCount; ++n) lan_entry(each_lan, n).has_lan = true;
  std::vector<std::string> lines;
  for (const CarriedGroup* group : carried_groups()) {
    if (group->show != nullptr) group->show(sys, each_lan, lines);
  }
  if (lines.empty()) return;
  screen(sys, "%s", text::kShowMoreHeading);
  for (const std::string& line : lines) screen(sys, "%s", line.c_str());
}

// "/s": everything the groups show, and a pending update; "/r": the MAC
// address saved in "mac.cfg".
int show_or_read_sequence(Platform& sys, const char* opt) {
  const Pending pending = pending_snapshot(sys);
  const bool show = is(opt, text::kOptionShow);
  if (!show && mac_file_pending(pending)) {
    const char* finisher =
        pending.readable ? pending.carried.option.c_str() : "/a";
    say(sys, text::kMacFilePending, text::kMacFile, finisher);
    return finish(1);
  }
  if (show) {
    show_all(sys);
    if (pending.present && pending.readable) {
      const char* option = pending.carried.option.c_str();
      say(sys, text::kPendingShow, option, pending.carried.made.c_str(),
          option);
    } else if (pending.present) {
      say(sys, text::kSnapshotDamaged, text::kSnapshotFile);
    }
    return common_end(sys, 0);
  }
  Carried carried;
  if (!read_mac(sys, opt, carried)) return finish(1);
  if (!save_mac_file(sys, carried)) {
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
  // A stop from the first step on writes this run's result over whatever
  // stands at its name (a result of an earlier run that could not be
  // deleted, a file someone else put there).
  outcome = RunOutcome{};
  outcome.exit_code = 1;
  on_stop(result_at_stop);
  if (File(sys.open_file(text::kRunLog, "r"))) {
    sys.replace_file(text::kRunLog, text::kOldRunLog);
  }
  remove_file(sys, text::kRunLog);
  remove_file(sys, text::kCapture);
  clear_result(sys);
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
