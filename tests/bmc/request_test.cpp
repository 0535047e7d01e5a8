// The request helper and the reading of Get Device ID answers.
#include "bmc/request.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/texts.h"
#include "support/fake_platform.h"

namespace pelkin {
namespace {

using testing::FakePlatform;
using testing::read_file;
using testing::Reply;
using testing::ScratchDirectory;

// Runs one request whose answer is the given text. Capturing text by reference is sound because
// sys, and the responder with it, is gone before the call returns.
BmcAnswer answer_of(const std::string& text) {
  ScratchDirectory dir;
  FakePlatform sys;
  sys.responder = [&text](const std::string&) { return Reply{text}; };
  return bmc_request(sys, "ipmitool 20 30 02 01 03 00 00");
}

TEST(BmcRequest, GivesCompletionCodeAndDataAndLogsTheAnswer) {
  ScratchDirectory dir;
  FakePlatform sys;
  sys.responder = [](const std::string&) {
    // The data runs on over the line end: after the four leading tokens come 11 0a 28 on the first
    // line and 0c 4d on the second.
    return Reply{"20 34 02 00 11 0a 28\r\n0c 4d\r\n"};
  };
  const BmcAnswer answer = bmc_request(sys, "ipmitool 20 30 02 01 03 00 00");
  EXPECT_EQ(sys.commands(), std::vector<std::string>{
                                "ipmitool 20 30 02 01 03 00 00 > tmp.log"});
  EXPECT_EQ(read_file(text::kRunLog), "20 34 02 00 11 0a 28\n0c 4d\n");
  std::vector<std::uint8_t> data;
  EXPECT_TRUE(answer.ok_with(5, data));
  EXPECT_EQ(data, (std::vector<std::uint8_t>{0x11, 0x0a, 0x28, 0x0c, 0x4d}));
  // Five bytes satisfy a demand for five, not one for six.
  EXPECT_FALSE(answer.ok_with(6, data));
}

TEST(BmcRequest, SaysWhatTheBmcSaid) {
  // A completion code is reported only when the answer starts with 20 and has a fourth token.
  // Anything else, such as an error text, a first token of 21 or an empty capture, gives "none"
  // and is not ok.
  const struct {
    const char* text;
    bool ok;
    const char* said;
  } cases[] = {
      {"20 34 02 00\n", true, "00"},
      {"20 34 02 C1\n", false, "C1"},
      {"20 34 02 CC\n", false, "CC"},
      {"Error: no response from BMC\n", false, "none"},
      {"21 34 02 00\n", false, "none"},
      {"20 34\n", false, "none"},
      {"", false, "none"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const BmcAnswer answer = answer_of(c.text);
    EXPECT_EQ(answer.ok(), c.ok);
    EXPECT_EQ(answer.said(), c.said);
  }
}

TEST(BmcRequest, DataMustBeBytes) {
  std::vector<std::uint8_t> data;
  // One byte is asked for and the first one is good, yet a malformed token further on spoils the
  // answer: "2" is too short and "0x0a" too long. Upper-case digits pass.
  EXPECT_FALSE(answer_of("20 34 02 00 11 0a 2\n").ok_with(1, data));
  EXPECT_FALSE(answer_of("20 34 02 00 11 0x0a\n").ok_with(1, data));
  EXPECT_TRUE(answer_of("20 34 02 00 11 0A\n").ok_with(2, data));
  EXPECT_EQ(data, (std::vector<std::uint8_t>{0x11, 0x0a}));
}

TEST(BmcRequest, BusyAnswersAreRepeatedUntilAnotherComes) {
  ScratchDirectory dir;
  FakePlatform sys;
  int asked = 0;
  sys.responder = [&asked](const std::string&) {
    // Requests 1 and 2 get D5 and request 3 gets 00, so there are two pauses of 5 seconds, and the
    // log keeps none of the busy answers.
    return Reply{++asked < 3 ? "20 34 01 D5\n" : "20 34 01 00\n"};
  };
  const BmcAnswer answer = bmc_request(sys, "ipmitool 20 30 01 01 00 01");
  EXPECT_TRUE(answer.ok());
  EXPECT_FALSE(answer.busy_exhausted);
  EXPECT_EQ(asked, 3);
  EXPECT_EQ(sys.sleeps(), (std::vector<unsigned>{5, 5}));
  EXPECT_EQ(read_file(text::kRunLog), "20 34 01 00\n");  // the last answer
}

TEST(DeviceId, NamesManufacturerProductAndFirmware) {
  // Firmware is read from tokens 7 and 8, the manufacturer from 11 to 13 and the product from 14
  // and 15, so 02 05 gives "2.05". In 81 the top bit is dropped, which leaves 1. Each part stands
  // alone: a short answer still gives its firmware, and 4a, not two decimal digits, empties only
  // the firmware. A failed request gives three empty parts.
  const struct {
    const char* text;
    BmcIdentity id;
  } cases[] = {
      {"20 1C 01 00 20 01 02 05 02 bf 7a 9d 00 01 0b 00 00 00 00\n",
       {"7a9d00", "010b", "2.05"}},
      {"20 1C 01 00 20 01 81 20 02 bf 7a 9d 00 01 0b\n",  // update mode bit
       {"7a9d00", "010b", "1.20"}},
      {"20 1C 01 00 20 01 01 04 02\n", {"", "", "1.04"}},
      {"20 1C 01 00 20 01 01 4a 02 bf 7a 9d 00\n", {"7a9d00", "", ""}},
      {"20 1C 01 C1\n", {"", "", ""}},
      {"Error\n", {"", "", ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(identity_of(answer_of(c.text)), c.id);
  }
}

}  // namespace
}  // namespace pelkin
