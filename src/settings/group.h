// The groups of settings an update carries across the flash. Each group is
// one file of settings/ that fills one CarriedGroup; one table lists them
// all. The update, "/s", the snapshot and result.txt walk the table and
// name no group.
//
// The table is in the order an update runs the groups: saved in that
// order before the flash, written back in that order after it. The first
// three are the tool's own and keep the order it always had: the FRU
// replay, the MAC address (its restart included), then the LAN settings;
// the further groups follow. Three places keep an order of their own, said
// by fields of the row, because files and scripts of earlier versions know
// it:
//   - the read-back runs the further groups first, then the first three
//     (`read_back_last`), in table order each;
//   - result.txt lists the groups by `result_line` (the LAN, the MAC
//     address and the FRU first);
//   - the snapshot writes the groups' lines by `snapshot_line` (each LAN's
//     line first; it holds the MAC address as well).
//
// How a group reports is one rule, here:
//   - a BMC that does not support a group at the save (80, C1, CC or C9)
//     leaves nothing of it in Carried: `holds` is false and the group is
//     "not carried", said once in the run log by its save;
//   - a save that fails says why and stops the update before the flash;
//   - a restore request not carried out, or a read-back that differs,
//     fails the group, whatever the other groups do.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "settings/carried.h"
#include "settings/users.h"

namespace pelkin {

// What one run's steps of the groups share beside the carried settings:
// the passwords of "USERS.PW", read before the flash and forgotten once the
// users are restored, and what the users' restore did that their read-back
// must know.
struct GroupRun {
  Passwords passwords;
  UsersRestored users;
};

struct CarriedGroup {
  // The key of its line in result.txt; with `line_per_lan` one line per LAN
  // carried, the key followed by the LAN's number ("lan1", "lan2", ...).
  const char* key;
  bool line_per_lan;
  int result_line;
  int snapshot_line;
  // Carried by "/a" alone (the MAC address); otherwise by "/u" and "/a".
  bool update_all_only;
  // Read back after the further groups.
  bool read_back_last;
  // On disk in a file of its own once its save steps are done (FRU.bat,
  // mac.cfg); every other group is on disk with the snapshot.
  bool own_file;

  // Reads the group from the BMC into `carried`. False, after saying why,
  // when it could not be saved.
  bool (*save)(Platform& sys, Carried& carried, GroupRun& run);
  // After every group is saved, before the snapshot is written: what the
  // group keeps beside it. nullptr: nothing.
  bool (*keep)(Platform& sys, const Carried& carried, GroupRun& run);
  // A pending update, found: reads what the group keeps in a file of its
  // own into `carried`. False, after saying why, when it cannot. nullptr:
  // nothing.
  bool (*load)(Platform& sys, Carried& carried);
  // A pending update, before anything is written to the BMC: what the
  // group needs from the work directory that no file of the update holds.
  // False, after saying why, when it is not usable. nullptr: nothing.
  bool (*prepare)(Platform& sys, const Carried& carried, GroupRun& run);
  // The file `prepare` reads, named when it stops a pending update.
  const char* prepared_from;
  // Its part of the line that announces a pending update (" MAC ...");
  // nullptr: none.
  void (*describe)(const LanSettings& lan, std::string& out);
  // Whether `carried` holds anything of the group; nullptr: always, when
  // the option carries it.
  bool (*holds)(const Carried& carried);
  // Writes the saved group back. False when a request was not carried out.
  bool (*restore)(Platform& sys, const Carried& carried, GroupRun& run);
  // Reads the group back and compares; the number of differences.
  int (*verify)(Platform& sys, const Carried& carried, const GroupRun& run);
  // The update is proven back: what the group kept beside the snapshot
  // goes. nullptr: nothing.
  void (*finished)(Platform& sys);
  // "/s": shows the group, on the screen or as lines for the list of
  // "Also carried by /u and /a:"; `each_lan` names every LAN. nullptr:
  // "/s" does not show it.
  void (*show)(Platform& sys, Carried& each_lan,
               std::vector<std::string>& lines);

  // Its lines of the snapshot text, each ending in a line feed; nullptr:
  // it has none (the FRU lives in FRU.bat, the MAC address on each LAN's
  // line).
  void (*format)(const Carried& carried, std::string& out);
  // The first word of its snapshot lines, and the reading of one such line
  // (its words) into `carried`: false when the line is not valid.
  const char* snapshot_word;
  bool (*parse)(const std::vector<std::string>& words, Carried& carried);
};

// Every group, in the order an update runs them. A group's file defines its
// row as `extern const CarriedGroup kNameGroup = {...}`, and groups.cpp
// lists it.
const std::vector<const CarriedGroup*>& carried_groups();

}  // namespace pelkin
