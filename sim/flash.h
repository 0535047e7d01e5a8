// The board's SPI flash as the programs see it while they run.
//
// Every request to the board loads the flash, and nearly every one reads a
// few bytes of it and changes none. A flash loaded from its file is
// therefore mapped copy-on-write rather than read: a request pays for the
// pages it touches, not for a copy of the whole flash, and the file itself
// changes only when the board is saved (through a new file and a rename, so
// that the mapping keeps the bytes it was loaded with).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include "bmc_settings.h"

namespace pelkin::sim {

class Flash {
 public:
  Flash() = default;
  // A flash holding `bytes` (as `pelkin-board init` and the tests make one).
  Flash(Bytes bytes);
  Flash(const Flash& other);
  Flash(Flash&& other) noexcept;
  Flash& operator=(const Flash& other);
  Flash& operator=(Flash&& other) noexcept;
  ~Flash();

  // Maps the flash file at `path`, which must be at least `min_size` bytes
  // long and a multiple of `granule` bytes. On failure, returns false and
  // sets `error`; the flash is then empty.
  bool map_file(const std::filesystem::path& path, std::size_t min_size,
                std::size_t granule, std::string& error);
  // Whether the bytes differ from those of the file they were mapped from;
  // always true for a flash that was not mapped from a file.
  bool changed() const;

  std::uint8_t* data() { return data_; }
  const std::uint8_t* data() const { return data_; }
  std::size_t size() const { return size_; }
  std::uint8_t* begin() { return data_; }
  std::uint8_t* end() { return data_ + size_; }
  const std::uint8_t* begin() const { return data_; }
  const std::uint8_t* end() const { return data_ + size_; }
  std::uint8_t& operator[](std::size_t i) { return data_[i]; }
  std::uint8_t operator[](std::size_t i) const { return data_[i]; }

  bool operator==(const Flash& other) const;
  bool operator==(const Bytes& other) const;

 private:
  void release();

  Bytes owned_;                   // when not mapped
  std::uint8_t* data_ = nullptr;  // owned_.data() or the mapping
  std::size_t size_ = 0;
  void* mapped_ = nullptr;          // copy-on-write mapping of the file
  const void* original_ = nullptr;  // read-only mapping of the file
};

}  // namespace pelkin::sim
