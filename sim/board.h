// The simulated board: its flash, its settings and faults, and the running
// state of its BMC, kept on disk between runs of the stand-in programs.
//
// State directory (normally DIR/board under the working directory DIR):
//   state.txt    key=value lines a person can read and edit
//   flash.img    the SPI flash contents, byte for byte
//   history.log  one line per stand-in run: what was asked, what came back
// Every run loads the state, acts and saves it again; files are replaced
// by writing a temporary file and renaming it.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "flash.h"
#include "image.h"

namespace pelkin::sim {

inline constexpr char kStateFile[] = "state.txt";
inline constexpr char kFlashFile[] = "flash.img";
inline constexpr char kHistoryFile[] = "history.log";
inline constexpr char kBoardSubdir[] = "board";
inline constexpr char kBoardDirVariable[] = "PELKIN_BOARD_DIR";

// Register values read through read.exe.
inline constexpr std::uint32_t kRegisterAddress = 0x1e6e207c;
inline constexpr std::uint32_t kVersionAddress = 0x1e7221c4;
inline constexpr std::uint32_t kDefaultRegister = 0x4010303;

// How the BMC takes a MAC address write.
enum class MacWrite {
  kUnlock,  // after the OEM unlock (parameter C2), at once
  kCommit,  // no unlock (C2 answers 80); a write answers 00 but is kept only
            // when a commit write follows it inside set in progress
};

// Which requests a busy BMC answers D5.
enum class BusyScope {
  kSetLan,  // Set requests only: Set LAN and SOL Configuration Parameters,
            // Set Channel Access, Set User Access, Name and Password, Set
            // PEF Configuration Parameters, Set Power Restore Policy, Set
            // Front Panel Enables, Set System Boot Options, Set Sensor
            // Thresholds and Hysteresis, Set System Info Parameters, the
            // DCMI Set Asset Tag and Set Management Controller Identifier
            // String, Set Channel Security Keys (its read too)
  kWrites,  // those and Write FRU Data
  kAll,     // every request
};

// How FRUBAT.EXE fails.
enum class FrubatFault {
  kNone,
  kNoFile,   // exits 0 and says it saved, but writes no file
  kFail,     // exits 1, writes nothing
  kPartial,  // writes the first half of the file, cut mid-line, exits 1
  kFill,     // writes the file, then fills the disk it lies on
};

// When a power cut hits the program that started a stand-in.
enum class CutWhen {
  kBefore,  // the request is not carried out
  kMid,     // socflash: half the range written (else as kBefore)
  kAfter,   // carried out and answered, then the caller dies
};

// Settings of the board and the faults it is told to show. `pelkin-board
// init` and `set` change them; the stand-ins only read them, but for the
// two one-shot faults, whose counters count down and switch them off.
//
// Requests are matched as the history writes them ("ipmitool 20 30 01 01
// 05 ...", "socflash socflash if=...", "FRUBAT"): a pattern matches when
// its words begin the request's words, letter case aside.
struct Config {
  std::uint32_t register_value = kDefaultRegister;  // at 1e6e207c
  bool lan1 = true;       // false: every LAN request answers CC
  int silent = 3;         // requests unanswered after a restart; -1
                          // never answers again
  int busy = 1;           // Set LAN requests answered D5 after a
                          // restart; -1 always busy
  bool rollback = false;  // stage LAN writes until set complete
  // User IDs the BMC has, 1 to this: what Get User Access reports as its
  // maximum (BMCs have from a few to 63).
  int users = kUsers;
  long long flash_fail_after = -1;  // bytes socflash writes before failing
  MacWrite mac_write = MacWrite::kUnlock;
  BusyScope busy_on = BusyScope::kSetLan;
  FrubatFault frubat = FrubatFault::kNone;
  // Power cut: the kill_at-th stand-in run from now that matches kill_on
  // kills its caller (SIGKILL to the parent process); 0: off.
  std::string kill_on;
  int kill_at = 0;
  CutWhen kill_when = CutWhen::kBefore;
  // Replaced answer: the answer_at-th ipmitool request from now that
  // matches answer_on (and reaches a BMC that answers) is not carried out
  // and gets `answer_with`: "none" (no answer), "drop" (00 without data) or
  // a completion code of two hexadecimal digits; or "short": carried out,
  // and answered with its first data byte (a Write FRU Data count) one
  // less; 0: off.
  std::string answer_on;
  int answer_at = 0;
  std::string answer_with = "none";
  // What the BMC answers beyond its record: false makes K_g write-only
  // (Set Channel Security Keys' read answers 80), drops the DCMI
  // commands (C1) and the front panel byte of Get Chassis Status (Set
  // Front Panel Enables answers C1).
  bool kg_readable = true;
  bool dcmi = true;
  bool front_panel = true;
};

// What the BMC holds in memory; a restart clears it.
struct Running {
  int silent_left = 0;  // -1: never answers again
  int busy_left = 0;    // -1: always busy
  bool mac_unlocked = false;
  bool set_in_progress = false;
  bool commit_seen = false;
  // LAN parameter writes held back until set complete (rollback), in the
  // order they came: parameter selector, data (with its set selector).
  std::vector<std::pair<std::uint8_t, Bytes>> staged;
  // In effect until the next restart, which loads them from the flash:
  // Get Channel Access (volatile) bytes 1 and 2, the volatile SOL bit rate.
  std::array<std::uint8_t, 2> channel_volatile{0x02, 0x04};
  std::uint8_t sol_rate_volatile = 0x0a;
  bool sol_set_in_progress = false;
  bool pef_set_in_progress = false;
  bool boot_set_in_progress = false;
  bool system_info_set_in_progress = false;
  // PEF's alert string 0, which no restart keeps.
  AlertString pef_string0;
  // The SDR repository's one valid reservation; 0: none.
  std::uint16_t sdr_reservation = 0;
  unsigned restarts = 0;
  unsigned flash_writes = 0;
};

struct Board {
  Flash flash;
  Config config;
  Running running;
  // This run is cut off half-way (socflash); not kept on disk.
  bool power_cut_mid = false;

  // The BMC restarts (after the flash has been written): it stops
  // answering for a while, then refuses Set requests as busy for a while,
  // and forgets what it held in memory.
  void restart();
  // The volatile settings as the flash's non-volatile ones give them.
  void load_volatile();
};

// A pattern of words begins `request` (letter case aside); an empty
// pattern matches nothing.
bool request_matches(const std::string& pattern, const std::string& request);
// Counts a request that matches `pattern` against `countdown`; true when it
// is the one the countdown waited for (the countdown is then 0, off).
bool count_down(const std::string& pattern, int& countdown,
                const std::string& request);
// The power cut due for the stand-in run `request`, if any (counted).
std::optional<CutWhen> take_power_cut(Board& board, const std::string& request);

// Where the stand-ins find the state: $PELKIN_BOARD_DIR if set, else
// ./board of the current directory.
std::filesystem::path default_state_dir();
// The state directory of a working directory: DIR/board, or DIR itself
// when it holds a state file and DIR/board does not.
std::filesystem::path state_dir_of(const std::filesystem::path& workdir);

// Loading and saving. On failure they return false and set `error`.
bool load_board(const std::filesystem::path& dir, Board& board,
                std::string& error);
bool save_board(const std::filesystem::path& dir, const Board& board,
                std::string& error);
// Appends one line to the history (failures ignored: it is only a record).
void append_history(const std::filesystem::path& dir, const std::string& line);

// The words of the enumerated settings, as state.txt and `set` take them.
std::string mac_write_word(MacWrite value);
std::string busy_scope_word(BusyScope value);
std::string frubat_word(FrubatFault value);
std::string cut_when_word(CutWhen value);
std::optional<MacWrite> parse_mac_write(const std::string& text);
std::optional<BusyScope> parse_busy_scope(const std::string& text);
std::optional<FrubatFault> parse_frubat(const std::string& text);
std::optional<CutWhen> parse_cut_when(const std::string& text);
// "none", "drop", "short" or two hexadecimal digits.
bool valid_answer_with(const std::string& text);

// state.txt text of a board, and back. Parsing fails on an unknown key or
// a value out of range, naming the line.
std::string state_text(const Board& board);
bool parse_state_text(const std::string& text, Board& board,
                      std::string& error);

// Writes `data` to `path` through a temporary file and a rename.
bool write_file_atomic(const std::filesystem::path& path,
                       const std::string& data, std::string& error);
std::optional<std::string> read_whole_file(const std::filesystem::path& path);

// Numbers as the programs take them: decimal, or hexadecimal after 0x.
std::optional<unsigned long long> parse_number(const std::string& text);
// Hexadecimal digits without prefix (at most 16).
std::optional<unsigned long long> parse_hex(const std::string& text);
// A two-digit byte "0a"/"0A".
std::optional<std::uint8_t> parse_hex_byte(const std::string& text);
std::string hex_bytes(const Bytes& bytes, const char* separator);

// Splits on blanks and tabs.
std::vector<std::string> split_words(const std::string& text);
std::string join_words(const std::vector<std::string>& words);
std::string lower(std::string text);

}  // namespace pelkin::sim
