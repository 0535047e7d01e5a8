// K_g against a scripted BMC: what the save keeps and what it lets no one
// see, the BMCs that do not give the key back, the write with the key on
// standard input, the read-back, and "kg.key".
#include "settings/kg.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "settings/carried.h"
#include "settings/scripted_bmc.h"
#include "support/fake_platform.h"

namespace pelkin {
namespace {

using testing::FakePlatform;
using testing::file_exists;
using testing::ipmi_answer;
using testing::read_file;
using testing::ScratchDirectory;
using testing::ScriptedBmc;

const char kRead[] = "ipmitool 20 18 56 01 00 01";
const char kWrite[] = "ipmitool 20 18 56 01 01 01 @20 > tmp.log";

const std::array<std::uint8_t, kKgSize> kKey = {
    0xa1, 0xb2, 0xc3, 0xd4, 0xe5, 0xf6, 0x07, 0x18, 0x29, 0x3a,
    0x4b, 0x5c, 0x6d, 0x7e, 0x8f, 0x90, 0xab, 0xcd, 0xef, 0x12};
const char kKeyWords[] =
    "a1 b2 c3 d4 e5 f6 07 18 29 3a 4b 5c 6d 7e 8f 90 ab "
    "cd ef 12";

// The key as text in every way a message could hold it: with blanks or
// without, in either case, and any run of five of its bytes.
bool holds_key(const std::string& text) {
  for (const bool upper : {false, true}) {
    for (std::size_t from = 0; from + 5 <= kKgSize; ++from) {
      const std::string spaced = hex_bytes(kKey.data() + from, 5, upper);
      std::string packed;
      for (const char c : spaced) {
        if (c != ' ') packed += c;
      }
      if (text.find(spaced) != std::string::npos ||
          text.find(packed) != std::string::npos) {
        return true;
      }
    }
  }
  return false;
}

// Every file of the work directory but "kg.key", and everything the
// platform recorded: commands, arguments, screen, progress.
void expect_key_nowhere(const FakePlatform& sys) {
  for (const std::string& event : sys.events) {
    EXPECT_FALSE(holds_key(event)) << event;
  }
  for (const std::string& line : sys.progress_lines) {
    EXPECT_FALSE(holds_key(line)) << line;
  }
  for (const char* name : {"update.log", "tmp.log", "snapshot.cfg"}) {
    EXPECT_FALSE(holds_key(read_file(name))) << name;
  }
}

Carried one_lan() {
  Carried carried;
  LanSettings lan;
  lan.n = 1;
  lan.has_lan = true;
  carried.lans.push_back(lan);
  return carried;
}

Carried with_key(const std::array<std::uint8_t, kKgSize>& key) {
  Carried carried = one_lan();
  KgKey k;
  k.lan = 1;
  k.key = key;
  carried.kg.keys.push_back(k);
  return carried;
}

class KgTest : public ::testing::Test {
 protected:
  ScratchDirectory dir;
  FakePlatform sys;
};

// The key is kept, after the process holds secrets; the run log shows the
// request and the answer's code and lock status with the key withheld,
// and no byte of it is in any file or anything the platform recorded.
TEST_F(KgTest, SaveKeepsTheKeyAndLetsNoOneSeeIt) {
  ScriptedBmc bmc;
  bmc.on(kRead, {ipmi_answer("00", std::string("00 ") + kKeyWords)});
  sys.responder = std::ref(bmc);
  Carried carried = one_lan();
  ASSERT_TRUE(read_kg(sys, carried));
  ASSERT_EQ(carried.kg.keys.size(), 1u);
  EXPECT_EQ(carried.kg.keys[0].lan, 1);
  EXPECT_EQ(carried.kg.keys[0].key, kKey);
  EXPECT_EQ(sys.events,
            (std::vector<std::string>{"secrets", std::string("run ") + kRead}));
  EXPECT_NE(read_file("update.log")
                .find(std::string("\nRead BMC LAN[1] K_g\n") + kRead +
                      "\n20 34 02 00 00 <20 bytes withheld>\n"),
            std::string::npos)
      << read_file("update.log");
  EXPECT_FALSE(file_exists("tmp.log"));
  expect_key_nowhere(sys);
}

// A key of zero bytes is a key like any other; upper-case digits too.
TEST_F(KgTest, AllZeroAndUpperCaseKeysAreCarriedAsTheyAre) {
  const std::string zero =
      "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00";
  std::string upper = kKeyWords;
  for (char& c : upper) c = static_cast<char>(std::toupper(c));
  const struct {
    std::string words;
    std::array<std::uint8_t, kKgSize> key;
  } cases[] = {{zero, {}}, {upper, kKey}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.words);
    ScratchDirectory scratch;
    FakePlatform run;
    ScriptedBmc bmc;
    bmc.on(kRead, {ipmi_answer("00", "00 " + c.words)});
    run.responder = std::ref(bmc);
    Carried carried = one_lan();
    ASSERT_TRUE(read_kg(run, carried));
    ASSERT_EQ(carried.kg.keys.size(), 1u);
    EXPECT_EQ(carried.kg.keys[0].key, c.key);
    EXPECT_FALSE(carried.upper_digits);  // the key's digits say nothing
    expect_key_nowhere(run);
  }
}

// A BMC where K_g is write-only (80, CC) or unknown (C1): not carried, said
// once with the answer, and the save goes on.
TEST_F(KgTest, ABmcThatDoesNotGiveTheKeyBackCarriesNone) {
  for (const char* code : {"80", "C1", "CC"}) {
    SCOPED_TRACE(code);
    ScratchDirectory scratch;
    FakePlatform run;
    ScriptedBmc bmc;
    bmc.on(kRead, {ipmi_answer(code)});
    run.responder = std::ref(bmc);
    Carried carried = one_lan();
    ASSERT_TRUE(read_kg(run, carried));
    EXPECT_TRUE(carried.kg.empty());
    const std::string log = read_file("update.log");
    const std::string line = std::string(
                                 "BMC LAN[1] K_g: this BMC does not "
                                 "give it back (answer ") +
                             code + "), not carried\n";
    const std::size_t at = log.find(line);
    EXPECT_NE(at, std::string::npos) << log;
    EXPECT_EQ(log.find(line, at + 1), std::string::npos);
    EXPECT_EQ(run.screen(), "");
    // Nothing kept: "kg.key" is not made, and an old one goes.
    testing::write_file("kg.key", "old");
    EXPECT_TRUE(save_kg_file(run, carried));
    EXPECT_FALSE(file_exists("kg.key"));
  }
}

// No answer, a short one, a refusal or a BMC busy past the limit fails the
// save, said without a byte of whatever the answer held.
TEST_F(KgTest, BadAnswersFailTheSave) {
  const struct {
    std::string answer;
    std::string said;
  } cases[] = {
      {"", "none"},
      {"Error: no response\n", "none"},
      {ipmi_answer("00", "00 a1 b2 c3 d4 e5 f6 07 18 29 3a"),
       "00, data incomplete"},
      {ipmi_answer("00",
                   "00 a1 b2 c3 d4 e5 f6 07 18 29 3a 4b 5c 6d 7e 8f 90 "
                   "ab cd ef zz"),
       "00, data incomplete"},
      {ipmi_answer("C0"), "C0"},
      {ipmi_answer("D5", std::string("00 ") + kKeyWords), "D5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    ScratchDirectory scratch;
    FakePlatform run;
    ScriptedBmc bmc;
    bmc.on(kRead, {c.answer});
    run.responder = std::ref(bmc);
    Carried carried = one_lan();
    EXPECT_FALSE(read_kg(run, carried));
    EXPECT_TRUE(carried.kg.empty());
    EXPECT_NE(run.screen().find(std::string("BMC LAN[1] K_g not saved: ") +
                                kRead + " (answer: " + c.said + ")"),
              std::string::npos)
        << run.screen();
    expect_key_nowhere(run);
  }
}

// The key goes to ipmitool on standard input, the command text holding
// "@20" in its place; a refusal fails the restore.
TEST_F(KgTest, RestoreSendsTheKeyOnStandardInputOnly) {
  for (const char* code : {"00", "C0", "83"}) {
    SCOPED_TRACE(code);
    ScratchDirectory scratch;
    FakePlatform run;
    ScriptedBmc bmc;
    bmc.on("ipmitool 20 18 56 01 01 01 @20", {ipmi_answer(code, "00")});
    run.responder = std::ref(bmc);
    EXPECT_EQ(write_kg(run, with_key(kKey)), std::string(code) == "00");
    EXPECT_EQ(run.commands(), std::vector<std::string>{kWrite});
    ASSERT_EQ(run.inputs.size(), 1u);
    EXPECT_EQ(run.inputs[0],
              std::string(reinterpret_cast<const char*>(kKey.data()), kKgSize));
    expect_key_nowhere(run);
  }
}

// The read-back compares the key and names no byte of either.
TEST_F(KgTest, ReadBackCountsADifferenceWithoutShowingAKey) {
  const struct {
    std::string answer;
    int differences;
    std::string line;
  } cases[] = {
      {ipmi_answer("00", std::string("00 ") + kKeyWords), 0, ""},
      {ipmi_answer("00",
                   "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
                   "00 00 00 00"),
       1,
       "BMC LAN[1] K_g not restored: saved the saved key, now another key\n"},
      {ipmi_answer("80"), 1,
       "BMC LAN[1] K_g not restored: saved the saved key, now unreadable "
       "(80)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    ScratchDirectory scratch;
    FakePlatform run;
    ScriptedBmc bmc;
    bmc.on(kRead, {c.answer});
    run.responder = std::ref(bmc);
    EXPECT_EQ(verify_kg(run, with_key(kKey)), c.differences);
    if (c.line.empty()) {
      EXPECT_EQ(run.screen(), "");
    } else {
      EXPECT_NE(run.screen().find(c.line), std::string::npos) << run.screen();
    }
    EXPECT_EQ(run.events.front(), "secrets");
    expect_key_nowhere(run);
  }
}

// "/s" says whether a key is set, never the key.
TEST_F(KgTest, ShowSaysWhetherAKeyIsSet) {
  const struct {
    std::string data;
    std::string line;
  } cases[] = {
      {std::string("00 ") + kKeyWords, "BMC LAN[1] K_g= set (withheld)\n"},
      {"00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00",
       "BMC LAN[1] K_g= all zero\n"},
      {"00 a1", "BMC LAN[1] K_g= unreadable (00, data incomplete)\n"},
  };
  for (const auto& c : cases) {
    ScratchDirectory scratch;
    FakePlatform run;
    ScriptedBmc bmc;
    bmc.on(kRead, {ipmi_answer("00", c.data)});
    run.responder = std::ref(bmc);
    Carried each_lan = one_lan();
    std::vector<std::string> lines;
    ASSERT_TRUE(read_kg(run, each_lan, &lines));
    EXPECT_EQ(lines, std::vector<std::string>{c.line});
    EXPECT_TRUE(each_lan.kg.empty());
    expect_key_nowhere(run);
  }
}

// "kg.key": the run's user's alone from its creation, whatever the umask,
// and read back the same.
TEST_F(KgTest, KeyFileIsPrivateAndReadsBackTheSame) {
  const mode_t before = ::umask(0);
  const bool written = save_kg_file(sys, with_key(kKey));
  ::umask(before);
  ASSERT_TRUE(written);
  struct stat st {};
  ASSERT_EQ(::lstat("kg.key", &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_uid, ::geteuid());
  EXPECT_EQ(read_file("kg.key"),
            "lan 1 key a1b2c3d4e5f60718293a4b5c6d7e8f90abcdef12\n");

  Carried loaded = one_lan();
  ASSERT_TRUE(load_kg_file(sys, loaded));
  EXPECT_EQ(loaded.kg, with_key(kKey).kg);
  EXPECT_EQ(sys.events,
            (std::vector<std::string>{"secrets", "private kg.key"}));
  expect_key_nowhere(sys);
}

// A pending update without "kg.key" carries no key and says so; one that
// others may read, or that is damaged, stops it, said without its bytes.
TEST_F(KgTest, KeyFileMissingRefusedOrDamaged) {
  Carried loaded = one_lan();
  ASSERT_TRUE(load_kg_file(sys, loaded));
  EXPECT_TRUE(loaded.kg.empty());
  EXPECT_NE(read_file("update.log")
                .find("\nBMC K_g: no kg.key beside the pending update, K_g "
                      "not carried\n"),
            std::string::npos);

  const std::string good =
      "lan 1 key a1b2c3d4e5f60718293a4b5c6d7e8f90abcdef12\n";
  const struct {
    std::string content;
    mode_t mode;
    std::string said;
  } cases[] = {
      {good, 0640, "kg.key of the pending update refused"},
      {good, 0604, "kg.key of the pending update refused"},
      {"lan 1 key a1b2c3d4e5f60718293a4b5c6d7e8f90abcdef\n", 0600,
       "kg.key of the pending update is damaged"},
      {"lan 2 key a1b2c3d4e5f60718293a4b5c6d7e8f90abcdef12\n", 0600,
       "kg.key of the pending update is damaged"},
      {good + good, 0600, "kg.key of the pending update is damaged"},
      {"lan 1 key a1b2c3d4e5f60718293a4b5c6d7e8f90abcdefzz\n", 0600,
       "kg.key of the pending update is damaged"},
      {"", 0600, "kg.key of the pending update is damaged"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content);
    ScratchDirectory scratch;
    FakePlatform run;
    testing::write_file("kg.key", c.content);
    ASSERT_EQ(::chmod("kg.key", c.mode), 0);
    Carried carried = one_lan();
    EXPECT_FALSE(load_kg_file(run, carried));
    EXPECT_TRUE(carried.kg.empty());
    EXPECT_NE(run.screen().find(c.said), std::string::npos) << run.screen();
    expect_key_nowhere(run);
  }
}

// A disk that takes no file: the keep fails, and the update with it.
TEST_F(KgTest, AKeyFileThatCannotBeWrittenFails) {
  sys.unwritable = {"kg.key"};
  EXPECT_FALSE(save_kg_file(sys, with_key(kKey)));
  EXPECT_FALSE(file_exists("kg.key"));
}

}  // namespace
}  // namespace pelkin
