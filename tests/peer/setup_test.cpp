// The bridge's setup: the cipher suite it keeps and the Get Device ID it
// ends with, against a stand-in for the system ipmitool.
#include "setup.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "process.h"

namespace pelkin::bridge {
namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void spit(const fs::path& path, const std::string& text, mode_t mode) {
  std::ofstream(path) << text;
  ::chmod(path.c_str(), mode);
}

// ipmitool's "channel getciphers ipmi" as it prints the table of a BMC that
// offers the suites 0 to 3 (and one line of its own before the table).
const char kListing[] =
    "Unable to Get Channel Cipher Suites\n"
    "ID   IANA    Auth Alg        Integrity Alg   Confidentiality Alg\n"
    "0    N/A     none            none            none           \n"
    "1    N/A     hmac_sha1       none            none           \n"
    "2    N/A     hmac_sha1       hmac_sha1_96    none           \n"
    "3    N/A     hmac_sha1       hmac_sha1_96    aes_cbc_128    \n";

// The same BMC with suite 3 left out.
const char kListingWithout3[] =
    "ID   IANA    Auth Alg        Integrity Alg   Confidentiality Alg\n"
    "0    N/A     none            none            none           \n"
    "1    N/A     hmac_sha1       none            none           \n"
    "2    N/A     hmac_sha1       hmac_sha1_96    none           \n";

TEST(SetupCiphers, ReadsTheSuitesOfTheListing) {
  const struct {
    std::string text;
    std::vector<int> suites;
  } cases[] = {
      {kListing, {0, 1, 2, 3}},
      {std::string(kListing) +
           "17   N/A     hmac_sha256     sha256_128      aes_cbc_128\n"
           "128  00a0a2  hmac_sha1       hmac_sha1_96    aes_cbc_128\n",
       {0, 1, 2, 3, 17, 128}},
      // Data bytes of a raw answer are no table.
      {" 00 03 09 08 02 9f 91 12 00 02 0f 00 00 00 00\n", {}},
      {"Error: Unable to establish IPMI v2 / RMCP+ session\n", {}},
      {"", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(listed_cipher_suites(c.text), c.suites);
  }
}

TEST(SetupCiphers, PrefersSeventeenThenThree) {
  const struct {
    std::vector<int> listed;
    std::vector<int> tried;
  } cases[] = {
      {{}, {17, 3}},        // no listing: try both
      {{0, 1, 2, 3}, {3}},  // what ipmi_sim offers
      {{3, 17}, {17, 3}},   // order of the listing does not matter
      {{0, 1, 2, 12}, {}},  // neither: nothing to try
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cipher_candidates(c.listed), c.tried);
  }
}

TEST(SetupDeviceId, DecodesManufacturerProductAndFirmware) {
  // ipmi_sim's answer to "mc_add 0x20 0 no-device-sdrs 0x23 9 8 0x9f 0x1291
  // 0xf02".
  const std::vector<std::uint8_t> sim = {0x00, 0x03, 0x09, 0x08, 0x02,
                                         0x9F, 0x91, 0x12, 0x00, 0x02,
                                         0x0F, 0x00, 0x00, 0x00, 0x00};
  EXPECT_EQ(describe_device_id(sim),
            "manufacturer 4753 (0x001291), product 3842 (0x0F02), firmware "
            "version 9.08, IPMI 2.0");
  // The "device available" bit is no part of the major version; the minor
  // is BCD; a manufacturer ID has 20 bits.
  const std::vector<std::uint8_t> other = {0x20, 0x01, 0x81, 0x25, 0x51, 0xBF,
                                           0x57, 0x01, 0xF0, 0x34, 0x12};
  EXPECT_EQ(describe_device_id(other),
            "manufacturer 343 (0x000157), product 4660 (0x1234), firmware "
            "version 1.25, IPMI 1.5");
  EXPECT_EQ(describe_device_id({sim.begin(), sim.begin() + 10}), std::nullopt);
}

// A stand-in for the system ipmitool: notes each run's arguments in
// "calls"; prints "listing" for "channel getciphers" (fails without it);
// answers Get Device ID when a file "works-SUITE" ("works-" without -C)
// exists, and otherwise fails as ipmitool does when no session comes up.
class SetupProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/pelkin-setup-test.XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
    spit(dir_ / "system-ipmitool",
         "#!/bin/sh\n"
         "d=$(dirname \"$0\")\n"
         "echo \"$*\" >> \"$d/calls\"\n"
         "suite= prev=\n"
         "for a in \"$@\"; do\n"
         "  [ \"$prev\" = -C ] && suite=$a\n"
         "  prev=$a\n"
         "done\n"
         "case \"$*\" in\n"
         "  *getciphers*) cat \"$d/listing\" 2>/dev/null && exit 0 ;;\n"
         "  *'raw 0x06 0x01') if [ -f \"$d/works-$suite\" ]; then\n"
         "      echo ' 00 03 09 08 02 9f 91 12 00 02 0f 00 00 00 00'\n"
         "      exit 0\n"
         "    fi ;;\n"
         "esac\n"
         "echo 'Error: Unable to establish IPMI v2 / RMCP+ session' >&2\n"
         "exit 1\n",
         0755);
    spit(dir_ / "pw", "s3cret\n", 0600);
  }
  void TearDown() override { fs::remove_all(dir_); }

  RawOutcome setup(const std::vector<std::string>& options) {
    std::vector<std::string> args = {"pelkin-bridge", "setup",
                                     (dir_ / "work").string(), "--ipmitool",
                                     (dir_ / "system-ipmitool").string()};
    args.insert(args.end(), options.begin(), options.end());
    return run_captured(PELKIN_BRIDGE_BIN, args, -1, 60);
  }
  std::vector<std::string> lanplus() const {
    return {"--lanplus", "10.9.8.7",        "--user",
            "admin",     "--password-file", (dir_ / "pw").string()};
  }

  fs::path dir_;
};

constexpr char kLan[] = "-I lanplus -H 10.9.8.7 -U admin -f /dev/fd/3";
constexpr char kDecoded[] =
    "The BMC answers Get Device ID: manufacturer 4753 (0x001291), product "
    "3842 (0x0F02), firmware version 9.08, IPMI 2.0\n";

TEST_F(SetupProgram, AsksForTheSuitesOnceAndKeepsOneThatWorks) {
  const struct {
    const char* name;
    const char* listing;               // nullptr: the BMC gives none
    std::vector<std::string> working;  // suites the stand-in accepts
    std::vector<std::string> calls;    // after the first one, the listing
    const char* kept;                  // the cipher line, or "" for none
    int status;
  } cases[] = {
      {"offers 0 to 3, 3 works",
       kListing,
       {"3"},
       {"-C 3 raw 0x06 0x01"},
       "cipher=3\n",
       0},
      {"no listing, 17 works",
       nullptr,
       {"17", "3"},
       {"-C 17 raw 0x06 0x01"},
       "cipher=17\n",
       0},
      {"no listing, only 3 works",
       nullptr,
       {"3"},
       {"-C 17 raw 0x06 0x01", "-C 3 raw 0x06 0x01"},
       "cipher=3\n",
       0},
      {"nothing works",
       nullptr,
       {},
       {"-C 17 raw 0x06 0x01", "-C 3 raw 0x06 0x01"},
       "",
       1},
      {"offers neither 17 nor 3", kListingWithout3, {}, {}, "", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_ / "work");
    fs::remove(dir_ / "calls");
    fs::remove(dir_ / "listing");
    for (const char* suite : {"3", "17"})
      fs::remove(dir_ / ("works-" + std::string(suite)));
    if (c.listing != nullptr) spit(dir_ / "listing", c.listing, 0644);
    for (const std::string& suite : c.working) {
      spit(dir_ / ("works-" + suite), "", 0644);
    }

    const RawOutcome result = setup(lanplus());
    EXPECT_EQ(result.status, c.status) << result.out << result.err;
    std::string calls = std::string(kLan) + " channel getciphers ipmi\n";
    for (const std::string& call : c.calls) {
      calls += std::string(kLan) + " " + call + "\n";
    }
    EXPECT_EQ(slurp(dir_ / "calls"), calls);
    const std::string conf = slurp(dir_ / "work" / "ipmitool.conf");
    if (*c.kept != '\0') {
      EXPECT_NE(conf.find(c.kept), std::string::npos) << conf;
      EXPECT_NE(result.out.find(kDecoded), std::string::npos) << result.out;
    } else {
      EXPECT_EQ(conf.find("cipher="), std::string::npos) << conf;
      EXPECT_NE(result.err.find("no Get Device ID answer"), std::string::npos)
          << result.err;
      if (c.listing != nullptr) {
        EXPECT_NE(result.err.find("neither cipher suite 17 nor 3"),
                  std::string::npos)
            << result.err;
      }
    }
    EXPECT_EQ(result.out.find("s3cret"), std::string::npos);
  }
}

TEST_F(SetupProgram, AskForNoSuitesWhenOneIsGivenOrNoneApplies) {
  spit(dir_ / "listing", kListing, 0644);
  spit(dir_ / "works-3", "", 0644);
  spit(dir_ / "works-", "", 0644);
  std::vector<std::string> given = lanplus();
  given.insert(given.end(), {"--cipher", "3"});
  std::vector<std::string> lan15 = lanplus();
  lan15[0] = "--lan";
  const struct {
    const char* name;
    std::vector<std::string> options;
    std::string call;
  } cases[] = {
      {"suite given", given, std::string(kLan) + " -C 3 raw 0x06 0x01\n"},
      {"IPMI 1.5", lan15,
       "-I lan -H 10.9.8.7 -U admin -f /dev/fd/3 raw 0x06 0x01\n"},
      {"in-band", {}, "-I open raw 0x06 0x01\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(dir_ / "calls");
    const RawOutcome result = setup(c.options);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(slurp(dir_ / "calls"), c.call);
    EXPECT_NE(result.out.find(kDecoded), std::string::npos) << result.out;
  }
}

}  // namespace
}  // namespace pelkin::bridge
