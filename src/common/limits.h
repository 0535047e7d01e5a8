// The fixed sizes and limits that every operation shares.
#pragma once

#include <cstddef>

// The limits of the platform layer: the command text, the time limits of
// the outside programs.
#include "platform/limits.h"

namespace pelkin {

// A command text or a line buffer: 199 characters and the terminating zero.
inline constexpr std::size_t kBufferSize = 200;
// One read of a capture or a text file takes at most this many characters,
// the line end included.
inline constexpr std::size_t kPieceMax = kBufferSize - 1;

// The run log takes at most this many characters of one capture; a longer
// capture is cut there and a line says so.
inline constexpr std::size_t kCopyMax = 64 * 1024;

// A token slot holds one whitespace-separated token of at most 9 characters.
inline constexpr std::size_t kTokenMax = 9;
inline constexpr std::size_t kSlotSize = kTokenMax + 1;

// A MAC address as shown: 19 characters and the terminating zero.
inline constexpr std::size_t kCellSize = 20;

// The option text: at most 4 characters.
inline constexpr std::size_t kOptionSize = 5;

// The image file name buffer.
inline constexpr std::size_t kImageNameSize = 20;
// The image file extension without its dot: 4 characters and the zero.
inline constexpr std::size_t kExtensionSize = 5;

// LAN numbers run from 1 to this count.
inline constexpr int kLanCount = 1;

// Readiness poll and restart wait: requests, and seconds between them.
inline constexpr int kPollTimes = 20;
// Busy retry: reruns before giving up.
inline constexpr int kBusyRetryLimit = 20;

// An answer of the BMC as the request helper reads it: at most this many
// tokens, each cut to the 9 characters of a token slot like every other
// read of a capture.
inline constexpr std::size_t kAnswerTokensMax = 64;

// Read-back of the FRU: bytes asked for in one Read FRU Data request.
inline constexpr std::size_t kFruReadMax = 32;

// Module scan: the image's 64 KiB blocks 1 to 9 may hold the first module.
inline constexpr long kBlockSize = 0x10000;
inline constexpr int kFirstCandidateBlock = 1;
inline constexpr int kLastCandidateBlock = 9;
inline constexpr std::size_t kModuleHeaderSize = 64;
// Where the 16-bit little-endian module mark stands in the header.
inline constexpr long kModuleMarkOffset = 62;

}  // namespace pelkin
