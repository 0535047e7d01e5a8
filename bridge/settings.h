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
//   kg_file=/ABS/PATH         K_g, the BMC key of IPMI 2.0 (lanplus), as
//                             text or 0x and hexadecimal digits; optional,
//                             checked like the password file
//   timeout=SECONDS           one message's timeout (default 1, lan 2)
//   retries=COUNT             its resends (default 4)
//   cipher=SUITE              the cipher suite (lanplus; e.g. 3 or 17,
//                             default 3); setup keeps one that works
//   bridge=/ABS/PATH          the full bridge that the front program in a
//                             working directory runs when no keeper
//                             answers (see program.h); setup writes it
//   ipmitool=PATH             accepted from earlier versions, which ran the
//                             system ipmitool; no longer used
//
// The password itself is never in this file nor on any command line: the
// bridge reads it from the password file when it opens a session.
#pragma once

#include <string>
#include <vector>

namespace pelkin::bridge {

inline constexpr char kSettingsFile[] = "ipmitool.conf";

struct Settings {
  std::string interface = "open";
  std::string host;
  std::string port;
  std::string user;
  std::string password_file;
  std::string timeout;
  std::string retries;
  std::string cipher;
  std::string kg_file;
  std::string keepalive;
  std::string bridge;
  std::string ipmitool;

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
// since it names the BMC the password goes to, and anything but a regular
// file (a FIFO, a directory, a link to nothing), unread. The checks are
// made on the descriptor that is then read, never on the name.
bool load_settings(const std::string& path, Settings& settings,
                   std::string& why);

// Opens a file that must be a regular one for reading, close-on-exec.
// What stands at `path` is opened once as a path only (links followed; a
// FIFO or a device is not opened for reading, nor waited on) and looked
// at on that descriptor; a regular file is then opened for reading
// through that very descriptor, so that what is read is what was looked
// at, whatever the name points at meanwhile. -1 with `found` set when
// something else stands there ("a FIFO", "a link to nothing"); -1 with
// errno otherwise, and `absent` when nothing at all stands there.
int open_regular_file(const std::string& path, std::string& found,
                      bool& absent);

// Opens the password file for reading. Refuses (returns -1 with the reason)
// unless it is a regular file that belongs to the running user and that no
// one else may read or change, as the returned descriptor itself shows;
// anything else is not opened for reading nor waited on.
int open_password_file(const std::string& path, std::string& why);

// The bridge's own time limit for one request, in seconds of real time:
// above what a message's timeout and retries allow for a request and for
// opening a session (the defaults when the settings give none), twice, so
// that a keeper that fails and a session of the bridge's own both fit.
unsigned backstop_seconds(const Settings& settings);

// How long one message may go unanswered, its resends included, before it
// counts as lost, in seconds (over the LAN).
unsigned session_seconds(const Settings& settings);

// After how many seconds of silence the keeper, while a pelkin run holds
// the directory, asks the BMC for its device ID so that the kept session
// outlives the run's pauses (`keepalive=`; 0: never). By default half of
// session_seconds, at most 10: the IPMI library counts a session as lost
// after session_seconds of silence, and BMCs close one after tens of
// seconds without a message.
unsigned keepalive_seconds(const Settings& settings);

// The directory the running program file stands in (symbolic links
// resolved); "" when it cannot be told.
std::string own_directory();

}  // namespace pelkin::bridge
