#include "keeper.h"

#include <fcntl.h>
#include <poll.h>
#include <string.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "awake_clock.h"

namespace pelkin::bridge {
namespace {

using namespace socket_io;

// How long a connected peer may take to send its request.
constexpr long long kFrameMs = 2000;
// The keeper looks at the lock and its socket this often.
constexpr int kTickMs = 500;

volatile std::sig_atomic_t stop_asked = 0;

void on_stop(int) {
  stop_asked = 1;
}

// Whether a pelkin run holds the directory's lock now.
bool run_lock_held() {
  const int fd = ::open(
      kRunLock, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW);
  if (fd < 0) return false;
  struct flock probe {};
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  const bool held =
      ::fcntl(fd, F_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
  ::close(fd);
  return held;
}

// What identifies a version of the settings file.
struct FileMark {
  bool exists = false;
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec changed{};
  timespec modified{};

  bool operator==(const FileMark& other) const {
    return exists == other.exists && device == other.device &&
           inode == other.inode && size == other.size &&
           changed.tv_sec == other.changed.tv_sec &&
           changed.tv_nsec == other.changed.tv_nsec &&
           modified.tv_sec == other.modified.tv_sec &&
           modified.tv_nsec == other.modified.tv_nsec;
  }
};

FileMark mark_of(const std::string& path) {
  FileMark mark;
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return mark;
  mark.exists = true;
  mark.device = info.st_dev;
  mark.inode = info.st_ino;
  mark.size = info.st_size;
  mark.changed = info.st_ctim;
  mark.modified = info.st_mtim;
  return mark;
}

bool socket_still_ours(ino_t inode) {
  struct stat info {};
  return ::lstat(kKeeperSocket, &info) == 0 && S_ISSOCK(info.st_mode) &&
         info.st_ino == inode;
}

// Keeps the session open through a pause of the run: Get Device ID, which
// every BMC answers at any privilege and which changes nothing on it (no
// setting, no event log entry). Its answer is not needed; without one the
// session is closed, and the run's next request opens a new one.
void keep_session_alive(Session& session) {
  Request get_device_id;
  get_device_id.netfn_lun = 0x06 << 2;
  get_device_id.command = 0x01;
  session.send(get_device_id, {});
}

// Serves one connection: reads its request, answers through the session.
// False when the keeper should end (its settings changed).
bool serve(int fd, Session& session, const Settings& settings,
           const FileMark& settings_mark, const std::string& settings_path) {
  uid_t uid = 0;
  if (!peer_uid(fd, uid) || uid != ::geteuid()) return true;  // refused
  const long long deadline = deadline_ms() + kFrameMs;
  std::vector<std::uint8_t> frame;
  if (!read_bytes(fd, frame, 2, deadline, false)) return true;
  const std::size_t length = frame[0] | (frame[1] << 8);
  if (length < 3 || length > kFrameMax) return true;
  frame.clear();
  Request request;
  std::vector<std::uint8_t> secret;
  // A frame cut short may hold secret bytes all the same: wiped either way.
  const bool parsed = read_bytes(fd, frame, length, deadline, false) &&
                      parse_request_frame(frame, request, secret);
  if (!frame.empty()) ::explicit_bzero(frame.data(), frame.size());
  const auto wipe_secret = [&secret] {
    if (!secret.empty()) ::explicit_bzero(secret.data(), secret.size());
  };
  if (!parsed) {
    wipe_secret();
    return true;
  }
  // New settings are for a new keeper: the bridge sends this request itself.
  if (!(mark_of(settings_path) == settings_mark)) {
    wipe_secret();
    return false;
  }

  std::string why;
  Reply reply;
  const bool kept = session.is_open();
  if (kept || session.open(settings, why)) {
    reply = session.send(request, secret);
    if (!reply.answered && kept && !session.is_open()) {
      // The session was lost (the BMC restarted): a new one, sent once more.
      if (session.open(settings, why)) {
        reply = session.send(request, secret);
      } else {
        reply.why = why;
      }
    }
  } else {
    reply.why = why;
  }
  wipe_secret();
  const std::string line = answer_line(request, reply);
  write_all(fd, reinterpret_cast<const std::uint8_t*>(line.data()), line.size(),
            deadline_ms() + kFrameMs);
  return true;
}

[[noreturn]] void keep(KeeperPlace place, Session& session,
                       const Settings& settings) {
  struct sigaction action {};
  action.sa_handler = on_stop;
  sigemptyset(&action.sa_mask);
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    ::sigaction(signal, &action, nullptr);
  }
  ::signal(SIGPIPE, SIG_IGN);
  ::signal(SIGALRM, SIG_DFL);

  const std::string settings_path = kSettingsFile;
  const FileMark settings_mark = mark_of(settings_path);
  long long last_use = real_ms();  // the last request or sight of the lock
  long long last_request = last_use;
  long long last_message = last_use;  // the last one sent in the session
  const long long keep_every = keepalive_seconds(settings) * 1000LL;
  while (stop_asked == 0) {
    pollfd p{place.socket_fd, POLLIN, 0};
    // On the bridge's clock: a tick that the machine did not run is taken
    // off the session's time, so that a kept session is not lost to the
    // IPMI library's count of its silence while the keeper was not run.
    // The keepalive below goes by the monotonic clock: the BMC counts the
    // silence whether or not the keeper was run.
    const int ready = awake_clock::poll(&p, 1, kTickMs);
    const long long now = real_ms();
    if (ready > 0) {
      const int fd = ::accept4(place.socket_fd, nullptr, nullptr,
                               SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd >= 0) {
        const bool go_on =
            serve(fd, session, settings, settings_mark, settings_path);
        ::close(fd);
        last_use = last_request = last_message = real_ms();
        if (!go_on) break;
      }
      continue;
    }
    const bool run_under_way = run_lock_held();
    if (run_under_way) last_use = now;
    // Through the run's pauses (30 s before the BMC is asked again after a
    // flash, 60 s before the LAN settings go back) the BMC would close the
    // session for silence, and the run's next request would pay for a new
    // one.
    if (run_under_way && keep_every > 0 && session.is_open() &&
        now - last_message >= keep_every) {
      keep_session_alive(session);
      last_message = real_ms();
    }
    if (now - last_use > kKeeperGraceSeconds * 1000LL) break;
    if (now - last_request > kKeeperIdleSeconds * 1000LL) break;
    if (!socket_still_ours(place.socket_inode)) break;
  }
  if (socket_still_ours(place.socket_inode)) ::unlink(kKeeperSocket);
  ::close(place.socket_fd);
  session.close();
  ::_exit(0);
}

}  // namespace

std::optional<KeeperPlace> claim_keeper_place(std::string& why) {
  KeeperPlace place;
  // Never through a link, and only a lock file of our own (another user's
  // file, or a second name of some other file, is in the way).
  place.lock_fd = ::open(
      kKeeperLock,
      O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK, 0600);
  if (place.lock_fd < 0) {
    why =
        std::string("cannot open ") + kKeeperLock + ": " + std::strerror(errno);
    return std::nullopt;
  }
  struct stat info {};
  if (::fstat(place.lock_fd, &info) != 0 || !S_ISREG(info.st_mode) ||
      info.st_uid != ::geteuid() || info.st_nlink != 1) {
    why = std::string(kKeeperLock) + " is in the way";
    ::close(place.lock_fd);
    return std::nullopt;
  }
  if (::flock(place.lock_fd, LOCK_EX | LOCK_NB) != 0) {
    why = "another keeper lives";
    ::close(place.lock_fd);
    return std::nullopt;
  }
  // The lock is ours: a socket left there belongs to a keeper that died.
  if (::lstat(kKeeperSocket, &info) == 0) {
    if (!S_ISSOCK(info.st_mode) || info.st_uid != ::geteuid() ||
        ::unlink(kKeeperSocket) != 0) {
      why = std::string(kKeeperSocket) + " is in the way";
      ::close(place.lock_fd);
      return std::nullopt;
    }
  }
  place.socket_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, kKeeperSocket);
  const mode_t old_mask = ::umask(0177);  // the socket: 0600
  const bool bound =
      place.socket_fd >= 0 &&
      ::bind(place.socket_fd, reinterpret_cast<sockaddr*>(&address),
             sizeof address) == 0;
  ::umask(old_mask);
  // What stands under the name now is the socket just made, unless
  // another user swapped it already: the keeper then listens on nothing
  // that a request finds.
  if (!bound || ::listen(place.socket_fd, 8) != 0 ||
      ::lstat(kKeeperSocket, &info) != 0 || !S_ISSOCK(info.st_mode) ||
      info.st_uid != ::geteuid()) {
    why = std::string("cannot listen on ") + kKeeperSocket + ": " +
          std::strerror(errno);
    if (place.socket_fd >= 0) ::close(place.socket_fd);
    ::close(place.lock_fd);
    return std::nullopt;
  }
  place.socket_inode = info.st_ino;
  return place;
}

void hand_over(KeeperPlace place, Session& session, const Settings& settings) {
  const pid_t child = ::fork();
  if (child < 0) {
    ::unlink(kKeeperSocket);
    ::close(place.socket_fd);
    ::close(place.lock_fd);
    session.close();
    return;
  }
  if (child > 0) {
    // The lock and the socket stay open in the keeper; the session is its.
    ::close(place.socket_fd);
    ::close(place.lock_fd);
    session.abandon();
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return;
  }
  // The keeper: out of the caller's session and process group, which a
  // time limit or a stop signal may end as a whole, and off its output.
  ::setsid();
  // Not to be traced or dumped: the keeper reads the password again for
  // every new session. Named so that ps shows what it is.
  ::prctl(PR_SET_DUMPABLE, 0);
  ::prctl(PR_SET_NAME, "pelkin-keeper");
  const int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  for (int fd = 0; fd <= 2; ++fd) {
    if (null_fd >= 0) ::dup2(null_fd, fd);
  }
  if (null_fd > 2) ::close(null_fd);
  // A second fork: the keeper is nobody's child that waits for it.
  const pid_t keeper = ::fork();
  if (keeper != 0) ::_exit(0);
  keep(place, session, settings);
}

}  // namespace pelkin::bridge
