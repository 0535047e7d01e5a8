// The text form of a snapshot: what an update carries, written before the
// flash and read back by the restore or by a later run that finishes an
// interrupted update. Pure functions, no files.
//
//   pelkin snapshot, pending until the restore reads back as saved
//   option /a
//   made 2026-12-17 14:30:05
//   bmc manufacturer 7a9d00 product 010b firmware 1.20 digits lower
//   lan 1 source 01 ip 10.40.12.77 mask 255.255.252.0 gateway 10.40.12.1 mac
//   52:54:00:a7:3c:19
//   flash done 2026-12-17 14:31:40
//
// One "lan" line per LAN: "lan N absent" for a LAN that the BMC said does
// not exist; otherwise the four LAN settings (all or none) and the MAC
// address (when carried). "flash done", the last line, is added once the
// flash programmer ended with success; without it the flash is still to be
// done. An unknown BMC value is written "-". Lines end in
// a line feed; a carriage return before it is accepted. "digits" says how
// the BMC's answers wrote hexadecimal letters, so that requests and
// "mac.cfg" write the bytes back as they were read.
#pragma once

#include <optional>
#include <string>

#include "settings/carried.h"

namespace pelkin {

// The text of `carried`, without its FRU writes (those live in "FRU.bat").
std::string format_snapshot(const Carried& carried);

// The settings of a snapshot text; nullopt when it is not one (every line
// is checked, nothing is guessed). The FRU writes stay empty.
std::optional<Carried> parse_snapshot(const std::string& text);

}  // namespace pelkin
