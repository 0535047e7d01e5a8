// The carried settings' text forms: the snapshot, "FRU.bat" command lines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "settings/carried.h"
#include "settings/snapshot_text.h"

namespace pelkin {
namespace {

const char kHeader[] =
    "pelkin snapshot, pending until the restore reads back as saved\n";

Carried update_all() {
  Carried c;
  c.option = "/a";
  c.made = "2026-12-17 14:30:05";
  c.bmc = {"7a9d00", "010b", "1.20"};
  LanSettings lan;
  lan.n = 1;
  lan.has_lan = true;
  lan.source = 0x01;
  lan.ip = {10, 40, 12, 77};
  lan.mask = {255, 255, 252, 0};
  lan.gateway = {10, 40, 12, 1};
  lan.mac = MacAddress{0x52, 0x54, 0x00, 0xa7, 0x3c, 0x19};
  c.lans.push_back(lan);
  return c;
}

TEST(SnapshotText, OneLinePerLanAfterTheRunAndTheBmc) {
  EXPECT_EQ(
      format_snapshot(update_all()),
      std::string(kHeader) +
          "option /a\n"
          "made 2026-12-17 14:30:05\n"
          "bmc manufacturer 7a9d00 product 010b firmware 1.20 digits lower\n"
          "lan 1 source 01 ip 10.40.12.77 mask 255.255.252.0 gateway "
          "10.40.12.1 mac 52:54:00:a7:3c:19\n");
}

TEST(SnapshotText, WhatIsWrittenReadsBackTheSame) {
  std::vector<Carried> cases;
  cases.push_back(update_all());
  {
    Carried c = update_all();  // "/u": no MAC, unknown BMC values
    c.option = "/u";
    c.bmc = {};
    c.lans[0].mac.reset();
    c.lans[0].source = 0x02;
    c.upper_digits = true;
    cases.push_back(c);
  }
  {
    Carried c = update_all();  // LAN 1 absent, LAN 2 with a MAC only
    c.lans[0] = LanSettings{};
    LanSettings second;
    second.n = 2;
    second.mac = MacAddress{0xff, 0, 0, 0, 0, 1};
    c.lans.push_back(second);
    cases.push_back(c);
  }
  {
    Carried c = update_all();  // no LAN at all
    c.lans.clear();
    cases.push_back(c);
  }
  {
    Carried c = update_all();  // the flash is done
    c.flash_done = "2026-12-17 14:31:40";
    cases.push_back(c);
    c.lans.clear();
    cases.push_back(c);
  }
  for (const Carried& c : cases) {
    const std::string text = format_snapshot(c);
    SCOPED_TRACE(text);
    const auto back = parse_snapshot(text);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, c);
  }
}

TEST(SnapshotText, FlashDoneIsTheLastLine) {
  Carried c = update_all();
  c.flash_done = "2026-12-17 14:31:40";
  const std::string text = format_snapshot(c);
  EXPECT_EQ(text.substr(text.rfind("lan 1")),
            "lan 1 source 01 ip 10.40.12.77 mask 255.255.252.0 gateway "
            "10.40.12.1 mac 52:54:00:a7:3c:19\n"
            "flash done 2026-12-17 14:31:40\n");
}

TEST(SnapshotText, DosLineEndsAreAccepted) {
  std::string text = format_snapshot(update_all());
  std::string dos;
  for (char ch : text)
    dos += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
  const auto back = parse_snapshot(dos);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, update_all());
}

// Every line is checked: a snapshot that is not whole is not used.
TEST(SnapshotText, AnythingElseIsNoSnapshot) {
  const std::string good = format_snapshot(update_all());
  const auto replace = [&good](const std::string& from, const std::string& to) {
    std::string out = good;
    out.replace(out.find(from), from.size(), to);
    return out;
  };
  const std::vector<std::string> bad = {
      "",
      kHeader,
      good.substr(0, good.find("bmc")),  // cut before the BMC line
      replace("pelkin snapshot", "pelkin snapshots"),
      replace("option /a", "option /w"),
      replace("made 2026-12-17 14:30:05", "made "),
      replace("manufacturer 7a9d00", "manufacturer"),
      replace(" digits lower", ""),
      replace("digits lower", "digits mixed"),
      replace("ip 10.40.12.77", "ip 10.40.12.256"),
      replace("ip 10.40.12.77", "ip 10.40.12"),
      replace("mask 255.255.252.0", "mask 255.255.252.0.1"),
      replace("source 01", "source 1"),
      replace("gateway 10.40.12.1", "gw 10.40.12.1"),
      replace("mac 52:54:00:a7:3c:19", "mac 52:54:00:a7:3c"),
      replace("mac 52:54:00:a7:3c:19", "mac 52-54-00-a7-3c-19"),
      replace(":19\n", ":19 extra\n"),
      replace("lan 1", "lan 0"),
      good + "lan 1 absent\n",  // the same LAN twice
      good + "remark\n",
      good + "flash done \n",
      good + "flash done 2026-12-17\x01\n",
      good + "flash done 2026-12-17 14:31:40\nlan 2 absent\n",  // not last
      good + "flash done 1\nflash done 2\n",
      replace("lan 1 source 01 ip 10.40.12.77 mask 255.255.252.0 gateway "
              "10.40.12.1 mac 52:54:00:a7:3c:19",
              "lan 1"),
  };
  for (const std::string& text : bad) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(parse_snapshot(text).has_value());
  }
}

TEST(CarriedText, FruWriteLinesAndTheirRanges) {
  const struct {
    const char* line;
    bool is_write;
    unsigned offset;
    std::vector<std::uint8_t> bytes;
  } cases[] = {
      {"ipmitool 20 28 12 00 10 01 5a 52", true, 0x0110, {0x5a, 0x52}},
      {"ipmitool 20 28 12 00 00 00 01\r", true, 0, {0x01}},
      {"ipmitool 20 28 12 00 00 00", false, 0, {}},      // no data
      {"ipmitool 20 28 11 00 00 00 01", false, 0, {}},   // a read
      {"ipmitool 20 0a 12 00 00 00 01", false, 0, {}},   // another net fn
      {"ipmitool 20 28 12 00 00 00 0x1", false, 0, {}},  // not a byte
      {"C:\\ipmitool 20 28 12 00 00 00 01", false, 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const auto write = parse_fru_write(c.line);
    ASSERT_EQ(write.has_value(), c.is_write);
    if (!write) continue;
    EXPECT_EQ(write->device, 0);
    EXPECT_EQ(write->offset, c.offset);
    EXPECT_EQ(write->bytes, c.bytes);
  }
  EXPECT_EQ(parse_fru_file("@ECHO OFF\r\nREM ipmitool 20 28 12 00 00 00 01\r\n"
                           "ipmitool 20 28 12 00 08 00 aa bb\r\n")
                .size(),
            1u);
}

}  // namespace
}  // namespace pelkin
