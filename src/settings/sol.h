// The Serial over LAN configuration of each LAN's channel: enable,
// authentication, character accumulation, retries and the two bit rates.
// The payload channel and port are the BMC's own and are not carried.
// A BMC that does not support SOL (answer 80, C1, CC or C9 to its first
// parameter at the save) has none to carry, and the run log says so once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "settings/carried.h"

namespace pelkin {

struct SolParameterRow {
  std::uint8_t number;
  const char* name;  // "SOL Enable"
  const char* key;   // the word of the snapshot line ("sol-enable")
  std::size_t size;  // data bytes
};

// Every row, in the order of the requests.
const std::vector<SolParameterRow>& sol_parameter_table();
// The row of a parameter number or a snapshot key; nullptr when none.
const SolParameterRow* sol_parameter_row(std::uint8_t number);
const SolParameterRow* sol_parameter_row(const std::string& key);

// Saves the SOL parameters of each LAN whose IP settings were saved.
// Returns false, after saying which one and what the BMC answered, when one
// could not be saved. With `shown` ("/s") nothing fails: each value becomes
// a line "BMC LAN[n] SOL ...= VALUE" there instead.
bool read_sol(Platform& sys, Carried& carried,
              std::vector<std::string>* shown = nullptr);

// Writes the saved parameters back between set in progress and set
// complete, with a commit before set complete; every request under the
// busy rule. Returns false when any request was not carried out.
bool write_sol(Platform& sys, const Carried& carried);

// Reads every saved parameter back; one line per difference. Returns the
// number of differences.
int verify_sol(Platform& sys, const Carried& carried);

}  // namespace pelkin
