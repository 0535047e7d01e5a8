#include "setup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <sstream>

#include "form.h"
#include "program.h"
#include "session.h"
#include "settings.h"

namespace pelkin::bridge {
namespace {

// A write may be partial: of 10 bytes with 4 taken, the next call gets the last 6. Zero counts as
// failure, since retrying it might not end.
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
  // mkstemp fills in the X's in place, so temp then holds the real name that rename and unlink
  // need. Staying in the target's directory keeps the rename within one file system.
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
  // mkstemp creates the file with mode 0600; setting the final mode before the rename means the
  // target name appears with it already.
  ok = ok && ::fchmod(fd, mode) == 0;
  // close stands on the left so that it runs after a failure too; an error it reports prevents the
  // rename.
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
  // Moving the caller's index makes its loop step over the value, which is taken as it stands,
  // even with a leading dash.
  value = args[++i];
  return true;
}

// Options are rewritten as key=value lines so that the settings file's own rules apply: --port
// given twice, or --lan together with --lanplus, is refused as a repeated key, and --port without
// either as a LAN key in-band.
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
               arg == "--retries" || arg == "--cipher") {
      if (!take_value(args, i, value, why)) return false;
      key(arg.c_str() + 2, value);
    } else if (arg == "--password-file" || arg == "--kg-file") {
      if (!take_value(args, i, value, why)) return false;
      const bool password = arg == "--password-file";
      char resolved[PATH_MAX];
      // The settings accept these paths only with a leading slash, so a relative one is made
      // absolute here; realpath fails on a missing file.
      if (::realpath(value.c_str(), resolved) == nullptr) {
        why = std::string(password ? "cannot find the password file "
                                   : "cannot find the K_g file ") +
              value + ": " + std::strerror(errno);
        return false;
      }
      key(password ? "password_file" : "kg_file", resolved);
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

// The suites setup prefers: 17 (HMAC-SHA256, AES-128), then 3 (HMAC-SHA1,
// AES-128), which every IPMI 2.0 BMC offers.
constexpr int kPreferredSuites[] = {17, 3};
// Get Device ID: App (06), command 01.
constexpr std::uint8_t kNetfnApp = 0x18;
constexpr std::uint8_t kGetDeviceId = 0x01;
// Get Device ID data: manufacturer ID at bytes 6 to 8, product ID at 9 and
// 10, both least significant byte first.
constexpr std::size_t kDeviceIdMinimum = 11;

// Sends Get Device ID in a session of its own; the answer's data when the
// BMC answered with completion code 00, else nullopt with the answer line
// in `line`.
std::optional<std::vector<std::uint8_t>> get_device_id(const Settings& settings,
                                                       std::string& line) {
  Request request;
  request.netfn_lun = kNetfnApp;
  request.command = kGetDeviceId;
  std::string why;
  Session session;
  if (!session.open(settings, why)) {
    line = no_answer_line(why);
    return std::nullopt;
  }
  const Reply reply = session.send(request, {});
  line = answer_line(request, reply);
  // A completion code other than 00 yields no data, but line still holds that answer for the
  // caller to print.
  if (!answered(line) || reply.completion != 0) return std::nullopt;
  return reply.data;
}

// The front program that setup copies: the one beside the bridge, or,
// for a bridge in a working directory that setup made (whose settings
// record this very bridge), that directory's "ipmitool".
std::string front_program() {
  const std::string own = own_directory();
  const std::string beside = own + "/" + kFrontProgram;
  if (::access(beside.c_str(), F_OK) == 0) return beside;
  char self[PATH_MAX];
  Settings there;
  std::string why;
  // A missing settings file loads as the defaults, whose empty bridge cannot equal self. Both
  // paths compared are resolved ones, as run_setup records the bridge under its directory's
  // realpath.
  if (::realpath("/proc/self/exe", self) != nullptr &&
      load_settings(own + "/" + kSettingsFile, there, why) &&
      there.bridge == self) {
    return own + "/ipmitool";
  }
  return beside;
}

}  // namespace

std::vector<int> listed_cipher_suites(
    const std::vector<std::uint8_t>& records) {
  // Each record: C0 and the suite's ID (a standard suite), or C1, the ID
  // and a three-byte IANA number (an OEM suite), then its algorithm bytes
  // (below C0).
  std::vector<int> suites;
  for (std::size_t i = 0; i < records.size();) {
    const std::uint8_t start = records[i];
    // Stray bytes, and a start byte with no ID after it, are stepped over one at a time until a
    // record begins.
    if ((start != 0xC0 && start != 0xC1) || i + 1 >= records.size()) {
      ++i;
      continue;
    }
    suites.push_back(records[i + 1]);
    // C0 03 01 41 81 yields suite 3: the jump of 2 lands on 01, and bytes below C0 are skipped up
    // to the next record. A cut-off C1 record may carry i past the end, which both loop conditions
    // catch.
    i += start == 0xC0 ? 2 : 5;
    while (i < records.size() && records[i] < 0xC0) ++i;
  }
  return suites;
}

// An empty list means the offer is unknown, so both preferred suites are returned, 17 first. A
// list of 1, 2, 3 leaves 3; one with neither 17 nor 3 leaves nothing.
std::vector<int> cipher_candidates(const std::vector<int>& listed) {
  std::vector<int> candidates;
  for (int suite : kPreferredSuites) {
    if (listed.empty() ||
        std::find(listed.begin(), listed.end(), suite) != listed.end()) {
      candidates.push_back(suite);
    }
  }
  return candidates;
}

std::optional<std::string> describe_device_id(
    const std::vector<std::uint8_t>& data) {
  if (data.size() < kDeviceIdMinimum) return std::nullopt;
  // The ID is 20 bits wide, so the third byte's upper half is masked off: 34 12 05 gives 0x051234,
  // or 332340.
  const unsigned manufacturer =
      data[6] | (data[7] << 8) | ((data[8] & 0x0Fu) << 16);
  const unsigned product = data[9] | (data[10] << 8);
  char text[160];
  // The firmware's major number is the low 7 bits of its byte; the minor one is BCD, hence %02X.
  // The IPMI version keeps its major digit in the low half: 0x51 prints as 1.5.
  std::snprintf(text, sizeof text,
                "manufacturer %u (0x%06X), product %u (0x%04X), firmware "
                "version %u.%02X, IPMI %u.%u",
                manufacturer, manufacturer, product, product, data[2] & 0x7Fu,
                data[3], data[4] & 0x0Fu, data[4] >> 4);
  return std::string(text);
}

const char* usage_text() {
  return "Usage:\n"
         "  ipmitool 20 NF CMD [DATA...]\n"
         "      Sends one IPMI request to the BMC (responder 20; net "
         "function/LUN\n"
         "      byte, command and data as two-digit hexadecimal bytes) "
         "and prints\n"
         "      the answer as one line: 20 RESP_NF CMD CC DATA...\n"
         "      A last word @N (N up to 20) stands for N secret data bytes\n"
         "      read from standard input.\n"
         "  pelkin-bridge setup DIR [--lanplus HOST | --lan HOST] [--port N]\n"
         "      [--user NAME] [--password-file FILE] [--kg-file FILE]\n"
         "      [--timeout SECONDS] [--retries N] [--cipher N]\n"
         "      Puts the bridge into DIR as \"ipmitool\" (its front program,\n"
         "      with the bridge itself beside it as \"pelkin-bridge\") with "
         "its\n"
         "      settings \"ipmitool.conf\" (in-band through the kernel's IPMI\n"
         "      driver unless --lanplus or --lan is given).\n";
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
  for (const std::string* file : {&settings.password_file, &settings.kg_file}) {
    if (file->empty()) continue;
    int fd = open_password_file(*file, why);
    if (fd < 0) {
      err << "pelkin-bridge setup: " << why << "\n";
      return 2;
    }
    ::close(fd);
  }
  if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) {
    err << "pelkin-bridge setup: cannot make " << dir << ": "
        << std::strerror(errno) << "\n";
    return 1;
  }
  // The bridge itself goes in beside its front program, which stands as
  // "ipmitool" and runs it for every request no keeper answers: the
  // settings record where.
  char resolved[PATH_MAX];
  if (::realpath(dir.c_str(), resolved) == nullptr) {
    err << "pelkin-bridge setup: cannot find " << dir << ": "
        << std::strerror(errno) << "\n";
    return 1;
  }
  settings.bridge = std::string(resolved) + "/" + kBridgeProgram;
  const std::string front = front_program();
  int self = ::open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
  if (self < 0) {
    err << "pelkin-bridge setup: cannot read the bridge program itself: "
        << std::strerror(errno) << "\n";
    return 1;
  }
  // The front program becomes a program of this user's in DIR: it is
  // copied only when it is one already, as the descriptor read shows.
  std::string found;
  bool absent = false;
  const int front_fd = open_regular_file(front, found, absent);
  if (front_fd < 0) {
    err << "pelkin-bridge setup: cannot read the bridge's front program "
        << front << ": "
        << (found.empty() ? std::strerror(errno) : "it is " + found) << "\n";
    ::close(self);
    return 1;
  }
  struct stat front_info {};
  const std::string front_fault = ::fstat(front_fd, &front_info) != 0
                                      ? std::string(": ") + std::strerror(errno)
                                      : program_fault(front_info, front);
  if (!front_fault.empty()) {
    err << "pelkin-bridge setup: the bridge's front program " << front
        << front_fault << "\n";
    ::close(self);
    ::close(front_fd);
    return 1;
  }
  bool ok = replace_file(dir + "/" + kBridgeProgram, 0755, self, "", why) &&
            replace_file(dir + "/ipmitool", 0755, front_fd, "", why);
  ::close(self);
  ::close(front_fd);
  if (!ok) {
    err << "pelkin-bridge setup: " << why << "\n";
    return 1;
  }

  // Ask the BMC once for its cipher suites and keep one that works, so
  // that no request has to find one.
  std::optional<std::vector<std::uint8_t>> device_id;
  std::string answer;
  if (settings.interface == "lanplus" && settings.cipher.empty()) {
    std::vector<std::uint8_t> records;
    std::string listing_why;
    const std::vector<int> listed =
        cipher_suite_records(settings, records, listing_why)
            ? listed_cipher_suites(records)
            : std::vector<int>();
    out << "Cipher suites the BMC offers: ";
    if (listed.empty()) out << "(no answer)";
    for (std::size_t i = 0; i < listed.size(); ++i) {
      out << (i == 0 ? "" : " ") << listed[i];
    }
    out << "\n";
    if (cipher_candidates(listed).empty()) {
      answer =
          "it offers neither cipher suite 17 nor 3; give one with "
          "--cipher\n";
    }
    for (int suite : cipher_candidates(listed)) {
      Settings trial = settings;
      trial.cipher = std::to_string(suite);
      device_id = get_device_id(trial, answer);
      if (device_id) {
        settings.cipher = trial.cipher;
        out << "Cipher suite " << suite << " works; kept in " << kSettingsFile
            << ".\n";
        break;
      }
    }
  } else {
    device_id = get_device_id(settings, answer);
  }

  ok = replace_file(dir + "/" + kSettingsFile, 0644, -1,
                    settings_text(settings), why);
  if (!ok) {
    err << "pelkin-bridge setup: " << why << "\n";
    return 1;
  }
  out << "Bridge ready: " << dir << "/ipmitool sends requests "
      << (settings.over_lan() ? "over " + settings.interface : std::string("in-band"));
  if (settings.over_lan()) out << " to " << settings.host;
  out << " (settings in " << dir << "/" << kSettingsFile << ").\n"
      << "Add the firmware image, socflash.exe, read.exe and FRUBAT.EXE.\n";
  const std::optional<std::string> described =
      device_id ? describe_device_id(*device_id) : std::nullopt;
  if (!described) {
    err << "pelkin-bridge setup: the BMC gave no Get Device ID answer: "
        << answer;
    return 1;
  }
  out << "The BMC answers Get Device ID: " << *described << "\n";
  return 0;
}

}  // namespace pelkin::bridge
