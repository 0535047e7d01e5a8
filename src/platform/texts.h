// The platform layer's own texts: the outside programs it knows by name,
// and its messages about stops, time limits, refused files and the run
// lock. Formats are constexpr arrays so that the printf-style helpers check
// their arguments at compile time.
#pragma once

namespace pelkin::text {

// ---- The outside programs with rules of their own ----
inline constexpr char kReadProgram[] = "read.exe";
inline constexpr char kFlashProgram[] = "socflash.exe";
inline constexpr char kFruSaveProgram[] = "FRUBAT.EXE";
// The program of every IPMI request and every FRU command line.
inline constexpr char kFruCommandMarker[] = "ipmitool";

// ---- Files that hold secrets ----
// What is wrong, and how to mend it.
inline constexpr char kPrivateMissing[] =
    "it cannot be read (chown it to the user who runs pelkin, then chmod "
    "600)";
inline constexpr char kPrivateNotRegular[] =
    "it is not a regular file (put the file itself in the place of the link, "
    "FIFO or directory, then chmod 600)";
inline constexpr char kPrivateNotOwned[] =
    "it is not owned by the user who runs pelkin (chown it to that user)";
inline constexpr char kPrivateOpen[] =
    "group or others have access to it (chmod 600)";

// ---- Stop signals ----
// The stop line: the signal's name and where the run was.
inline constexpr char kStopLine[] = "\nRun stopped by %s %s.\n";
inline constexpr char kStoppedWhileRunning[] = "while running \"%s\"";
inline constexpr char kStoppedAfterFlash[] =
    "after the flash write \"%s\" ended (exit status %d)";
inline constexpr char kStoppedInPause[] = "in a pause of %u s after %s";
inline constexpr char kStoppedAfterStep[] = "after %s";
inline constexpr char kLastStep[] = "\"%s\"";
inline constexpr char kNoStepYet[] = "the start";
inline constexpr char kFlashGoesOn[] =
    "\nStop requested: the flash write goes on, the run stops when it "
    "ends.\n";

// ---- Time limits ----
inline constexpr char kChildTimedOut[] =
    "\n%s did not end within its limit of %u s and was stopped!!\n";

// ---- Refused files ----
inline constexpr char kFileRefused[] =
    "\n%s is %s, not a regular file: not used!!\n";
inline constexpr char kFoundDirectory[] = "a directory";
inline constexpr char kFoundFifo[] = "a FIFO";
inline constexpr char kFoundDevice[] = "a device";
inline constexpr char kFoundSocket[] = "a socket";
inline constexpr char kFoundDanglingLink[] = "a link to nothing";
inline constexpr char kFoundOther[] = "no regular file";
// A file or program that someone else could have put there or could
// change: what is wrong, and how to mend it.
inline constexpr char kFileOfOtherUser[] =
    "\n%s belongs to another user (%u): not used!! If it is the right "
    "file, make it this user's (chown %u %s); otherwise remove it.\n";
inline constexpr char kFileOpenToOthers[] =
    "\n%s may be changed by other users (mode %04o): not used!! If it is "
    "the right file, chmod go-w %s\n";
inline constexpr char kFileHardLinked[] =
    "\n%s has %u names (hard links): not used!! Remove it (rm %s); the "
    "run makes its own.\n";
inline constexpr char kFileReadHardLinked[] =
    "\n%s has %u names (hard links): not used!! If it is the right file, "
    "give it a name of its own (cp %s %s.one && mv %s.one %s)\n";
inline constexpr char kFileIsLink[] =
    "\n%s is a link: not used!! Remove it (rm %s); the run makes its own.\n";
inline constexpr char kLinkOfOtherUser[] =
    "\n%s is a link that another user (%u) made: not used!! Remove it (rm "
    "%s) and put the file itself there.\n";
inline constexpr char kFileChanged[] =
    "\n%s changed while it was opened: not used!!\n";

// ---- The work directory of a run as root ----
// The directory's path comes first.
inline constexpr char kDirectoryShown[] = "\nThe work directory ";
inline constexpr char kDirectoryOfOtherUser[] =
    " belongs to another user (%u), and pelkin runs as root: that user could "
    "change any file of the run. Run it in a directory of root's (chown root "
    ".). This run stops and changes nothing.\n";
inline constexpr char kDirectoryOpenToOthers[] =
    " may be changed by other users (mode %04o), and pelkin runs as root: a "
    "file or program another user put there could be used. Run it in a "
    "directory that only root may change (chmod go-w .), or give a shared "
    "one the sticky bit (chmod +t .). This run stops and changes nothing.\n";

// ---- The run log: opened once, then kept open by the platform ----
inline constexpr char kRunLog[] = "update.log";

// ---- One run per directory ----
inline constexpr char kLockFile[] = ".pelkin.lock";
inline constexpr char kAnotherRun[] =
    "Another pelkin run is working in this directory; this run stops and "
    "changes nothing.\n";
inline constexpr char kLockFailed[] =
    "Cannot lock this directory for the run (%s); this run stops and "
    "changes nothing.\n";

// ---- Progress of a wait (standard error of a terminal only) ----
inline constexpr char kProgressSecondsLeft[] = "%s: %u s left";

}  // namespace pelkin::text
