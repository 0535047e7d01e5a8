// read_system_names, write_system_names, verify_system_names.
#include "settings/system_names.h"

#include <algorithm>

#include "bmc/request.h"
#include "common/capture.h"
#include "common/texts.h"
#include "settings/carried.h"
#include "settings/group.h"
#include "settings/report.h"

namespace pelkin {

namespace {

// Parameter 0 of the System Info Parameters: set in progress.
constexpr std::uint8_t kSetComplete = 0x00;
constexpr std::uint8_t kSetInProgress = 0x01;
constexpr std::uint8_t kCommitWrite = 0x02;
// Set 0 gives the encoding and the length before the string's first bytes.
constexpr std::size_t kSetHeader = 2;
constexpr std::size_t kFirstSetText = kSystemInfoSetSize - kSetHeader;
// Answer data of Get System Info Parameters before the set's bytes: the
// revision and the set selector.
constexpr std::size_t kAnswerHeader = 2;
// DCMI: the group extension's first data byte, and the most bytes of a
// string one request reads or writes.
constexpr std::uint8_t kDcmiGroup = 0xdc;
constexpr std::size_t kDcmiPiece = 16;
// Answer data of a DCMI string read before its bytes: the group byte and
// the string's total length.
constexpr std::size_t kDcmiHeader = 2;

// clang-format off
const std::vector<SystemInfoRow> kTable = {
  {0x02, text::kSystemName, "name"},
  {0x03, text::kPrimaryOsName, "primary-os-name"},
  {0x04, text::kOsName, "os-name"},
  {0x06, text::kBmcUrl, "bmc-url"},
  {0x07, text::kBaseOsUrl, "base-os-url"},
};
// clang-format on

const SystemInfoRow* row_of(std::uint8_t parameter) {
  for (const SystemInfoRow& row : kTable) {
    if (row.parameter == parameter) return &row;
  }
  return nullptr;
}

const SystemInfoRow* row_of(const std::string& key) {
  for (const SystemInfoRow& row : kTable) {
    if (key == row.key) return &row;
  }
  return nullptr;
}

// A DCMI string: its requests, and where the carried settings keep it.
struct DcmiString {
  const char* name;
  std::uint8_t get;  // the commands that read and write it
  std::uint8_t set;
  const char* key;  // its word on the snapshot line
  std::optional<std::vector<std::uint8_t>> SystemNames::*kept;
};

// The asset tag first: it tells whether the BMC speaks DCMI at all.
const DcmiString kDcmiStrings[] = {
    {text::kAssetTag, 0x06, 0x08, "asset-tag", &SystemNames::asset_tag},
    {text::kControllerId, 0x09, 0x0a, "controller-id",
     &SystemNames::controller_id},
};

// Printable ASCII as it is, any other byte as "?".
std::string printable(const std::vector<std::uint8_t>& bytes) {
  std::string out;
  for (const std::uint8_t c : bytes) {
    out += c >= ' ' && c < 0x7f ? static_cast<char>(c) : '?';
  }
  return textf(text::kShowSystemName, out.c_str());
}

// The string's bytes: those of set 0 after its header, then every further
// set, cut at the length set 0 gives.
std::vector<std::uint8_t> string_bytes(const SystemInfoString& s) {
  std::vector<std::uint8_t> out;
  if (s.sets.empty()) return out;
  const std::size_t length = s.sets.front()[1];
  for (std::size_t k = 0; k < s.sets.size(); ++k) {
    const std::size_t from = k == 0 ? kSetHeader : 0;
    out.insert(out.end(), s.sets[k].begin() + static_cast<long>(from),
               s.sets[k].end());
  }
  out.resize(std::min(out.size(), length));
  return out;
}

BmcAnswer get_set(Platform& sys, const SystemInfoRow& row, std::size_t set,
                  std::string& cmd) {
  cmd = textf(text::kGetSystemInfo, row.parameter, static_cast<unsigned>(set));
  log_append(sys, text::kReadSystemInfoLog, row.name, static_cast<int>(set),
             cmd.c_str());
  return bmc_request(sys, cmd.c_str());
}

// The 16 bytes of set `set` in an answer: answered 00 for that set, with
// at least the encoding and the length for set 0 and one byte for any
// other. A BMC that leaves out the zero bytes after the string's end has
// them filled in.
bool set_data(const BmcAnswer& answer, std::size_t set, SystemInfoSet& out) {
  std::vector<std::uint8_t> data;
  const std::size_t least = kAnswerHeader + (set == 0 ? kSetHeader : 1);
  if (!answer.ok_with(least, data) || data[1] != set) return false;
  out = {};
  const std::size_t count =
      std::min(kSystemInfoSetSize, data.size() - kAnswerHeader);
  std::copy_n(data.begin() + kAnswerHeader, count, out.begin());
  return true;
}

enum class Read { kDone, kLacking, kFailed };

// Every set of one string. kLacking: the BMC does not have it (`answer`
// says how); kFailed: `cmd` and `answer` say which request failed.
Read read_string(Platform& sys, const SystemInfoRow& row, SystemInfoString& out,
                 std::string& cmd, BmcAnswer& answer) {
  out = {};
  out.parameter = row.parameter;
  for (std::size_t set = 0, sets = 1; set < sets; ++set) {
    answer = get_set(sys, row, set, cmd);
    if (answer.unsupported()) return Read::kLacking;
    SystemInfoSet bytes{};
    if (!set_data(answer, set, bytes)) return Read::kFailed;
    if (set == 0) sets = system_info_sets(bytes[1]);
    out.sets.push_back(bytes);
  }
  return Read::kDone;
}

// One DCMI string, piece by piece from offset 0 to the total length the
// first answer gives. kLacking: the first request was not supported.
Read read_dcmi(Platform& sys, const DcmiString& d,
               std::vector<std::uint8_t>& out, std::string& cmd,
               BmcAnswer& answer) {
  out.clear();
  std::size_t total = kDcmiPiece;
  for (std::size_t offset = 0; offset == 0 || offset < total;) {
    const std::size_t count = std::min(kDcmiPiece, total - offset);
    cmd = textf(text::kGetDcmiString, d.get, static_cast<unsigned>(offset),
                static_cast<unsigned>(count));
    log_append(sys, text::kReadDcmiLog, d.name, static_cast<unsigned>(offset),
               cmd.c_str());
    answer = bmc_request(sys, cmd.c_str());
    if (offset == 0 && answer.unsupported()) return Read::kLacking;
    std::vector<std::uint8_t> data;
    if (!answer.ok_with(kDcmiHeader, data) || data[0] != kDcmiGroup) {
      return Read::kFailed;
    }
    if (offset == 0) total = data[1];
    const std::size_t wanted = std::min(count, total - offset);
    if (data.size() - kDcmiHeader < wanted) return Read::kFailed;
    out.insert(out.end(), data.begin() + kDcmiHeader,
               data.begin() + static_cast<long>(kDcmiHeader + wanted));
    offset += wanted;
    if (total == 0) break;
  }
  return Read::kDone;
}

// A setting that could not be read: a line of "/s", or the save fails.
bool not_read(Platform& sys, const std::string& name, const std::string& cmd,
              const BmcAnswer& answer, std::vector<std::string>* shown) {
  if (shown == nullptr) {
    report_not_saved(sys, name, cmd, answer);
    return false;
  }
  shown->push_back(
      textf(text::kShowMoreLine, name.c_str(), unreadable(answer).c_str()));
  return true;
}

bool read_system_info(Platform& sys, Carried& carried,
                      std::vector<std::string>* shown) {
  for (const SystemInfoRow& row : kTable) {
    SystemInfoString string;
    std::string cmd;
    BmcAnswer answer;
    const Read got = read_string(sys, row, string, cmd, answer);
    if (got == Read::kLacking && answer.code() == completion::kInvalidCommand) {
      // No such command: none of them is there.
      note_not_carried(sys, text::kSystemInfoAll);
      return true;
    }
    if (got == Read::kLacking) {
      note_not_carried(sys, row.name);
      continue;
    }
    if (got == Read::kFailed) {
      if (!not_read(sys, row.name, cmd, answer, shown)) return false;
      continue;
    }
    if (shown != nullptr) {
      shown->push_back(textf(text::kShowMoreLine, row.name,
                             printable(string_bytes(string)).c_str()));
    } else {
      note_digits(carried, answer);
    }
    carried.system_names.strings.push_back(std::move(string));
  }
  return true;
}

bool read_dcmi_strings(Platform& sys, Carried& carried,
                       std::vector<std::string>* shown) {
  for (const DcmiString& d : kDcmiStrings) {
    std::vector<std::uint8_t> bytes;
    std::string cmd;
    BmcAnswer answer;
    const Read got = read_dcmi(sys, d, bytes, cmd, answer);
    if (got == Read::kLacking && &d == &kDcmiStrings[0] &&
        (answer.code() == completion::kInvalidCommand ||
         answer.code() == completion::kInvalidData)) {
      // No DCMI at all.
      note_not_carried(sys, text::kDcmiAll);
      return true;
    }
    if (got == Read::kLacking) {
      note_not_carried(sys, d.name);
      continue;
    }
    if (got == Read::kFailed) {
      if (!not_read(sys, d.name, cmd, answer, shown)) return false;
      continue;
    }
    if (shown != nullptr) {
      shown->push_back(
          textf(text::kShowMoreLine, d.name, printable(bytes).c_str()));
    } else {
      note_digits(carried, answer);
    }
    carried.system_names.*d.kept = std::move(bytes);
  }
  return true;
}

// One request of parameter 0 (set in progress), its header logged.
BmcAnswer info_set(Platform& sys, std::uint8_t value, std::string& cmd) {
  cmd = textf(text::kSystemInfoSetInProgress, value);
  log_append(sys, text::kSetSystemInfoLog, cmd.c_str());
  return bmc_request(sys, cmd.c_str());
}

bool write_system_info(Platform& sys, const Carried& carried) {
  const std::vector<SystemInfoString>& strings = carried.system_names.strings;
  if (strings.empty()) return true;
  std::string cmd;
  // A BMC without set in progress takes the writes as they come.
  BmcAnswer answer = begin_set_in_progress(
      sys, text::kSystemInfoAll,
      [&sys](std::uint8_t value, std::string& text) {
        return info_set(sys, value, text);
      },
      cmd);
  const bool in_progress = !answer.unsupported();
  if (in_progress && !carried_out(sys, cmd.c_str(), answer)) return false;
  bool done = true;
  for (const SystemInfoString& s : strings) {
    const SystemInfoRow* row = row_of(s.parameter);
    if (row == nullptr) continue;
    for (std::size_t set = 0; set < s.sets.size(); ++set) {
      cmd = textf(text::kSetSystemInfo, s.parameter, static_cast<unsigned>(set),
                  hex_bytes(s.sets[set], carried.upper_digits).c_str());
      log_append(sys, text::kWriteSystemInfoLog, row->name,
                 static_cast<int>(set), cmd.c_str());
      done =
          carried_out(sys, cmd.c_str(), bmc_request(sys, cmd.c_str())) && done;
    }
  }
  if (in_progress) {
    // The commit is optional: a BMC without it keeps the writes as made.
    answer = info_set(sys, kCommitWrite, cmd);
    if (!answer.unsupported()) {
      done = carried_out(sys, cmd.c_str(), answer) && done;
    }
    answer = info_set(sys, kSetComplete, cmd);
    done = carried_out(sys, cmd.c_str(), answer) && done;
  }
  return done;
}

bool write_dcmi_strings(Platform& sys, const Carried& carried) {
  bool done = true;
  for (const DcmiString& d : kDcmiStrings) {
    const auto& kept = carried.system_names.*d.kept;
    if (!kept) continue;
    const std::vector<std::uint8_t>& bytes = *kept;
    // An empty string is written as one piece of no bytes.
    for (std::size_t offset = 0; offset == 0 || offset < bytes.size();) {
      const std::size_t count = std::min(kDcmiPiece, bytes.size() - offset);
      const std::vector<std::uint8_t> piece(
          bytes.begin() + static_cast<long>(offset),
          bytes.begin() + static_cast<long>(offset + count));
      const std::string data =
          piece.empty() ? "" : " " + hex_bytes(piece, carried.upper_digits);
      const std::string cmd =
          textf(text::kSetDcmiString, d.set, static_cast<unsigned>(offset),
                static_cast<unsigned>(count), data.c_str());
      log_append(sys, text::kWriteDcmiLog, d.name,
                 static_cast<unsigned>(offset), cmd.c_str());
      done =
          carried_out(sys, cmd.c_str(), bmc_request(sys, cmd.c_str())) && done;
      offset += count;
      if (bytes.empty()) break;
    }
  }
  return done;
}

}  // namespace

const std::vector<SystemInfoRow>& system_info_table() {
  return kTable;
}

std::size_t system_info_sets(std::uint8_t length) {
  if (length <= kFirstSetText) return 1;
  return 1 +
         (length - kFirstSetText + kSystemInfoSetSize - 1) / kSystemInfoSetSize;
}

bool read_system_names(Platform& sys, Carried& carried,
                       std::vector<std::string>* shown) {
  return read_system_info(sys, carried, shown) &&
         read_dcmi_strings(sys, carried, shown);
}

bool write_system_names(Platform& sys, const Carried& carried) {
  const bool info = write_system_info(sys, carried);
  return write_dcmi_strings(sys, carried) && info;
}

int verify_system_names(Platform& sys, const Carried& carried) {
  int differences = 0;
  for (const SystemInfoString& s : carried.system_names.strings) {
    const SystemInfoRow* row = row_of(s.parameter);
    if (row == nullptr) continue;
    for (std::size_t set = 0; set < s.sets.size(); ++set) {
      std::string cmd;
      const BmcAnswer answer = get_set(sys, *row, set, cmd);
      const std::string name =
          textf(text::kNameSystemInfoSet, row->name, static_cast<int>(set));
      SystemInfoSet now{};
      if (!set_data(answer, set, now)) {
        report_difference(sys, name, hex_bytes(s.sets[set]),
                          unreadable(answer));
        ++differences;
      } else if (now != s.sets[set]) {
        report_difference(sys, name, hex_bytes(s.sets[set]), hex_bytes(now));
        ++differences;
      }
    }
  }
  for (const DcmiString& d : kDcmiStrings) {
    const auto& kept = carried.system_names.*d.kept;
    if (!kept) continue;
    std::vector<std::uint8_t> now;
    std::string cmd;
    BmcAnswer answer;
    if (read_dcmi(sys, d, now, cmd, answer) != Read::kDone) {
      report_difference(sys, d.name, printable(*kept), unreadable(answer));
      ++differences;
    } else if (now != *kept) {
      report_difference(sys, d.name, printable(*kept), printable(now));
      ++differences;
    }
  }
  return differences;
}

// ---- The group's row ----

namespace {

bool save_system_names(Platform& sys, Carried& carried, GroupRun&) {
  return read_system_names(sys, carried);
}

bool holds_system_names(const Carried& carried) {
  return !carried.system_names.empty();
}

bool restore_system_names(Platform& sys, const Carried& carried, GroupRun&) {
  return write_system_names(sys, carried);
}

int verify_system_names_group(Platform& sys, const Carried& carried,
                              const GroupRun&) {
  return verify_system_names(sys, carried);
}

void show_system_names(Platform& sys, Carried& each_lan,
                       std::vector<std::string>& lines) {
  read_system_names(sys, each_lan, &lines);
}

// Bytes as words of two hexadecimal digits; "-" for none.
std::string byte_words(const std::vector<std::uint8_t>& bytes) {
  return bytes.empty() ? "-" : hex_bytes(bytes);
}

bool parse_bytes(const std::vector<std::string>& w, std::size_t from,
                 std::vector<std::uint8_t>& out) {
  out.clear();
  if (w.size() == from + 1 && w[from] == "-") return true;
  for (std::size_t k = from; k < w.size(); ++k) {
    const auto byte = parse_hex_byte(w[k]);
    if (!byte) return false;
    out.push_back(*byte);
  }
  return !out.empty();
}

// "system-name name 00 09 73 65 ..." (every set's 16 bytes, in order) for
// each System Info string; "system-name asset-tag 52 41 ..." ("-" for an
// empty one) for each DCMI string.
void format_system_names(const Carried& carried, std::string& out) {
  const SystemNames& names = carried.system_names;
  for (const SystemInfoString& s : names.strings) {
    const SystemInfoRow* row = row_of(s.parameter);
    if (row == nullptr) continue;
    out += std::string("system-name ") + row->key;
    for (const SystemInfoSet& set : s.sets) out += " " + hex_bytes(set);
    out += "\n";
  }
  for (const DcmiString& d : kDcmiStrings) {
    const auto& kept = names.*d.kept;
    if (kept)
      out +=
          std::string("system-name ") + d.key + " " + byte_words(*kept) + "\n";
  }
}

bool parse_system_name(const std::vector<std::string>& w, Carried& carried) {
  if (w.size() < 3) return false;
  SystemNames& names = carried.system_names;
  for (const DcmiString& d : kDcmiStrings) {
    if (w[1] != d.key) continue;
    std::vector<std::uint8_t> bytes;
    if (names.*d.kept || !parse_bytes(w, 2, bytes) || bytes.size() > 0xff) {
      return false;
    }
    names.*d.kept = std::move(bytes);
    return true;
  }
  const SystemInfoRow* row = row_of(w[1]);
  if (row == nullptr) return false;
  for (const SystemInfoString& s : names.strings) {
    if (s.parameter == row->parameter) return false;
  }
  std::vector<std::uint8_t> bytes;
  if (!parse_bytes(w, 2, bytes) || bytes.empty() ||
      bytes.size() % kSystemInfoSetSize != 0) {
    return false;
  }
  SystemInfoString s;
  s.parameter = row->parameter;
  for (std::size_t k = 0; k < bytes.size(); k += kSystemInfoSetSize) {
    SystemInfoSet set{};
    std::copy_n(bytes.begin() + static_cast<long>(k), kSystemInfoSetSize,
                set.begin());
    s.sets.push_back(set);
  }
  // Exactly the sets its length needs.
  if (s.sets.size() != system_info_sets(s.sets.front()[1])) return false;
  names.strings.push_back(std::move(s));
  return true;
}

}  // namespace

extern const CarriedGroup kSystemNamesGroup = {
    .key = text::kResultKeySystemNames,
    .line_per_lan = false,
    .result_line = 11,
    .snapshot_line = 9,
    .update_all_only = false,
    .read_back_last = false,
    .own_file = false,
    .save = save_system_names,
    .keep = nullptr,
    .load = nullptr,
    .prepare = nullptr,
    .prepared_from = nullptr,
    .describe = nullptr,
    .holds = holds_system_names,
    .restore = restore_system_names,
    .verify = verify_system_names_group,
    .finished = nullptr,
    .show = show_system_names,
    .format = format_system_names,
    .snapshot_word = "system-name",
    .parse = parse_system_name,
};

}  // namespace pelkin
