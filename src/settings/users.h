// The BMC's user accounts: for every user ID the BMC reports, the name,
// and for each LAN carried the privilege limit, IPMI messaging, link
// authentication and callback-only; and whether the user is enabled.
//
// A BMC never gives a password back, so a flash leaves each account with
// the image's password. pelkin never turns on a user whose password it did
// not set in this run: such a user gets back its name and access, but
// stays disabled unless the flashed image left it enabled (with the
// image's password). That is said, and it is not a failed restore.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "settings/carried.h"

namespace pelkin {

// Saves every user of the BMC, asked on each LAN whose IP settings were
// saved. A BMC that answers the first Get User Access with 80, C1, CC or
// C9 has no users to carry: said once in the run log. Returns false, after
// saying why, when a save failed. With `shown` ("/s") each user becomes a
// line there instead and nothing fails.
bool read_users(Platform& sys, Carried& carried,
                std::vector<std::string>* shown = nullptr);

// What the restore did that the read-back must know.
struct UsersRestored {
  // Users saved enabled that stay disabled: no password was set for them
  // and the image left them disabled. IPMI messaging stays off for them.
  std::vector<std::uint8_t> kept_disabled;
};

// The passwords of "USERS.PW" in the work directory, one line a user:
// "user N PASSWORD", the password the rest of the line. A password is never
// shown, logged or saved anywhere, and its bytes are overwritten when it is
// forgotten. Not copied: one copy lives from the check before the flash to
// the restore of the users.
struct Passwords {
  std::vector<std::pair<std::uint8_t, std::string>> by_user;

  Passwords() = default;
  Passwords(const Passwords&) = delete;
  Passwords& operator=(const Passwords&) = delete;
  ~Passwords() { forget(); }
  // Overwrites every password, then drops them all.
  void forget();
};

// Reads and checks the password file against the users the BMC has
// (`carried.users`) into `out`, after telling the platform that the process
// now holds secrets. No file: no passwords, true. Returns false, after
// saying each mistake with the file's name and the line's number (never a
// byte of a password), when the file is no regular file of the run's user,
// group or others may use it, or a line is not "user N PASSWORD", gives a
// user the BMC does not have or one given on an earlier line, or has a
// password of more than 20 bytes or with a control character in it. `out`
// then holds no password.
bool read_password_file(Platform& sys, const Carried& carried, Passwords& out);

// Writes the names and the access back. A user with a password in
// `passwords` gets it with Set User Password, checked with "test
// password", and is enabled or disabled as saved. Any other user is never
// turned on (see above). Every request under the busy rule. Returns false
// when a request was not carried out.
bool write_users(Platform& sys, const Carried& carried,
                 const Passwords& passwords, UsersRestored& out);

// Reads every user back; one line per difference. Returns the number of
// differences.
int verify_users(Platform& sys, const Carried& carried,
                 const UsersRestored& restored);

// "ops", or "" for an empty name: the name as text, cut at its first zero
// byte, other bytes outside printable ASCII as "?".
std::string user_name_text(const std::array<std::uint8_t, 16>& name);

}  // namespace pelkin
