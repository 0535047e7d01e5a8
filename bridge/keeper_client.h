// The way to a keeper (see keeper.h) from a request: the socket, its
// frames, and the asking itself. Nothing here touches a session, so the
// bridge's front program, which links no IPMI library, asks through it.
//
// Frames on the socket: the bridge sends the request (net function/LUN,
// command, count of secret bytes, then data and secret bytes) after a
// two-byte length; the keeper answers with one answer line.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "form.h"

namespace pelkin::bridge {

inline constexpr char kKeeperSocket[] = ".pelkin-bridge.sock";
// The largest request frame: three header bytes, data and secret bytes.
inline constexpr std::size_t kFrameMax = 3 + kMaxRequestData;

// Asks the keeper of the current directory to send `request`. The answer
// line, or nullopt with the reason when there is no keeper of our user,
// it refuses, or no valid answer comes within `limit_seconds`.
std::optional<std::string> ask_keeper(const Request& request,
                                      const std::vector<std::uint8_t>& secret,
                                      unsigned limit_seconds, std::string& why);

// The request frame for `request` and its secret bytes, and back.
std::vector<std::uint8_t> request_frame(
    const Request& request, const std::vector<std::uint8_t>& secret);
bool parse_request_frame(const std::vector<std::uint8_t>& frame,
                         Request& request, std::vector<std::uint8_t>& secret);

// The socket steps both ends share, on non-blocking sockets and the real
// clock (a clock speed-up preloaded into the caller does not reach them).
// Their deadlines are on the bridge's clock (awake_clock.h): a pause of the
// process does not use them up.
namespace socket_io {

// Milliseconds of the monotonic clock.
long long real_ms();
// Milliseconds of the bridge's clock, which deadlines are set on.
long long deadline_ms();
// Waits for `events` on `fd` until `deadline`; false when it passed.
bool wait_for(int fd, short events, long long deadline);
bool write_all(int fd, const std::uint8_t* data, std::size_t size,
               long long deadline);
// Reads exactly `size` bytes, or until the peer ends when `to_end`.
bool read_bytes(int fd, std::vector<std::uint8_t>& into, std::size_t size,
                long long deadline, bool to_end);
// The user of the process at the other end of `fd`.
bool peer_uid(int fd, uid_t& uid);

}  // namespace socket_io
}  // namespace pelkin::bridge
