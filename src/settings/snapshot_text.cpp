#include "settings/snapshot_text.h"

#include <algorithm>
#include <vector>

#include "settings/group.h"

namespace pelkin {

namespace {

constexpr char kHeader[] =
    "pelkin snapshot, pending until the restore reads back as saved";
constexpr char kUnknown[] = "-";

// An empty value would drop a word from the "bmc" line, which must have exactly nine, so a mark
// takes its place.
std::string or_unknown(const std::string& value) {
  return value.empty() ? kUnknown : value;
}

std::string from_field(const std::string& value) {
  return value == kUnknown ? std::string() : value;
}

bool plain_field(const std::string& value) {
  if (value.empty() || value.size() > 32) return false;
  for (char c : value) {
    // The hyphen must stay among the accepted characters: the mark for an unknown value is checked
    // here before from_field turns it back into an empty string.
    const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') ||
                    (c >= 'A' && c <= 'Z') || c == '.' || c == '-';
    if (!ok) return false;
  }
  return true;
}

std::vector<std::string> words(const std::string& line) {
  return split_words(line);
}

// A local time as "made" and "flash done" write it: printable, not empty.
bool plain_time(const std::string& value) {
  if (value.empty() || value.size() > 40) return false;
  for (char c : value) {
    // The cast keeps bytes from 0x80 up acceptable; where char is signed they would be negative
    // and count as control characters.
    if (static_cast<unsigned char>(c) < ' ' || c == 0x7f) return false;
  }
  return true;
}

// The blank at the end belongs to the prefix: the parser cuts off exactly this length to get the
// time.
constexpr char kFlashDone[] = "flash done ";

// The groups with lines of their own, in the order they are written.
std::vector<const CarriedGroup*> in_snapshot_order() {
  std::vector<const CarriedGroup*> out;
  for (const CarriedGroup* group : carried_groups()) {
    if (group->format != nullptr) out.push_back(group);
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const CarriedGroup* a, const CarriedGroup* b) {
                     return a->snapshot_line < b->snapshot_line;
                   });
  return out;
}

}  // namespace

std::string format_snapshot(const Carried& carried) {
  std::string out = std::string(kHeader) + "\n";
  out += "option " + carried.option + "\n";
  out += "made " + carried.made + "\n";
  out += "bmc manufacturer " + or_unknown(carried.bmc.manufacturer) +
         " product " + or_unknown(carried.bmc.product) + " firmware " +
         or_unknown(carried.bmc.firmware) + " digits " +
         (carried.upper_digits ? "upper" : "lower") + "\n";
  for (const CarriedGroup* group : in_snapshot_order()) {
    group->format(carried, out);
  }
  if (!carried.flash_done.empty()) {
    out += kFlashDone + carried.flash_done + "\n";
  }
  return out;
}

std::optional<Carried> parse_snapshot(const std::string& text) {
  std::vector<std::string> lines;
  for (std::string line : split_lines(text)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  if (lines.size() < 4 || lines[0] != kHeader) return std::nullopt;

  Carried out;
  const auto option = words(lines[1]);
  if (option.size() != 2 || option[0] != "option" ||
      (option[1] != "/u" && option[1] != "/a")) {
    return std::nullopt;
  }
  out.option = option[1];

  const std::string made = "made ";
  if (lines[2].compare(0, made.size(), made) != 0) return std::nullopt;
  out.made = lines[2].substr(made.size());
  if (!plain_time(out.made)) return std::nullopt;

  const auto bmc = words(lines[3]);
  if (bmc.size() != 9 || bmc[0] != "bmc" || bmc[1] != "manufacturer" ||
      bmc[3] != "product" || bmc[5] != "firmware" || bmc[7] != "digits" ||
      (bmc[8] != "upper" && bmc[8] != "lower") || !plain_field(bmc[2]) ||
      !plain_field(bmc[4]) || !plain_field(bmc[6])) {
    return std::nullopt;
  }
  out.upper_digits = bmc[8] == "upper";
  out.bmc.manufacturer = from_field(bmc[2]);
  out.bmc.product = from_field(bmc[4]);
  out.bmc.firmware = from_field(bmc[6]);

  std::size_t end = lines.size();
  const std::string flash_done = kFlashDone;
  if (end > 4 &&
      lines[end - 1].compare(0, flash_done.size(), flash_done) == 0) {
    out.flash_done = lines[end - 1].substr(flash_done.size());
    if (!plain_time(out.flash_done)) return std::nullopt;
    --end;
  }
  for (std::size_t k = 4; k < end; ++k) {
    const auto w = words(lines[k]);
    if (w.empty()) return std::nullopt;
    const CarriedGroup* owner = nullptr;
    for (const CarriedGroup* group : carried_groups()) {
      if (group->snapshot_word != nullptr && w[0] == group->snapshot_word) {
        owner = group;
      }
    }
    if (owner == nullptr || !owner->parse(w, out)) return std::nullopt;
  }
  return out;
}

}  // namespace pelkin
