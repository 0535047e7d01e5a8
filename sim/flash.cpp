/*
 * Holds the bytes of a flash either in a vector it owns or in two mappings of one file, with data_
 * and size_ serving readers in both cases. Writes go to a private mapping, while a second,
 * read-only one keeps the file's bytes for changed() to compare against. Moving hands over the
 * buffer or the mappings, whereas copying yields an owned flash, for which changed() reports true.
 */
#include "flash.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace pelkin::sim {

Flash::Flash(Bytes bytes)
    : owned_(std::move(bytes)), data_(owned_.data()), size_(owned_.size()) {}

Flash::Flash(const Flash& other)
    : owned_(other.begin(), other.end()),
      data_(owned_.data()),
      size_(owned_.size()) {}

Flash::Flash(Flash&& other) noexcept {
  *this = std::move(other);
}

Flash& Flash::operator=(const Flash& other) {
  // Copies into a temporary first, so a failed allocation leaves this flash as it was.
  if (this != &other) *this = Flash(other);
  return *this;
}

Flash& Flash::operator=(Flash&& other) noexcept {
  if (this == &other) return *this;
  release();
  // Read before the exchange below clears other.mapped_. A moved vector hands over its buffer, so
  // in the owned case data_ is taken from owned_ after the move.
  const bool other_owned = other.mapped_ == nullptr;
  owned_ = std::move(other.owned_);
  data_ = other_owned ? owned_.data() : other.data_;
  size_ = other.size_;
  mapped_ = std::exchange(other.mapped_, nullptr);
  original_ = std::exchange(other.original_, nullptr);
  other.owned_.clear();
  other.data_ = nullptr;
  other.size_ = 0;
  return *this;
}

Flash::~Flash() {
  release();
}

void Flash::release() {
  // Both mappings have the length size_, so it must keep its value until they are gone.
  if (mapped_ != nullptr) ::munmap(mapped_, size_);
  if (original_ != nullptr) ::munmap(const_cast<void*>(original_), size_);
  mapped_ = nullptr;
  original_ = nullptr;
  owned_.clear();
  data_ = nullptr;
  size_ = 0;
}

bool Flash::map_file(const std::filesystem::path& path, std::size_t min_size,
                     std::size_t granule, std::string& error) {
  release();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat info {};
  if (fd < 0 || ::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) ||
      static_cast<std::size_t>(info.st_size) < min_size ||
      static_cast<std::size_t>(info.st_size) % granule != 0) {
    if (fd >= 0) ::close(fd);
    error = "no usable flash contents in " + path.string();
    return false;
  }
  const auto size = static_cast<std::size_t>(info.st_size);
  // MAP_PRIVATE allows writes to the pages although the descriptor is read-only; they never reach
  // the file.
  void* mapped =
      ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE, fd, 0);
  void* original = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
  ::close(fd);
  if (mapped == MAP_FAILED || original == MAP_FAILED) {
    if (mapped != MAP_FAILED) ::munmap(mapped, size);
    if (original != MAP_FAILED) ::munmap(original, size);
    error = "cannot map the flash contents in " + path.string() + ": " +
            std::strerror(errno);
    return false;
  }
  mapped_ = mapped;
  original_ = original;
  data_ = static_cast<std::uint8_t*>(mapped);
  size_ = size;
  return true;
}

bool Flash::changed() const {
  return original_ == nullptr || std::memcmp(data_, original_, size_) != 0;
}

bool Flash::operator==(const Flash& other) const {
  return std::equal(begin(), end(), other.begin(), other.end());
}

bool Flash::operator==(const Bytes& other) const {
  return std::equal(begin(), end(), other.begin(), other.end());
}

}  // namespace pelkin::sim
