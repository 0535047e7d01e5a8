// The keeper: one session to the BMC for all of a run's requests.
//
// The first request over the LAN in a working directory opens a session,
// is answered, and leaves the session with a keeper: a process of the
// bridge that listens on the UNIX socket ".pelkin-bridge.sock" in the
// directory (mode 0600) and serves the later requests of the run through
// that session. It answers only processes of its own user (SO_PEERCRED),
// and the bridge talks only to a keeper of its own user.
//
// The keeper lives while a pelkin run holds the directory's lock
// (".pelkin.lock"), and a short grace period after the last request or
// the last sight of the lock, but never longer than an idle time above
// pelkin's longest wait. It ends as well when its socket is removed or
// replaced, when ipmitool.conf changes, and on SIGTERM, SIGINT or SIGHUP;
// on its way out it closes the session on the BMC. A request that gets no
// answer in the kept session (the BMC restarted and forgot it) is sent
// once more in a new session. How a request reaches a keeper:
// keeper_client.h.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "form.h"
#include "keeper_client.h"
#include "session.h"
#include "settings.h"

namespace pelkin::bridge {

inline constexpr char kKeeperLock[] = ".pelkin-bridge.lock";
// The lock a pelkin run holds on its working directory.
inline constexpr char kRunLock[] = ".pelkin.lock";
// Seconds the keeper stays after the last request or sight of the lock.
inline constexpr unsigned kKeeperGraceSeconds = 10;
// Seconds the keeper stays without a request at most: above pelkin's
// longest wait between two requests (the flash programmer's hour).
inline constexpr unsigned kKeeperIdleSeconds = 65 * 60;

// What a keeper to be holds: its lock, its listening socket.
struct KeeperPlace {
  int lock_fd = -1;
  int socket_fd = -1;
  ino_t socket_inode = 0;
};

// Takes the keeper's place in the current directory: its lock (none when
// another keeper lives) and the socket, bound and listening.
std::optional<KeeperPlace> claim_keeper_place(std::string& why);

// Hands the open `session` over to a new keeper process in `place`, which
// leaves this process's session and process group and keeps no descriptor
// of it but its place. This process forgets the session.
void hand_over(KeeperPlace place, Session& session, const Settings& settings);

}  // namespace pelkin::bridge
