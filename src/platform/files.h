// File names of the current directory, matched as DOS matches them.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace pelkin {

// The name under which `name` stands on disk: `name` itself when a file of
// exactly that name exists, else the first entry of its directory (in
// directory order sorted by name) whose name differs only in letter case,
// else the file whose DOS short name `name` is (see dos_short_names), else
// `name` unchanged (so that a new file gets the name as given).
std::string resolve_name(const std::string& name);

// What stands at `path` when it is there but is no regular file: one of
// the kFound* texts ("a directory", "a FIFO", "a device", "a socket", "a
// link to nothing", ...); nullptr for a regular file or when nothing is
// there.
const char* non_regular_kind(const std::string& path);

// The one rule for the files and programs of the work directory, which
// another user may share. Each is checked on the descriptor that is then
// used, never by name before an open of that name:
// - A file read, or a program started, is a regular file owned by this
//   process's user or root that no one else may change. A link is
//   followed only when it, too, belongs to this process's user or root.
// - A file written is never reached through a link, and an existing one
//   must be a regular file of this process's user with one name (a second
//   name, a hard link, could be another user's file elsewhere). A new one
//   is created exclusively.
// - Anything that is no regular file (a directory, a FIFO, a device, a
//   link to nothing) is refused without being opened or waited on.
// A refusal is one message for the run log and the screen: it names the
// file, says what is wrong and how to mend it.
//
// Opens `path` (no letter-case lookup) for reading or, with `writing`, with
// the open flags `flags` (O_CREAT makes a missing file; O_TRUNC empties it
// once checked). Returns the descriptor, close-on-exec; -1 with errno set,
// and `refusal` filled when the file was refused.
int open_checked(const std::string& path, int flags, bool writing,
                 std::string& refusal);

// A program file to start: opened as open_checked opens a file to read, as
// an O_PATH descriptor (a program that may be run but not read is still
// taken), and executable. -1 with `refusal` filled when it was refused.
int open_program(const std::string& path, std::string& refusal);

// fopen of the resolved name under the rule above. The descriptor is
// close-on-exec. nullptr when the file cannot be opened; `*refusal`, when
// given, holds the message when it was refused (it is empty after every
// other outcome).
std::FILE* open_file_nocase(const char* name, const char* mode,
                            std::string* refusal = nullptr);

// The open flags of an fopen mode, and whether it writes; false for a mode
// fopen would refuse.
bool open_flags(const char* mode, int& flags, bool& writing);

// Why this process may not work in the current directory, or "" when it
// may. Only a run as root is refused: in a directory that group or others
// may change without the sticky bit (they could then rename or delete the
// run's own files), or in one that belongs to another user.
std::string directory_refusal();

// Deletes the file of the resolved name (never a directory). Returns true
// when one was deleted.
bool remove_file_nocase(const char* name);

// Opens the file `name` (resolved as above) that holds secrets, for
// reading: it must be a regular file, not a link, owned by this process's
// user, with no access for group or others, checked on the open file.
// nullptr with `*why` nullptr when there is no such file; nullptr with
// `*why` saying what is wrong when it is refused.
std::FILE* open_private_nocase(const char* name, const char** why);

// Writes `text` as the file `name` (its letter case resolved): into a new
// file of an unpredictable name beside it, made with O_EXCL (so never
// through a link, never into someone else's file), flushed to disk, then
// renamed over `name`, and the directory synced. False when a step failed;
// the temporary is gone then and `name` is as it was. A `secret` text goes
// into a file of mode 0600 from the moment it exists, whatever the umask.
bool write_whole_file(const char* name, const std::string& text,
                      bool secret = false);

// Makes the entries of directory `dir` durable (after a rename into it):
// true when the directory was synced.
bool sync_directory(const std::string& dir);

// Deletes the file of the resolved name, when there is one, and creates
// `name` anew with O_EXCL, empty. Returns 0, or the errno of the step that
// failed: EISDIR for a directory there, EEXIST for anything else there
// that is no regular file (a FIFO, a device, a link), which stays.
int make_fresh_file(const char* name);

// The entries of the current directory whose names equal `name` without
// regard to letter case, in listing order.
std::vector<std::string> names_nocase(const std::string& name);

// Letter-case-blind comparison of two file names (ASCII letters only).
bool same_name_nocase(const std::string& a, const std::string& b);

// A name the directory listing can show: not empty, not starting with a
// dot, no control character and none of the characters a DOS name cannot
// hold.
bool listable_name(std::string_view name);

// A name that DOS shows as it stands: a base name of 1 to 8 characters and
// at most one dot followed by an extension of at most 3.
bool is_8_3_name(std::string_view name);

// The listing's order of names: by name without regard to letter case,
// then by the bytes of the name.
bool listed_before(const std::string& a, const std::string& b);

struct ShortName {
  std::string real;   // the name on disk
  std::string shown;  // the DOS short name, "BMC_FW~1.IMA"
};

// The DOS short names of the regular files in `dir` whose listable names
// are not 8.3: the first six characters of the base name (dots left out)
// in upper case, "~1", "~2", ... numbered in listing order among the names
// that share those six characters and the extension, then a dot and the
// extension's first three characters in upper case. A number whose short
// name an 8.3 file of the directory already has is passed over; from "~10"
// on the base keeps fewer characters, so that it stays at eight. In
// listing order of the real names.
std::vector<ShortName> dos_short_names(const std::string& dir);

// The name of the file that `name` is the DOS short name of (its directory
// part kept), or "" when `name` is no such short name.
std::string long_name_of(const std::string& name);

}  // namespace pelkin
