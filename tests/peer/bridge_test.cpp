// Tests of the ipmitool bridge: its request and answer forms, its
// settings, and the built program on setups that must send nothing, with a
// silent BMC that notes whether anything reached it. The bridge against a
// BMC that answers: the peer tests against ipmi_sim.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "form.h"
#include "keeper.h"
#include "process.h"
#include "run_program.h"
#include "settings.h"

namespace pelkin::bridge {
namespace {

namespace fs = std::filesystem;
using testing::Ran;
using testing::run_program;
using testing::SilentBmc;

std::string join(const std::vector<std::string>& words) {
  std::string text;
  for (const std::string& word : words)
    text += (text.empty() ? "" : " ") + word;
  return text;
}

std::vector<std::string> words_of(const std::string& text) {
  std::vector<std::string> words;
  std::istringstream in(text);
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

std::string read_text(const fs::path& path) {
  return testing::file_text(path.string());
}

void write_text(const fs::path& path, const std::string& text, mode_t mode) {
  std::ofstream(path) << text;
  ::chmod(path.c_str(), mode);
}

std::string hex_of(const std::vector<std::uint8_t>& bytes) {
  std::string text;
  char byte[4];
  for (std::uint8_t b : bytes) {
    std::snprintf(byte, sizeof byte, "%s%02X", text.empty() ? "" : " ", b);
    text += byte;
  }
  return text;
}

// ---- Requests and answers ----

struct RequestCase {
  std::vector<std::string> words;
  // "NF/LUN CMD | DATA | SECRET COUNT", or nullptr: refused.
  const char* parsed;
};

TEST(BridgeRequest, ParsesTheToolsFormOrRefuses) {
  const RequestCase cases[] = {
      {{"20", "18", "01"}, "18 01 |  | 0"},
      {{"20", "30", "01", "01", "c2", "01"}, "30 01 | 01 C2 01 | 0"},
      {{"20 28 12 00 10 00 ff"}, "28 12 | 00 10 00 FF | 0"},
      {{"20", "19", "01"}, "19 01 |  | 0"},  // LUN 1
      {{"20", "18", "47", "83", "02", "@16"}, "18 47 | 83 02 | 16"},
      {{"20 18 47 03 02 @20"}, "18 47 | 03 02 | 20"},
      {{"20", "18", "47", "@1"}, "18 47 |  | 1"},
      {{"21", "18", "01"}, nullptr},          // not the BMC
      {{"20", "18"}, nullptr},                // no command
      {{}, nullptr},                          // nothing at all
      {{"20", "1C", "01"}, nullptr},          // a response net function
      {{"20", "18", "1"}, nullptr},           // one digit
      {{"20", "18", "0x01"}, nullptr},        // not the tool's form
      {{"20", "18", "01", "zz"}, nullptr},    // not hexadecimal
      {{"20", "18", "47", "@21"}, nullptr},   // more than a password
      {{"20", "18", "47", "@0"}, nullptr},    // no bytes
      {{"20", "18", "47", "@016"}, nullptr},  // not the plain number
      {{"20", "18", "47", "@x"}, nullptr},    // no number
      {{"20", "18", "@4", "01"}, nullptr},    // not the last word
      {{"20", "18", "47", "@"}, nullptr},     // no count
  };
  for (const RequestCase& c : cases) {
    SCOPED_TRACE(join(c.words));
    std::string why;
    std::optional<Request> request = parse_request(c.words, why);
    if (c.parsed == nullptr) {
      EXPECT_FALSE(request);
      EXPECT_FALSE(why.empty());
    } else {
      ASSERT_TRUE(request) << why;
      EXPECT_EQ(hex_of({request->netfn_lun, request->command}) + " | " +
                    hex_of(request->data) + " | " +
                    std::to_string(request->secret_bytes),
                c.parsed);
    }
  }
}

struct AnswerCase {
  const char* request;
  Reply reply;
  const char* line;  // nullptr: a line that is no answer
};

TEST(BridgeAnswer, PrintsOneLineInTheToolsForm) {
  const AnswerCase cases[] = {
      {"20 18 01",
       {true, 0x00, {0x00, 0x03, 0x09, 0x9f, 0x01}, ""},
       "20 1C 01 00 00 03 09 9F 01\n"},
      {"20 30 01 01 00 01", {true, 0x00, {}, ""}, "20 34 01 00\n"},
      {"20 30 02 01 04 00 00", {true, 0xCC, {}, ""}, "20 34 02 CC\n"},
      {"20 30 01 01 C2 01", {true, 0x80, {}, ""}, "20 34 01 80\n"},
      {"20 19 01", {true, 0x00, {0x11}, ""}, "20 1D 01 00 11\n"},
      {"20 18 01", {true, 0xC3, {}, ""}, nullptr},
      {"20 18 01", {false, 0, {}, "session timeout"}, nullptr},
      {"20 18 01", {false, 0, {}, "20 1C 01 00\nsecond line"}, nullptr},
      {"20 18 01", {false, 0, {}, ""}, nullptr},
      // A reason cut to its limit right after a blank: the line still
      // reads back as the bridge wrote it.
      {"20 18 01", {false, 0, {}, std::string(159, 'x') + " refused"}, nullptr},
  };
  for (const AnswerCase& c : cases) {
    SCOPED_TRACE(std::string(c.request) + " / " + c.reply.why);
    std::string why;
    std::optional<Request> request = parse_request({c.request}, why);
    ASSERT_TRUE(request) << why;
    std::string line = answer_line(*request, c.reply);
    ASSERT_FALSE(line.empty());
    EXPECT_EQ(line.back(), '\n');
    EXPECT_EQ(line.find('\n'), line.size() - 1) << "one line only";
    // Whatever the bridge prints, the keeper's reader takes as it is.
    EXPECT_EQ(checked_answer(*request, line), line);
    if (c.line != nullptr) {
      EXPECT_EQ(line, c.line);
      EXPECT_TRUE(answered(line));
    } else {
      // No answer: the tool must see neither "20" in word 1, nor a
      // completion code it acts on in word 4, nor data bytes after it.
      std::vector<std::string> words = words_of(line);
      ASSERT_EQ(words.size(), 5u) << line;
      EXPECT_EQ(words[0] + " " + words[1] + " " + words[2] + " " + words[3],
                "NO ANSWER from BMC:");
      EXPECT_FALSE(answered(line));
    }
  }
}

// What comes back from a keeper is taken only when it is an answer line
// for this very request.
TEST(BridgeAnswer, KeepersReplyOnlyWhenItAnswersThisRequest) {
  std::string why;
  const auto set_lan = parse_request({"20 30 01 01 04 01"}, why);
  ASSERT_TRUE(set_lan) << why;
  const struct {
    const char* reply;
    bool taken;
  } cases[] = {
      {"20 34 01 00\n", true},
      {"20 34 01 D5\n", true},
      {"NO ANSWER from BMC: session_timeout\n", true},
      {"20 34 01 00", false},                 // no line end: cut short
      {"", false},                            // nothing
      {"20 34 02 00\n", false},               // another command
      {"20 1C 01 00\n", false},               // another net function
      {"20 34 01 C3\n", false},               // a timeout as a code
      {"20 34 01 d5\n", false},               // not the bridge's own form
      {"20 34 01 00 1\n", false},             // a byte of one digit
      {"20 34 01  00\n", false},              // two blanks
      {"20\t34 01 00\n", false},              // a tab between bytes
      {" 20 34 01 00\n", false},              // a leading blank
      {"20 34 01 00 \n", false},              // a trailing blank
      {"20 34 01\n", false},                  // no completion code
      {"20 34 01 00\n20 34 01 00\n", false},  // two lines
      {"NO ANSWER from BMC: two words\n", false},
      {"NO ANSWER from BMC: \n", false},
      {"NOT SENT by bridge: x\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    EXPECT_EQ(checked_answer(*set_lan, c.reply).has_value(), c.taken);
  }
}

TEST(BridgeKeeper, RequestFramesCarryTheSecretBytesAfterTheData) {
  std::string why;
  const auto request = parse_request({"20 18 47 83 02 @4"}, why);
  ASSERT_TRUE(request) << why;
  const std::vector<std::uint8_t> secret = {0x70, 0x77, 0x00, 0x00};
  const std::vector<std::uint8_t> frame = request_frame(*request, secret);
  EXPECT_EQ(hex_of(frame), "09 00 18 47 04 83 02 70 77 00 00");
  Request back;
  std::vector<std::uint8_t> back_secret;
  ASSERT_TRUE(
      parse_request_frame({frame.begin() + 2, frame.end()}, back, back_secret));
  EXPECT_EQ(hex_of({back.netfn_lun, back.command}), "18 47");
  EXPECT_EQ(hex_of(back.data), "83 02");
  EXPECT_EQ(back_secret, secret);
  // Frames a keeper refuses: too short, more secret bytes than there are
  // or than a password has, a response net function.
  for (const std::vector<std::uint8_t>& bad :
       std::vector<std::vector<std::uint8_t>>{{0x18, 0x01},
                                              {0x18, 0x47, 0x03, 0x01},
                                              {0x18, 0x47, 21, 0x01},
                                              {0x1C, 0x01, 0x00}}) {
    SCOPED_TRACE(hex_of(bad));
    EXPECT_FALSE(parse_request_frame(bad, back, back_secret));
  }
}

// The keeper's lock and socket are made in the working directory, which
// another user may be able to write: the keeper takes its place only
// through files of its own, never through a link or a second name of
// some other file, and leaves what it finds in the way as it is.
TEST(BridgeKeeper, ClaimsItsPlaceOnlyThroughFilesOfItsOwn) {
  enum class Planted {
    kNothing,
    kLink,
    kDanglingLink,
    kSecondName,
    kFifo,
    kOthersLock,
    kOthersSocket
  };
  struct Case {
    const char* name;
    Planted planted;
    const char* refused;  // nullptr: the place is taken
  };
  const Case cases[] = {
      {"nothing there", Planted::kNothing, nullptr},
      {"a link to a file", Planted::kLink, "cannot open .pelkin-bridge.lock"},
      {"a link to a file to be", Planted::kDanglingLink,
       "cannot open .pelkin-bridge.lock"},
      {"a second name of a file", Planted::kSecondName,
       ".pelkin-bridge.lock is in the way"},
      {"a FIFO", Planted::kFifo, ".pelkin-bridge.lock is in the way"},
      {"another user's lock", Planted::kOthersLock,
       ".pelkin-bridge.lock is in the way"},
      {"another user's socket", Planted::kOthersSocket,
       ".pelkin-bridge.sock is in the way"},
  };
  char pattern[] = "/tmp/pelkin-keeper-place.XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const fs::path dir = pattern;
  // Back where the test ran from, however the rows end.
  struct Back {
    fs::path to = fs::current_path();
    ~Back() { fs::current_path(to); }
  } back;
  fs::current_path(dir);
  const fs::path target = dir / "elsewhere";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const bool others = c.planted == Planted::kOthersLock ||
                        c.planted == Planted::kOthersSocket;
    if (others && ::geteuid() != 0) {
      std::fprintf(stderr, "row \"%s\" needs root to give a file away\n",
                   c.name);
      continue;
    }
    for (const char* name : {kKeeperLock, kKeeperSocket, "elsewhere"}) {
      fs::remove(dir / name);
    }
    if (c.planted != Planted::kDanglingLink) {
      write_text(target, "another file\n", 0644);
    }
    switch (c.planted) {
      case Planted::kLink:
      case Planted::kDanglingLink:
        fs::create_symlink(target, kKeeperLock);
        break;
      case Planted::kSecondName:
        fs::create_hard_link(target, kKeeperLock);
        break;
      case Planted::kFifo:
        ASSERT_EQ(::mkfifo(kKeeperLock, 0666), 0);
        break;
      case Planted::kOthersLock:
        write_text(kKeeperLock, "", 0666);
        ASSERT_EQ(::chown(kKeeperLock, 4242, 4242), 0);
        break;
      case Planted::kOthersSocket: {
        const int planted = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, kKeeperSocket);
        ASSERT_EQ(::bind(planted, reinterpret_cast<sockaddr*>(&address),
                         sizeof address),
                  0);
        ::close(planted);
        ASSERT_EQ(::chown(kKeeperSocket, 4242, 4242), 0);
        break;
      }
      case Planted::kNothing:
        break;
    }
    std::string why;
    std::optional<KeeperPlace> place = claim_keeper_place(why);
    if (c.refused == nullptr) {
      ASSERT_TRUE(place) << why;
      struct stat info {};
      ASSERT_EQ(::lstat(kKeeperSocket, &info), 0);
      EXPECT_TRUE(S_ISSOCK(info.st_mode));
      EXPECT_EQ(info.st_mode & 0777, 0600u);
      ::close(place->socket_fd);
      ::close(place->lock_fd);
    } else {
      EXPECT_FALSE(place);
      EXPECT_NE(why.find(c.refused), std::string::npos) << why;
    }
    // The other file is as it was (or still not there).
    if (c.planted == Planted::kDanglingLink) {
      EXPECT_FALSE(fs::exists(target));
    } else {
      EXPECT_EQ(read_text(target), "another file\n");
    }
  }
  fs::remove_all(dir);
}

// ---- Settings ----

TEST(BridgeSettings, AcceptsTheKnownKeysAndRefusesMistakes) {
  struct Case {
    const char* text;
    bool ok;
  };
  const Case cases[] = {
      {"", true},
      {"# in-band\ninterface=open\n", true},
      {"interface = lanplus\nhost=bmc-7.example\nport=623\nuser=admin\n"
       "password_file=/root/.bmcpw\ntimeout=2\nretries=1\ncipher=17\n"
       "kg_file=/root/.bmckg\nipmitool=/opt/ipmitool/bin/ipmitool\n",
       true},
      {"interface=lan\nhost=fe80::1%eth0\npassword_file=/p\n", true},
      {"interface=lanplus\npassword_file=/p\n", false},         // no host
      {"interface=lanplus\nhost=h\n", false},                   // no password
      {"interface=lanplus\nhost=h\npassword=x\n", false},       // unknown key
      {"interface=lanplus\nhost=h\npassword_file=p\n", false},  // relative
      {"interface=lanplus\nhost=-oProxy\npassword_file=/p\n", false},
      {"interface=lanplus\nhost=h\npassword_file=/p\nport=70000\n", false},
      {"host=h\n", false},  // LAN key without a LAN interface
      {"cipher=3\n", false},
      {"interface=serial\n", false},
      {"interface=open\ninterface=open\n", false},
      {"ipmitool=ipmitool\n", false},
      {"interface=lanplus\nhost=h\npassword_file=/p\nkg_file=kg\n", false},
      {"kg_file=/kg\n", false},
      {"interface\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Settings settings;
    std::string why;
    EXPECT_EQ(parse_settings(c.text, settings, why), c.ok) << why;
  }
}

TEST(BridgeSettings, SettingsTextCarriesNoPassword) {
  Settings settings;
  std::string why;
  ASSERT_TRUE(parse_settings(
      "interface=lanplus\nhost=10.0.0.5\nuser=admin\npassword_file=/s/pw\n"
      "kg_file=/s/kg\ncipher=17\n",
      settings, why))
      << why;
  const std::string text = settings_text(settings);
  EXPECT_NE(text.find("password_file=/s/pw\n"), std::string::npos) << text;
  EXPECT_NE(text.find("kg_file=/s/kg\n"), std::string::npos) << text;
  Settings again;
  ASSERT_TRUE(parse_settings(text, again, why)) << why;
  EXPECT_EQ(settings_text(again), text);
}

TEST(BridgeProcess, TheClockSpeedUpIsLeftBehind) {
  const char* env[] = {"LD_PRELOAD=/nonexistent/libspeedup.so",
                       "FAKETIME=+0 x1000",
                       "FAKETIME_NO_CACHE=1",
                       "PELKIN_BRIDGE_TEST_KEPT=yes",
                       "PATH=/bin",
                       nullptr};
  EXPECT_EQ(join(child_environment(env)),
            "PELKIN_BRIDGE_TEST_KEPT=yes PATH=/bin");
}

// ---- The built bridge on setups that must send nothing ----

// A scratch directory holding a copy of the bridge as "ipmitool", a
// password file and a silent BMC that the settings point at.
class BridgeProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/pelkin-bridge-test.XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
    fs::copy_file(PELKIN_BRIDGE_BIN, dir_ / "ipmitool");
    write_text(dir_ / "pw", "s3cret-Pa55\n", 0600);
    ASSERT_NE(bmc_.port(), 0u);
  }
  void TearDown() override { fs::remove_all(dir_); }

  void configure(const std::string& keys, mode_t mode = 0644) {
    write_text(dir_ / "ipmitool.conf", keys, mode);
  }
  std::string lanplus_keys() const {
    return "interface=lanplus\nhost=127.0.0.1\nport=" +
           std::to_string(bmc_.port()) +
           "\nuser=admin\npassword_file=" + (dir_ / "pw").string() +
           "\ntimeout=1\nretries=1\ncipher=3\n";
  }
  Ran run(const std::vector<std::string>& words,
          const std::string& input = "") {
    std::vector<std::string> args = {"ipmitool"};
    args.insert(args.end(), words.begin(), words.end());
    return run_program((dir_ / "ipmitool").string(), args, input);
  }
  bool sent() { return bmc_.datagrams() > 0; }

  fs::path dir_;
  SilentBmc bmc_;
};

// A silent BMC: the bridge tries (datagrams arrive) and gives up with no
// answer in the time its settings allow, on the real clock.
TEST_F(BridgeProgram, GivesNoAnswerWhenTheBmcIsSilent) {
  configure(lanplus_keys());
  const Ran result = run({"20", "18", "01"});
  EXPECT_TRUE(sent());
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out.rfind("NO ANSWER from BMC: ", 0), 0u) << result.out;
  EXPECT_EQ(words_of(result.out).size(), 5u) << result.out;
  EXPECT_EQ(result.out.find("s3cret"), std::string::npos);
  EXPECT_EQ(result.err.find("s3cret"), std::string::npos);
  // No session: no keeper was left.
  EXPECT_FALSE(fs::exists(dir_ / kKeeperSocket));
}

TEST_F(BridgeProgram, GoesInBandByDefault) {
  if (fs::exists("/dev/ipmi0")) GTEST_SKIP() << "this machine has a BMC";
  configure("");
  const Ran result = run({"20", "18", "01"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out.rfind(
                "NO ANSWER from BMC: cannot_open_the_kernel's_IPMI_device", 0),
            0u)
      << result.out;
}

TEST_F(BridgeProgram, SecretBytesComeFromStandardInputOnly) {
  configure(lanplus_keys());
  // Fewer bytes than "@N" asks for: refused, nothing sent.
  Ran result = run({"20", "18", "47", "83", "02", "@16"}, "short");
  EXPECT_FALSE(sent());
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.out.rfind("NOT SENT by bridge: ", 0), 0u) << result.out;
  EXPECT_EQ(result.out.find("short"), std::string::npos) << result.out;
  // All of them: sent (to a BMC that never answers).
  result = run({"20", "18", "47", "83", "02", "@5"}, "p4ss!");
  EXPECT_TRUE(sent());
  EXPECT_EQ(result.out.rfind("NO ANSWER from BMC: ", 0), 0u) << result.out;
  EXPECT_EQ(result.out.find("p4ss"), std::string::npos) << result.out;
}

TEST_F(BridgeProgram, SendsNothingWhenTheSetupIsUnsafeOrWrong) {
  struct Case {
    const char* name;
    std::vector<std::string> request;
    mode_t password_mode;
    mode_t settings_mode;
    std::string keys;
  };
  const std::string lan = lanplus_keys();
  const Case cases[] = {
      {"group may read the password", {"20", "18", "01"}, 0640, 0644, lan},
      {"others may read the password", {"20", "18", "01"}, 0604, 0644, lan},
      {"owner may only write", {"20", "18", "01"}, 0620, 0644, lan},
      {"settings writable by others", {"20", "18", "01"}, 0600, 0666, lan},
      {"unknown key", {"20", "18", "01"}, 0600, 0644, lan + "pasword=x\n"},
      {"password file missing",
       {"20", "18", "01"},
       0600,
       0644,
       "interface=lanplus\nhost=h\npassword_file=/nonexistent/pw\n"},
      {"K_g file missing",
       {"20", "18", "01"},
       0600,
       0644,
       lan + "kg_file=/nonexistent/kg\n"},
      {"not the BMC", {"22", "18", "01"}, 0600, 0644, lan},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ::chmod((dir_ / "pw").c_str(), c.password_mode);
    configure(c.keys, c.settings_mode);
    const Ran result = run(c.request);
    EXPECT_FALSE(sent());
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.out.rfind("NOT SENT by bridge: ", 0), 0u) << result.out;
    EXPECT_EQ(words_of(result.out).size(), 5u) << result.out;
    EXPECT_EQ(result.out.find("s3cret"), std::string::npos);
  }
}

TEST_F(BridgeProgram, RefusesAPasswordFileOfAnotherUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the file away";
  configure(lanplus_keys());
  ASSERT_EQ(::chown((dir_ / "pw").c_str(), 4242, 4242), 0);
  const Ran result = run({"20", "18", "01"});
  EXPECT_FALSE(sent());
  EXPECT_NE(result.out.find("belongs_to_user_4242"), std::string::npos)
      << result.out;
  EXPECT_NE(result.err.find("belongs to user 4242"), std::string::npos);
}

// Setup against a BMC that does not answer: the directory is made all the
// same (the bridge, its settings without a password), the exit code says
// that nothing answered.
TEST_F(BridgeProgram, SetupMakesAWorkingDirectory) {
  const fs::path work = dir_ / "work";
  const Ran setup =
      run_program(PELKIN_BRIDGE_BIN,
                  {"pelkin-bridge", "setup", work.string(), "--lanplus",
                   "127.0.0.1", "--port", std::to_string(bmc_.port()), "--user",
                   "admin", "--password-file", (dir_ / "pw").string(),
                   "--timeout", "1", "--retries", "1"});
  EXPECT_EQ(setup.status, 1) << setup.out << setup.err;
  EXPECT_TRUE(sent());
  EXPECT_NE(setup.out.find("Cipher suites the BMC offers: (no answer)"),
            std::string::npos)
      << setup.out;
  EXPECT_NE(setup.err.find("no Get Device ID answer"), std::string::npos)
      << setup.err;
  // The front program as "ipmitool", the bridge itself beside it and
  // recorded in the settings (compared without printing the programs).
  EXPECT_TRUE(read_text(work / "ipmitool") ==
              read_text(PELKIN_BRIDGE_FRONT_BIN));
  EXPECT_TRUE(read_text(work / "pelkin-bridge") ==
              read_text(PELKIN_BRIDGE_BIN));
  for (const char* program : {"ipmitool", "pelkin-bridge"}) {
    EXPECT_TRUE((fs::status(work / program).permissions() &
                 fs::perms::owner_exec) != fs::perms::none);
  }
  const std::string conf = read_text(work / "ipmitool.conf");
  EXPECT_NE(conf.find("\nbridge=" + fs::canonical(work).string() +
                      "/pelkin-bridge\n"),
            std::string::npos)
      << conf;
  EXPECT_NE(conf.find("password_file=" + (dir_ / "pw").string()),
            std::string::npos)
      << conf;
  EXPECT_EQ(conf.find("cipher="), std::string::npos) << conf;
  EXPECT_EQ(conf.find("s3cret"), std::string::npos);
  EXPECT_EQ(setup.out.find("s3cret"), std::string::npos);
}

TEST_F(BridgeProgram, SetupRefusesAnOpenPasswordFile) {
  ::chmod((dir_ / "pw").c_str(), 0644);
  fs::path work = dir_ / "work";
  const Ran setup =
      run_program(PELKIN_BRIDGE_BIN,
                  {"pelkin-bridge", "setup", work.string(), "--lanplus",
                   "10.9.8.7", "--password-file", (dir_ / "pw").string()});
  EXPECT_EQ(setup.status, 2);
  EXPECT_NE(setup.err.find("chmod 600"), std::string::npos) << setup.err;
  EXPECT_FALSE(fs::exists(work));
}

// The bridge no longer runs the system ipmitool: an option naming one
// would be taken and then do nothing, so it is refused.
TEST_F(BridgeProgram, SetupRefusesTheSystemIpmitoolOption) {
  const fs::path work = dir_ / "work";
  const Ran setup = run_program(
      PELKIN_BRIDGE_BIN, {"pelkin-bridge", "setup", work.string(), "--lanplus",
                          "10.9.8.7", "--password-file", (dir_ / "pw").string(),
                          "--ipmitool", "/usr/bin/ipmitool"});
  EXPECT_EQ(setup.status, 2);
  EXPECT_NE(setup.err.find("unknown option --ipmitool"), std::string::npos)
      << setup.err;
  EXPECT_FALSE(fs::exists(work));
}

// Setup copies the front program that stands beside the bridge into the
// new directory as a program of this user's: one that is not already
// one is not copied, and the directory gets neither program.
TEST_F(BridgeProgram, SetupCopiesNoFrontProgramItMayNotTrust) {
  struct Case {
    const char* name;
    mode_t mode;
    uid_t owner;  // 0: the running user's
    const char* said;
  };
  const Case cases[] = {
      {"others may change it", 0757, 0, "may be changed by other users"},
      {"its group may change it", 0775, 0, "may be changed by other users"},
      {"another user's", 0755, 4242, "belongs to another user"},
      {"not executable", 0644, 0, "is not executable"},
  };
  const fs::path front = dir_ / "pelkin-bridge-front";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.owner != 0 && ::geteuid() != 0) {
      std::fprintf(stderr, "row \"%s\" needs root to give the file away\n",
                   c.name);
      continue;
    }
    fs::remove(front);
    fs::copy_file(PELKIN_BRIDGE_FRONT_BIN, front);
    ASSERT_EQ(::chmod(front.c_str(), c.mode), 0);
    if (c.owner != 0) {
      ASSERT_EQ(::chown(front.c_str(), c.owner, c.owner), 0);
    }
    const fs::path work = dir_ / "work";
    const Ran setup = run_program((dir_ / "ipmitool").string(),
                                  {"pelkin-bridge", "setup", work.string()});
    EXPECT_EQ(setup.status, 1);
    EXPECT_NE(setup.err.find("the bridge's front program " + front.string() +
                             " " + c.said),
              std::string::npos)
        << setup.err;
    EXPECT_FALSE(fs::exists(work / "ipmitool"));
    EXPECT_FALSE(fs::exists(work / "pelkin-bridge"));
    EXPECT_FALSE(sent());
  }
}

// ---- Time limits and files that are not files ----

TEST(BridgeBackstop, StaysAboveWhatARequestMayTake) {
  struct Case {
    const char* keys;
    unsigned seconds;
  };
  const Case cases[] = {
      {"", 30},  // in-band: the kernel driver's own timeouts
      {"interface=lanplus\nhost=h\npassword_file=/p\n", 30 + 6 * 1 * 5},
      {"interface=lan\nhost=h\npassword_file=/p\n", 30 + 6 * 2 * 5},
      {"interface=lanplus\nhost=h\npassword_file=/p\ntimeout=3\nretries=1\n",
       30 + 6 * 3 * 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    Settings settings;
    std::string why;
    ASSERT_TRUE(parse_settings(c.keys, settings, why)) << why;
    EXPECT_EQ(backstop_seconds(settings), c.seconds);
    // A keeper's request (lost session, new one, resend) and one of the
    // bridge's own fit inside it.
    if (settings.over_lan()) {
      EXPECT_GE(
          backstop_seconds(settings),
          (3 * session_seconds(settings) + 5) + 2 * session_seconds(settings));
    }
  }
}

// The keeper's message in a silent session comes well before the IPMI
// library would count the session as lost (after session_seconds of
// silence), and within the BMCs' inactivity timeouts; keepalive= sets it.
TEST(BridgeKeepalive, ComesBeforeTheSessionCountsAsLost) {
  struct Case {
    const char* keys;
    bool ok;
    unsigned seconds;
  };
  const Case cases[] = {
      {"interface=lanplus\nhost=h\npassword_file=/p\n", true, 2},  // of 5
      {"interface=lan\nhost=h\npassword_file=/p\n", true, 5},      // of 10
      {"interface=lanplus\nhost=h\npassword_file=/p\ntimeout=30\n", true,
       10},  // at most 10 s: BMCs close a session after tens of seconds
      {"interface=lanplus\nhost=h\npassword_file=/p\ntimeout=1\nretries=1\n",
       true, 1},
      {"interface=lanplus\nhost=h\npassword_file=/p\nkeepalive=3\n", true, 3},
      {"interface=lanplus\nhost=h\npassword_file=/p\nkeepalive=0\n", true, 0},
      {"interface=lanplus\nhost=h\npassword_file=/p\nkeepalive=3601\n", false,
       0},
      {"interface=lanplus\nhost=h\npassword_file=/p\nkeepalive=x\n", false, 0},
      {"keepalive=3\n", false, 0},  // in-band: no session to keep
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    Settings settings;
    std::string why;
    ASSERT_EQ(parse_settings(c.keys, settings, why), c.ok) << why;
    if (!c.ok) continue;
    EXPECT_EQ(keepalive_seconds(settings), c.seconds);
    EXPECT_LT(keepalive_seconds(settings), session_seconds(settings));
    // Written by setup as it was read.
    Settings again;
    ASSERT_TRUE(parse_settings(settings_text(settings), again, why)) << why;
    EXPECT_EQ(keepalive_seconds(again), c.seconds);
  }
}

TEST_F(BridgeProgram, RefusesSettingsAndPasswordFilesThatAreNoFiles) {
  struct Case {
    const char* name;
    const char* file;  // "ipmitool.conf" or "pw"
    const char* found;
  };
  const Case cases[] = {
      {"settings FIFO", "ipmitool.conf", "a FIFO"},
      {"settings directory", "ipmitool.conf", "a directory"},
      {"settings dangling link", "ipmitool.conf", "a link to nothing"},
      {"password FIFO", "pw", "a FIFO"},
      {"password directory", "pw", "a directory"},
      {"password dangling link", "pw", "a link to nothing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    configure(lanplus_keys());
    const fs::path path = dir_ / c.file;
    fs::remove_all(path);
    const std::string found = c.found;
    if (found == "a FIFO") {
      ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    } else if (found == "a directory") {
      fs::create_directory(path);
    } else {
      fs::create_symlink(dir_ / "nothing-here", path);
    }
    const Ran result = run({"20", "18", "01"});
    EXPECT_FALSE(sent());
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.out.rfind("NOT SENT by bridge: ", 0), 0u) << result.out;
    EXPECT_NE(result.err.find(found + ", not a regular file"),
              std::string::npos)
        << result.err;
    fs::remove_all(path);
    write_text(dir_ / "pw", "s3cret-Pa55\n", 0600);
  }
}

}  // namespace
}  // namespace pelkin::bridge
