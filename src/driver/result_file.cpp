#include "driver/result_file.h"

#include <algorithm>
#include <vector>

#include "common/capture.h"
#include "common/save_file.h"
#include "common/texts.h"
#include "settings/group.h"

namespace pelkin {

namespace {

const char* flash_text(FlashOutcome flash) {
  switch (flash) {
    case FlashOutcome::kDone:
      return text::kResultFlashDone;
    case FlashOutcome::kFailed:
      return text::kResultFlashFailed;
    case FlashOutcome::kNotRun:
      break;
  }
  return text::kResultFlashNotRun;
}

// Who flashed: this run when it ran the programmer, an earlier run when
// this one finished that run's update after its flash, else no one.
const char* flashed_text(const RunOutcome& outcome) {
  if (outcome.flash_earlier) return text::kResultFlashedEarlier;
  if (outcome.programmer_ran) return text::kResultFlashedThisRun;
  return text::kResultNo;
}

// Where one kind of setting stands at the end of the run: proven back, or
// the last step it got through, or failed when the step it was in did not
// succeed. A restore that was not carried out is failed, even when the
// setting reads back as saved: the run exits 1 then, and the result says
// why.
const char* state_text(const SettingOutcome& setting, UpdateStage stage) {
  if (!setting.carried) return text::kCarriedNot;
  if (stage >= UpdateStage::kRestored) {
    if (!setting.restored) return text::kCarriedFailed;
    if (setting.verified) return text::kCarriedVerified;
    return stage == UpdateStage::kRestored ? text::kCarriedRestored
                                           : text::kCarriedFailed;
  }
  return setting.saved ? text::kCarriedSaved : text::kCarriedFailed;
}

void add(std::string& out, const std::string& key, const std::string& value) {
  out += key;
  out += '=';
  out += value;
  out += '\n';
}

}  // namespace

std::string result_text(const RunOutcome& outcome, int exit_code,
                        bool pending) {
  std::string out;
  add(out, text::kResultKeyOption, outcome.option);
  add(out, text::kResultKeyExit, std::to_string(exit_code));
  add(out, text::kResultKeyImage, outcome.image);
  add(out, text::kResultKeyFlash, flash_text(outcome.flash));
  add(out, text::kResultKeyFlashed, flashed_text(outcome));
  add(out, text::kResultKeyFirmwareBefore, outcome.firmware_before);
  add(out, text::kResultKeyFirmwareAfter, outcome.firmware_after);
  std::vector<const CarriedGroup*> groups = carried_groups();
  std::stable_sort(groups.begin(), groups.end(),
                   [](const CarriedGroup* a, const CarriedGroup* b) {
                     return a->result_line < b->result_line;
                   });
  for (const CarriedGroup* group : groups) {
    const char* state = state_text(outcome.of(*group), outcome.stage);
    if (!group->line_per_lan) {
      add(out, group->key, state);
      continue;
    }
    for (const int n : outcome.lans) {
      add(out, group->key + std::to_string(n), state);
    }
  }
  std::string kept;
  for (const std::uint8_t id : outcome.users_kept_disabled) {
    kept += (kept.empty() ? "" : ",") + std::to_string(id);
  }
  add(out, text::kResultKeyUsersDisabled, kept);
  add(out, text::kResultKeyPending,
      pending ? text::kResultYes : text::kResultNo);
  return out;
}

void clear_result(Platform& sys) {
  remove_file(sys, text::kResultFile);
}

void write_result(Platform& sys, const RunOutcome& outcome, int exit_code) {
  const bool pending =
      static_cast<bool>(File(sys.open_file(text::kSnapshotFile, "r")));
  if (!sys.write_file(text::kResultFile,
                      result_text(outcome, exit_code, pending))) {
    screen(sys, text::kResultNotWritten, text::kResultFile);
  }
}

}  // namespace pelkin
