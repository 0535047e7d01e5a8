#include <cstring>

#include "common/capture.h"
#include "common/limits.h"
#include "common/texts.h"
#include "image/flashing.h"

namespace pelkin {

namespace {

constexpr std::size_t kSignatureSize = sizeof text::kModuleSignature - 1;

// Whether block `i` of `image` starts with a module header. A read that
// comes up short, also one past the end of the image, is no header.
bool holds_module(std::FILE* image, int i) {
  unsigned char buf[kModuleHeaderSize];
  if (std::fseek(image, i * kBlockSize, SEEK_SET) != 0) return false;
  if (std::fread(buf, 1, sizeof buf, image) != sizeof buf) return false;
  if (std::memcmp(buf, text::kModuleSignature, kSignatureSize) != 0) {
    return false;
  }

  unsigned char mark[2];
  if (std::fseek(image, i * kBlockSize + kModuleMarkOffset, SEEK_SET) != 0) {
    return false;
  }
  if (std::fread(mark, 1, sizeof mark, image) != sizeof mark) return false;
  const int buf1 = mark[0] | (mark[1] << 8);  // little-endian
  return buf1 == static_cast<int>(text::kModuleMark);
}

}  // namespace

int find_first_module(std::FILE* image) {
  for (int i = kFirstCandidateBlock; i <= kLastCandidateBlock; ++i) {
    if (holds_module(image, i)) return i;
  }
  return 0;
}

int find_first_module(Platform& sys, const char* imagefile) {
  File image(sys.open_file(imagefile, "rb"));
  return image ? find_first_module(image.get()) : 0;
}

}  // namespace pelkin
