// The bridge on bad input: requests too long for one IPMI request, and
// settings files that are broken or unsafe to echo.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "form.h"
#include "settings.h"

namespace pelkin::bridge {
namespace {

namespace fs = std::filesystem;

// Builds the request as one string, which parse_request splits itself; a count of 2 gives "20 18
// 01 00 00".
std::string request_with_data(std::size_t count) {
  std::string text = "20 18 01";
  for (std::size_t i = 0; i < count; ++i) text += " 00";
  return text;
}

// The limit is 254 data bytes, with the "@N" secret included: 234 + 20 = 254 passes, 235 + 20 =
// 255 is refused.
TEST(BridgeInput, RequestDataBeyondOneRequestIsNotSent) {
  std::string why;
  ASSERT_TRUE(parse_request({request_with_data(254)}, why)) << why;
  EXPECT_FALSE(parse_request({request_with_data(255)}, why));
  // Secret bytes count as data.
  ASSERT_TRUE(parse_request({request_with_data(234) + " @20"}, why)) << why;
  EXPECT_FALSE(parse_request({request_with_data(235) + " @20"}, why));
  const std::string line = not_sent_line(why);
  EXPECT_EQ(line.rfind("NOT SENT by bridge: ", 0), 0u) << line;
}

// The explicit lengths are needed because a string built from a bare literal would end at its
// first zero byte. The last text shows that even a remark may not hold one.
TEST(BridgeInput, SettingsWithAZeroByteAreRefused) {
  for (const std::string& text :
       {std::string("interface=lanplus\nhost=h\0x\npassword_file=/p\n", 44),
        std::string("interface=open\0\n", 16),
        std::string("ipmitool=/usr/bin/ipmitool\0x\n", 29),
        std::string("# remark\0\ninterface=open\n", 25)}) {
    SCOPED_TRACE(text);
    Settings settings;
    std::string why;
    EXPECT_FALSE(parse_settings(text, settings, why));
    EXPECT_NE(why.find("zero byte"), std::string::npos) << why;
  }
}

TEST(BridgeInput, RefusedValuesAreNeverEchoedRaw) {
  Settings settings;
  std::string why;
  // A password typed into user= by mistake, with a control character.
  EXPECT_FALSE(parse_settings(
      "interface=lanplus\nhost=h\npassword_file=/p\nuser=Hunter\x1b[2J22\n",
      settings, why));
  // The value may be a password, so the message names only the key.
  EXPECT_EQ(why.find("Hunter"), std::string::npos) << why;
  EXPECT_NE(why.find("bad value for user"), std::string::npos) << why;

  EXPECT_FALSE(parse_settings("ipmitool=/bin/x\x07y\n", settings, why));
  // A path may be shown, but quoted and with its control byte spelled out as the four characters
  // \x07.
  EXPECT_NE(why.find("\"/bin/x\\x07y\""), std::string::npos) << why;
  EXPECT_FALSE(parse_settings("k\x1b=1\n", settings, why));
  EXPECT_NE(why.find("\"k\\x1B\""), std::string::npos) << why;
  // Bytes from 0x80 up fail as well: a signed char is negative there, an unsigned one is above
  // 0x7e.
  for (const char c : why) {
    EXPECT_TRUE(c >= 0x20 && c < 0x7f) << why;
  }
}

class BridgeSettingsFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // A writable array, since mkdtemp replaces the X characters in place.
    char pattern[] = "/tmp/pelkin-bridge-input.XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path conf() const { return dir_ / kSettingsFile; }
  void write(const std::string& text) {
    // The temporary stream closes at the end of this statement, so the text is on disk before
    // load_settings reads it. Opening truncates, so each write replaces the previous file.
    std::ofstream(conf(), std::ios::binary) << text;
  }
  fs::path dir_;
};

// Opening such a link fails just as a missing file does, and taking it for one would silently
// switch from the LAN to in-band.
TEST_F(BridgeSettingsFile, DanglingLinkIsNotTakenForNoSettings) {
  fs::create_symlink(dir_ / "moved-away.conf", conf());
  Settings settings;
  std::string why;
  EXPECT_FALSE(load_settings(conf().string(), settings, why));
  EXPECT_NE(why.find("is a link to nothing"), std::string::npos) << why;
  // No file at all still means in-band.
  fs::remove(conf());
  ASSERT_TRUE(load_settings(conf().string(), settings, why)) << why;
  EXPECT_FALSE(settings.over_lan());
}

// The remarks come to 2000 * 63 + 100003 = 226003 bytes, and the last one is far beyond the 4096
// characters allowed to other lines. Neither the file's size nor a long remark may cause a
// refusal.
TEST_F(BridgeSettingsFile, LongRemarksDoNotMakeAValidFileUnreadable) {
  std::string text;
  for (int i = 0; i < 2000; ++i) text += "# " + std::string(60, 'r') + "\n";
  text += "# " + std::string(100000, 'r') + "\n";
  text += "interface=lanplus\nhost=10.0.0.5\npassword_file=/root/pw\n";
  ASSERT_GT(text.size(), 64u * 1024);
  write(text);
  Settings settings;
  std::string why;
  ASSERT_TRUE(load_settings(conf().string(), settings, why)) << why;
  EXPECT_EQ(settings.host, "10.0.0.5");
  EXPECT_EQ(settings.password_file, "/root/pw");
}

// Lines are counted from 1, remarks included. A '#' after 5000 blanks comes too late to make the
// line a remark, so the length limit applies. A long remark is exempt from that limit but is still
// searched to its end for a zero byte.
TEST_F(BridgeSettingsFile, BrokenFilesAreRefusedWithTheLine) {
  struct Case {
    std::string text;
    const char* reason;
  };
  const Case cases[] = {
      {"interface=open\nhost=" + std::string(5000, 'h') + "\n",
       "line 2: longer than 4096 characters"},
      {"# remark\n" + std::string(5000, ' ') + "#\n",
       "line 2: longer than 4096 characters"},
      {"# " + std::string(9000, 'r') + std::string(1, '\0') + "\n",
       "line 1: holds a zero byte"},
      {std::string("interface=open\ninterface=lan\0plus\n", 34),
       "line 2: holds a zero byte"},
  };
  for (const Case& c : cases) {
    write(c.text);
    Settings settings;
    std::string why;
    EXPECT_FALSE(load_settings(conf().string(), settings, why));
    EXPECT_NE(why.find(c.reason), std::string::npos) << why;
  }
}

}  // namespace
}  // namespace pelkin::bridge
