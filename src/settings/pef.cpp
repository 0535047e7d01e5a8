// The PEF configuration: its table, and read_pef, write_pef and verify_pef
// over it, in that order.
#include "settings/pef.h"

#include <algorithm>
#include <map>
#include <optional>

#include "bmc/request.h"
#include "common/capture.h"
#include "common/texts.h"
#include "settings/carried.h"
#include "settings/group.h"
#include "settings/parameter_table.h"
#include "settings/report.h"

namespace pelkin {

namespace {

// Get PEF Capabilities: version, action support, number of filters.
constexpr std::size_t kCapabilitiesSize = 3;
// Set in progress (parameter 0).
constexpr std::uint8_t kSetComplete = 0x00;
constexpr std::uint8_t kSetInProgress = 0x01;
constexpr std::uint8_t kCommitWrite = 0x02;
// The parameters that give the number of a table's entries.
constexpr std::uint8_t kFilterCount = 0x05;
constexpr std::uint8_t kPolicyCount = 0x08;
constexpr std::uint8_t kStringCount = 0x0b;
constexpr std::uint8_t kGroupControlCount = 0x0e;
constexpr std::uint8_t kCountBits = 0x7f;
// An event filter, whole and by its configuration byte (the first after
// the selector): bit 7 enables it, bits 6:5 say whose it is, 4:0 reserved.
constexpr std::uint8_t kEventFilter = 0x06;
constexpr std::uint8_t kEventFilterConfiguration = 0x07;
constexpr std::uint8_t kFilterEnable = 0x80;
constexpr std::uint8_t kFilterKind = 0x60;
constexpr std::uint8_t kFilterByManufacturer = 0x40;
// Alert strings go in blocks of 16 bytes, up to the one with the
// terminating zero; a string that never ends stops at the last block asked.
constexpr std::size_t kBlockSize = 16;
constexpr unsigned kMostBlocks = 16;
// A saved entry holds at most this many bytes.
constexpr std::size_t kMostData = 64;

using enum PefSets;

// clang-format off
const std::vector<PefParameterRow> kTable = {
  {0x01, "Control", "", "control", 1, kNone, 0, 0, 0x0f},
  {0x02, "Action Global Control", "", "action-control", 1, kNone, 0, 0, 0x3f},
  {0x03, "Startup Delay", "", "startup-delay", 1, kNone, 0, 0, 0xff},
  {0x04, "Alert Startup Delay", "", "alert-startup-delay", 1, kNone, 0, 0, 0xff},
  {kEventFilter, "Event Filter", "", "event-filter", 21, kEntries, kFilterCount, 1, kFilterEnable | kFilterKind},
  {kEventFilterConfiguration, "Event Filter", " Configuration", "event-filter-configuration", 2, kEntries, kFilterCount, 1, kFilterEnable | kFilterKind},
  {0x09, "Alert Policy", "", "alert-policy", 4, kEntries, kPolicyCount, 1, 0xff},
  {0x0c, "Alert String", " Keys", "alert-string-keys", 3, kEntries, kStringCount, 0, 0x7f},
  {0x0d, "Alert String", "", "alert-string", 3, kStringBlocks, kStringCount, 0, 0xff},
  {0x0f, "Group Control", "", "group-control", 2, kEntries, kGroupControlCount, 1, 0xff},
};
// clang-format on

// The names of the counts, in the run log.
const std::map<std::uint8_t, const char*> kCountNames = {
    {kFilterCount, "Number of Event Filters"},
    {kPolicyCount, "Number of Alert Policy Entries"},
    {kStringCount, "Number of Alert Strings"},
    {kGroupControlCount, "Number of Group Control Table Entries"},
};

std::size_t selector_bytes(const PefParameterRow& row) {
  switch (row.sets) {
    case kNone:
      return 0;
    case kEntries:
      return 1;
    case kStringBlocks:
      break;
  }
  return 2;
}

std::uint8_t set_of(const PefParameterRow& row, const PefParameter& p) {
  return row.sets == kNone ? 0 : p.data[0];
}

std::uint8_t block_of(const PefParameterRow& row, const PefParameter& p) {
  return row.sets == kStringBlocks ? p.data[1] : 0;
}

bool by_manufacturer(const PefParameter& p) {
  return (p.number == kEventFilter || p.number == kEventFilterConfiguration) &&
         (p.data[1] & kFilterKind) == kFilterByManufacturer;
}

// The data after the revision byte of an answer that has at least `size`.
bool parameter_data(const BmcAnswer& answer, std::size_t size,
                    std::vector<std::uint8_t>& out) {
  std::vector<std::uint8_t> data;
  if (!answer.ok_with(size + 1, data)) return false;
  out.assign(data.begin() + 1, data.end());
  return true;
}

BmcAnswer get_parameter(Platform& sys, std::uint8_t number, std::uint8_t set,
                        std::uint8_t block, const std::string& name,
                        std::string& cmd) {
  cmd = textf(text::kReadPefParameter, number, set, block);
  log_append(sys, text::kReadPefParameterLog, name.c_str(), cmd.c_str());
  return bmc_request(sys, cmd.c_str());
}

// One set-in-progress request (complete, in progress, commit), its header
// logged.
BmcAnswer pef_set(Platform& sys, std::uint8_t value, std::string& cmd) {
  cmd = textf(text::kPefSetInProgress, value);
  log_append(sys, text::kSetPefLog, cmd.c_str());
  return bmc_request(sys, cmd.c_str());
}

std::string entry_name(const PefParameterRow& row, unsigned set,
                       unsigned block) {
  if (row.sets == kNone) return row.name;
  const std::string name = textf(text::kNameWithSet, row.name, set, row.after);
  if (row.sets == kEntries) return name;
  return textf(text::kPefBlock, name.c_str(), block);
}

std::string full_name(const std::string& name) {
  return textf(text::kNamePef, name.c_str());
}

// The value as a technician reads it: the bytes after the selectors.
std::string value_text(const PefParameterRow& row,
                       const std::vector<std::uint8_t>& data) {
  const std::size_t skip = std::min(selector_bytes(row), data.size());
  return hex_bytes(data.data() + skip, data.size() - skip);
}

// An alert string's bytes as text: up to its first zero byte, quoted,
// bytes outside printable ASCII as "\xNN".
std::string string_text(const std::vector<std::uint8_t>& bytes) {
  std::string out = "\"";
  for (const std::uint8_t c : bytes) {
    if (c == 0) break;
    if (c >= ' ' && c < 0x7f && c != '\\') {
      out += static_cast<char>(c);
    } else {
      out += "\\x" + hex_byte(c);
    }
  }
  return out + "\"";
}

// The bits the restore wrote and the BMC keeps, compared: the selectors,
// the compared bits of the first byte after them (of a filter the
// manufacturer set up: its enable alone), every later byte.
bool same(const PefParameterRow& row, const PefParameter& was,
          const std::vector<std::uint8_t>& now) {
  if (now.size() < was.data.size()) return false;
  const std::size_t at = selector_bytes(row);
  if (!std::equal(was.data.begin(), was.data.begin() + static_cast<long>(at),
                  now.begin())) {
    return false;
  }
  if (at == was.data.size()) return true;
  const std::uint8_t bits = by_manufacturer(was) ? kFilterEnable : row.compared;
  if (((was.data[at] ^ now[at]) & bits) != 0) return false;
  return std::equal(was.data.begin() + static_cast<long>(at) + 1,
                    was.data.end(), now.begin() + static_cast<long>(at) + 1);
}

// What a save has to say of an answer it cannot keep: a line of "/s", or
// the stop before the flash.
bool not_kept(Platform& sys, const std::string& name, const std::string& cmd,
              const BmcAnswer& answer, std::vector<std::string>* shown) {
  if (shown == nullptr) {
    report_not_saved(sys, name, cmd, answer);
    return false;
  }
  shown->push_back(
      textf(text::kShowMoreLine, name.c_str(), unreadable(answer).c_str()));
  return true;
}

// The save's walk over the table: each count asked once, when the first
// table that needs it comes.
class PefReader {
 public:
  PefReader(Platform& sys, Carried& carried, std::vector<std::string>* shown)
      : sys_(sys), carried_(carried), shown_(shown) {}

  // False when the save stops.
  bool row(const PefParameterRow& row) {
    if (row.sets == kNone) return entry(row, 0, 0).has_value();
    std::optional<unsigned> count;
    if (!count_of(row.count, count)) return false;
    if (!count) return true;
    bool said = false;
    for (unsigned set = row.first; set <= *count; ++set) {
      if (row.sets == kStringBlocks) {
        if (!string_of(row, set, said)) return false;
        continue;
      }
      const auto kept = entry(row, set, 0);
      if (!kept) return false;
      note_lacking(row, set, 0, *kept, said);
    }
    return true;
  }

 private:
  enum class Kept { kYes, kLacking, kUnreadable };

  // One Get; nullopt when the save stops.
  std::optional<Kept> entry(const PefParameterRow& row, unsigned set,
                            unsigned block) {
    const std::string name = entry_name(row, set, block);
    std::string cmd;
    const BmcAnswer answer =
        get_parameter(sys_, row.number, static_cast<std::uint8_t>(set),
                      static_cast<std::uint8_t>(block), name, cmd);
    if (answer.unsupported()) {
      if (row.sets == kNone) note_not_carried(sys_, full_name(name));
      return Kept::kLacking;
    }
    PefParameter kept;
    kept.number = row.number;
    if (!parameter_data(answer, row.size, kept.data)) {
      if (!not_kept(sys_, full_name(name), cmd, answer, shown_)) {
        return std::nullopt;
      }
      return Kept::kUnreadable;
    }
    if (shown_ == nullptr) {
      note_digits(carried_, answer);
    } else if (row.sets != kStringBlocks) {
      shown_->push_back(textf(text::kShowMoreLine, full_name(name).c_str(),
                              value_text(row, kept.data).c_str()));
    }
    carried_.pef.parameters.push_back(std::move(kept));
    return Kept::kYes;
  }

  void note_lacking(const PefParameterRow& row, unsigned set, unsigned block,
                    Kept kept, bool& said) {
    if (kept != Kept::kLacking || said) return;
    note_not_carried(sys_, full_name(entry_name(row, set, block)));
    said = true;
  }

  // The blocks of one alert string, up to the one that holds its
  // terminating zero. A BMC that has no further block (80, CC, C9) ends the
  // string there.
  bool string_of(const PefParameterRow& row, unsigned set, bool& said) {
    std::vector<std::uint8_t> text;
    for (unsigned block = 1; block <= kMostBlocks; ++block) {
      const auto kept = entry(row, set, block);
      if (!kept) return false;
      if (kept == Kept::kLacking && block == 1) {
        note_lacking(row, set, block, *kept, said);
      }
      if (kept != Kept::kYes) break;
      const std::vector<std::uint8_t>& data =
          carried_.pef.parameters.back().data;
      text.insert(text.end(), data.begin() + 2, data.end());
      if (data.size() < 2 + kBlockSize ||
          std::find(data.begin() + 2, data.end(), 0) != data.end()) {
        break;
      }
    }
    if (shown_ != nullptr && !text.empty()) {
      shown_->push_back(
          textf(text::kShowMoreLine,
                full_name(textf(text::kNameWithSet, row.name, set, row.after))
                    .c_str(),
                string_text(text).c_str()));
    }
    return true;
  }

  // The number of entries parameter `number` gives, asked once; none when
  // the BMC lacks it (said once) or could not say (in "/s"). False when the
  // save stops.
  bool count_of(std::uint8_t number, std::optional<unsigned>& count) {
    if (const auto it = counts_.find(number); it != counts_.end()) {
      count = it->second;
      return true;
    }
    count.reset();
    const std::string name = kCountNames.at(number);
    std::string cmd;
    const BmcAnswer answer = get_parameter(sys_, number, 0, 0, name, cmd);
    std::vector<std::uint8_t> data;
    if (answer.unsupported()) {
      note_not_carried(sys_, full_name(name));
    } else if (!parameter_data(answer, 1, data)) {
      if (!not_kept(sys_, full_name(name), cmd, answer, shown_)) return false;
    } else {
      count = data[0] & kCountBits;
      if (shown_ != nullptr) {
        shown_->push_back(textf(text::kShowMoreLine, full_name(name).c_str(),
                                std::to_string(*count).c_str()));
      }
    }
    counts_[number] = count;
    return true;
  }

  Platform& sys_;
  Carried& carried_;
  std::vector<std::string>* shown_;
  std::map<std::uint8_t, std::optional<unsigned>> counts_;
};

}  // namespace

const std::vector<PefParameterRow>& pef_parameter_table() {
  return kTable;
}

const PefParameterRow* pef_parameter_row(std::uint8_t number) {
  return row_of_number(kTable, number);
}

const PefParameterRow* pef_parameter_row(const std::string& key) {
  return row_of_key(kTable, key);
}

std::string pef_parameter_name(const PefParameter& p) {
  const PefParameterRow* row = pef_parameter_row(p.number);
  if (row == nullptr) return hex_byte(p.number);
  return entry_name(*row, set_of(*row, p), block_of(*row, p));
}

bool pef_written(const PefParameter& p) {
  return !(p.number == kEventFilter && by_manufacturer(p));
}

bool read_pef(Platform& sys, Carried& carried,
              std::vector<std::string>* shown) {
  const std::string capabilities = full_name(text::kPefCapabilities);
  log_append(sys, text::kGetPefCapabilitiesLog, text::kGetPefCapabilities);
  const BmcAnswer answer = bmc_request(sys, text::kGetPefCapabilities);
  if (answer.unsupported()) {
    note_not_carried(sys, text::kPef);
    return true;
  }
  std::vector<std::uint8_t> data;
  if (!answer.ok_with(kCapabilitiesSize, data)) {
    return not_kept(sys, capabilities, text::kGetPefCapabilities, answer,
                    shown);
  }
  PefReader reader(sys, carried, shown);
  for (const PefParameterRow& row : kTable) {
    if (!reader.row(row)) return false;
  }
  return true;
}

bool write_pef(Platform& sys, const Carried& carried) {
  if (carried.pef.parameters.empty()) return true;
  std::string cmd;
  BmcAnswer answer = begin_set_in_progress(
      sys, text::kPef,
      [&sys](std::uint8_t value, std::string& text) {
        return pef_set(sys, value, text);
      },
      cmd);
  if (!carried_out(sys, cmd.c_str(), answer)) return false;

  bool done = true;
  for (const PefParameter& p : carried.pef.parameters) {
    const std::string name = full_name(pef_parameter_name(p));
    if (!pef_written(p)) {
      log_append(sys, text::kPefPreconfigured, name.c_str());
      continue;
    }
    cmd = textf(text::kWritePefParameter, p.number,
                hex_bytes(p.data, carried.upper_digits).c_str());
    log_append(sys, text::kWritePefParameterLog, pef_parameter_name(p).c_str(),
               cmd.c_str());
    done = carried_out(sys, cmd.c_str(), bmc_request(sys, cmd.c_str())) && done;
  }

  answer = pef_set(sys, kCommitWrite, cmd);
  const std::string code = answer.code();
  if (answer.answered() && (code == completion::kParameterNotSupported ||
                            code == completion::kInvalidCommand ||
                            code == completion::kInvalidData)) {
    log_append(sys, text::kPefNoCommit, code.c_str());
  } else {
    done = carried_out(sys, cmd.c_str(), answer) && done;
  }
  answer = pef_set(sys, kSetComplete, cmd);
  return carried_out(sys, cmd.c_str(), answer) && done;
}

int verify_pef(Platform& sys, const Carried& carried) {
  int differences = 0;
  for (const PefParameter& p : carried.pef.parameters) {
    const PefParameterRow* row = pef_parameter_row(p.number);
    if (row == nullptr || !pef_written(p)) continue;
    const std::string name = pef_parameter_name(p);
    std::string cmd;
    const BmcAnswer answer = get_parameter(sys, p.number, set_of(*row, p),
                                           block_of(*row, p), name, cmd);
    std::vector<std::uint8_t> now;
    if (!parameter_data(answer, p.data.size(), now)) {
      report_difference(sys, full_name(name), value_text(*row, p.data),
                        unreadable(answer));
      ++differences;
    } else if (!same(*row, p, now)) {
      now.resize(p.data.size());
      report_difference(sys, full_name(name), value_text(*row, p.data),
                        value_text(*row, now));
      ++differences;
    }
  }
  return differences;
}

// ---- The group's row ----

namespace {

bool save_pef(Platform& sys, Carried& carried, GroupRun&) {
  return read_pef(sys, carried);
}

bool holds_pef(const Carried& carried) {
  return !carried.pef.parameters.empty();
}

bool restore_pef(Platform& sys, const Carried& carried, GroupRun&) {
  return write_pef(sys, carried);
}

int verify_pef_group(Platform& sys, const Carried& carried, const GroupRun&) {
  return verify_pef(sys, carried);
}

void show_pef(Platform& sys, Carried& each_lan,
              std::vector<std::string>& lines) {
  read_pef(sys, each_lan, &lines);
}

// "pef-parameter control 0f", "pef-parameter event-filter 03 c0 ...": each
// saved parameter, its data with the selectors it starts with.
void format_pef(const Carried& carried, std::string& out) {
  for (const PefParameter& p : carried.pef.parameters) {
    const PefParameterRow* row = pef_parameter_row(p.number);
    if (row == nullptr) continue;
    out += std::string("pef-parameter ") + row->key + " " + hex_bytes(p.data) +
           "\n";
  }
}

// "pef-parameter KEY DATA...": each entry once.
bool parse_pef(const std::vector<std::string>& w, Carried& carried) {
  const PefParameterRow* row =
      w.size() >= 3 ? pef_parameter_row(w[1]) : nullptr;
  if (row == nullptr) return false;
  PefParameter p;
  p.number = row->number;
  for (std::size_t k = 2; k < w.size(); ++k) {
    const auto byte = parse_hex_byte(w[k]);
    if (!byte) return false;
    p.data.push_back(*byte);
  }
  if (p.data.size() < row->size || p.data.size() > kMostData) return false;
  for (const PefParameter& other : carried.pef.parameters) {
    if (other.number == p.number && set_of(*row, other) == set_of(*row, p) &&
        block_of(*row, other) == block_of(*row, p)) {
      return false;
    }
  }
  carried.pef.parameters.push_back(std::move(p));
  return true;
}

}  // namespace

extern const CarriedGroup kPefGroup = {
    .key = text::kResultKeyPef,
    .line_per_lan = false,
    .result_line = 8,
    .snapshot_line = 6,
    .update_all_only = false,
    .read_back_last = false,
    .own_file = false,
    .save = save_pef,
    .keep = nullptr,
    .load = nullptr,
    .prepare = nullptr,
    .prepared_from = nullptr,
    .describe = nullptr,
    .holds = holds_pef,
    .restore = restore_pef,
    .verify = verify_pef_group,
    .finished = nullptr,
    .show = show_pef,
    .format = format_pef,
    .snapshot_word = "pef-parameter",
    .parse = parse_pef,
};

}  // namespace pelkin
