#include "settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>
#include <sstream>

namespace pelkin::bridge {
namespace {

constexpr std::size_t kSettingsMax = 64 * 1024;

// ipmitool's own defaults for -N and -R.
constexpr unsigned kLanTimeoutDefault = 2;
constexpr unsigned kLanplusTimeoutDefault = 1;
constexpr unsigned kRetriesDefault = 4;
// Messages one request may take over the LAN, session set-up included.
constexpr unsigned kMessagesPerRequest = 6;
// What a request may take beyond its messages' timeouts; all of the limit
// in-band.
constexpr unsigned kBackstopBaseSeconds = 30;

// What stands at `path` when it is no regular file; "" for a regular file
// or nothing at all.
std::string non_regular(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    if (errno == ENOENT && ::lstat(path.c_str(), &info) == 0 &&
        S_ISLNK(info.st_mode)) {
      return "a link to nothing";
    }
    return "";
  }
  if (S_ISREG(info.st_mode)) return "";
  if (S_ISDIR(info.st_mode)) return "a directory";
  if (S_ISFIFO(info.st_mode)) return "a FIFO";
  if (S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode)) return "a device";
  if (S_ISSOCK(info.st_mode)) return "a socket";
  return "no regular file";
}

// Opens a file that must be a regular one for reading, close-on-exec and
// without waiting on it (a FIFO would block the open). -1 with `found` set
// when something else stands there.
int open_regular(const std::string& path, std::string& found) {
  found = non_regular(path);
  if (!found.empty()) {
    errno = EINVAL;
    return -1;
  }
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd >= 0) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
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
              (c >= 'A' && c <= 'Z') || std::strchr(".-_:%", c) != nullptr;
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

std::string mode_text(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

bool read_all(int fd, std::string& text) {
  char buffer[4096];
  for (;;) {
    ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) return true;
    text.append(buffer, static_cast<std::size_t>(got));
    if (text.size() > kSettingsMax) return false;
  }
}

}  // namespace

bool parse_settings(const std::string& text, Settings& settings,
                    std::string& why) {
  Settings parsed;
  std::set<std::string> seen;
  std::istringstream in(text);
  int number = 0;
  for (std::string raw; std::getline(in, raw);) {
    ++number;
    std::string line = trim(raw);
    if (line.empty() || line[0] == '#') continue;
    std::string where = "line " + std::to_string(number) + ": ";
    std::size_t equals = line.find('=');
    if (equals == std::string::npos) {
      why = where + "expected key=value";
      return false;
    }
    std::string key = trim(line.substr(0, equals));
    std::string value = trim(line.substr(equals + 1));
    if (!seen.insert(key).second) {
      why = where + "\"" + key + "\" is given twice";
      return false;
    }
    bool ok = true;
    if (key == "interface") {
      ok = value == "open" || value == "lan" || value == "lanplus";
      parsed.interface = value;
    } else if (key == "host") {
      ok = host_like(value);
      parsed.host = value;
    } else if (key == "port") {
      ok = number_in(value, 1, 65535);
      parsed.port = value;
    } else if (key == "user") {
      ok = printable(value) && value.size() <= 64;
      parsed.user = value;
    } else if (key == "password_file") {
      ok = !value.empty() && value[0] == '/' && printable(value);
      parsed.password_file = value;
    } else if (key == "timeout") {
      ok = number_in(value, 1, 300);
      parsed.timeout = value;
    } else if (key == "retries") {
      ok = number_in(value, 1, 20);
      parsed.retries = value;
    } else if (key == "cipher") {
      ok = number_in(value, 0, 255);
      parsed.cipher = value;
    } else if (key == "ipmitool") {
      ok = !value.empty() && value[0] == '/' && printable(value);
      parsed.ipmitool = value;
    } else {
      why = where + "unknown key \"" + key + "\"";
      return false;
    }
    if (!ok) {
      why = where + "bad value for " + key + ": \"" + value + "\"";
      return false;
    }
  }
  if (parsed.over_lan()) {
    if (parsed.host.empty() || parsed.password_file.empty()) {
      why = "interface=" + parsed.interface + " needs host= and password_file=";
      return false;
    }
  } else {
    for (const char* key : {"host", "port", "user", "password_file", "timeout",
                            "retries", "cipher"}) {
      if (seen.count(key) != 0) {
        why = std::string(key) +
              "= is for the LAN; set interface=lanplus (or lan) as well";
        return false;
      }
    }
  }
  settings = parsed;
  return true;
}

std::string settings_text(const Settings& settings) {
  std::string text =
      "# Settings of the ipmitool bridge: how the system ipmitool reaches "
      "the BMC.\n";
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
  add("ipmitool", settings.ipmitool);
  return text;
}

bool load_settings(const std::string& path, Settings& settings,
                   std::string& why) {
  std::string found;
  int fd = open_regular(path, found);
  if (!found.empty()) {
    why = path + " is " + found + ", not a regular file";
    return false;
  }
  if (fd < 0) {
    if (errno == ENOENT) {
      settings = Settings();
      return true;
    }
    why = "cannot open " + path + ": " + std::strerror(errno);
    return false;
  }
  struct stat info {};
  std::string text;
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
  } else if (!read_all(fd, text)) {
    why = "cannot read " + path;
  } else {
    ok = parse_settings(text, settings, why);
    if (!ok) why = path + ": " + why;
  }
  ::close(fd);
  return ok;
}

int open_password_file(const std::string& path, std::string& why) {
  std::string found;
  int fd = open_regular(path, found);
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

std::vector<std::string> interface_arguments(const Settings& settings,
                                             const std::string& password_path) {
  std::vector<std::string> args = {"-I", settings.interface};
  if (!settings.over_lan()) return args;
  args.insert(args.end(), {"-H", settings.host});
  if (!settings.port.empty()) args.insert(args.end(), {"-p", settings.port});
  if (!settings.user.empty()) args.insert(args.end(), {"-U", settings.user});
  args.insert(args.end(), {"-f", password_path});
  if (!settings.timeout.empty()) {
    args.insert(args.end(), {"-N", settings.timeout});
  }
  if (!settings.retries.empty()) {
    args.insert(args.end(), {"-R", settings.retries});
  }
  if (!settings.cipher.empty()) {
    args.insert(args.end(), {"-C", settings.cipher});
  }
  return args;
}

unsigned backstop_seconds(const Settings& settings) {
  if (!settings.over_lan()) return kBackstopBaseSeconds;
  const unsigned timeout =
      !settings.timeout.empty()
          ? static_cast<unsigned>(std::stoul(settings.timeout))
          : (settings.interface == "lan" ? kLanTimeoutDefault
                                         : kLanplusTimeoutDefault);
  const unsigned retries =
      !settings.retries.empty()
          ? static_cast<unsigned>(std::stoul(settings.retries))
          : kRetriesDefault;
  return kBackstopBaseSeconds + kMessagesPerRequest * timeout * (retries + 1);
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
