// Secret bytes in memory: overwritten when they are no longer needed, so
// that no copy outlives its use.
#pragma once

#include <string.h>  // explicit_bzero

#include <cstddef>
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

}  // namespace pelkin
