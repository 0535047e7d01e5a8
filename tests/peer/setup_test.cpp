// The bridge's setup: the cipher suites it reads and prefers, and the Get
// Device ID it ends with. Setup against a BMC: the peer tests.
#include "setup.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pelkin::bridge {
namespace {

// Get Channel Cipher Suites records (listed by suite) of a BMC that offers
// the suites 0 to 3: C0, the suite, its authentication, integrity and
// confidentiality algorithms.
const std::vector<std::uint8_t> kRecords = {
    0xC0, 0x00, 0x00, 0x40, 0x80, 0xC0, 0x01, 0x01, 0x40, 0x80,
    0xC0, 0x02, 0x01, 0x41, 0x80, 0xC0, 0x03, 0x01, 0x41, 0x81};

TEST(SetupCiphers, ReadsTheSuitesOfTheRecords) {
  std::vector<std::uint8_t> more = kRecords;
  // Suite 17, and an OEM suite 128 with its IANA number (which holds bytes
  // that look like record starts) and a suite with two integrity bytes.
  more.insert(more.end(),
              {0xC0, 0x11, 0x03, 0x44, 0x81, 0xC1, 0x80, 0xC0, 0xC1, 0x00, 0x01,
               0x41, 0x81, 0xC0, 0x05, 0x01, 0x41, 0x42});
  const struct {
    std::vector<std::uint8_t> records;
    std::vector<int> suites;
  } cases[] = {
      {kRecords, {0, 1, 2, 3}},
      {more, {0, 1, 2, 3, 17, 128, 5}},
      {{0xC0}, {}},                     // cut after the start byte
      {{0x01, 0x40, 0xC0, 0x03}, {3}},  // algorithm bytes before a record
      {{}, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(listed_cipher_suites(c.records), c.suites);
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

}  // namespace
}  // namespace pelkin::bridge
