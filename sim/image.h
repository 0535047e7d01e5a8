// Firmware images and the flash of the simulated board.
//
// The board keeps every setting that a firmware update can lose as bytes of
// its SPI flash, at fixed places, so that writing an image over the flash
// has the same effect on them as on a real board. An image file is laid onto
// the flash byte for byte, so the same layout describes both.
//
//   offset                 size   contents
//   ---------------------- ------ ---------------------------------------------
//   0x00000                64 KiB block 0, boot area (always in front of the
//                                 first module, which sits at block 1 or later)
//   0x0F000                6      MAC address of LAN 1, first byte first
//   N * 0x10000            64     module header at the start of block N:
//                                   0..7   "$MODULE$"
//                                   8..15  module name, "FIRMWARE"
//                                   16     firmware major revision (0..127)
//                                   17     firmware minor revision, BCD
//                                   20..23 firmware version word, little
//                                          endian: major << 8 | minor BCD
//                                   62,63  0xAA 0x55 (0x55AA little endian)
//   size - 0x8000          32 KiB settings record, in the last 64 KiB block:
//                                   +0   8  "LANCFG01"
//                                   +8   1  IP address source (01 static,
//                                           02 DHCP)
//                                   +9   4  IP address
//                                   +13  4  subnet mask
//                                   +17  4  default gateway
//                                   +24  2  FRU inventory size, little endian
//                                   +256 .. FRU inventory bytes (at most
//                                           16 KiB)
//                                   +0x4400 the BMC's configuration record
//                                           (bmc_settings.h): the other LAN
//                                           parameters, channel access, SOL,
//                                           the users
//
// Every other byte of an image is filler drawn from a generator seeded by
// the image's version and size, so that two images of different versions
// differ nearly everywhere and a write at a wrong offset shows.
//
// What follows from this layout:
// - The MAC address lies in front of the first module: a whole-image write,
//   or a write of the area in front of the first module, replaces it with
//   the image's; a write from the first module on keeps it.
// - The LAN configuration, the FRU and the BMC's configuration record (users
//   and passwords among it) lie in the last block, so every write that
//   reaches the end of the image resets them to the image's. (A flash
//   larger than the image keeps its own last block when the image is
//   written; the board and its images have the same size as a rule.)
// - The firmware version is that of the first module of the flash (the
//   lowest block from 1 on with both marks); without a module it reads 0.0.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "bmc_settings.h"

namespace pelkin::sim {

inline constexpr std::size_t kBlockSize = 0x10000;
inline constexpr std::size_t kMinImageSize = 2 * kBlockSize;
inline constexpr std::size_t kMaxImageSize = 0x10000000;
inline constexpr std::size_t kMacOffset = 0x0F000;
inline constexpr std::size_t kMacSize = 6;

inline constexpr char kModuleSignature[] = "$MODULE$";  // 8 bytes
inline constexpr char kModuleName[] = "FIRMWARE";       // 8 bytes
inline constexpr std::size_t kHeaderMajor = 16;
inline constexpr std::size_t kHeaderMinor = 17;
inline constexpr std::size_t kHeaderVersionWord = 20;
inline constexpr std::size_t kHeaderMark = 62;

inline constexpr std::size_t kSettingsFromEnd = 0x8000;
inline constexpr char kSettingsMagic[] = "LANCFG01";  // 8 bytes
inline constexpr std::size_t kSettingsSource = 8;
inline constexpr std::size_t kSettingsIp = 9;
inline constexpr std::size_t kSettingsMask = 13;
inline constexpr std::size_t kSettingsGateway = 17;
inline constexpr std::size_t kSettingsFruSize = 24;
inline constexpr std::size_t kSettingsFru = 256;
inline constexpr std::size_t kFruMaxSize = 0x4000;
inline constexpr std::size_t kSettingsBmc = 0x4400;

inline constexpr std::uint8_t kSourceStatic = 0x01;
inline constexpr std::uint8_t kSourceDhcp = 0x02;

// A flash or an image, as the functions below read it or change it in place.
using ByteView = std::span<const std::uint8_t>;
using ByteSpan = std::span<std::uint8_t>;

using Mac = std::array<std::uint8_t, kMacSize>;
using Ipv4 = std::array<std::uint8_t, 4>;

struct Version {
  unsigned major = 0;  // 0..127
  unsigned minor = 0;  // 0..99
  bool operator==(const Version&) const = default;
};

// The settings an image carries as its defaults (or a board's flash holds).
struct Settings {
  Mac mac{};
  std::uint8_t source = kSourceStatic;
  Ipv4 ip{};
  Ipv4 mask{};
  Ipv4 gateway{};
  Bytes fru;
  BmcSettings bmc;
};

struct ImageRecipe {
  std::size_t size = 0x100000;
  std::vector<unsigned> modules{2};  // block numbers carrying a header
  Version version{2, 0};
  Settings settings;
};

// Builds an image. Throws std::invalid_argument when the request does not fit
// the layout (size not a multiple of 64 KiB or below two blocks, a module
// block outside the image, FRU too large).
Bytes build_image(const ImageRecipe& recipe);

// Block number of the first module (block 1 on), if any.
std::optional<unsigned> first_module(ByteView flash);

// Version of the first module; 0.0 without a module.
Version firmware_version(ByteView flash);
// The version word at 1e7221c4; 0 without a module.
std::uint32_t version_word(ByteView flash);
// Rewrites the version of the first module. False without a module.
bool set_firmware_version(ByteSpan flash, Version version);

// Offset of the settings record in a flash or image of `size` bytes.
std::size_t settings_offset(std::size_t size);
bool has_settings_record(ByteView flash);

Mac read_mac(ByteView flash);
void write_mac(ByteSpan flash, const Mac& mac);

// The bytes of LAN configuration parameter `selector` (0x03 IP address,
// 0x04 source, 0x06 mask, 0x0c gateway) as stored; empty for any other.
Bytes read_lan_parameter(ByteView flash, std::uint8_t selector);
std::size_t lan_parameter_size(std::uint8_t selector);  // 0 if not stored
void write_lan_parameter(ByteSpan flash, std::uint8_t selector,
                         const Bytes& data);

// The BMC's configuration record; the factory defaults when the flash
// holds none.
BmcSettings read_bmc_settings(ByteView flash);
void write_bmc_settings(ByteSpan flash, const BmcSettings& settings);

// FRU inventory: size as stored (0 when the stored size is out of range).
std::size_t fru_size(ByteView flash);
Bytes read_fru(ByteView flash);
// Writes `data` at `offset` of the FRU area; false when it does not fit.
bool write_fru(ByteSpan flash, std::size_t offset, const Bytes& data);
// Replaces the whole FRU area, size included. False when too large.
bool replace_fru(ByteSpan flash, const Bytes& fru);

// An IPMI FRU inventory of `size` bytes: common header and a board info
// area (manufacturer, product name, serial number, part number). Throws
// std::invalid_argument when the serial is too long or the area does not
// fit `size`.
Bytes make_fru(const std::string& serial, std::size_t size);
// The board serial number of an IPMI FRU inventory; nullopt when the
// inventory has no readable board info area.
std::optional<std::string> fru_serial(const Bytes& fru);

// CRC-32 (the zlib/PNG polynomial) of a byte range.
std::uint32_t crc32(const std::uint8_t* data, std::size_t size);

// Text forms used on command lines and in reports.
std::optional<Mac> parse_mac(const std::string& text);  // 00:11:22:33:44:55
std::string format_mac(const Mac& mac);
std::optional<Ipv4> parse_ipv4(const std::string& text);  // 192.168.1.20
std::string format_ipv4(const Ipv4& ip);
std::optional<Version> parse_version(const std::string& text);  // 2.13
std::string format_version(Version version);
std::uint8_t to_bcd(unsigned value);

}  // namespace pelkin::sim
