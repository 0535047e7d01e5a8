#include "bmc/dialogue.h"
#include "bmc/request.h"
#include "common/capture.h"
#include "common/texts.h"

namespace pelkin {

namespace {

// Copies the rest of `capture` into the run log and ends the record with an
// empty line, in one opening of the run log.
void record_output(Platform& sys, std::FILE* capture) {
  File log(open_run_log(sys));
  copy_capture_into(capture, log.get());
  log_write(log.get(), "%s", text::kLineEnd);
  log.close();
}

}  // namespace

BmcIdentity get_version(Platform& sys, int bmcflag) {
  remove_file(sys, text::kCapture);
  Buffer cmd = {};

  if (bmcflag == 1) {
    File program(sys.open_file(text::kReadProgram, "r"));
    if (!program) return {};
    program.close();
    compose(cmd, sizeof cmd, text::kReadVersion, text::kReadProgram);
    log_append(sys, text::kVersionRecord, cmd);
    run_to_capture(sys, cmd);
    File capture(sys.open_file(text::kCapture, "r"));
    if (!capture) return {};  // no capture: the record ends with its header
    record_output(sys, capture.get());
    capture.close();
    return {};
  }

  compose(cmd, sizeof cmd, "%s", text::kGetDeviceId);
  log_append(sys, text::kVersionRecord, cmd);
  run_to_capture(sys, cmd);
  File capture(open_capture(sys));
  const BmcAnswer answer = read_answer(capture.get());
  rewind_file(capture.get());
  record_output(sys, capture.get());
  capture.close();
  return identity_of(answer);
}

}  // namespace pelkin
