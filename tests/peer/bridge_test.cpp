// Tests of the ipmitool bridge: its request and answer translation, its
// settings, and the built program run against a stand-in for the system
// ipmitool that records how it was started.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "form.h"
#include "process.h"
#include "settings.h"

namespace pelkin::bridge {
namespace {

namespace fs = std::filesystem;

// Far above what any of these runs needs; a run that hangs ends the test
// instead of holding it.
constexpr unsigned kLimit = 60;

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
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void write_text(const fs::path& path, const std::string& text, mode_t mode) {
  std::ofstream(path) << text;
  ::chmod(path.c_str(), mode);
}

// ---- Translation of requests and answers ----

struct RequestCase {
  std::vector<std::string> words;
  const char* raw;  // the raw arguments, or nullptr: refused
};

TEST(BridgeRequest, TranslatesToRawOrRefuses) {
  const RequestCase cases[] = {
      {{"20", "18", "01"}, "raw 0x06 0x01"},
      {{"20", "30", "01", "01", "c2", "01"}, "raw 0x0c 0x01 0x01 0xc2 0x01"},
      {{"20", "30", "02", "01", "0C", "00", "00"},
       "raw 0x0c 0x02 0x01 0x0c 0x00 0x00"},
      {{"20 28 12 00 10 00 ff"}, "raw 0x0a 0x12 0x00 0x10 0x00 0xff"},
      {{"20", "19", "01"}, "-l 1 raw 0x06 0x01"},
      {{"21", "18", "01"}, nullptr},        // not the BMC
      {{"20", "18"}, nullptr},              // no command
      {{}, nullptr},                        // nothing at all
      {{"20", "1C", "01"}, nullptr},        // a response net function
      {{"20", "18", "1"}, nullptr},         // one digit
      {{"20", "18", "0x01"}, nullptr},      // not the tool's form
      {{"20", "18", "01", "zz"}, nullptr},  // not hexadecimal
  };
  for (const RequestCase& c : cases) {
    SCOPED_TRACE(join(c.words));
    std::string why;
    std::optional<Request> request = parse_request(c.words, why);
    if (c.raw == nullptr) {
      EXPECT_FALSE(request);
      EXPECT_FALSE(why.empty());
    } else {
      ASSERT_TRUE(request) << why;
      EXPECT_EQ(join(raw_arguments(*request)), c.raw);
    }
  }
}

struct AnswerCase {
  const char* request;
  RawOutcome outcome;
  const char* line;  // nullptr: a line that is no answer
};

TEST(BridgeAnswer, PrintsOneLineInTheToolsForm) {
  const char* no_session =
      "Unable to Get Channel Cipher Suites\n"
      "Error: Unable to establish IPMI v2 / RMCP+ session\n";
  const AnswerCase cases[] = {
      {"20 18 01",
       {true, 0, " 00 03 09 08 02 9f 91 12 00 02 0f 00 00 00 00 01\n 02 03\n",
        ""},
       "20 1C 01 00 00 03 09 08 02 9F 91 12 00 02 0F 00 00 00 00 01 02 03\n"},
      {"20 30 01 01 00 01", {true, 0, "\n", ""}, "20 34 01 00\n"},
      {"20 30 02 01 04 00 00",
       {true, 1, "",
        "Unable to send RAW command (channel=0x0 netfn=0xc lun=0x0 cmd=0x2 "
        "rsp=0xcc): Invalid data field in request\n"},
       "20 34 02 CC\n"},
      {"20 30 01 01 C2 01",
       {true, 1, "",
        "Unable to send RAW command (channel=0x0 netfn=0xc lun=0x0 cmd=0x1 "
        "rsp=0x80): Unknown (0x80)\n"},
       "20 34 01 80\n"},
      {"20 30 01 01 03 c0 a8 00 01",
       {true, 1, "",
        "Unable to send RAW command (channel=0x0 netfn=0xc lun=0x0 cmd=0x1 "
        "rsp=0xd5): Command not supported in present state\n"},
       "20 34 01 D5\n"},
      {"20 28 10 00", {true, 0, " 00 01 00\n", ""}, "20 2C 10 00 00 01 00\n"},
      {"20 18 01",
       {true, 1, "",
        "Unable to send RAW command (channel=0x0 netfn=0x6 lun=0x0 cmd=0x1 "
        "rsp=0xc3): Timeout\n"},
       nullptr},
      {"20 18 01", {true, 1, "", "we be ad de ca fe 00\n"}, nullptr},
      {"20 18 01", {true, 1, "", no_session}, nullptr},
      {"20 18 01",
       {true, 1, "",
        "Unable to send RAW command (channel=0x0 netfn=0x6 lun=0x0 "
        "cmd=0x1)\n"},
       nullptr},
      {"20 18 01", {false, -1, "", "cannot start /usr/bin/ipmitool"}, nullptr},
      {"20 18 01", {true, 0, "Could not open device\n", ""}, nullptr},
      {"20 18 01", {true, 137, "", ""}, nullptr},
  };
  for (const AnswerCase& c : cases) {
    SCOPED_TRACE(std::string(c.request) + " / " + c.outcome.out +
                 c.outcome.err);
    std::string why;
    std::optional<Request> request = parse_request({c.request}, why);
    ASSERT_TRUE(request) << why;
    std::string line = answer_line(*request, c.outcome);
    ASSERT_FALSE(line.empty());
    EXPECT_EQ(line.back(), '\n');
    EXPECT_EQ(line.find('\n'), line.size() - 1) << "one line only";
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
       "ipmitool=/opt/ipmitool/bin/ipmitool\n",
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
      {"interface\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Settings settings;
    std::string why;
    EXPECT_EQ(parse_settings(c.text, settings, why), c.ok) << why;
  }
}

TEST(BridgeSettings, LanOptionsCarryNoPassword) {
  Settings settings;
  std::string why;
  ASSERT_TRUE(parse_settings(
      "interface=lanplus\nhost=10.0.0.5\nuser=admin\npassword_file=/s/pw\n",
      settings, why))
      << why;
  EXPECT_EQ(join(interface_arguments(settings, "/dev/fd/3")),
            "-I lanplus -H 10.0.0.5 -U admin -f /dev/fd/3");
  Settings again;
  ASSERT_TRUE(parse_settings(settings_text(settings), again, why)) << why;
  EXPECT_EQ(settings_text(again), settings_text(settings));
}

TEST(BridgeProcess, SystemIpmitoolRunsWithoutTheClockSpeedUp) {
  ::setenv("LD_PRELOAD", "/nonexistent/libspeedup.so", 1);
  ::setenv("FAKETIME", "+0 x1000", 1);
  ::setenv("PELKIN_BRIDGE_TEST_KEPT", "yes", 1);
  RawOutcome outcome = run_captured("/usr/bin/env", {"env"}, -1, kLimit);
  ::unsetenv("LD_PRELOAD");
  ::unsetenv("FAKETIME");
  ASSERT_TRUE(outcome.started) << outcome.err;
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.out.find("LD_PRELOAD"), std::string::npos);
  EXPECT_EQ(outcome.out.find("FAKETIME"), std::string::npos);
  EXPECT_NE(outcome.out.find("PELKIN_BRIDGE_TEST_KEPT=yes"), std::string::npos);
  EXPECT_EQ(outcome.err, "");
}

// ---- The built bridge with a stand-in system ipmitool ----

// A scratch directory holding a copy of the bridge as "ipmitool", and a
// stand-in for the system ipmitool that records its arguments, the password
// it got and its environment, then answers with the reply files.
class BridgeProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/pelkin-bridge-test.XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
    fs::copy_file(PELKIN_BRIDGE_BIN, dir_ / "ipmitool");
    write_text(
        dir_ / "system-ipmitool",
        "#!/bin/sh\n"
        "d=$(dirname \"$0\")\n"
        "printf '%s ' \"$@\" > \"$d/args\"\n"
        "prev=\n"
        "for a in \"$@\"; do\n"
        "  if [ \"$prev\" = -f ]; then cat \"$a\" > \"$d/password\"; fi\n"
        "  prev=$a\n"
        "done\n"
        "[ -f \"$d/reply.out\" ] && cat \"$d/reply.out\"\n"
        "[ -f \"$d/reply.err\" ] && cat \"$d/reply.err\" >&2\n"
        "exit $(cat \"$d/reply.status\" 2>/dev/null || echo 0)\n",
        0755);
    write_text(dir_ / "pw", "s3cret-Pa55\n", 0600);
  }
  void TearDown() override { fs::remove_all(dir_); }

  void configure(const std::string& extra_keys, mode_t mode = 0644) {
    write_text(
        dir_ / "ipmitool.conf",
        "ipmitool=" + (dir_ / "system-ipmitool").string() + "\n" + extra_keys,
        mode);
  }
  std::string lanplus_keys() const {
    return "interface=lanplus\nhost=127.0.0.1\nport=9623\nuser=admin\n"
           "password_file=" +
           (dir_ / "pw").string() + "\ntimeout=2\nretries=1\ncipher=3\n";
  }
  RawOutcome run(const std::vector<std::string>& words) {
    std::vector<std::string> args = {"ipmitool"};
    args.insert(args.end(), words.begin(), words.end());
    return run_captured((dir_ / "ipmitool").string(), args, -1, kLimit);
  }
  bool sent() const { return fs::exists(dir_ / "args"); }
  std::string sent_args() const { return read_text(dir_ / "args"); }

  fs::path dir_;
};

TEST_F(BridgeProgram, SendsOverLanWithThePasswordFromItsFileOnly) {
  configure(lanplus_keys());
  write_text(dir_ / "reply.out", " 11 c0 a8 00 01\n", 0644);
  RawOutcome result = run({"20", "30", "02", "01", "03", "00", "00"});
  ASSERT_TRUE(result.started);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, "20 34 02 00 11 C0 A8 00 01\n");
  EXPECT_EQ(sent_args(),
            "-I lanplus -H 127.0.0.1 -p 9623 -U admin -f /dev/fd/3 -N 2 -R 1 "
            "-C 3 raw 0x0c 0x02 0x01 0x03 0x00 0x00 ");
  EXPECT_EQ(read_text(dir_ / "password"), "s3cret-Pa55\n");
  EXPECT_EQ(result.err.find("s3cret"), std::string::npos);
}

TEST_F(BridgeProgram, GoesInBandByDefault) {
  write_text(dir_ / "reply.err",
             "Could not open device at /dev/ipmi0 or /dev/ipmi/0 or "
             "/dev/ipmidev/0: No such file or directory\n",
             0644);
  write_text(dir_ / "reply.status", "1\n", 0644);
  // Settings that name only the program: in-band is the default.
  configure("");
  RawOutcome result = run({"20", "18", "01"});
  EXPECT_EQ(sent_args(), "-I open raw 0x06 0x01 ");
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out.rfind("NO ANSWER from BMC: Could_not_open_device", 0),
            0u)
      << result.out;
}

TEST_F(BridgeProgram, ReportsTheCompletionCodeOfARefusedRequest) {
  configure(lanplus_keys());
  write_text(dir_ / "reply.err",
             "Unable to send RAW command (channel=0x0 netfn=0xc lun=0x0 "
             "cmd=0x1 rsp=0x80): Unknown (0x80)\n",
             0644);
  write_text(dir_ / "reply.status", "1\n", 0644);
  RawOutcome result = run({"20", "30", "01", "01", "C2", "01"});
  EXPECT_EQ(result.out, "20 34 01 80\n");
  EXPECT_EQ(result.status, 0);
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
      {"not the BMC", {"22", "18", "01"}, 0600, 0644, lan},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(dir_ / "args");
    ::chmod((dir_ / "pw").c_str(), c.password_mode);
    configure(c.keys, c.settings_mode);
    RawOutcome result = run(c.request);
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
  RawOutcome result = run({"20", "18", "01"});
  EXPECT_FALSE(sent());
  EXPECT_NE(result.out.find("belongs_to_user_4242"), std::string::npos)
      << result.out;
  EXPECT_NE(result.err.find("belongs to user 4242"), std::string::npos);
}

TEST_F(BridgeProgram, SetupMakesAWorkingDirectory) {
  fs::path work = dir_ / "work";
  fs::path fake = dir_ / "system-ipmitool";
  // Setup's Get Device ID: the stand-in answers it with any cipher suite,
  // so setup keeps its first choice, 17.
  write_text(dir_ / "reply.out",
             " 00 03 09 08 02 9f 91 12 00 02 0f 00 00 00 00\n", 0644);
  RawOutcome setup = run_captured(
      PELKIN_BRIDGE_BIN,
      {"pelkin-bridge", "setup", work.string(), "--lanplus", "10.9.8.7",
       "--port", "1623", "--user", "admin", "--password-file",
       (dir_ / "pw").string(), "--ipmitool", fake.string()},
      -1, kLimit);
  ASSERT_EQ(setup.status, 0) << setup.err;
  EXPECT_EQ(read_text(work / "ipmitool"), read_text(PELKIN_BRIDGE_BIN));
  EXPECT_TRUE((fs::status(work / "ipmitool").permissions() &
               fs::perms::owner_exec) != fs::perms::none);
  EXPECT_EQ(read_text(work / "ipmitool.conf").find("s3cret"),
            std::string::npos);

  write_text(dir_ / "reply.out", " 00\n", 0644);
  RawOutcome result = run_captured((work / "ipmitool").string(),
                                   {"ipmitool", "20 18 01"}, -1, kLimit);
  EXPECT_EQ(result.out, "20 1C 01 00 00\n");
  EXPECT_EQ(sent_args(),
            "-I lanplus -H 10.9.8.7 -p 1623 -U admin -f /dev/fd/3 -C 17 raw "
            "0x06 0x01 ");
}

TEST_F(BridgeProgram, SetupRefusesAnOpenPasswordFile) {
  ::chmod((dir_ / "pw").c_str(), 0644);
  fs::path work = dir_ / "work";
  RawOutcome setup =
      run_captured(PELKIN_BRIDGE_BIN,
                   {"pelkin-bridge", "setup", work.string(), "--lanplus",
                    "10.9.8.7", "--password-file", (dir_ / "pw").string()},
                   -1, kLimit);
  EXPECT_EQ(setup.status, 2);
  EXPECT_NE(setup.err.find("chmod 600"), std::string::npos) << setup.err;
  EXPECT_FALSE(fs::exists(work));
}

// ---- Hangs and files that are not files ----

TEST(BridgeBackstop, StaysAboveWhatIpmitoolItselfMayTake) {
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
  }
}

TEST(BridgeProcess, AProgramPastItsLimitIsEndedWithItsGroup) {
  char pattern[] = "/tmp/pelkin-bridge-hang.XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const fs::path dir = pattern;
  // The program and a second process it started both wait forever on a
  // FIFO that nobody writes.
  const fs::path fifo = dir / "never";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string wait_forever = "read x < " + fifo.string();
  RawOutcome outcome =
      run_captured("/bin/sh",
                   {"sh", "-c",
                    "(" + wait_forever + ") & echo $! > " +
                        (dir / "pid").string() + "; " + wait_forever},
                   -1, 0);
  EXPECT_TRUE(outcome.started);
  EXPECT_TRUE(outcome.timed_out);
  EXPECT_NE(outcome.status, 0);
  EXPECT_NE(outcome.err.find("limit of 0 s"), std::string::npos) << outcome.err;
  const std::string line = answer_line(Request{}, outcome);
  EXPECT_EQ(line.rfind("NO ANSWER from BMC: ", 0), 0u) << line;
  const std::string started = read_text(dir / "pid");
  if (!started.empty()) {  // the shell got as far as starting it
    // It ends within a few seconds (a killed process takes a moment).
    const int fd =
        static_cast<int>(::syscall(SYS_pidfd_open, std::stoi(started), 0));
    if (fd >= 0) {
      pollfd ended{fd, POLLIN, 0};
      EXPECT_EQ(::poll(&ended, 1, 5000), 1) << "left running";
      ::close(fd);
    }
  }
  fs::remove_all(dir);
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
    RawOutcome result = run({"20", "18", "01"});
    EXPECT_FALSE(result.timed_out);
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
