// The programs the board answers as. Each has a pure part that acts on a
// loaded Board and returns what the program prints and its exit status
// (what the unit tests drive), and an entry point that loads the board's
// state, runs the pure part, prints, and saves the state again.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "board.h"

namespace pelkin::sim {

struct Outcome {
  Outcome() = default;
  Outcome(std::string out, int code) : output(std::move(out)), status(code) {}

  std::string output;  // what goes to standard output
  int status = 0;      // exit status
  // What the history records of the output, when not its last line (an
  // answer that carries a key).
  std::string recorded;
};

// ---- ipmitool: one raw IPMI request, "20 NF CMD DATA..." ----
// The answer line is "20 NF+4 CMD CC DATA...", or an error line whose first
// word is not "20" (malformed request, BMC not answering). A request that
// ends with the word "@N" takes N more data bytes from `secret` (the
// program reads them from standard input); it is refused unless `secret`
// holds exactly N bytes.
inline constexpr std::size_t kMaxSecretBytes = 20;
Outcome ipmitool_request(Board& board, const std::string& request,
                         const Bytes& secret = {});

// ---- socflash: programs the flash from an image file ----
// `command` is the joined argument text ("socflash if=... skip=..."); a
// leading word "socflash" is dropped. Image names are taken relative to
// `workdir` and matched without regard to letter case.
Outcome socflash_run(Board& board, const std::string& command,
                     const std::filesystem::path& workdir);

// ---- read.exe: prints a controller register ----
Outcome read_register(const Board& board, const std::string& arguments);

// ---- FRUBAT.EXE: the FRU inventory as a batch file ----
inline constexpr char kFruBatchName[] = "FRU.bat";
inline constexpr char kDiskFillName[] = "DISKFULL.TMP";
inline constexpr std::size_t kFruBytesPerLine = 16;
std::string fru_batch_text(const Bytes& fru);
Outcome frubat_run(Board& board, const std::filesystem::path& workdir);

// ---- Entry points; args[0] is the program name ----
int ipmitool_main(const std::vector<std::string>& args);
int socflash_main(const std::vector<std::string>& args);
int read_main(const std::vector<std::string>& args);
int frubat_main(const std::vector<std::string>& args);
int manage_main(const std::vector<std::string>& args);

// Runs `act` on the board found by default_state_dir(): loads it, prints
// the outcome, saves it and records the run in the history. A board that
// cannot be loaded gives an error line and exit status 3.
int run_on_board(const std::string& name, const std::string& request,
                 const std::function<Outcome(Board&)>& act);

}  // namespace pelkin::sim
