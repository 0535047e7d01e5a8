// The module scan over hostile image bytes.
//
// The input describes an image: its first three bytes give its length (up
// to ten 64 KiB blocks and a little more), the following bytes come in
// pieces of 64 that are laid at the start of block 0, 1, 2 ... (cut at the
// image's end); everything else is zero. The image is a sparse file, so
// that a large image costs no more than a small one.
//
// Property: the scan gives the first block from 1 to 9 whose whole 64-byte
// header lies in the image, starts with "$MODULE$" and holds AA 55 at
// offset 62; 0 when there is none.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "check.h"
#include "common/limits.h"
#include "image/flashing.h"

namespace {

using pelkin::fuzz::check;

constexpr long kMaxLength = 10 * pelkin::kBlockSize + 128;

// The bytes laid at the start of each block (no more than the image holds).
using Starts = std::vector<std::string>;

int expected_block(const Starts& starts, long length) {
  for (int i = pelkin::kFirstCandidateBlock; i <= pelkin::kLastCandidateBlock;
       ++i) {
    if (i * pelkin::kBlockSize + static_cast<long>(pelkin::kModuleHeaderSize) >
        length) {
      continue;
    }
    std::string header =
        static_cast<std::size_t>(i) < starts.size() ? starts[i] : "";
    header.resize(pelkin::kModuleHeaderSize, '\0');
    if (header.compare(0, 8, "$MODULE$") != 0) continue;
    if (static_cast<unsigned char>(header[62]) == 0xAA &&
        static_cast<unsigned char>(header[63]) == 0x55) {
      return i;
    }
  }
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  if (size < 3) return 0;
  const long length =
      static_cast<long>(data[0] | (data[1] << 8) | (data[2] << 16)) %
      (kMaxLength + 1);
  Starts starts;

  const int fd = memfd_create("image", MFD_CLOEXEC);
  check(fd >= 0, "memory file");
  check(::ftruncate(fd, length) == 0, "image length");
  const std::uint8_t* piece = data + 3;
  std::size_t left = size - 3;
  for (long block = 0; left > 0 && block * pelkin::kBlockSize < length;
       ++block) {
    const std::size_t take = std::min(
        {left, pelkin::kModuleHeaderSize,
         static_cast<std::size_t>(length - block * pelkin::kBlockSize)});
    const std::size_t at = static_cast<std::size_t>(block * pelkin::kBlockSize);
    starts.emplace_back(reinterpret_cast<const char*>(piece), take);
    check(::pwrite(fd, piece, take, static_cast<off_t>(at)) ==
              static_cast<ssize_t>(take),
          "image written");
    piece += take;
    left -= take;
  }

  std::FILE* file = ::fdopen(fd, "rb");
  check(file != nullptr, "image opened");
  const int found = pelkin::find_first_module(file);
  std::fclose(file);
  const int expected = expected_block(starts, length);
  check(found == expected, "the scan finds the first module",
        "found " + std::to_string(found) + ", expected " +
            std::to_string(expected));
  return 0;
}
