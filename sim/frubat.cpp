// FRUBAT.EXE: saves the board's FRU inventory as "FRU.bat" in the current
// directory, one ipmitool Write FRU Data command per 16 bytes:
//
//   @ECHO OFF
//   REM FRU inventory of the BMC, 256 bytes, FRU device 0
//   ipmitool 20 28 12 00 00 00 01 00 00 01 ...
//
// Lines end in CR LF, as a DOS batch file's do; every line is at most 74
// characters long. The program asks the BMC for the inventory, so it fails
// (and writes nothing) while the BMC does not answer. Faults (frubat=):
// no file but exit 0, exit 1 and no file, half a file and exit 1, or a
// whole file and then a full disk (the rest of the room taken by
// "DISKFULL.TMP").
#include <cstdio>
#include <fstream>

#include "standins.h"

namespace pelkin::sim {
namespace fs = std::filesystem;

namespace {

void write_partial(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

// Writes `path` until the file system it lies on has no room left.
void fill_disk(const fs::path& path) {
  std::FILE* out = std::fopen(path.c_str(), "wb");
  if (out == nullptr) return;
  std::setvbuf(out, nullptr, _IONBF, 0);
  const std::string block(64 * 1024, '\0');
  while (std::fwrite(block.data(), 1, block.size(), out) == block.size()) {
  }
  // The last bytes that still fit.
  while (std::fwrite(block.data(), 1, 1, out) == 1) {
  }
  std::fclose(out);
}

}  // namespace

std::string fru_batch_text(const Bytes& fru) {
  std::string text = "@ECHO OFF\r\n";
  text += "REM FRU inventory of the BMC, " + std::to_string(fru.size()) +
          " bytes, FRU device 0\r\n";
  for (std::size_t at = 0; at < fru.size(); at += kFruBytesPerLine) {
    const std::size_t end = std::min(fru.size(), at + kFruBytesPerLine);
    char head[40];
    std::snprintf(head, sizeof head, "ipmitool 20 28 12 00 %02zx %02zx ",
                  at & 0xFF, at >> 8);
    text += head;
    text += hex_bytes(Bytes(fru.begin() + static_cast<std::ptrdiff_t>(at),
                            fru.begin() + static_cast<std::ptrdiff_t>(end)),
                      " ");
    text += "\r\n";
  }
  return text;
}

Outcome frubat_run(Board& board, const fs::path& workdir) {
  Running& running = board.running;
  if (running.silent_left != 0) {
    if (running.silent_left > 0) --running.silent_left;
    return {"Error: no response from BMC, FRU.bat not written\n", 1};
  }
  const Bytes fru = read_fru(board.flash);
  const std::string saved = "FRU inventory of " + std::to_string(fru.size()) +
                            " bytes saved to FRU.bat\n";
  const FrubatFault fault = board.config.frubat;
  if (fault == FrubatFault::kNoFile) return {saved, 0};
  if (fault == FrubatFault::kFail) {
    return {"Error: FRU inventory not read, FRU.bat not written\n", 1};
  }
  std::string text = fru_batch_text(fru);
  if (fault == FrubatFault::kPartial) {
    // Cut in the middle of a line, as a program that dies while writing.
    text.resize(text.size() / 2);
    write_partial(workdir / kFruBatchName, text);
    return {"Error: write error, FRU.bat incomplete\n", 1};
  }
  std::string error;
  if (!write_file_atomic(workdir / kFruBatchName, text, error)) {
    return {"Error: " + error + "\n", 1};
  }
  if (fault == FrubatFault::kFill) fill_disk(workdir / kDiskFillName);
  return {saved, 0};
}

int frubat_main(const std::vector<std::string>& args) {
  const std::string arguments =
      join_words(std::vector<std::string>(args.begin() + 1, args.end()));
  return run_on_board("FRUBAT", arguments, [&](Board& board) {
    return frubat_run(board, fs::current_path());
  });
}

}  // namespace pelkin::sim
