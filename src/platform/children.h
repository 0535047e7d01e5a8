// Outside programs: finding them as the command interpreter does, starting
// them in a process group of their own, waiting for them and ending them.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace pelkin {

// Finds the program file for a command word: a word holding '/' is a path
// from the current directory; any other word is looked for in the current
// directory and then, when `search_path` is set, in each directory of PATH
// in order. A name without an extension is tried as it stands, then with
// ".com", then with ".exe"; letter case is ignored.
std::optional<std::string> find_program(const std::string& word,
                                        bool search_path);

// The programs started here know nothing of DOS short names: an argument
// that is the short name of a file of the current directory, alone or after
// "key=", reaches the program as that file's real name.
std::vector<std::string> with_real_names(std::vector<std::string> args);

// Starts the program open at `program_fd` (see open_program in files.h:
// the file that was checked is the file that runs, whatever happens to its
// name meanwhile) with `args` as its argument list and the tool's
// environment; `out_fd` >= 0 becomes its standard output, `in_fd` >= 0 its
// standard input. Returns the child's id, or -1 when it could not be
// started (the program did not even begin).
pid_t spawn_program(int program_fd, const std::vector<std::string>& args,
                    int out_fd, int in_fd = -1);

// Milliseconds of the monotonic clock.
long long now_ms();

// Reaps the child when it has ended; its status lands in `status` (as a
// shell reports it: 128 plus the signal number for a child ended by a
// signal, -1 for a child that is not ours).
bool reaped(pid_t pid, int& status);

// Waits up to `ms` for a child to change state or, with `watch_stop`, for a
// stop signal.
void wait_for_wake(long long ms, bool watch_stop);

// Ends the child and its process group: SIGTERM first, SIGKILL for whatever
// is left after the grace time, then reaps the child. Returns its status as
// a shell reports it (128 plus the signal that ended it).
int end_group(pid_t pid);

// Descriptors inherited from whoever started the tool stay out of its
// children too.
void inherited_close_on_exec();

}  // namespace pelkin
