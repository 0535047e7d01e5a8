// read_sol, write_sol, verify_sol.
#include "settings/sol.h"

#include <algorithm>

#include "bmc/request.h"
#include "common/capture.h"
#include "common/texts.h"
#include "settings/group.h"
#include "settings/parameter_table.h"
#include "settings/report.h"

namespace pelkin {

namespace {

// clang-format off
const std::vector<SolParameterRow> kTable = {
  {0x01, "SOL Enable", "sol-enable", 1},
  {0x02, "SOL Authentication", "sol-auth", 1},
  {0x03, "SOL Character Accumulate", "sol-accumulate", 2},
  {0x04, "SOL Retry", "sol-retry", 2},
  {0x05, "SOL Bit Rate (non-volatile)", "sol-rate", 1},
  {0x06, "SOL Bit Rate (volatile)", "sol-rate-volatile", 1},
};
// clang-format on

std::string full_name(int n, const SolParameterRow& row) {
  return textf(text::kNameLanParameter, n, row.name);
}

// The data after the revision byte of an answer that has at least `size`.
bool parameter_data(const BmcAnswer& answer, std::size_t size,
                    std::vector<std::uint8_t>& out) {
  std::vector<std::uint8_t> data;
  // One more byte than the value is required, for the revision in front. For a size of 2 the
  // answer needs three bytes, and bytes 1 and 2 are copied; further ones are dropped.
  if (!answer.ok_with(size + 1, data)) return false;
  out.assign(data.begin() + 1, data.begin() + 1 + static_cast<long>(size));
  return true;
}

BmcAnswer get_parameter(Platform& sys, int n, const SolParameterRow& row,
                        std::string& cmd) {
  cmd = textf(text::kReadSolParameter, lan_channel(n), row.number);
  log_append(sys, text::kReadLanParameterLog, n, row.name, cmd.c_str());
  return bmc_request(sys, cmd.c_str());
}

// One SOL set-in-progress request (00 complete, 01 in progress, 02 commit),
// its header logged.
BmcAnswer sol_request(Platform& sys, int n, std::uint8_t value,
                      std::string& cmd) {
  cmd = textf(text::kSolSetInProgress, lan_channel(n), value);
  log_append(sys, text::kSetSolLog, n, cmd.c_str());
  return bmc_request(sys, cmd.c_str());
}

// As sol_request; true when carried out.
bool sol_set(Platform& sys, int n, std::uint8_t value) {
  std::string cmd;
  const BmcAnswer answer = sol_request(sys, n, value, cmd);
  return carried_out(sys, cmd.c_str(), answer);
}

}  // namespace

const std::vector<SolParameterRow>& sol_parameter_table() {
  return kTable;
}

const SolParameterRow* sol_parameter_row(std::uint8_t number) {
  return row_of_number(kTable, number);
}

const SolParameterRow* sol_parameter_row(const std::string& key) {
  return row_of_key(kTable, key);
}

bool read_sol(Platform& sys, Carried& carried,
              std::vector<std::string>* shown) {
  for (LanSettings& lan : carried.lans) {
    if (!lan.has_lan) continue;
    const int n = lan.n;
    for (const SolParameterRow& row : kTable) {
      std::string cmd;
      const BmcAnswer answer = get_parameter(sys, n, row, cmd);
      if (answer.unsupported()) {
        // Without the first, the BMC has no SOL on this channel.
        if (&row == &kTable.front()) {
          note_not_carried(sys, textf(text::kNameLanParameter, n, text::kSol));
          break;
        }
        log_append(sys, text::kNotSupported, full_name(n, row).c_str());
        continue;
      }
      LanParameter kept;
      kept.number = row.number;
      if (!parameter_data(answer, row.size, kept.data)) {
        if (shown != nullptr) {
          shown->push_back(textf(text::kShowMoreLine, full_name(n, row).c_str(),
                                 unreadable(answer).c_str()));
          continue;
        }
        report_not_saved(sys, full_name(n, row), cmd, answer);
        return false;
      }
      if (shown != nullptr) {
        shown->push_back(textf(text::kShowMoreLine, full_name(n, row).c_str(),
                               hex_bytes(kept.data).c_str()));
      } else {
        note_digits(carried, answer);
      }
      lan.sol.push_back(std::move(kept));
    }
  }
  return true;
}

bool write_sol(Platform& sys, const Carried& carried) {
  bool done = true;
  for (const LanSettings& lan : carried.lans) {
    if (lan.sol.empty()) continue;
    const int n = lan.n;
    std::string begin;
    const std::string name = textf(text::kNameLanParameter, n, text::kSol);
    const BmcAnswer begun = begin_set_in_progress(
        sys, name.c_str(),
        [&sys, n](std::uint8_t value, std::string& text) {
          return sol_request(sys, n, value, text);
        },
        begin);
    if (!carried_out(sys, begin.c_str(), begun)) {
      done = false;
      continue;
    }
    for (const LanParameter& p : lan.sol) {
      const SolParameterRow* row = sol_parameter_row(p.number);
      if (row == nullptr) continue;
      const std::string cmd =
          textf(text::kWriteSolParameter, lan_channel(n), p.number,
                hex_bytes(p.data, carried.upper_digits).c_str());
      log_append(sys, text::kWriteLanParameterLog, n, row->name, cmd.c_str());
      done =
          carried_out(sys, cmd.c_str(), bmc_request(sys, cmd.c_str())) && done;
    }
    done = sol_set(sys, n, 0x02) && done;
    done = sol_set(sys, n, 0x00) && done;
  }
  return done;
}

int verify_sol(Platform& sys, const Carried& carried) {
  int differences = 0;
  for (const LanSettings& lan : carried.lans) {
    for (const LanParameter& p : lan.sol) {
      const SolParameterRow* row = sol_parameter_row(p.number);
      if (row == nullptr) continue;
      std::string cmd;
      const BmcAnswer answer = get_parameter(sys, lan.n, *row, cmd);
      std::vector<std::uint8_t> now;
      // The length asked for is that of the saved value, so both sides of the comparison below
      // have the same number of bytes.
      if (!parameter_data(answer, p.data.size(), now)) {
        report_difference(sys, full_name(lan.n, *row), hex_bytes(p.data),
                          unreadable(answer));
        // A value that cannot be read back counts as a difference, because nothing shows that it
        // was restored.
        ++differences;
      } else if (now != p.data) {
        report_difference(sys, full_name(lan.n, *row), hex_bytes(p.data),
                          hex_bytes(now));
        ++differences;
      }
    }
  }
  return differences;
}

// ---- The group's row ----

namespace {

bool save_sol(Platform& sys, Carried& carried, GroupRun&) {
  return read_sol(sys, carried);
}

bool holds_sol(const Carried& carried) {
  for (const LanSettings& lan : carried.lans) {
    if (!lan.sol.empty()) return true;
  }
  return false;
}

bool restore_sol(Platform& sys, const Carried& carried, GroupRun&) {
  return write_sol(sys, carried);
}

int verify_sol_group(Platform& sys, const Carried& carried, const GroupRun&) {
  return verify_sol(sys, carried);
}

void show_sol(Platform& sys, Carried& each_lan,
              std::vector<std::string>& lines) {
  read_sol(sys, each_lan, &lines);
}

// "sol-parameter 1 sol-accumulate 0a 50": each saved parameter.
void format_sol(const Carried& carried, std::string& out) {
  for (const LanSettings& lan : carried.lans) {
    for (const LanParameter& p : lan.sol) {
      const SolParameterRow* row = sol_parameter_row(p.number);
      if (row == nullptr) continue;
      out += "sol-parameter " + std::to_string(lan.n) + " " + row->key + " " +
             hex_bytes(p.data) + "\n";
    }
  }
}

// "sol-accumulate 0a 50" after "sol-parameter N": each parameter once.
bool parse_sol(const std::vector<std::string>& w, LanSettings& lan) {
  const SolParameterRow* row =
      w.size() >= 3 ? sol_parameter_row(w[2]) : nullptr;
  if (row == nullptr || w.size() != 3 + row->size) return false;
  for (const LanParameter& p : lan.sol) {
    if (p.number == row->number) return false;
  }
  LanParameter p;
  p.number = row->number;
  for (std::size_t k = 3; k < w.size(); ++k) {
    const auto byte = parse_hex_byte(w[k]);
    if (!byte) return false;
    p.data.push_back(*byte);
  }
  lan.sol.push_back(std::move(p));
  return true;
}

bool parse_sol_line(const std::vector<std::string>& w, Carried& carried) {
  LanSettings* lan = saved_lan(carried, w);
  return lan != nullptr && parse_sol(w, *lan);
}

}  // namespace

extern const CarriedGroup kSolGroup = {
    .key = text::kResultKeySol,
    .line_per_lan = false,
    .result_line = 6,
    .snapshot_line = 3,
    .update_all_only = false,
    .read_back_last = false,
    .own_file = false,
    .save = save_sol,
    .keep = nullptr,
    .load = nullptr,
    .prepare = nullptr,
    .prepared_from = nullptr,
    .describe = nullptr,
    .holds = holds_sol,
    .restore = restore_sol,
    .verify = verify_sol_group,
    .finished = nullptr,
    .show = show_sol,
    .format = format_sol,
    .snapshot_word = "sol-parameter",
    .parse = parse_sol_line,
};

}  // namespace pelkin
