#include "platform/private_file.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/files.h"

namespace pelkin {

namespace {

// Twelve letters and digits from the kernel's random source; "" without
// randomness.
std::string random_suffix() {
  static constexpr char kDigits[] =
      "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
  unsigned char bytes[12] = {};
  std::size_t got = 0;
  while (got < sizeof bytes) {
    const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got < sizeof bytes) return {};
  std::string out;
  for (const unsigned char b : bytes) out += kDigits[b % (sizeof kDigits - 1)];
  return out;
}

// Mode 0600: the owner reads and writes, no one else anything.
constexpr mode_t kPrivateMode = S_IRUSR | S_IWUSR;

}  // namespace

bool write_private_whole_file(const char* name, const std::string& text) {
  if (name == nullptr) return false;
  const std::string target = resolve_name(name);
  const std::size_t slash = target.rfind('/');
  const std::string dir =
      slash == std::string::npos ? "." : target.substr(0, slash + 1);
  std::string temp;
  int fd = -1;
  for (int tries = 0; fd < 0 && tries < 16; ++tries) {
    const std::string suffix = random_suffix();
    if (suffix.empty()) return false;
    temp = target + "." + suffix + ".new";
    do {
      fd = ::open(
          temp.c_str(),
          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY,
          kPrivateMode);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0 && errno != EEXIST) return false;
  }
  if (fd < 0) return false;
  // The umask can only take bits away; this makes sure of the rest before
  // a byte is written.
  bool ok = ::fchmod(fd, kPrivateMode) == 0;
  std::size_t done = 0;
  while (ok && done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) done += static_cast<std::size_t>(n);
  }
  ok = ::fsync(fd) == 0 && ok;
  ok = ::close(fd) == 0 && ok;
  ok = ok && ::rename(temp.c_str(), target.c_str()) == 0;
  if (!ok) {
    ::unlink(temp.c_str());
    return false;
  }
  return sync_directory(dir);
}

}  // namespace pelkin
