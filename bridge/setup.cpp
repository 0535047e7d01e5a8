#include "setup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "settings.h"

namespace pelkin::bridge {
namespace {

bool write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t done = ::write(fd, data, size);
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) return false;
    data += done;
    size -= static_cast<std::size_t>(done);
  }
  return true;
}

// Writes `target` through a temporary file in the same directory and a
// rename, so that a half-written file never stands under its name.
// `source_fd` >= 0 is copied; otherwise `text` is written.
bool replace_file(const std::string& target, mode_t mode, int source_fd,
                  const std::string& text, std::string& why) {
  std::string temp = target + ".XXXXXX";
  int fd = ::mkstemp(temp.data());
  if (fd < 0) {
    why = "cannot create a file beside " + target + ": " + std::strerror(errno);
    return false;
  }
  bool ok = true;
  if (source_fd >= 0) {
    char buffer[65536];
    for (;;) {
      ssize_t got = ::read(source_fd, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) ok = false;
      if (got <= 0) break;
      if (!write_all(fd, buffer, static_cast<std::size_t>(got))) {
        ok = false;
        break;
      }
    }
  } else {
    ok = write_all(fd, text.data(), text.size());
  }
  ok = ok && ::fchmod(fd, mode) == 0;
  ok = (::close(fd) == 0) && ok;
  ok = ok && ::rename(temp.c_str(), target.c_str()) == 0;
  if (!ok) {
    why = "cannot write " + target + ": " + std::strerror(errno);
    ::unlink(temp.c_str());
  }
  return ok;
}

// The value that follows option `args[i]`.
bool take_value(const std::vector<std::string>& args, std::size_t& i,
                std::string& value, std::string& why) {
  if (i + 1 >= args.size()) {
    why = args[i] + " needs a value";
    return false;
  }
  value = args[++i];
  return true;
}

bool parse_options(const std::vector<std::string>& args, std::string& dir,
                   Settings& settings, std::string& why) {
  std::string text;
  auto key = [&text](const char* name, const std::string& value) {
    text += std::string(name) + "=" + value + "\n";
  };
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    std::string value;
    if (arg == "--lanplus" || arg == "--lan") {
      if (!take_value(args, i, value, why)) return false;
      key("interface", arg.substr(2));
      key("host", value);
    } else if (arg == "--port" || arg == "--user" || arg == "--timeout" ||
               arg == "--retries" || arg == "--cipher" || arg == "--ipmitool") {
      if (!take_value(args, i, value, why)) return false;
      key(arg.c_str() + 2, value);
    } else if (arg == "--password-file") {
      if (!take_value(args, i, value, why)) return false;
      char resolved[PATH_MAX];
      if (::realpath(value.c_str(), resolved) == nullptr) {
        why = "cannot find the password file " + value + ": " +
              std::strerror(errno);
        return false;
      }
      key("password_file", resolved);
    } else if (!arg.empty() && arg[0] == '-') {
      why = "unknown option " + arg;
      return false;
    } else if (dir.empty()) {
      dir = arg;
    } else {
      why = "more than one directory given";
      return false;
    }
  }
  if (dir.empty()) {
    why = "no directory given";
    return false;
  }
  return parse_settings(text, settings, why);
}

}  // namespace

const char* usage_text() {
  return "Usage:\n"
         "  ipmitool 20 NF CMD [DATA...]\n"
         "      Sends one IPMI request to the BMC (responder 20; net "
         "function/LUN\n"
         "      byte, command and data as two-digit hexadecimal bytes) "
         "through the\n"
         "      system ipmitool and prints the answer as one line:\n"
         "      20 RESP_NF CMD CC DATA...\n"
         "  pelkin-bridge setup DIR [--lanplus HOST | --lan HOST] [--port N]\n"
         "      [--user NAME] [--password-file FILE] [--timeout SECONDS]\n"
         "      [--retries N] [--cipher N] [--ipmitool PATH]\n"
         "      Puts the bridge into DIR as \"ipmitool\" with its settings\n"
         "      \"ipmitool.conf\" (in-band through the kernel's IPMI driver "
         "unless\n"
         "      --lanplus or --lan is given).\n";
}

int run_setup(const std::vector<std::string>& args, std::ostream& out,
              std::ostream& err) {
  std::string dir;
  Settings settings;
  std::string why;
  if (!parse_options(args, dir, settings, why)) {
    err << "pelkin-bridge setup: " << why << "\n" << usage_text();
    return 2;
  }
  if (settings.over_lan()) {
    int fd = open_password_file(settings.password_file, why);
    if (fd < 0) {
      err << "pelkin-bridge setup: " << why << "\n";
      return 2;
    }
    ::close(fd);
  }
  if (::access(settings.ipmitool.c_str(), X_OK) != 0) {
    err << "pelkin-bridge setup: warning: " << settings.ipmitool
        << " is not an executable program here (install ipmitool)\n";
  }
  if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) {
    err << "pelkin-bridge setup: cannot make " << dir << ": "
        << std::strerror(errno) << "\n";
    return 1;
  }
  int self = ::open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
  if (self < 0) {
    err << "pelkin-bridge setup: cannot read the bridge program itself: "
        << std::strerror(errno) << "\n";
    return 1;
  }
  bool ok = replace_file(dir + "/ipmitool", 0755, self, "", why);
  ::close(self);
  ok = ok && replace_file(dir + "/" + kSettingsFile, 0644, -1,
                          settings_text(settings), why);
  if (!ok) {
    err << "pelkin-bridge setup: " << why << "\n";
    return 1;
  }
  out << "Bridge ready: " << dir << "/ipmitool sends requests through "
      << settings.ipmitool << " -I " << settings.interface;
  if (settings.over_lan()) out << " to " << settings.host;
  out << " (settings in " << dir << "/" << kSettingsFile << ").\n"
      << "Add the firmware image, socflash.exe, read.exe and FRUBAT.EXE, then "
         "check with: cd "
      << dir << " && ./ipmitool 20 18 01\n";
  return 0;
}

}  // namespace pelkin::bridge
