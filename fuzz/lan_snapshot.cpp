// The snapshot file's text form: what an update carries, written before the
// flash and read back after it.
//
// Each input is used twice:
// - as snapshot text: when it reads as a snapshot, writing those settings
//   and reading them again gives the same settings;
// - as the bytes from which a set of settings is drawn (the values a save
//   can produce: option "/u" or "/a", the time of the save, the BMC's
//   identity as hexadecimal digits and a version, LANs with any addresses
//   and MAC addresses): writing them and reading them back gives the same
//   settings.
#include <cstdio>
#include <string>

#include "check.h"
#include "settings/snapshot_text.h"

namespace {

using pelkin::fuzz::check;
using pelkin::fuzz::shown;

// Draws values from the input's bytes, zeros when they run out.
class Draw {
 public:
  Draw(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  std::uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
  bool flag() { return (byte() & 1) != 0; }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

std::string hex_digits(Draw& draw, std::size_t count) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out += kDigits[draw.byte() & 15];
  return out;
}

pelkin::Carried drawn(Draw& draw) {
  pelkin::Carried carried;
  carried.option = draw.flag() ? "/a" : "/u";
  // The time of the save: any printable text of 1 to 40 characters, as
  // the reader takes it (the tool writes "2026-12-17 14:30:05").
  const std::size_t made_length = 1 + draw.byte() % 40;
  for (std::size_t i = 0; i < made_length; ++i) {
    carried.made += static_cast<char>(0x20 + draw.byte() % 0x5f);
  }
  if (draw.flag()) carried.bmc.manufacturer = hex_digits(draw, 6);
  if (draw.flag()) carried.bmc.product = hex_digits(draw, 4);
  if (draw.flag()) {
    char version[16];
    std::snprintf(version, sizeof version, "%u.%02u", draw.byte() & 0x7fu,
                  draw.byte() % 100u);
    carried.bmc.firmware = version;
  }
  const int lans = draw.byte() % 4;
  for (int n = 1; n <= lans; ++n) {
    pelkin::LanSettings lan;
    lan.n = n;
    lan.has_lan = draw.flag();
    if (lan.has_lan) {
      lan.source = draw.byte();
      for (auto* address : {&lan.ip, &lan.mask, &lan.gateway}) {
        for (auto& part : *address) part = draw.byte();
      }
    }
    if (draw.flag()) {
      pelkin::MacAddress mac;
      for (auto& part : mac) part = draw.byte();
      lan.mac = mac;
    }
    carried.lans.push_back(lan);
  }
  return carried;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  if (const auto read = pelkin::parse_snapshot(text)) {
    const std::string written = pelkin::format_snapshot(*read);
    const auto again = pelkin::parse_snapshot(written);
    check(again.has_value(), "written settings read back", shown(written));
    check(*again == *read, "written settings read back the same",
          shown(text) + "\n" + shown(written));
    check(pelkin::format_snapshot(*again) == written,
          "writing is stable once read", shown(written));
  }

  Draw draw(data, size);
  const pelkin::Carried carried = drawn(draw);
  const std::string written = pelkin::format_snapshot(carried);
  const auto read = pelkin::parse_snapshot(written);
  check(read.has_value(), "a written snapshot reads back", shown(written));
  check(*read == carried, "a written snapshot gives the same settings",
        shown(written));
  return 0;
}
