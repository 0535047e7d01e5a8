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

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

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

// Settings of the board and the faults it is told to show. `pelkin-board
// init` and `set` change them; the stand-ins only read them.
struct Config {
  std::uint32_t register_value = kDefaultRegister;  // at 1e6e207c
  bool lan1 = true;                 // false: every LAN request answers CC
  int silent = 3;                   // requests unanswered after a restart; -1
                                    // never answers again
  int busy = 1;                     // Set LAN requests answered D5 after a
                                    // restart; -1 always busy
  bool rollback = false;            // stage LAN writes until set complete
  long long flash_fail_after = -1;  // bytes socflash writes before failing
};

// What the BMC holds in memory; a restart clears it.
struct Running {
  int silent_left = 0;  // -1: never answers again
  int busy_left = 0;    // -1: always busy
  bool mac_unlocked = false;
  bool set_in_progress = false;
  bool commit_seen = false;
  std::map<std::uint8_t, Bytes> staged;  // parameter selector -> data
  unsigned restarts = 0;
  unsigned flash_writes = 0;
};

struct Board {
  Bytes flash;
  Config config;
  Running running;

  // The BMC restarts (after the flash has been written): it stops
  // answering for a while, then refuses Set requests as busy for a while,
  // and forgets what it held in memory.
  void restart();
};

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
