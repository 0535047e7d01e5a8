/*
 * Builds firmware images and reads or edits the same layout in a flash, in place. Data is found in
 * three ways: the MAC address at a fixed offset from the start, the firmware version through a
 * scan for the first module header, and the settings, FRU and BMC record from the end, through
 * settings_offset(). build_image() checks its recipe, but the accessors for the MAC address and
 * the settings do not check the flash's size, so callers must pass one that holds the layout. The
 * rest makes and parses FRU inventories and converts addresses and versions to and from text.
 */
#include "image.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace pelkin::sim {
namespace {

void put(ByteSpan out, std::size_t offset, const void* data, std::size_t size) {
  std::memcpy(out.data() + offset, data, size);
}

void put_le16(ByteSpan out, std::size_t offset, unsigned value) {
  out[offset] = static_cast<std::uint8_t>(value & 0xFF);
  out[offset + 1] = static_cast<std::uint8_t>((value >> 8) & 0xFF);
}

void put_le32(ByteSpan out, std::size_t offset, std::uint32_t value) {
  for (std::size_t i = 0; i < 4; ++i) {
    out[offset + i] = static_cast<std::uint8_t>((value >> (8 * i)) & 0xFF);
  }
}

std::uint32_t get_le32(ByteView in, std::size_t offset) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    value |= static_cast<std::uint32_t>(in[offset + i]) << (8 * i);
  }
  return value;
}

bool is_module_at(ByteView flash, std::size_t offset) {
  // A header takes 64 bytes; this test keeps the reads below inside the flash.
  if (offset + 64 > flash.size()) return false;
  return std::memcmp(flash.data() + offset, kModuleSignature, 8) == 0 &&
         flash[offset + kHeaderMark] == 0xAA &&
         flash[offset + kHeaderMark + 1] == 0x55;
}

std::uint32_t make_version_word(Version version) {
  // Version 2.13 gives 2 << 8 | 0x13 = 0x0213.
  return (version.major << 8) | to_bcd(version.minor);
}

void write_module_header(ByteSpan image, std::size_t offset, Version version) {
  // Clears the filler first, so that header bytes not set below read as zero.
  std::fill_n(image.begin() + static_cast<std::ptrdiff_t>(offset), 64, 0);
  put(image, offset, kModuleSignature, 8);
  put(image, offset + 8, kModuleName, 8);
  image[offset + kHeaderMajor] = static_cast<std::uint8_t>(version.major);
  image[offset + kHeaderMinor] = to_bcd(version.minor);
  put_le32(image, offset + kHeaderVersionWord, make_version_word(version));
  image[offset + kHeaderMark] = 0xAA;
  image[offset + kHeaderMark + 1] = 0x55;
}

// Filler: a 64-bit xorshift generator, seeded from what makes an image
// different from another.
void fill(ByteSpan image, std::uint64_t seed) {
  // The added constant gives seed 0 a non-zero start; xorshift never leaves a state of zero.
  std::uint64_t state = seed * 0x9E3779B97F4A7C15ULL + 0x2545F4914F6CDD1DULL;
  for (std::size_t i = 0; i < image.size(); i += 8) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    for (std::size_t k = 0; k < 8 && i + k < image.size(); ++k) {
      image[i + k] = static_cast<std::uint8_t>((state >> (8 * k)) & 0xFF);
    }
  }
}

// Returns 0, the place of the record's signature, for an unknown selector. lan_parameter_size() is
// 0 for the same selectors, so nothing is read or written there; a new parameter needs a case in
// both.
std::size_t lan_parameter_offset(std::uint8_t selector) {
  switch (selector) {
    case 0x03:
      return kSettingsIp;
    case 0x04:
      return kSettingsSource;
    case 0x06:
      return kSettingsMask;
    case 0x0c:
      return kSettingsGateway;
    default:
      return 0;
  }
}

// Returns the byte that brings the sum of [from, to) to 0 modulo 256: for a sum of 2 it is 0xFE.
// The outer mask turns 0x100 into 0 when the sum already is 0.
std::uint8_t zero_sum(const Bytes& bytes, std::size_t from, std::size_t to) {
  unsigned sum = 0;
  for (std::size_t i = from; i < to; ++i) sum += bytes[i];
  return static_cast<std::uint8_t>((0x100 - (sum & 0xFF)) & 0xFF);
}

void append_field(Bytes& out, const std::string& text) {
  // The low six bits carry the length, so `text` may have at most 63 characters; "ZARQ" gets 0xC4.
  out.push_back(static_cast<std::uint8_t>(0xC0 | text.size()));
  out.insert(out.end(), text.begin(), text.end());
}

std::optional<unsigned> parse_decimal(const std::string& text, unsigned max) {
  // Three digits at most keep the value below 1000, so it cannot overflow. Leading zeros pass:
  // "007" is 7.
  if (text.empty() || text.size() > 3) return std::nullopt;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value > max) return std::nullopt;
  return value;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

Bytes build_image(const ImageRecipe& recipe) {
  // With a single block the settings record would start at 0x8000 and its 32 KiB would span the
  // MAC address at 0xF000; two blocks keep them apart.
  if (recipe.size < kMinImageSize || recipe.size > kMaxImageSize ||
      recipe.size % kBlockSize != 0) {
    throw std::invalid_argument(
        "image size must be a multiple of 64 KiB from 128 KiB to 256 MiB");
  }
  // The major revision is read back through a 7-bit mask, and the minor one is stored as two BCD
  // digits.
  if (recipe.version.major > 127 || recipe.version.minor > 99) {
    throw std::invalid_argument("version out of range (0.0 to 127.99)");
  }
  if (recipe.settings.fru.size() > kFruMaxSize) {
    throw std::invalid_argument("FRU inventory larger than 16 KiB");
  }
  const std::size_t blocks = recipe.size / kBlockSize;
  for (unsigned block : recipe.modules) {
    if (block >= blocks) {
      throw std::invalid_argument("module block " + std::to_string(block) +
                                  " lies outside the image");
    }
  }

  Bytes image(recipe.size);
  // The size stays below bit 32, the minor version takes bits 32 to 38 and the major one starts at
  // bit 40, so each accepted combination has its own seed. The filler goes in first because the
  // steps after it overwrite parts of it.
  fill(image, (static_cast<std::uint64_t>(recipe.version.major) << 40) ^
                  (static_cast<std::uint64_t>(recipe.version.minor) << 32) ^
                  recipe.size);

  put(image, kMacOffset, recipe.settings.mac.data(), kMacSize);
  for (unsigned block : recipe.modules) {
    write_module_header(image, block * kBlockSize, recipe.version);
  }

  const std::size_t record = settings_offset(recipe.size);
  // Zeroes the record only up to the FRU area, so that gaps between the fields hold no filler.
  // Bytes between a short inventory and the BMC record stay filler.
  std::fill_n(image.begin() + static_cast<std::ptrdiff_t>(record), kSettingsFru,
              0);
  put(image, record, kSettingsMagic, 8);
  image[record + kSettingsSource] = recipe.settings.source;
  put(image, record + kSettingsIp, recipe.settings.ip.data(), 4);
  put(image, record + kSettingsMask, recipe.settings.mask.data(), 4);
  put(image, record + kSettingsGateway, recipe.settings.gateway.data(), 4);
  put_le16(image, record + kSettingsFruSize,
           static_cast<unsigned>(recipe.settings.fru.size()));
  if (!recipe.settings.fru.empty()) {
    // The inventory ends at most 256 + 0x4000 = 0x4100 bytes into the record, before the BMC
    // record at 0x4400.
    put(image, record + kSettingsFru, recipe.settings.fru.data(),
        recipe.settings.fru.size());
  }
  write_bmc_settings(image, recipe.settings.bmc);
  return image;
}

std::optional<unsigned> first_module(ByteView flash) {
  const std::size_t blocks = flash.size() / kBlockSize;
  // Block 0 is skipped even if a recipe put a header there.
  for (std::size_t block = 1; block < blocks; ++block) {
    if (is_module_at(flash, block * kBlockSize)) {
      return static_cast<unsigned>(block);
    }
  }
  return std::nullopt;
}

Version firmware_version(ByteView flash) {
  const auto block = first_module(flash);
  if (!block) return {};
  const std::size_t offset = *block * kBlockSize;
  // Two decimal digits, one per nibble: 0x13 decodes to 1 * 10 + 3 = 13.
  const unsigned bcd = flash[offset + kHeaderMinor];
  return {static_cast<unsigned>(flash[offset + kHeaderMajor] & 0x7F),
          (bcd >> 4) * 10 + (bcd & 0x0F)};
}

std::uint32_t version_word(ByteView flash) {
  const auto block = first_module(flash);
  if (!block) return 0;
  return get_le32(flash, *block * kBlockSize + kHeaderVersionWord);
}

bool set_firmware_version(ByteSpan flash, Version version) {
  const auto block = first_module(flash);
  if (!block) return false;
  // The version is stored twice, as two bytes and as a word; both change together so that
  // firmware_version() and version_word() agree. Later modules keep theirs.
  const std::size_t offset = *block * kBlockSize;
  flash[offset + kHeaderMajor] = static_cast<std::uint8_t>(version.major);
  flash[offset + kHeaderMinor] = to_bcd(version.minor);
  put_le32(flash, offset + kHeaderVersionWord, make_version_word(version));
  return true;
}

std::size_t settings_offset(std::size_t size) {
  // A 1 MiB flash has its record at 0x100000 - 0x8000 = 0xF8000. `size` must be at least 0x8000,
  // or the unsigned subtraction wraps.
  return size - kSettingsFromEnd;
}

bool has_settings_record(ByteView flash) {
  return std::memcmp(flash.data() + settings_offset(flash.size()),
                     kSettingsMagic, 8) == 0;
}

Mac read_mac(ByteView flash) {
  Mac mac{};
  std::copy_n(flash.begin() + kMacOffset, kMacSize, mac.begin());
  return mac;
}

void write_mac(ByteSpan flash, const Mac& mac) {
  put(flash, kMacOffset, mac.data(), kMacSize);
}

std::size_t lan_parameter_size(std::uint8_t selector) {
  switch (selector) {
    case 0x04:
      return 1;
    case 0x03:
    case 0x06:
    case 0x0c:
      return 4;
    default:
      return 0;
  }
}

Bytes read_lan_parameter(ByteView flash, std::uint8_t selector) {
  const std::size_t size = lan_parameter_size(selector);
  if (size == 0) return {};
  const auto begin = flash.begin() + static_cast<std::ptrdiff_t>(
                                         settings_offset(flash.size()) +
                                         lan_parameter_offset(selector));
  return Bytes(begin, begin + static_cast<std::ptrdiff_t>(size));
}

void write_lan_parameter(ByteSpan flash, std::uint8_t selector,
                         const Bytes& data) {
  // Data of the wrong length is dropped without notice. Longer data would spill into the next
  // field, as address, mask and gateway lie back to back.
  if (data.size() != lan_parameter_size(selector)) return;
  put(flash, settings_offset(flash.size()) + lan_parameter_offset(selector),
      data.data(), data.size());
}

BmcSettings read_bmc_settings(ByteView flash) {
  const auto begin =
      flash.begin() +
      static_cast<std::ptrdiff_t>(settings_offset(flash.size()) + kSettingsBmc);
  return decode_bmc_settings(Bytes(begin, begin + static_cast<std::ptrdiff_t>(
                                                      bmc_record_size())))
      .value_or(BmcSettings{});
}

void write_bmc_settings(ByteSpan flash, const BmcSettings& settings) {
  const Bytes record = encode_bmc_settings(settings);
  put(flash, settings_offset(flash.size()) + kSettingsBmc, record.data(),
      record.size());
}

std::size_t fru_size(ByteView flash) {
  const std::size_t record = settings_offset(flash.size());
  const std::size_t size =
      flash[record + kSettingsFruSize] |
      (static_cast<std::size_t>(flash[record + kSettingsFruSize + 1]) << 8);
  // Treating an oversized value as 0 bounds read_fru() and write_fru(), which both rely on this
  // result, even when the record was overwritten with other data.
  return size <= kFruMaxSize ? size : 0;
}

Bytes read_fru(ByteView flash) {
  const auto begin =
      flash.begin() +
      static_cast<std::ptrdiff_t>(settings_offset(flash.size()) + kSettingsFru);
  return Bytes(begin, begin + static_cast<std::ptrdiff_t>(fru_size(flash)));
}

bool write_fru(ByteSpan flash, std::size_t offset, const Bytes& data) {
  const std::size_t size = fru_size(flash);
  // Testing the offset first keeps size - offset from wrapping, and subtracting avoids an overflow
  // in offset + data.size(). With 256 bytes stored, 6 bytes fit at offset 250 and 7 do not.
  if (offset > size || data.size() > size - offset) return false;
  if (!data.empty()) {
    put(flash, settings_offset(flash.size()) + kSettingsFru + offset,
        data.data(), data.size());
  }
  return true;
}

bool replace_fru(ByteSpan flash, const Bytes& fru) {
  if (fru.size() > kFruMaxSize) return false;
  const std::size_t record = settings_offset(flash.size());
  // Later fru_size() calls go by this value, so the tail of a longer old inventory stays in the
  // flash but is no longer read.
  put_le16(flash, record + kSettingsFruSize, static_cast<unsigned>(fru.size()));
  if (!fru.empty()) put(flash, record + kSettingsFru, fru.data(), fru.size());
  return true;
}

Bytes make_fru(const std::string& serial, std::size_t size) {
  if (serial.size() > 63) {
    throw std::invalid_argument("FRU serial longer than 63 characters");
  }
  // Board info area: version, length in 8-byte units, language, three
  // bytes of manufacturing time, the type/length fields, end marker, pad,
  // checksum.
  Bytes board{0x01, 0x00, 0x00, 0x00, 0x00, 0x00};
  append_field(board, "ZARQ");
  append_field(board, "NOLV");
  append_field(board, serial);
  append_field(board, "NOLV-BMC");
  append_field(board, "");
  board.push_back(0xC1);
  while ((board.size() + 1) % 8 != 0) board.push_back(0x00);
  // The padding leaves the size one short of a multiple of 8, and the checksum's byte completes
  // it. A 10-character serial gives 38 bytes, padded to 39 and then 40, so the length byte becomes
  // 5.
  board.push_back(0x00);
  board[1] = static_cast<std::uint8_t>(board.size() / 8);
  // Set last, because the checksum also covers the length byte.
  board.back() = zero_sum(board, 0, board.size() - 1);

  // Common header: format version, then the offsets of the internal use,
  // chassis, board, product and multirecord areas in 8-byte units (only
  // the board area, right after the header), pad, checksum.
  const std::size_t needed = 8 + board.size();
  if (needed > size) {
    throw std::invalid_argument("FRU size " + std::to_string(size) +
                                " too small, need at least " +
                                std::to_string(needed));
  }
  if (size > kFruMaxSize) {
    throw std::invalid_argument("FRU size larger than 16 KiB");
  }
  Bytes fru(size, 0x00);
  fru[0] = 0x01;
  fru[3] = 0x01;
  // The seven bytes before it sum to 2, so this is 0xFE.
  fru[7] = zero_sum(fru, 0, 7);
  std::copy(board.begin(), board.end(), fru.begin() + 8);
  return fru;
}

std::optional<std::string> fru_serial(const Bytes& fru) {
  if (fru.size() < 8 || fru[0] != 0x01) return std::nullopt;
  // The area's offset is stored in 8-byte units; 0 means there is no board area.
  std::size_t at = static_cast<std::size_t>(fru[3]) * 8;
  if (at == 0 || at + 6 > fru.size() || fru[at] != 0x01) return std::nullopt;
  // Skips the six fixed bytes to the first field. In an inventory from make_fru() this moves from
  // 8 to 14; the loop then steps over "ZARQ" and "NOLV" to 19 and 24, where the serial's length
  // byte lies.
  at += 6;
  for (int field = 0; field < 3; ++field) {
    if (at >= fru.size() || fru[at] == 0xC1) return std::nullopt;
    const std::size_t length = fru[at] & 0x3F;
    // A length byte can claim more than the inventory holds, so it is checked before the field is
    // copied or skipped.
    if (at + 1 + length > fru.size()) return std::nullopt;
    if (field == 2) {
      return std::string(
          fru.begin() + static_cast<std::ptrdiff_t>(at + 1),
          fru.begin() + static_cast<std::ptrdiff_t>(at + 1 + length));
    }
    at += 1 + length;
  }
  return std::nullopt;
}

std::uint32_t crc32(const std::uint8_t* data, std::size_t size) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (std::size_t i = 0; i < size; ++i) {
    crc ^= data[i];
    for (int bit = 0; bit < 8; ++bit) {
      // 0u - (crc & 1u) is all ones when the low bit is set and 0 otherwise, which applies the
      // polynomial without a branch.
      crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
  }
  return ~crc;
}

std::optional<Mac> parse_mac(const std::string& text) {
  Mac mac{};
  std::size_t at = 0;
  for (std::size_t i = 0; i < kMacSize; ++i) {
    if (i > 0) {
      if (at >= text.size() || (text[at] != ':' && text[at] != '-')) {
        return std::nullopt;
      }
      ++at;
    }
    if (at + 2 > text.size()) return std::nullopt;
    const int high = hex_digit(text[at]);
    const int low = hex_digit(text[at + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    mac[i] = static_cast<std::uint8_t>(high * 16 + low);
    at += 2;
  }
  // Six digit pairs and five separators make 17 characters; anything after them is rejected.
  if (at != text.size()) return std::nullopt;
  return mac;
}

std::string format_mac(const Mac& mac) {
  char text[18];
  std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", mac[0],
                mac[1], mac[2], mac[3], mac[4], mac[5]);
  return text;
}

std::optional<Ipv4> parse_ipv4(const std::string& text) {
  Ipv4 ip{};
  std::size_t start = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    const std::size_t dot = text.find('.', start);
    const bool last = i == 3;
    // The first three parts must end in a dot and the last must not: "1.2.3" fails at its third
    // part, "1.2.3.4.5" at its fourth.
    if (last != (dot == std::string::npos)) return std::nullopt;
    const std::string part =
        text.substr(start, last ? std::string::npos : dot - start);
    const auto value = parse_decimal(part, 255);
    if (!value) return std::nullopt;
    ip[i] = static_cast<std::uint8_t>(*value);
    // After the last part this wraps from npos to 0, but the loop ends before `start` is used
    // again.
    start = dot + 1;
  }
  return ip;
}

std::string format_ipv4(const Ipv4& ip) {
  return std::to_string(ip[0]) + "." + std::to_string(ip[1]) + "." +
         std::to_string(ip[2]) + "." + std::to_string(ip[3]);
}

std::optional<Version> parse_version(const std::string& text) {
  const std::size_t dot = text.find('.');
  if (dot == std::string::npos) return std::nullopt;
  const auto major = parse_decimal(text.substr(0, dot), 127);
  // The minor part is a whole number, not a fraction: "2.5" has minor 5, which format_version()
  // prints as 2.05.
  const auto minor = parse_decimal(text.substr(dot + 1), 99);
  if (!major || !minor) return std::nullopt;
  return Version{*major, *minor};
}

std::string format_version(Version version) {
  char text[16];
  std::snprintf(text, sizeof text, "%u.%02u", version.major, version.minor);
  return text;
}

std::uint8_t to_bcd(unsigned value) {
  // Keeps the last two decimal digits, one per nibble: 47 gives 4 << 4 | 7 = 0x47.
  return static_cast<std::uint8_t>(((value / 10) % 10) << 4 | (value % 10));
}

}  // namespace pelkin::sim
