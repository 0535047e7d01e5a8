#include "keeper_client.h"

#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "awake_clock.h"

namespace pelkin::bridge {
namespace socket_io {

long long real_ms() {
  timespec now{};
  ::syscall(SYS_clock_gettime, CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

long long deadline_ms() {
  return awake_clock::now_ms();
}

bool wait_for(int fd, short events, long long deadline) {
  for (;;) {
    const long long left = deadline - deadline_ms();
    if (left <= 0) return false;
    pollfd p{fd, events, 0};
    const int ready = awake_clock::poll(&p, 1, static_cast<int>(left));
    if (ready > 0) return true;
    if (ready < 0 && errno != EINTR) return false;
  }
}

bool write_all(int fd, const std::uint8_t* data, std::size_t size,
               long long deadline) {
  while (size > 0) {
    const ssize_t done = ::send(fd, data, size, MSG_NOSIGNAL);
    if (done < 0 && errno == EINTR) continue;
    if (done < 0 && errno == EAGAIN) {
      if (!wait_for(fd, POLLOUT, deadline)) return false;
      continue;
    }
    if (done <= 0) return false;
    data += done;
    size -= static_cast<std::size_t>(done);
  }
  return true;
}

bool read_bytes(int fd, std::vector<std::uint8_t>& into, std::size_t size,
                long long deadline, bool to_end) {
  std::size_t got = into.size();
  into.resize(got + size);
  std::size_t want = got + size;
  while (got < want) {
    const ssize_t n = ::recv(fd, into.data() + got, want - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      if (!wait_for(fd, POLLIN, deadline)) break;
      continue;
    }
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  into.resize(got);
  return to_end ? true : got == want;
}

bool peer_uid(int fd, uid_t& uid) {
  ucred credentials{};
  socklen_t size = sizeof credentials;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 ||
      size != sizeof credentials) {
    return false;
  }
  uid = credentials.uid;
  return true;
}

}  // namespace socket_io

namespace {

// The longest answer line.
constexpr std::size_t kAnswerMax = 4096;

}  // namespace

std::vector<std::uint8_t> request_frame(
    const Request& request, const std::vector<std::uint8_t>& secret) {
  const std::size_t length = 3 + request.data.size() + secret.size();
  std::vector<std::uint8_t> frame = {static_cast<std::uint8_t>(length & 0xFF),
                                     static_cast<std::uint8_t>(length >> 8),
                                     request.netfn_lun, request.command,
                                     static_cast<std::uint8_t>(secret.size())};
  frame.insert(frame.end(), request.data.begin(), request.data.end());
  frame.insert(frame.end(), secret.begin(), secret.end());
  return frame;
}

bool parse_request_frame(const std::vector<std::uint8_t>& frame,
                         Request& request, std::vector<std::uint8_t>& secret) {
  if (frame.size() < 3 || frame.size() > kFrameMax) return false;
  const std::size_t secret_count = frame[2];
  if (secret_count > kMaxSecretBytes || secret_count > frame.size() - 3) {
    return false;
  }
  request = Request();
  request.netfn_lun = frame[0];
  request.command = frame[1];
  request.secret_bytes = secret_count;
  if (request.netfn() % 2 != 0) return false;
  const std::size_t data_end = frame.size() - secret_count;
  request.data.assign(frame.begin() + 3, frame.begin() + data_end);
  secret.assign(frame.begin() + data_end, frame.end());
  return true;
}

std::optional<std::string> ask_keeper(const Request& request,
                                      const std::vector<std::uint8_t>& secret,
                                      unsigned limit_seconds,
                                      std::string& why) {
  using namespace socket_io;
  struct stat info {};
  if (::lstat(kKeeperSocket, &info) != 0) {
    why = "no keeper";
    return std::nullopt;
  }
  if (!S_ISSOCK(info.st_mode) || info.st_uid != ::geteuid() ||
      (info.st_mode & 077) != 0) {
    why = std::string(kKeeperSocket) + " is no socket of ours alone";
    return std::nullopt;
  }
  const int fd =
      ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    why = std::string("no socket: ") + std::strerror(errno);
    return std::nullopt;
  }
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, kKeeperSocket);
  const long long deadline = deadline_ms() + limit_seconds * 1000LL;
  std::optional<std::string> answer;
  uid_t uid = 0;
  int connected =
      ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  if (connected != 0 && errno == EAGAIN) {
    connected = wait_for(fd, POLLOUT, deadline) ? 0 : -1;
  }
  if (connected != 0) {
    why = std::string("the keeper does not listen: ") + std::strerror(errno);
  } else if (!peer_uid(fd, uid) || uid != ::geteuid()) {
    why = "the keeper's socket belongs to another user";
  } else {
    std::vector<std::uint8_t> frame = request_frame(request, secret);
    const bool sent = write_all(fd, frame.data(), frame.size(), deadline);
    ::explicit_bzero(frame.data(), frame.size());
    std::vector<std::uint8_t> reply;
    if (!sent) {
      why = "the keeper took no request";
    } else {
      read_bytes(fd, reply, kAnswerMax, deadline, true);
      answer = checked_answer(request, std::string(reply.begin(), reply.end()));
      if (!answer) why = "no answer from the keeper";
    }
  }
  ::close(fd);
  return answer;
}

}  // namespace pelkin::bridge
