// The steps of a request that the bridge's two programs share. The full
// bridge (`pelkin-bridge`, linked to libfreeipmi) sends requests in a
// session of its own or in-band, sets up working directories and leaves
// sessions with keepers. Its front program (`pelkin-bridge-front`, what
// setup puts into a working directory as "ipmitool") links no IPMI
// library: it answers a request through the run's keeper when one lives,
// and otherwise runs the full bridge that setup recorded in its place,
// which then does all it does when run itself. A request starts one small
// program that way, not the IPMI library's loading and setup.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "form.h"
#include "settings.h"

namespace pelkin::bridge {

// The full bridge's name in a working directory: setup puts a copy there
// and records its path in the settings (`bridge=`), so that the front
// program runs that one program and no other, wherever it is copied.
inline constexpr char kBridgeProgram[] = "pelkin-bridge";
// The front program, found beside the full bridge by setup.
inline constexpr char kFrontProgram[] = "pelkin-bridge-front";
// The name the full bridge gets when it is run for a session of its own:
// the keeper was asked already.
inline constexpr char kOwnSessionName[] = "ipmitool-own-session";

// Prints the answer `line` and returns `code`.
int print_line(const std::string& line, int code);

// A request that is not sent: the reason goes into the answer line and, as
// the user has to act on it, to the screen as well. Returns 2.
int refuse(const std::string& reason);

// The bridge's own time limit: past it, the request gets no answer. It
// runs on the bridge's clock (awake_clock.h): a time the process was seen
// not to run moves it on. A limit this process was started with (by the
// front program, which ran in its place) is kept when it ends sooner.
void arm_time_limit(unsigned seconds);

// Whether a clock speed-up is preloaded into this process (pelkin's tests
// run under one).
bool clock_sped_up();

// A request, its secret bytes and the settings it goes out with. The
// secret bytes are wiped when it goes.
struct Prepared {
  Prepared() = default;
  Prepared(Prepared&&) = default;
  Prepared& operator=(Prepared&&) = default;
  ~Prepared();

  Request request;
  std::vector<std::uint8_t> secret;
  std::string directory;  // where the program and its settings stand
  Settings settings;
};

// The directory a request goes out from, with its settings and its
// keeper: the program's own; for the full bridge run by the front program
// (named kOwnSessionName), the front's, which it runs in. "" when it
// cannot be told.
std::string request_directory(const char* name);

// The steps before a request from `directory` goes out: parsed, its
// secret bytes read, the settings loaded, the password and K_g files
// checked. Nullopt when it is not sent; its line is printed then and
// `code` is the exit status.
std::optional<Prepared> prepare_request(const std::vector<std::string>& words,
                                        const std::string& directory,
                                        int& code);

// Over the LAN, asks the keeper of the request's directory (which it
// enters) and prints the answer: the exit status then, nullopt when no
// keeper answered.
std::optional<int> answer_from_keeper(Prepared& prepared);

// Why the program file that `info` describes may not be run as one of
// this user's own: "" when it is a regular file that belongs to the
// running user or root, that no one else may change and that may be run;
// else the rest of a sentence about it (" belongs to another user").
std::string program_fault(const struct stat& info, const std::string& path);

// The full bridge that `settings` record, opened once (links followed)
// and checked on what was opened (program_fault), so that what runs is
// what was checked, whatever the name points at meanwhile. Its descriptor
// for run_in_place; -1 with the reason otherwise.
int open_recorded_bridge(const Settings& settings, std::string& why);

// This very program, opened for run_in_place to run it again; -1 when it
// cannot be.
int open_own_program();

// Runs the program open on `program_fd` in this process's place, named
// `name` (argv[0] as it is when null), with `argv`'s arguments, without a
// clock speed-up, the secret bytes (if any) on its standard input through
// a pipe. Returns only when that fails, with errno set.
void run_in_place(int program_fd, char** argv, const char* name,
                  const std::vector<std::uint8_t>& secret);

}  // namespace pelkin::bridge
