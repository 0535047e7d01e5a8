// The bridge's settings: the file "ipmitool.conf" beside the bridge, one
// "key=value" a line, "#" starting a remark line.
//
//   interface=open            in-band, through the kernel's IPMI driver
//                             (the default, also without a file)
//   interface=lanplus         over the LAN, IPMI 2.0 (or "lan", IPMI 1.5),
//   host=NAME-OR-ADDRESS      with these keys; host and password_file are
//   port=623                  needed, the others optional
//   user=NAME
//   password_file=/ABS/PATH   readable by its owner (the running user) only
//   timeout=SECONDS           ipmitool -N
//   retries=COUNT             ipmitool -R
//   cipher=SUITE              ipmitool -C (lanplus; e.g. 3 or 17), which
//                             spares ipmitool asking the BMC for its cipher
//                             suites before every request
//   ipmitool=/usr/bin/ipmitool  the system ipmitool (an absolute path)
//
// The password itself is never in this file nor on any command line: the
// system ipmitool reads it from the password file.
#pragma once

#include <string>
#include <vector>

namespace pelkin::bridge {

inline constexpr char kSettingsFile[] = "ipmitool.conf";
inline constexpr char kDefaultIpmitool[] = "/usr/bin/ipmitool";

struct Settings {
  std::string interface = "open";
  std::string host;
  std::string port;
  std::string user;
  std::string password_file;
  std::string timeout;
  std::string retries;
  std::string cipher;
  std::string ipmitool = kDefaultIpmitool;

  bool over_lan() const { return interface != "open"; }
};

// Parses settings text over the defaults. Returns false with the reason in
// `why` on an unknown or repeated key, a bad value, or a missing or
// misplaced one.
bool parse_settings(const std::string& text, Settings& settings,
                    std::string& why);

// The text of a settings file that parses back to `settings`.
std::string settings_text(const Settings& settings);

// Reads the settings file at `path`; no file means the defaults. Refuses a
// file that anyone but its owner (the running user or root) may change,
// since it names the program the bridge runs, and anything but a regular
// file (a FIFO, a directory, a link to nothing), unopened.
bool load_settings(const std::string& path, Settings& settings,
                   std::string& why);

// Opens the password file for reading. Refuses (returns -1 with the reason)
// unless it is a regular file that belongs to the running user and that no
// one else may read or change; anything else is not waited on.
int open_password_file(const std::string& path, std::string& why);

// The options that choose how ipmitool reaches the BMC, the password file
// given as `password_path`.
std::vector<std::string> interface_arguments(const Settings& settings,
                                             const std::string& password_path);

// How long one run of the system ipmitool may take before the bridge ends
// it: a backstop above what its own timeout and retries allow (ipmitool's
// defaults when the settings give none), in seconds of real time.
unsigned backstop_seconds(const Settings& settings);

// The directory the running program file stands in (symbolic links
// resolved); "" when it cannot be told.
std::string own_directory();

}  // namespace pelkin::bridge
