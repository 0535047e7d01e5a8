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

#include <string>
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

// Writes the names and the access back and disables the users that were
// disabled; every request under the busy rule. Returns false when a
// request was not carried out.
bool write_users(Platform& sys, const Carried& carried, UsersRestored& out);

// Reads every user back; one line per difference. Returns the number of
// differences.
int verify_users(Platform& sys, const Carried& carried,
                 const UsersRestored& restored);

// "ops", or "" for an empty name: the name as text, cut at its first zero
// byte, other bytes outside printable ASCII as "?".
std::string user_name_text(const std::array<std::uint8_t, 16>& name);

}  // namespace pelkin
