// Platform event filtering: PEF control, the action global control, the
// two startup delays, the event filter table (each filter whole, and its
// configuration byte), the alert policy table, the alert string keys and
// strings, and the group control table where the BMC has one. Every entry
// of a table the BMC reports is carried; the counts themselves are the
// BMC's own, read and never written.
//
// A BMC that does not answer Get PEF Capabilities (80, C1, CC or C9) has
// no PEF to carry, and the run log says so once; so does a parameter it
// lacks. A filter the manufacturer set up ("manufacturer pre-configured")
// is not the technician's to write: only its enable is carried, and only
// its enable is read back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace pelkin {

struct Carried;

// One PEF configuration parameter, or one entry of a table, as the BMC
// answered it at the save: the data after the revision byte. For a table
// it starts with the set selector (an alert string's block: the string's
// selector, then the block's), so that it is written back as it stands.
struct PefParameter {
  std::uint8_t number = 0;
  std::vector<std::uint8_t> data;

  bool operator==(const PefParameter&) const = default;
};

// What the save kept of PEF, in the order of the requests; empty: PEF is
// not carried.
struct PefSettings {
  std::vector<PefParameter> parameters;

  bool operator==(const PefSettings&) const = default;
};

// Which selectors a parameter has.
enum class PefSets {
  kNone,          // one value, selectors 00 00
  kEntries,       // one entry per selector, from `first` to the count
  kStringBlocks,  // per string, its 16-byte blocks from 1
};

struct PefParameterRow {
  std::uint8_t number;
  const char* name;   // "Event Filter"; with sets the part before the selector
  const char* after;  // with sets the part after it (" Configuration")
  const char* key;    // the word of the snapshot line ("event-filter")
  std::size_t size;   // data bytes at least, the selectors included
  PefSets sets;
  std::uint8_t count;  // with sets: the parameter that gives their number
  std::uint8_t first;  // with sets: the first selector
  // The bits of the first byte after the selectors that the read-back
  // compares (the others are reserved); every later byte is compared whole.
  std::uint8_t compared;
};

// Every carried row, in the order of the requests.
const std::vector<PefParameterRow>& pef_parameter_table();
// The row of a parameter number or a snapshot key; nullptr when none.
const PefParameterRow* pef_parameter_row(std::uint8_t number);
const PefParameterRow* pef_parameter_row(const std::string& key);

// "Event Filter 3 Configuration", "Alert String 1 Block 2": the name of
// the saved entry `p` (without "BMC PEF").
std::string pef_parameter_name(const PefParameter& p);

// Whether the restore writes `p`: all but the whole entry of a filter the
// manufacturer set up, whose enable is written by its configuration byte.
bool pef_written(const PefParameter& p);

// Saves the PEF configuration into `carried.pef`. Returns false, after
// saying which parameter and what the BMC answered, when one could not be
// saved (no answer, a malformed answer, busy past the retry limit). With
// `shown` ("/s") nothing fails: each value becomes a line "BMC PEF NAME=
// VALUE" there instead, an unreadable one as such, each alert string as
// one line of text.
bool read_pef(Platform& sys, Carried& carried,
              std::vector<std::string>* shown = nullptr);

// Writes every saved parameter back that `pef_written` allows, between set
// in progress and set complete, with a commit before set complete; every
// request under the busy rule. A BMC that does not know the commit (80, C1
// or CC) keeps the writes without it: said, not counted as failed.
// Returns false when any request was not carried out.
bool write_pef(Platform& sys, const Carried& carried);

// Reads every written parameter back, one Get each, and compares the bits
// the restore wrote; one line per difference. Returns the number of
// differences.
int verify_pef(Platform& sys, const Carried& carried);

}  // namespace pelkin
