#include "driver/pelkin_main.h"

#include <cstdio>
#include <cstring>

#include "bmc/dialogue.h"
#include "common/capture.h"
#include "common/limits.h"
#include "common/run_result.h"
#include "common/texts.h"
#include "image/flashing.h"
#include "image/probe.h"
#include "settings/fru.h"
#include "settings/lan.h"
#include "settings/mac.h"

namespace pelkin {

char version[10];

namespace {

bool is(const char* opt, const char* option) {
  return std::strcmp(opt, option) == 0;
}

// Reports the flash result on the run log and the screen.
void result_message(Platform& sys, int ret) {
  if (ret != 0) {
    log_append(sys, "%s", text::kUpdateFail);
    screen(sys, "%s", text::kUpdateFail);
    report_failure();
  } else {
    log_append(sys, "%s", text::kUpdateDone);
    screen(sys, "%s", text::kUpdateDone);
  }
}

bool file_present(Platform& sys, const char* name) {
  File f(sys.open_file(name, "r"));
  return static_cast<bool>(f);
}

// Notes the flash and its image in the run's result.
void note_flash(const char* imagefile, int ret) {
  RunResult& result = run_result();
  compose(result.image, sizeof result.image, "%s", imagefile);
  result.flash = ret == 0 ? FlashOutcome::kDone : FlashOutcome::kFailed;
}

// Notes in the run's result which settings were saved: the FRU and the MAC
// address by their files, each LAN by its saved source.
void note_saved(Platform& sys, bool all) {
  RunResult& result = run_result();
  result.fru =
      file_present(sys, text::kFruFile) ? Carried::kSaved : Carried::kFailed;
  if (all) {
    result.mac =
        file_present(sys, text::kMacFile) ? Carried::kSaved : Carried::kFailed;
  }
  for (int n = 1; n <= kLanCount; ++n) {
    result.lan[n - 1] = bmc_lan_source[n - 1][0] != '\0' ? Carried::kSaved
                                                         : Carried::kNotCarried;
  }
}

// Moves every saved setting of the run's result to restored.
void note_restored() {
  RunResult& result = run_result();
  auto restored = [](Carried& state) {
    if (state == Carried::kSaved) state = Carried::kRestored;
  };
  restored(result.fru);
  restored(result.mac);
  for (Carried& lan : result.lan) restored(lan);
}

// The update sequence of "/u" and "/a". The restores run whatever the flash
// returned.
void update_sequence(Platform& sys, const char* opt, const char* imagefile,
                     int bmcflag) {
  const bool all = is(opt, text::kOptionUpdateAll);
  read_fru(sys);
  if (all) read_mac(sys, opt);
  read_lan(sys, opt);
  note_saved(sys, all);
  sys.sleep_seconds(3);
  const int ret = flash(sys, imagefile, opt);
  note_flash(imagefile, ret);
  bmc_wait(sys);
  get_version(sys, bmcflag);
  write_fru(sys);
  if (all) write_mac(sys, opt);
  write_lan(sys);
  note_restored();
  result_message(sys, ret);
}

// The end of every sequence: the capture goes, and the exit code tells
// whether any step reported a failure.
int common_end(Platform& sys) {
  remove_file(sys, text::kCapture);
  return failure_reported() ? 1 : 0;
}

// The whole life of one run but its result file.
int run(Platform& sys, int argc, char* argv[]) {
  char opt[kOptionSize] = {};
  char imagefile[kImageNameSize];
  int bmcflag = 0;

  // Start-up.
  clear_failure();
  remove_file(sys, text::kRunLog);
  remove_file(sys, text::kCapture);
  std::memset(imagefile, 0, sizeof imagefile);
  empty_lan_tables();
  std::snprintf(version, sizeof version, "%s", text::kVersion);
  log_append(sys, text::kBanner, version);
  screen(sys, text::kBanner, version);
  // A longer argument is not copied, so it matches no option.
  if (argc >= 2 && argv[1] != nullptr && std::strlen(argv[1]) < sizeof opt) {
    std::snprintf(opt, sizeof opt, "%s", argv[1]);
  }
  result_start(sys, opt);

  // Force path: the whole "ima" image, nothing else.
  if (is(opt, text::kOptionForce)) {
    get_image_name(sys, 0, imagefile);
    const int ret = flash(sys, imagefile, text::kOptionUpdateAll);
    note_flash(imagefile, ret);
    return ret == 0 && !failure_reported() ? 0 : 1;
  }

  // Probe and image discovery, for every other option text.
  bmcflag = checkBMC(sys);
  get_image_name(sys, bmcflag, imagefile);

  // Direct path: a whole-image flash without any IPMI request.
  if (bmcflag == 1) {
    if (is(opt, text::kOptionHelp)) {
      short_usage(sys);
      return 0;
    }
    const int ret = flash(sys, imagefile, text::kOptionUpdateAll);
    note_flash(imagefile, ret);
    screen(sys, "%s", text::kDirectPathGap);
    sys.sleep_seconds(5);
    get_version(sys, bmcflag);
    result_message(sys, ret);
    return common_end(sys);
  }

  // IPMI path.
  if (argc != 2) {
    usage(sys);
    return 0;
  }
  if (!poll_until_answered(sys)) {  // the readiness poll
    log_append(sys, "%s", text::kNotReady);
    screen(sys, "%s", text::kNotReady);
    return 1;
  }
  if (is(opt, text::kOptionShow) || is(opt, text::kOptionReadMac)) {
    read_mac(sys, opt);
    if (is(opt, text::kOptionShow)) read_lan(sys, opt);
  } else if (is(opt, text::kOptionWriteMac)) {
    write_mac(sys, opt);
    log_append(sys, "%s", text::kWriteMacFinishLog);
    screen(sys, "%s", text::kWriteMacFinishScreen);
  } else if (is(opt, text::kOptionClearMac)) {
    clear_mac(sys, imagefile);
  } else if (is(opt, text::kOptionUpdate) || is(opt, text::kOptionUpdateAll)) {
    update_sequence(sys, opt, imagefile, bmcflag);
  } else {
    usage(sys);
    return 0;
  }
  return common_end(sys);
}

}  // namespace

int main(Platform& sys, int argc, char* argv[]) {
  const int code = run(sys, argc, argv);
  result_finish(sys, code);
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
