/*
 * Checks what get_version adds to the run log for the firmware version, and by which command it
 * asks. A flag of 1 takes the direct form through read.exe; the other values tried take the IPMI
 * form. VersionRun sets up an older log and a stale capture, runs get_version and gives back only
 * the text added. The two forms differ when the capture is missing: the IPMI form ends the run,
 * the direct form returns.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "bmc/dialogue.h"
#include "common/texts.h"
#include "support/fake_platform.h"

namespace pelkin {
namespace {

using testing::FakePlatform;
using testing::ProcessEnded;
using testing::Reply;

constexpr char kEarlier[] = "\nbanner\n\n";
constexpr char kTwoLines[] = "20 81 00 01 02 BF\r\n00 00 00 00 00\r\n";
// The same answer as it stands in the run log, where each DOS line end has become a plain one.
constexpr char kTwoLinesLogged[] = "20 81 00 01 02 BF\n00 00 00 00 00\n";

// A fresh directory with an earlier run log and a stale capture that the
// record must never show.
struct VersionRun {
  // Declared before sys, so the directory is there before the constructor body writes its files,
  // and goes last.
  testing::ScratchDirectory dir;
  FakePlatform sys;

  // `expected` is the only command that answers; `output` nullopt leaves no
  // capture.
  VersionRun(const std::string& expected, std::optional<std::string> output) {
    testing::write_file(text::kRunLog, kEarlier);
    testing::write_file(text::kCapture, "stale\r\n");
    // Both values are captured by copy, as the responder is called after the constructor's
    // arguments are gone.
    sys.responder = [expected, output](const std::string& command) {
      EXPECT_EQ(command, expected);
      return Reply{output};
    };
  }

  // The exit code with which get_version ended the run; nullopt when it
  // returned.
  std::optional<int> record(int bmcflag) {
    try {
      get_version(sys, bmcflag);
    } catch (const ProcessEnded& ended) {
      return ended.code;
    }
    return std::nullopt;
  }

  // Cuts off the earlier log by length, without comparing it; the - 1 leaves out the closing zero
  // that sizeof counts. A log shorter than kEarlier makes substr throw.
  std::string added_to_log() const {
    return testing::read_file(text::kRunLog).substr(sizeof kEarlier - 1);
  }
};

TEST(GetVersion, IpmiFormRecordsGetDeviceId) {
  for (int bmcflag : {0, 2, -1}) {
    SCOPED_TRACE(bmcflag);
    VersionRun run("ipmitool 20 18 01", kTwoLines);

    EXPECT_EQ(run.record(bmcflag), std::nullopt);
    EXPECT_EQ(run.added_to_log(),
              std::string("\nFirmware version\nipmitool 20 18 01\n") +
                  kTwoLinesLogged + "\n");
    // The stale capture is deleted before the request runs, so its text cannot reach the record.
    EXPECT_EQ(run.sys.commands(),
              (std::vector<std::string>{"del tmp.log",
                                        "ipmitool 20 18 01 > tmp.log"}));
    EXPECT_EQ(run.sys.screen(), "");
  }
}

TEST(GetVersion, IpmiFormWithoutCaptureStops) {
  VersionRun run("ipmitool 20 18 01", std::nullopt);

  EXPECT_EQ(run.record(0), 1);
  // The header is logged before the capture is opened, so it stands even when the run stops there.
  EXPECT_EQ(run.added_to_log(),
            std::string("\nFirmware version\nipmitool 20 18 01\n") +
                text::kCaptureMissingLog);
}

TEST(GetVersion, DirectFormRecordsTheRegisterThroughReadExe) {
  VersionRun run("read.exe 1e7221c4", kTwoLines);
  // An empty file will do: the direct form asks only whether the program is there.
  testing::write_file(text::kReadProgram, "");

  EXPECT_EQ(run.record(1), std::nullopt);
  EXPECT_EQ(run.added_to_log(),
            std::string("\nFirmware version\nread.exe 1e7221c4\n") +
                kTwoLinesLogged + "\n");
  EXPECT_EQ(
      run.sys.commands(),
      (std::vector<std::string>{"del tmp.log", "read.exe 1e7221c4 > tmp.log"}));
  EXPECT_EQ(run.sys.screen(), "");
}

TEST(GetVersion, DirectFormWithoutCaptureKeepsOnlyTheHeader) {
  VersionRun run("read.exe 1e7221c4", std::nullopt);
  testing::write_file(text::kReadProgram, "");

  EXPECT_EQ(run.record(1), std::nullopt);
  // The header stays without an answer or the blank line that closes a full record, and the run
  // goes on.
  EXPECT_EQ(run.added_to_log(), "\nFirmware version\nread.exe 1e7221c4\n");
  EXPECT_EQ(run.sys.screen(), "");
}

TEST(GetVersion, DirectFormWithoutReadExeRecordsNothing) {
  VersionRun run("read.exe 1e7221c4", kTwoLines);

  EXPECT_EQ(run.record(1), std::nullopt);
  EXPECT_EQ(run.added_to_log(), "");
  // The old capture is deleted even though no command follows; without the program not even the
  // header is written.
  EXPECT_EQ(run.sys.commands(), (std::vector<std::string>{"del tmp.log"}));
  EXPECT_EQ(run.sys.screen(), "");
}

}  // namespace
}  // namespace pelkin
