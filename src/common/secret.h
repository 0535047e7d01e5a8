// Secret bytes in memory: overwritten when they are no longer needed, so
// that no copy outlives its use.
#pragma once

#include <string.h>  // explicit_bzero

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace pelkin {

// Overwrites `size` bytes at `bytes` in a way the compiler keeps.
inline void wipe_secret(void* bytes, std::size_t size) {
  if (size > 0) ::explicit_bzero(bytes, size);
}

// Overwrites the bytes of `text` up to its capacity, then empties it.
inline void wipe_secret(std::string& text) {
  text.resize(text.capacity());
  wipe_secret(text.data(), text.size());
  text.clear();
}

// The whole of a file that holds secrets, read without a stdio buffer
// straight into one string; a buffer outgrown on the way is wiped. With
// `limit`, reading stops once more than `limit` bytes are in.
inline std::string read_secret_text(std::FILE* file,
                                    std::size_t limit = SIZE_MAX) {
  std::setvbuf(file, nullptr, _IONBF, 0);
  std::string content(4096, '\0');
  std::size_t used = 0;
  for (;;) {
    if (used == content.size()) {
      std::string bigger(content.size() * 2, '\0');
      std::memcpy(bigger.data(), content.data(), used);
      wipe_secret(content);
      content.swap(bigger);
    }
    const std::size_t got =
        std::fread(content.data() + used, 1, content.size() - used, file);
    if (got == 0) break;
    used += got;
    if (used > limit) break;
  }
  content.resize(used);  // the buffer stays, wiped with the string
  return content;
}

}  // namespace pelkin
