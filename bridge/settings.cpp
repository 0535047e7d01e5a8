#include "settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>

namespace pelkin::bridge {
namespace {

// A settings line (not a remark) holds at most this many characters.
constexpr std::size_t kLineMax = 4096;
// A value or key shown in a message: at most this many characters of it.
constexpr std::size_t kShownMax = 64;

// The defaults of a message's timeout and retries (ipmitool's -N and -R,
// whose meaning the settings keep).
constexpr unsigned kLanTimeoutDefault = 2;
constexpr unsigned kLanplusTimeoutDefault = 1;
constexpr unsigned kRetriesDefault = 4;
// Times one request may take a message's whole timeout over the LAN: a
// request through the keeper, its new session and the resend, then a
// session of the bridge's own and its request.
constexpr unsigned kMessagesPerRequest = 6;
// A kept session's silence after which the keeper sends a message of its
// own, at most: a third of the shortest inactivity timeout seen on BMCs
// (30 s).
constexpr unsigned kKeepaliveMax = 10;
// What a request may take beyond its messages' timeouts; all of the limit
// in-band.
constexpr unsigned kBackstopBaseSeconds = 30;

// What a file of `mode` is when it is no regular file; "" for a regular
// file.
std::string non_regular(mode_t mode) {
  if (S_ISREG(mode)) return "";
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  if (S_ISSOCK(mode)) return "a socket";
  return "no regular file";
}

std::string trim(const std::string& text) {
  const char* blanks = " \t\r\n";
  std::size_t first = text.find_first_not_of(blanks);
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

bool number_in(const std::string& text, long low, long high) {
  if (text.empty() || text.size() > 6) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  long value = std::stol(text);
  return value >= low && value <= high;
}

bool host_like(const std::string& text) {
  if (text.empty() || text.size() > 255 || text[0] == '-') return false;
  for (char c : text) {
    bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') ||
              (c >= 'A' && c <= 'Z') ||
              (c != '\0' && std::strchr(".-_:%", c) != nullptr);
    if (!ok) return false;
  }
  return true;
}

bool printable(const std::string& text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
  }
  return true;
}

// A text from the file as a message may show it: quoted, every byte outside
// printable ASCII as \xNN, at most kShownMax characters of it. The screen
// never gets a control character from the file.
std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size() && i < kShownMax; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
      out += static_cast<char>(c);
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
      out += escaped;
    }
  }
  out += text.size() > kShownMax ? "\"..." : "\"";
  return out;
}

std::string mode_text(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

// Reads settings text one line at a time.
class Parser {
 public:
  // One line, its line end removed; `cut` when the line went on beyond
  // what `raw` holds (which is then at least kLineMax characters).
  bool line(int number, const std::string& raw, bool cut, std::string& why) {
    std::string where = "line " + std::to_string(number) + ": ";
    if (raw.find('\0') != std::string::npos) {
      why = where + "holds a zero byte; the settings file must be text";
      return false;
    }
    std::string line = trim(raw);
    if (!line.empty() && line[0] == '#') return true;  // a remark, any length
    if (cut || raw.size() > kLineMax) {
      why = where + "longer than " + std::to_string(kLineMax) + " characters";
      return false;
    }
    if (line.empty()) return true;
    std::size_t equals = line.find('=');
    if (equals == std::string::npos) {
      why = where + "expected key=value";
      return false;
    }
    std::string key = trim(line.substr(0, equals));
    std::string value = trim(line.substr(equals + 1));
    if (!seen_.insert(key).second) {
      why = where + quoted(key) + " is given twice";
      return false;
    }
    bool ok = true;
    if (key == "interface") {
      ok = value == "open" || value == "lan" || value == "lanplus";
      parsed_.interface = value;
    } else if (key == "host") {
      ok = host_like(value);
      parsed_.host = value;
    } else if (key == "port") {
      ok = number_in(value, 1, 65535);
      parsed_.port = value;
    } else if (key == "user") {
      ok = printable(value) && value.size() <= 64;
      parsed_.user = value;
    } else if (key == "password_file") {
      ok = !value.empty() && value[0] == '/' && printable(value);
      parsed_.password_file = value;
    } else if (key == "timeout") {
      ok = number_in(value, 1, 300);
      parsed_.timeout = value;
    } else if (key == "retries") {
      ok = number_in(value, 1, 20);
      parsed_.retries = value;
    } else if (key == "cipher") {
      ok = number_in(value, 0, 255);
      parsed_.cipher = value;
    } else if (key == "keepalive") {
      ok = number_in(value, 0, 3600);
      parsed_.keepalive = value;
    } else if (key == "kg_file") {
      ok = !value.empty() && value[0] == '/' && printable(value);
      parsed_.kg_file = value;
    } else if (key == "bridge") {
      ok = !value.empty() && value[0] == '/' && printable(value);
      parsed_.bridge = value;
    } else if (key == "ipmitool") {
      ok = !value.empty() && value[0] == '/' && printable(value);
      parsed_.ipmitool = value;
    } else {
      why = where + "unknown key " + quoted(key);
      return false;
    }
    if (!ok) {
      // A user name that is refused may be a password typed into the wrong
      // line: it is never shown.
      why = where + "bad value for " + key +
            (key == "user" ? " (at most 64 printable characters)"
                           : ": " + quoted(value));
      return false;
    }
    return true;
  }

  bool finish(Settings& settings, std::string& why) const {
    if (parsed_.over_lan()) {
      if (parsed_.host.empty() || parsed_.password_file.empty()) {
        why = "interface=" + parsed_.interface +
              " needs host= and password_file=";
        return false;
      }
    } else {
      for (const char* key :
           {"host", "port", "user", "password_file", "kg_file", "timeout",
            "retries", "cipher", "keepalive"}) {
        if (seen_.count(key) != 0) {
          why = std::string(key) +
                "= is for the LAN; set interface=lanplus (or lan) as well";
          return false;
        }
      }
    }
    settings = parsed_;
    return true;
  }

 private:
  Settings parsed_;
  std::set<std::string> seen_;
};

// Feeds the file's lines to `parser` as they are read: remarks may make the
// file as long as they like, a settings line holds at most kLineMax
// characters. False with the reason on a read error or a refused line.
bool read_lines(int fd, Parser& parser, std::string& why) {
  char buffer[4096];
  std::string line;
  bool cut = false;
  int number = 0;
  for (;;) {
    ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      why = std::string("read error: ") + std::strerror(errno);
      return false;
    }
    if (got == 0) break;
    for (ssize_t i = 0; i < got; ++i) {
      const char c = buffer[i];
      if (c == '\n') {
        if (!parser.line(++number, line, cut, why)) return false;
        line.clear();
        cut = false;
      } else if (line.size() < kLineMax) {
        line += c;
      } else {
        // Only the start of a longer line is kept: enough to tell a remark,
        // and a zero byte anywhere in it still counts.
        cut = true;
        if (c == '\0') line.back() = '\0';
      }
    }
  }
  if (!line.empty() || cut) return parser.line(++number, line, cut, why);
  return true;
}

}  // namespace

int open_regular_file(const std::string& path, std::string& found,
                      bool& absent) {
  found.clear();
  absent = false;
  const int at = ::open(path.c_str(), O_PATH | O_CLOEXEC);
  if (at < 0) {
    const int error = errno;
    struct stat link {};
    if (error == ENOENT && ::lstat(path.c_str(), &link) == 0 &&
        S_ISLNK(link.st_mode)) {
      found = "a link to nothing";
    } else {
      absent = error == ENOENT;
    }
    errno = error;
    return -1;
  }
  struct stat info {};
  int fd = -1;
  if (::fstat(at, &info) == 0) {
    found = non_regular(info.st_mode);
    if (found.empty()) {
      const std::string opened = "/proc/self/fd/" + std::to_string(at);
      fd = ::open(opened.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    }
  }
  const int error = errno;
  ::close(at);
  errno = error;
  return fd;
}

bool parse_settings(const std::string& text, Settings& settings,
                    std::string& why) {
  Parser parser;
  std::size_t start = 0;
  int number = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    if (!parser.line(++number, text.substr(start, end - start), false, why)) {
      return false;
    }
    start = end + 1;
  }
  return parser.finish(settings, why);
}

std::string settings_text(const Settings& settings) {
  std::string text =
      "# Settings of the ipmitool bridge: how it reaches the BMC.\n";
  text += "interface=" + settings.interface + "\n";
  auto add = [&text](const char* key, const std::string& value) {
    if (!value.empty()) text += std::string(key) + "=" + value + "\n";
  };
  add("host", settings.host);
  add("port", settings.port);
  add("user", settings.user);
  add("password_file", settings.password_file);
  add("timeout", settings.timeout);
  add("retries", settings.retries);
  add("cipher", settings.cipher);
  add("kg_file", settings.kg_file);
  add("keepalive", settings.keepalive);
  add("bridge", settings.bridge);
  return text;
}

bool load_settings(const std::string& path, Settings& settings,
                   std::string& why) {
  std::string found;
  bool absent = false;
  int fd = open_regular_file(path, found, absent);
  if (!found.empty()) {
    why = path + " is " + found + ", not a regular file";
    return false;
  }
  if (fd < 0) {
    // A link to nowhere was refused above: settings meant to be there must
    // not pass for no settings at all (in-band).
    const int error = errno;
    if (absent) {
      settings = Settings();
      return true;
    }
    why = "cannot open " + path + ": " + std::strerror(error);
    return false;
  }
  struct stat info {};
  Parser parser;
  bool ok = false;
  if (::fstat(fd, &info) != 0) {
    why = "cannot examine " + path + ": " + std::strerror(errno);
  } else if (!S_ISREG(info.st_mode)) {
    why = path + " is not a regular file";
  } else if (info.st_uid != ::geteuid() && info.st_uid != 0) {
    why = path + " belongs to another user";
  } else if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    why = path + " may be changed by other users (mode " +
          mode_text(info.st_mode) + "); chmod go-w " + path;
  } else {
    ok = read_lines(fd, parser, why) && parser.finish(settings, why);
    if (!ok) why = path + ": " + why;
  }
  ::close(fd);
  return ok;
}

int open_password_file(const std::string& path, std::string& why) {
  std::string found;
  bool absent = false;
  int fd = open_regular_file(path, found, absent);
  if (!found.empty()) {
    why = "the password file " + path + " is " + found + ", not a regular file";
    return -1;
  }
  if (fd < 0) {
    why = "cannot open the password file " + path + ": " + std::strerror(errno);
    return -1;
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    why = "cannot examine the password file " + path + ": " +
          std::strerror(errno);
  } else if (!S_ISREG(info.st_mode)) {
    why = "the password file " + path + " is not a regular file";
  } else if (info.st_uid != ::geteuid()) {
    why = "the password file " + path + " belongs to user " +
          std::to_string(info.st_uid) + ", not to the running user " +
          std::to_string(::geteuid());
  } else if ((info.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
    why = "the password file " + path + " is open to other users (mode " +
          mode_text(info.st_mode) + "); make it its owner's only: chmod 600 " +
          path;
  } else {
    return fd;
  }
  ::close(fd);
  return -1;
}

unsigned session_seconds(const Settings& settings) {
  const unsigned timeout =
      !settings.timeout.empty()
          ? static_cast<unsigned>(std::stoul(settings.timeout))
          : (settings.interface == "lan" ? kLanTimeoutDefault
                                         : kLanplusTimeoutDefault);
  const unsigned retries =
      !settings.retries.empty()
          ? static_cast<unsigned>(std::stoul(settings.retries))
          : kRetriesDefault;
  return timeout * (retries + 1);
}

unsigned keepalive_seconds(const Settings& settings) {
  if (!settings.keepalive.empty()) {
    return static_cast<unsigned>(std::stoul(settings.keepalive));
  }
  // The library counts a session as lost once it has been silent for as
  // long as a message may go unanswered: half of that.
  return std::clamp(session_seconds(settings) / 2, 1u, kKeepaliveMax);
}

unsigned backstop_seconds(const Settings& settings) {
  if (!settings.over_lan()) return kBackstopBaseSeconds;
  return kBackstopBaseSeconds + kMessagesPerRequest * session_seconds(settings);
}

std::string own_directory() {
  char path[4096];
  ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0) return "";
  std::string file(path, static_cast<std::size_t>(length));
  std::size_t slash = file.rfind('/');
  if (slash == std::string::npos) return "";
  return slash == 0 ? "/" : file.substr(0, slash);
}

}  // namespace pelkin::bridge
