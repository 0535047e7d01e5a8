// "--help" and "--version": answered before anything else of a run.
#include "driver/info_options.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "driver/pelkin_main.h"
#include "support/fake_platform.h"

namespace pelkin {
namespace {

using testing::FakePlatform;
using testing::ProcessEnded;

// Calls the program's main with an argument list like that of a real start: the name first, a null
// pointer last and not counted. The pointers lead into args, which must not change after they are
// taken. An end of the process comes back as its exit code.
int run(FakePlatform& sys, std::vector<std::string> args) {
  args.insert(args.begin(), "pelkin");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  try {
    return pelkin::main(sys, static_cast<int>(args.size()), argv.data());
  } catch (const ProcessEnded& end) {
    return end.code;
  }
}

// Directory order is not defined, so callers should compare the number or a sorted list.
std::vector<std::string> files_here() {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(".")) {
    names.push_back(entry.path().filename().string());
  }
  return names;
}

const char kFullUsage[] =
    "Usage:\n"
    "ZARQ NOLV SW Firmware update DOS tool v1.4\n\n"
    "  # pelkin [option]\n"
    "  option, #\t/u(default): BMC update, /a: BMC all update, /f: BMC force "
    "update\n"
    " \t\t/s: Show BMC MAC address and BMC IP address\n"
    " \t\t/r: Read BMC MAC address to mac.cfg\n"
    " \t\t/w: Write BMC MAC address from mac.cfg\n"
    " \t\t/c: Clear BMC MAC address\n"
    " \t\t/h: Help\n";

TEST(InfoOptions, AnswerAtOnceAndTouchNothing) {
  // Where parts is empty, begins is the complete answer; otherwise the parts must follow it.
  // "--help" before "/u" shows that no update is started once the option has been seen.
  const struct {
    std::vector<std::string> args;
    std::string begins;              // the answer's first lines
    std::vector<std::string> parts;  // then these, in this order
  } cases[] = {
      {{"--help"},
       kFullUsage,
       {"ipmitool", "socflash.exe", "update.log", "pelkin(8)", "README"}},
      {{"--help", "/u"}, kFullUsage, {"pelkin(8)"}},
      {{"--version"},
       std::string("pelkin ") + project_version() +
           " (ZARQ NOLV SW Firmware update DOS tool v1.4)\n",
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.front());
    testing::ScratchDirectory dir;
    // Files of an earlier run, which must come through unchanged: the option is answered before
    // the log or the capture is touched.
    testing::write_file("update.log", "the last run\n");
    testing::write_file("tmp.log", "its capture\n");
    FakePlatform sys;
    // Any command at all fails the test.
    sys.responder = [](const std::string& command) {
      ADD_FAILURE() << "ran " << command;
      return testing::Reply{};
    };

    EXPECT_EQ(run(sys, c.args), 0);
    // With no "end" event either, the 0 above was returned by main and did not come from ending
    // the process.
    EXPECT_EQ(sys.events_of({"run", "child", "sleep", "end"}),
              std::vector<std::string>{});
    const std::string screen = sys.screen();
    EXPECT_EQ(screen.substr(0, c.begins.size()), c.begins);
    std::size_t at = c.begins.size();
    for (const std::string& part : c.parts) {
      // Each search starts where the last part was found, so the parts must come in the given
      // order. After a miss, at is npos and the later searches fail too.
      at = screen.find(part, at);
      EXPECT_NE(at, std::string::npos) << part << "\nin:\n" << screen;
    }
    if (c.parts.empty()) {
      EXPECT_EQ(screen, c.begins);
    }
    EXPECT_EQ(testing::read_file("update.log"), "the last run\n");
    EXPECT_EQ(testing::read_file("tmp.log"), "its capture\n");
    // The two files written above are still the only ones, so nothing was created.
    EXPECT_EQ(files_here().size(), 2u);
  }
}

TEST(InfoOptions, VersionComesFromTheBuild) {
  const std::string version = project_version();
  ASSERT_FALSE(version.empty());
  // Only digits and dots are allowed in the version.
  EXPECT_EQ(version.find_first_not_of("0123456789."), std::string::npos)
      << version;
}

TEST(InfoOptions, OtherCommandLinesAreNotAnswered) {
  // The option must match exactly, case and length included: "--HELP" and "--versions" are not
  // taken. The result -1 tells the caller to go on with the normal run, and nothing has been
  // printed by then.
  for (const char* arg : {"/h", "-help", "--HELP", "--versions", "help"}) {
    SCOPED_TRACE(arg);
    FakePlatform sys;
    // argv needs writable characters, so the constant text is copied into a string first.
    std::string text = arg;
    char* argv[] = {const_cast<char*>("pelkin"), text.data(), nullptr};
    EXPECT_EQ(answer_info_option(sys, 2, argv), -1);
    EXPECT_TRUE(sys.events.empty());
  }
  FakePlatform sys;
  // Without an argument argv[1] is the closing null pointer, which must not be read as text.
  char* argv[] = {const_cast<char*>("pelkin"), nullptr};
  EXPECT_EQ(answer_info_option(sys, 1, argv), -1);
}

}  // namespace
}  // namespace pelkin
