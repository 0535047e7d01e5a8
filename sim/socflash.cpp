// The flash programmer: writes a range of an image file into the board's
// SPI flash.
//
//   socflash if=FILE [skip=N] [offset=N] [count=N] [cs=0] [flashtype=2]
//
// Without count it writes the image from byte `skip` to its end into the
// flash from `offset` on. With count=N it writes N+1 bytes (image bytes
// skip..skip+N, flash offset..offset+N): "count=0x1ffff" is the area in
// front of a module at 0x20000. Numbers are decimal or 0x hexadecimal.
// Nothing is written unless the whole range fits both the image and the
// flash. A flash that has been written restarts the BMC. A power cut
// half-way (a board fault) writes half the range.
#include <algorithm>
#include <cstdio>
#include <map>

#include "standins.h"

namespace pelkin::sim {
namespace fs = std::filesystem;

namespace {

constexpr const char* kKnownWords[] = {"if",    "skip", "offset",
                                       "count", "cs",   "flashtype"};

Outcome refuse(std::string output, const std::string& message) {
  output += "Error: " + message + "\n";
  return {output, 1};
}

// The image file: the name as given, else a file of the directory whose
// name differs only in letter case.
std::optional<fs::path> find_image(const fs::path& workdir,
                                   const std::string& name) {
  const fs::path given = workdir / name;
  std::error_code ec;
  if (fs::is_regular_file(given, ec)) return given;
  if (name.find('/') != std::string::npos) return std::nullopt;
  std::vector<fs::path> matches;
  for (const auto& entry : fs::directory_iterator(workdir, ec)) {
    if (lower(entry.path().filename().string()) == lower(name)) {
      matches.push_back(entry.path());
    }
  }
  if (matches.empty()) return std::nullopt;
  std::sort(matches.begin(), matches.end());
  return matches.front();
}

std::string hex8(unsigned long long value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%08llx", value);
  return text;
}

}  // namespace

Outcome socflash_run(Board& board, const std::string& command,
                     const fs::path& workdir) {
  std::vector<std::string> words = split_words(command);
  if (!words.empty() &&
      (lower(words[0]) == "socflash" || lower(words[0]) == "socflash.exe")) {
    words.erase(words.begin());
  }
  std::string out = "SOCFLASH (simulated board) SPI flash programmer\n";
  if (words.empty()) {
    return refuse(out,
                  "usage: socflash if=FILE [skip=N] [offset=N] [count=N] "
                  "[cs=0] [flashtype=2]");
  }

  std::map<std::string, std::string> given;
  for (const std::string& word : words) {
    const std::size_t eq = word.find('=');
    const std::string key = lower(word.substr(0, eq));
    if (eq == std::string::npos ||
        std::find(std::begin(kKnownWords), std::end(kKnownWords), key) ==
            std::end(kKnownWords)) {
      return refuse(out, "unknown word \"" + word + "\"");
    }
    if (given.count(key) != 0) {
      return refuse(out, "\"" + key + "\" given twice");
    }
    given[key] = word.substr(eq + 1);
  }
  std::map<std::string, unsigned long long> number;
  for (const auto& [key, value] : given) {
    if (key == "if") continue;
    const auto parsed = parse_number(value);
    if (!parsed)
      return refuse(out, "bad number in \"" + key + "=" + value + "\"");
    number[key] = *parsed;
  }
  if (given.count("if") == 0 || given["if"].empty()) {
    return refuse(out, "no image file given (if=FILE)");
  }
  if (number.count("cs") != 0 && number["cs"] != 0) {
    return refuse(out, "no flash at chip select " + given["cs"]);
  }
  if (number.count("flashtype") != 0 && number["flashtype"] != 2) {
    return refuse(out, "flash type " + given["flashtype"] +
                           " is not this board's (2, BMC SPI flash)");
  }

  const std::string name = given["if"];
  const auto path = find_image(workdir, name);
  const auto data = path ? read_whole_file(*path) : std::nullopt;
  if (!data) return refuse(out, "cannot read image file \"" + name + "\"");
  if (data->empty()) return refuse(out, "image file \"" + name + "\" is empty");

  const unsigned long long image_size = data->size();
  const unsigned long long flash_size = board.flash.size();
  const unsigned long long skip = number.count("skip") ? number["skip"] : 0;
  const unsigned long long offset =
      number.count("offset") ? number["offset"] : 0;
  unsigned long long length = 0;
  if (number.count("count") != 0) {
    length = number["count"] + 1;
    if (length == 0 || skip > image_size || length > image_size - skip) {
      return refuse(out, "count=" + given["count"] + " from " + hex8(skip) +
                             " reaches beyond the image (" +
                             std::to_string(image_size) + " bytes)");
    }
  } else {
    if (skip >= image_size) {
      return refuse(out, "skip=" + given["skip"] +
                             " lies at or beyond the end of the image (" +
                             std::to_string(image_size) + " bytes)");
    }
    length = image_size - skip;
  }
  if (offset > flash_size || length > flash_size - offset) {
    return refuse(out, "range " + hex8(offset) + "-" +
                           hex8(offset + length - 1) +
                           " lies outside the flash (" +
                           std::to_string(flash_size) + " bytes)");
  }

  const long long fail_after = board.config.flash_fail_after;
  bool fails =
      fail_after >= 0 && static_cast<unsigned long long>(fail_after) < length;
  unsigned long long written =
      fails ? static_cast<unsigned long long>(fail_after) : length;
  // A power cut half-way leaves the first half written.
  if (board.power_cut_mid && written > length / 2) {
    fails = true;
    written = length / 2;
  }

  out += "Image " + name + " (" + std::to_string(image_size) +
         " bytes), flash " + std::to_string(flash_size) + " bytes, cs 0\n";
  out += "Writing image " + hex8(skip) + "-" + hex8(skip + length - 1) +
         " to flash " + hex8(offset) + "-" + hex8(offset + length - 1) + "\n";
  std::copy_n(data->begin() + static_cast<std::ptrdiff_t>(skip), written,
              board.flash.begin() + static_cast<std::ptrdiff_t>(offset));
  for (unsigned quarter = 1; quarter <= 4; ++quarter) {
    if (written < length * quarter / 4) break;
    out += "  " + std::to_string(quarter * 25) + "% done\n";
  }
  if (written > 0) {
    ++board.running.flash_writes;
    board.restart();
  }
  if (fails) {
    return refuse(out, "write failed at flash offset " +
                           hex8(offset + written) + " after " +
                           std::to_string(written) + " of " +
                           std::to_string(length) + " bytes");
  }
  out += "Update done: " + std::to_string(length) +
         " bytes written, BMC restarts\n";
  return {out, 0};
}

int socflash_main(const std::vector<std::string>& args) {
  const std::string command =
      join_words(std::vector<std::string>(args.begin() + 1, args.end()));
  return run_on_board("socflash", command, [&](Board& board) {
    return socflash_run(board, command, fs::current_path());
  });
}

}  // namespace pelkin::sim
