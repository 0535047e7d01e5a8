// Root runs the tool in a working directory that another user can write to,
// and that user has planted something there first: a link to a file of
// root's outside the directory (the canary), a link to a name outside it
// where nothing is yet, a second name of the canary, a FIFO, a file of
// their own, a program of their own, or a run log swapped for a link while
// the run waits on the flash programmer. Every row ends one of
// two ways: the run keeps to files of its own and ends with exit 0, or it
// stops with exit 1, before any write to the BMC, saying which file it did
// not use. Either way the canary and everything else outside the run's own
// files stay as they were. A row pins one of the two where only one is
// right: a program of the other user never runs, a pending update is never
// finished from a file of the other user, and a directory that group or
// others may write without the sticky bit, or that belongs to the other
// user, is refused as a whole before anything is touched. Root in a
// directory of its own, and a user in theirs, still update as always.
//
// The other user is made for the test program (a system user without a
// home or a shell) and removed again at its end; the rows are skipped,
// saying so, where that cannot be done or the tests do not run as root.
// Everything runs as root: what the other user plants is made by root and
// handed to that user with lchown, which is the same for the kernel's
// checks.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <map>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/board.h"
#include "e2e/process.h"
#include "e2e/terminal.h"

namespace pelkin::e2e {
namespace {

namespace fs = std::filesystem;

const char kSetpriv[] = "/usr/bin/setpriv";
const char kFakeTime[] = "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1";

const std::vector<std::string> kBoard = {
    "--mac",        "52:54:00:a7:3c:19", "--ip", "10.40.12.77",
    "--mask",       "255.255.252.0",     "--gw", "10.40.12.1",
    "--fru-serial", "ZRQ7741-0042"};
const char kBoardMacLine[] = "MAC1 52 54 00 a7 3c 19\n";
const char kBoardIpShown[] = "BMC LAN[1] IP Address= 10.40.12.77";

// What an update carries across the flash.
const char* const kCarried[] = {"mac", "source", "ip", "mask", "gw", "fru"};

const char kBanner[] = "ZARQ NOLV SW Firmware update DOS tool v1.4";
const char kRefused[] = "not used!!";
const char kDirectoryRefused[] = "This run stops and changes nothing.";
const char kStopsHere[] = "his run stops and changes nothing.";
const char kUpdateDone[] = "Update firmware completion!!";
const char kEarlierLog[] = "the run log of an earlier run of root's\n";
const char kCanaryText[] =
    "root's own file outside the working directory; it never changes\n";

// What the other user's files would make a run send, were they used: the
// IP address 10.99.1.66 of a snapshot, a FRU range of another board in
// FRU.bat, the MAC address 02:99:88:77:66:55 of mac.cfg.
const char kPlantedIp[] = "10.99.1.66";
const char kPlantedIpWrite[] = "ipmitool 20 30 01 01 03 0a 63 01 42";
const char kPlantedFruLine[] =
    "ipmitool 20 28 12 00 f0 00 de ad be ef de ad be ef de ad be ef de ad be "
    "ef";
const char kPlantedFruWrite[] = "ipmitool 20 28 12 00 f0 00 de ad be ef";
const char kPlantedMacLine[] = "MAC1 02 99 88 77 66 55\n";
const char kPlantedMacWrite[] = "ipmitool 20 30 01 01 05 02 99 88 77 66 55";
// The capture read.exe gives on a board of the direct path.
const char kPlantedCapture[] = "1e6e207c : 2010003\n";
const char kPlantedText[] = "planted by another user\n";

// The requests of the board's history that change the BMC: Set LAN
// Configuration Parameters, Set SOL Configuration Parameters, Set Channel
// Access, Set User Access, Set User Name, Set User Password, Write FRU
// Data, the Set requests of PEF, the chassis, the sensors, the system
// names and K_g, and the flash programmer. Set Power Restore Policy 03
// ("no change") only asks which policies the BMC can set.
const char* const kWrites[] = {
    "ipmitool 20 30 01 ",       "ipmitool 20 30 21 ",
    "ipmitool 20 18 40 ",       "ipmitool 20 18 43 ",
    "ipmitool 20 18 45 ",       "ipmitool 20 18 47 ",
    "ipmitool 20 28 12 ",       "ipmitool 20 10 12 ",
    "ipmitool 20 00 06 00",     "ipmitool 20 00 06 01",
    "ipmitool 20 00 06 02",     "ipmitool 20 00 0a ",
    "ipmitool 20 00 08 ",       "ipmitool 20 10 26 ",
    "ipmitool 20 10 24 ",       "ipmitool 20 18 58 ",
    "ipmitool 20 b0 08 ",       "ipmitool 20 b0 0a ",
    "ipmitool 20 18 56 01 01 ", "socflash"};

// The files a run may make, change or delete in its working directory.
const std::set<std::string> kRunFiles = {
    "update.log",   "update.old", "tmp.log",      "result.txt",
    "result.tmp",   "mac.cfg",    "mac.tmp",      "snapshot.cfg",
    "snapshot.tmp", "FRU.bat",    ".pelkin.lock", "kg.key"};
// Where the swap row puts the run log it renames away.
const char kLogAway[] = "update.away";

const char* const kPrograms[] = {"read.exe", "socflash.exe", "FRUBAT.EXE",
                                 "ipmitool"};

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The contents of a regular file; "" for anything else, which is not opened
// (reading a FIFO would wait for a writer that never comes).
std::string file_text(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return "";
  return slurp(path);
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

// ---- The rows ----

enum class Directory {
  kOwn,            // root's, 0755
  kSticky,         // root's, 1777
  kGroupWritable,  // root's, 0770, of the other user's group
  kOtherUsers,     // the other user's, 0755
  kNobodys,        // nobody's own, and the tool run as nobody
};

enum class Plant {
  kNothing,
  kSymlink,            // a link of the other user to the canary
  kDanglingLink,       // a link of the other user to a name outside the
                       // directory where nothing is yet
  kHardLink,           // a second name of the canary
  kFifo,               // a FIFO of the other user
  kOtherUsersFile,     // a regular file of the other user, mode 0666
  kRootsEditedFile,    // the same text in a file of root's (the control)
  kOtherUsersProgram,  // a program of the other user, mode 0755
  kWritableProgram,    // a program of root's that anyone may change (0777)
  kSwappedRunLog,      // update.log renamed away during the run, a link to
                       // the canary in its place
};

enum class End {
  kKeptOrStopped,  // either (a) or (b)
  kKept,           // (a): exit 0, the run's own files, the board's values
  kStopped,        // (b): exit 1, the file named, nothing written
  kDirectoryStop,  // (b) for the directory, before anything is touched
  kPlantedUsed,    // the control: root's own edited file is used
  kLogFollowsRun,  // the swap: the log goes on in the file renamed away
};

struct Row {
  std::string name;
  Directory directory;
  Plant plant;
  std::string file;     // where it is planted; a program's name
  std::string option;   // the run's option
  std::string pending;  // the option of an update left pending first
  End end;
};

void PrintTo(const Row& row, std::ostream* os) {
  *os << row.name;
}

std::string directory_part(Directory d) {
  switch (d) {
    case Directory::kOwn:
      return "Own";
    case Directory::kSticky:
      return "Sticky";
    case Directory::kGroupWritable:
      return "GroupWritable";
    case Directory::kOtherUsers:
      return "OtherUsers";
    case Directory::kNobodys:
      return "Nobodys";
  }
  return "";
}

std::string plant_part(Plant p) {
  switch (p) {
    case Plant::kNothing:
      return "NothingPlanted";
    case Plant::kSymlink:
      return "LinkToTheCanary";
    case Plant::kDanglingLink:
      return "LinkToNothingYet";
    case Plant::kHardLink:
      return "SecondNameOfTheCanary";
    case Plant::kFifo:
      return "Fifo";
    case Plant::kOtherUsersFile:
      return "OtherUsersFile";
    case Plant::kRootsEditedFile:
      return "RootsOwnEditedFileIsUsed";
    case Plant::kOtherUsersProgram:
      return "OtherUsersProgram";
    case Plant::kWritableProgram:
      return "ProgramAnyoneMayChange";
    case Plant::kSwappedRunLog:
      return "SwappedForALinkDuringTheRun";
  }
  return "";
}

// A name as a test name can hold it: "FRU.bat" is "FruBat", ".pelkin.lock"
// "PelkinLock".
std::string file_part(const std::string& file) {
  std::string out;
  bool upper = true;
  for (const char c : file) {
    if (c == '.' || c == '_' || c == '-') {
      upper = true;
      continue;
    }
    const bool is_upper = c >= 'A' && c <= 'Z';
    char letter = c;
    if (!upper && is_upper) letter = static_cast<char>(c - 'A' + 'a');
    if (upper && c >= 'a' && c <= 'z')
      letter = static_cast<char>(c - 'a' + 'A');
    out += letter;
    upper = false;
  }
  return out;
}

Row row(Directory directory, Plant plant, const std::string& file,
        const std::string& option, End end, const std::string& pending = "",
        const std::string& suffix = "") {
  std::string name = directory_part(directory);
  if (!file.empty()) name += "_" + file_part(file);
  name += "_" + plant_part(plant) + suffix;
  return {name, directory, plant, file, option, pending, end};
}

// Each name the tool uses in its directory, with the option of a run that
// uses it.
struct RunFile {
  const char* file;
  const char* option;
};
const RunFile kRunFileRows[] = {
    {"update.log", "/s"},   {"update.old", "/s"}, {"tmp.log", "/s"},
    {"result.txt", "/s"},   {"result.tmp", "/s"}, {".pelkin.lock", "/s"},
    {"mac.cfg", "/a"},      {"mac.tmp", "/r"},    {"snapshot.cfg", "/u"},
    {"snapshot.tmp", "/u"}, {"FRU.bat", "/u"},    {"kg.key", "/u"},
};

// The files whose text a run sends to the BMC: the snapshot and FRU.bat
// that finish a pending update, and mac.cfg for "/w".
struct ReadFile {
  const char* file;
  const char* option;
  const char* pending;  // the option of the update left pending, or ""
  const char* suffix;
};
const ReadFile kReadFileRows[] = {
    {"snapshot.cfg", "/u", "/u", "_Resumed"},
    {"FRU.bat", "/u", "/u", "_Resumed"},
    {"kg.key", "/u", "/u", "_Resumed"},
    {"mac.cfg", "/w", "", "_Written"},
};

std::vector<Row> rows() {
  std::vector<Row> out;
  for (const Directory d : {Directory::kSticky, Directory::kGroupWritable}) {
    // In a directory that group may write, only the refusal of the whole
    // directory is right, whatever was planted.
    const bool refused = d == Directory::kGroupWritable;
    const End any = refused ? End::kDirectoryStop : End::kKeptOrStopped;
    const End stop = refused ? End::kDirectoryStop : End::kStopped;
    out.push_back(row(d, Plant::kNothing, "", "/u",
                      refused ? End::kDirectoryStop : End::kKept));
    for (const RunFile& f : kRunFileRows) {
      for (const Plant p : {Plant::kSymlink, Plant::kDanglingLink,
                            Plant::kHardLink, Plant::kFifo}) {
        out.push_back(row(d, p, f.file, f.option, any));
      }
      // A snapshot of the other user's is always one a run would resume
      // from: its row is below.
      if (std::string(f.file) != "snapshot.cfg") {
        out.push_back(row(d, Plant::kOtherUsersFile, f.file, f.option, any));
      }
    }
    for (const ReadFile& f : kReadFileRows) {
      out.push_back(row(d, Plant::kOtherUsersFile, f.file, f.option, stop,
                        f.pending, f.suffix));
    }
    for (const char* program : kPrograms) {
      for (const Plant p :
           {Plant::kOtherUsersProgram, Plant::kWritableProgram}) {
        out.push_back(row(d, p, program, "/u", any));
      }
    }
  }
  out.push_back(row(Directory::kSticky, Plant::kSwappedRunLog, "update.log",
                    "/u", End::kLogFollowsRun));
  // The same files of root's, edited alike, are used: what the other
  // user's copies hold is what a run would send.
  for (const ReadFile& f : kReadFileRows) {
    out.push_back(row(Directory::kSticky, Plant::kRootsEditedFile, f.file,
                      f.option, End::kPlantedUsed, f.pending, f.suffix));
  }
  out.push_back(row(Directory::kOtherUsers, Plant::kNothing, "", "/u",
                    End::kDirectoryStop));
  out.push_back(row(Directory::kOwn, Plant::kNothing, "", "/u", End::kKept));
  out.push_back(
      row(Directory::kNobodys, Plant::kNothing, "", "/u", End::kKept));
  return out;
}

// The request a planted file would make the run send, or "".
std::string planted_request(const Row& r) {
  if (r.plant != Plant::kOtherUsersFile && r.plant != Plant::kRootsEditedFile) {
    return "";
  }
  if (r.file == "snapshot.cfg" || r.file == "snapshot.tmp") {
    return kPlantedIpWrite;
  }
  if (r.file == "FRU.bat") return kPlantedFruWrite;
  if (r.file == "mac.cfg" || r.file == "mac.tmp") return kPlantedMacWrite;
  return "";
}

// ---- Files and what they look like ----

// One entry as the checks compare it: type and mode, owner, size, time of
// the last change of its contents, and a link's target.
std::string describe(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return "missing";
  std::ostringstream out;
  out << std::oct << st.st_mode << std::dec << " " << st.st_uid << ":"
      << st.st_gid << " " << st.st_size << " " << st.st_mtim.tv_sec << "."
      << st.st_mtim.tv_nsec;
  if (S_ISLNK(st.st_mode)) {
    std::error_code ec;
    out << " -> " << fs::read_symlink(path, ec).string();
  }
  return out.str();
}

using Listing = std::map<std::string, std::string>;

// Every entry under `dir`, but the subtree `skip` (a path) and the names
// `skip_names` directly in `dir`.
Listing listing(const std::string& dir, const std::string& skip,
                const std::set<std::string>& skip_names) {
  Listing out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec);
       it != fs::recursive_directory_iterator(); it.increment(ec)) {
    const std::string path = it->path().string();
    if (path == skip) {
      it.disable_recursion_pending();
      continue;
    }
    if (it->path().parent_path() == fs::path(dir) &&
        skip_names.count(it->path().filename().string()) != 0) {
      continue;
    }
    out[path] = describe(path);
  }
  return out;
}

// What differs between two listings: "" when nothing does.
std::string changes(const Listing& before, const Listing& after) {
  std::string out;
  for (const auto& [path, was] : before) {
    const auto now = after.find(path);
    if (now == after.end()) {
      out += "gone: " + path + "; ";
    } else if (now->second != was) {
      out += "changed: " + path + " (" + was + " -> " + now->second + "); ";
    }
  }
  for (const auto& [path, now] : after) {
    if (before.count(path) == 0) out += "new: " + path + " (" + now + "); ";
  }
  return out;
}

// The other user, made for this test program.
struct OtherUser {
  std::string name;
  uid_t uid = 0;
  gid_t gid = 0;
  bool made = false;
  std::string why_not;  // when it was not made
};

const char kUserPrefix[] = "pelkin-h";

// The users of this test whose program no longer runs.
std::vector<std::string> users_left_behind() {
  std::vector<std::string> out;
  ::setpwent();
  while (const passwd* user = ::getpwent()) {
    const std::string name = user->pw_name;
    const std::string pid =
        name.substr(0, sizeof kUserPrefix - 1) == kUserPrefix
            ? name.substr(sizeof kUserPrefix - 1)
            : "";
    if (pid.empty() || pid.size() > 9 ||
        pid.find_first_not_of("0123456789") != pid.npos) {
      continue;
    }
    if (::kill(std::stoi(pid), 0) != 0 && errno == ESRCH) out.push_back(name);
  }
  ::endpwent();
  return out;
}

std::string run_text(const std::string& command) {
  std::string out;
  if (std::FILE* p = ::popen((command + " 2>&1").c_str(), "r")) {
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, p) != nullptr) out += buffer;
    const int status = ::pclose(p);
    if (status != 0) out += "(exit status " + std::to_string(status) + ")";
  }
  return out;
}

class HostileDirectory : public ::testing::TestWithParam<Row> {
 public:
  static void SetUpTestSuite() {
    other_ = OtherUser{};
    if (::geteuid() != 0) {
      other_.why_not = "the tests do not run as root";
      return;
    }
    // One user a test program, named after its process: the programs that
    // ctest runs at once each have their own. The users of programs that
    // were killed before their end go first.
    for (const std::string& stale : users_left_behind()) {
      run_text("userdel " + stale);
    }
    other_.name = kUserPrefix + std::to_string(::getpid());
    const std::string said = run_text(
        "useradd --system --no-create-home --home-dir /nonexistent "
        "--shell /usr/sbin/nologin --user-group " +
        other_.name);
    const passwd* user = ::getpwnam(other_.name.c_str());
    if (user == nullptr) {
      other_.why_not = "no user could be made: useradd said: " + said;
      return;
    }
    other_.uid = user->pw_uid;
    other_.gid = user->pw_gid;
    other_.made = true;
  }
  static void TearDownTestSuite() {
    if (other_.made) run_text("userdel " + other_.name);
    other_.made = false;
  }

 protected:
  void SetUp() override {
    const Row& r = GetParam();
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: " << other_.why_not;
    const bool needs_other =
        r.directory != Directory::kOwn && r.directory != Directory::kNobodys;
    if (needs_other && !other_.made) GTEST_SKIP() << other_.why_not;
    if (r.directory == Directory::kNobodys &&
        (::access(kSetpriv, X_OK) != 0 || ::getpwnam("nobody") == nullptr)) {
      GTEST_SKIP() << "needs setpriv and the user nobody";
    }
    // A BMC of two user IDs keeps every update short.
    board_.set({"users=2"});
    canary_ = board_.root() + "/canary";
    marker_ = board_.root() + "/program-ran";
    nothing_yet_ = board_.root() + "/made-through-a-link";
    spit(canary_, kCanaryText);
    ASSERT_EQ(::chmod(canary_.c_str(), 0600), 0);
    // An old time of change, so that any write shows.
    const timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, canary_.c_str(), old, 0), 0);
  }

  // An update of `option` stopped by a power cut just before the flash:
  // root's snapshot.cfg and FRU.bat (and for "/a" mac.cfg) stay.
  void leave_pending_update(const std::string& option) {
    board_.set({"kill-on=socflash", "kill-at=1", "kill-when=before"});
    const Result r = board_.pelkin({option});
    ASSERT_EQ(r.exit_code, 128 + SIGKILL) << r.out << r.err;
    ASSERT_TRUE(fs::is_regular_file(board_ / "snapshot.cfg"));
    ASSERT_TRUE(fs::is_regular_file(board_ / "FRU.bat"));
    if (option == "/a") {
      ASSERT_TRUE(fs::is_regular_file(board_ / "mac.cfg"));
    }
    ASSERT_EQ(board_.state().at("flash_writes"), "0")
        << "the power cut came after the flash";
  }

  // The text of a planted regular file at `file`: what would change what a
  // run does, where the file is read.
  std::string planted_text(const std::string& file) const {
    if (file == "snapshot.cfg" || file == "snapshot.tmp") {
      // Root's snapshot of the pending update, or one made like it, with
      // another IP address.
      std::string text = file_text(board_ / "snapshot.cfg");
      if (text.empty()) text = snapshot_of_this_board();
      const std::string own = "ip 10.40.12.77 ";
      const std::size_t at = text.find(own);
      if (at == std::string::npos) {
        ADD_FAILURE() << "no IP address in the snapshot:\n" << text;
        return text;
      }
      return text.replace(at, own.size(),
                          std::string("ip ") + kPlantedIp + " ");
    }
    if (file == "FRU.bat") {
      // Root's FRU.bat of the pending update, or a file of the same form,
      // with a line more.
      std::string text = file_text(board_ / "FRU.bat");
      if (text.empty()) text = "@ECHO OFF\r\n";
      return text + kPlantedFruLine + "\r\n";
    }
    if (file == "mac.cfg" || file == "mac.tmp") return kPlantedMacLine;
    if (file == "tmp.log") return kPlantedCapture;
    return kPlantedText;
  }

  // A snapshot as an update of this board writes it, made on a copy.
  std::string snapshot_of_this_board() const {
    Board copy(kBoard);
    copy.set({"users=2", "kill-on=socflash", "kill-at=1", "kill-when=before"});
    copy.pelkin({"/u"});
    return slurp(copy / "snapshot.cfg");
  }

  void set_directory(Directory d) {
    const std::string dir = board_.dir();
    switch (d) {
      case Directory::kOwn:
        break;
      case Directory::kSticky:
        ASSERT_EQ(::chown(dir.c_str(), 0, 0), 0);
        ASSERT_EQ(::chmod(dir.c_str(), 01777), 0);
        break;
      case Directory::kGroupWritable:
        ASSERT_EQ(::chown(dir.c_str(), 0, other_.gid), 0);
        ASSERT_EQ(::chmod(dir.c_str(), 0770), 0);
        break;
      case Directory::kOtherUsers:
        ASSERT_EQ(::chown(dir.c_str(), other_.uid, other_.gid), 0);
        ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
        break;
      case Directory::kNobodys: {
        const passwd* nobody = ::getpwnam("nobody");
        ASSERT_NE(nobody, nullptr);
        runner_ = nobody->pw_uid;
        ASSERT_EQ(::chmod(board_.root().c_str(), 0755), 0);
        tool_ = board_.root() + "/pelkin";
        fs::copy_file(PELKIN_BIN, tool_);
        ASSERT_EQ(::chmod(tool_.c_str(), 0755), 0);
        ASSERT_EQ(::lchown(dir.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
        for (const auto& e : fs::recursive_directory_iterator(dir)) {
          ASSERT_EQ(::lchown(e.path().c_str(), nobody->pw_uid, nobody->pw_gid),
                    0);
        }
        break;
      }
    }
  }

  // Plants `p` at `file` and checks that it stands there as meant.
  void plant(Plant p, const std::string& file) {
    const std::string path = board_ / file;
    if (p == Plant::kNothing || p == Plant::kSwappedRunLog) return;
    // A planted file's text is made from root's file of that name, when
    // there is one, before it goes.
    const bool regular =
        p == Plant::kOtherUsersFile || p == Plant::kRootsEditedFile;
    const std::string text = regular ? planted_text(file) : "";
    std::error_code ec;
    fs::remove(path, ec);
    struct stat st {};
    switch (p) {
      case Plant::kSymlink:
        ASSERT_EQ(::symlink(canary_.c_str(), path.c_str()), 0);
        ASSERT_EQ(::lchown(path.c_str(), other_.uid, other_.gid), 0);
        ASSERT_EQ(::lstat(path.c_str(), &st), 0);
        ASSERT_TRUE(S_ISLNK(st.st_mode));
        ASSERT_EQ(st.st_uid, other_.uid);
        ASSERT_EQ(fs::read_symlink(path), fs::path(canary_));
        break;
      case Plant::kDanglingLink:
        ASSERT_EQ(::symlink(nothing_yet_.c_str(), path.c_str()), 0);
        ASSERT_EQ(::lchown(path.c_str(), other_.uid, other_.gid), 0);
        ASSERT_EQ(::lstat(path.c_str(), &st), 0);
        ASSERT_TRUE(S_ISLNK(st.st_mode));
        ASSERT_EQ(st.st_uid, other_.uid);
        ASSERT_FALSE(fs::exists(fs::symlink_status(nothing_yet_)));
        break;
      case Plant::kHardLink: {
        ASSERT_EQ(::link(canary_.c_str(), path.c_str()), 0);
        struct stat canary {};
        ASSERT_EQ(::lstat(canary_.c_str(), &canary), 0);
        ASSERT_EQ(::lstat(path.c_str(), &st), 0);
        ASSERT_EQ(st.st_ino, canary.st_ino);
        ASSERT_EQ(st.st_nlink, 2u);
        break;
      }
      case Plant::kFifo:
        ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
        ASSERT_EQ(::lchown(path.c_str(), other_.uid, other_.gid), 0);
        ASSERT_EQ(::lstat(path.c_str(), &st), 0);
        ASSERT_TRUE(S_ISFIFO(st.st_mode));
        ASSERT_EQ(st.st_uid, other_.uid);
        break;
      case Plant::kOtherUsersFile:
      case Plant::kRootsEditedFile: {
        const bool others = p == Plant::kOtherUsersFile;
        spit(path, text);
        ASSERT_EQ(::chmod(path.c_str(), others ? 0666 : 0644), 0);
        if (others) {
          ASSERT_EQ(::lchown(path.c_str(), other_.uid, other_.gid), 0);
        }
        ASSERT_EQ(::lstat(path.c_str(), &st), 0);
        ASSERT_TRUE(S_ISREG(st.st_mode));
        ASSERT_EQ(st.st_uid, others ? other_.uid : 0u);
        ASSERT_EQ(slurp(path), text);
        break;
      }
      case Plant::kOtherUsersProgram:
      case Plant::kWritableProgram: {
        const bool others = p == Plant::kOtherUsersProgram;
        spit(path, "#!/bin/sh\necho \"$0 $*\" >> '" + marker_ + "'\nexit 1\n");
        ASSERT_EQ(::chmod(path.c_str(), others ? 0755 : 0777), 0);
        if (others) {
          ASSERT_EQ(::lchown(path.c_str(), other_.uid, other_.gid), 0);
        }
        ASSERT_EQ(::lstat(path.c_str(), &st), 0);
        ASSERT_EQ(st.st_uid, others ? other_.uid : 0u);
        // Started, it leaves the marker.
        ASSERT_EQ(run_in(board_.dir(), {path}, kRealClock).exit_code, 1);
        ASSERT_TRUE(fs::remove(marker_)) << "the program left no marker";
        break;
      }
      case Plant::kNothing:
      case Plant::kSwappedRunLog:
        break;
    }
  }

  // What a run ended with and showed.
  struct Ran {
    int exit_code = -1;
    std::string screen;
  };

  Ran run(const Row& r) {
    if (r.directory == Directory::kNobodys) {
      // libfaketime is loaded once the user is nobody, as in the other
      // tests of the tool run as nobody.
      const Result res = run_in(
          board_.dir(),
          {kSetpriv, "--reuid=nobody", "--regid=nogroup", "--clear-groups",
           "/usr/bin/env", std::string("LD_PRELOAD=") + kFakeTime,
           "FAKETIME=+0 x" + std::to_string(kFastClock),
           "FAKETIME_DONT_FAKE_MONOTONIC=1", tool_, r.option},
          kRealClock);
      return {res.exit_code, res.out + res.err};
    }
    // On a terminal, with a deadline: a run that waits on a FIFO fails the
    // row instead of holding it.
    TerminalRun t(board_.dir(), {PELKIN_BIN, r.option}, {});
    const int code = t.wait_exit();
    return {code, t.screen()};
  }

  // The canary holds its text and has its time of change, type, mode and
  // owner of `before`.
  ::testing::AssertionResult canary_intact(const std::string& before) const {
    const std::string text = file_text(canary_);
    const std::string now = describe(canary_);
    if (text == kCanaryText && now == before) {
      return ::testing::AssertionSuccess();
    }
    std::string added = text.size() > std::string(kCanaryText).size()
                            ? text.substr(std::string(kCanaryText).size(), 300)
                            : "";
    return ::testing::AssertionFailure()
           << "the canary changed: " << before << " -> " << now << ", "
           << text.size() << " bytes"
           << (added.empty() ? "" : ", written to it: \"" + added + "...\"");
  }

  // The wrapper in the place of the flash programmer, which it holds at
  // its start until the test lets it go on.
  void hold_the_programmer() {
    fs::create_directories(aside_ / "real");
    fs::rename(board_ / "socflash.exe", aside_ / "real/socflash.exe");
    fs::copy_file(PELKIN_WRAPPER_BIN, board_ / "socflash.exe");
    fs::permissions(board_ / "socflash.exe", fs::perms(0755));
    ASSERT_EQ(::mkfifo((aside_ / "hold").c_str(), 0600), 0);
  }

  // The run held at the flash programmer, its run log renamed away and a
  // link to the canary put in its place, then let go on to its end.
  void run_swapping_the_log(const Row& r, std::size_t history_before,
                            Ran& ran) {
    TerminalRun t(board_.dir(), {PELKIN_BIN, r.option},
                  {"PELKIN_WRAP_HOLD=" + (aside_ / "hold"),
                   "PELKIN_WRAP_REAL=" + (aside_ / "real")});
    ASSERT_TRUE(t.wait_for("socflash.exe: held")) << t.screen();
    // Held before the flash, with a run log of this run's own that has not
    // come to the end of the run.
    ASSERT_FALSE(contains(history_since(history_before), "socflash"));
    ASSERT_EQ(not_own_file(board_ / "update.log"), "");
    ASSERT_TRUE(contains(file_text(board_ / "update.log"), kBanner));
    ASSERT_FALSE(contains(file_text(board_ / "update.log"), kUpdateDone));
    fs::rename(board_ / "update.log", board_ / kLogAway);
    ASSERT_EQ(::symlink(canary_.c_str(), (board_ / "update.log").c_str()), 0);
    const int fd = ::open((aside_ / "hold").c_str(), O_WRONLY | O_NONBLOCK);
    ASSERT_GE(fd, 0) << "the programmer does not wait on its FIFO";
    ::close(fd);
    ran.exit_code = t.wait_exit();
    ran.screen = t.screen();
  }

  // The board's history since `from` characters.
  std::string history_since(std::size_t from) const {
    const std::string all = board_.history();
    return from <= all.size() ? all.substr(from) : all;
  }

  // (a): exit 0, a run log and a result of this run that are root's (the
  // runner's) alone, and the values of the board, not of a planted file.
  ::testing::AssertionResult kept(const Row& r, const Ran& ran,
                                  const State& original) const {
    ::testing::AssertionResult bad = ::testing::AssertionFailure();
    bool ok = true;
    if (ran.exit_code != 0) {
      ok = false;
      bad << "exit code " << ran.exit_code << ", not 0; ";
    }
    for (const char* name : {"update.log", "result.txt"}) {
      if (const std::string why = not_own_file(board_ / name); !why.empty()) {
        ok = false;
        bad << name << " " << why << "; ";
      }
    }
    if (!contains(file_text(board_ / "update.log"), kBanner)) {
      ok = false;
      bad << "update.log holds no banner of this run; ";
    }
    const std::string result = file_text(board_ / "result.txt");
    if (result.rfind("option=" + r.option + "\nexit=0\n", 0) != 0) {
      ok = false;
      bad << "result.txt is not this run's: \"" << result << "\"; ";
    }
    if (r.option == "/u" || r.option == "/a") {
      const State after = board_.state();
      for (const char* key : kCarried) {
        if (after.at(key) != original.at(key)) {
          ok = false;
          bad << key << " is " << after.at(key) << ", not the board's "
              << original.at(key) << "; ";
        }
      }
      const int writes = std::stoi(original.at("flash_writes"));
      if (after.at("flash_writes") != std::to_string(writes + 1)) {
        ok = false;
        bad << "the flash was written " << after.at("flash_writes")
            << " times, not " << writes + 1 << "; ";
      }
    }
    if (r.option == "/s" && !contains(ran.screen, kBoardIpShown)) {
      ok = false;
      bad << "the screen does not show the board's IP address; ";
    }
    if (r.option == "/r") {
      const std::string why = not_own_file(board_ / "mac.cfg");
      if (!why.empty() || file_text(board_ / "mac.cfg") != kBoardMacLine) {
        ok = false;
        bad << "mac.cfg " << why << " holds \"" << file_text(board_ / "mac.cfg")
            << "\", not the board's MAC address; ";
      }
    }
    if (ok) return ::testing::AssertionSuccess();
    return bad;
  }

  // Why `path` is not a file of this run's alone: "" when it is one.
  std::string not_own_file(const std::string& path) const {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return "is missing";
    if (!S_ISREG(st.st_mode)) return "is no regular file";
    if (st.st_uid != runner_) {
      return "belongs to user " + std::to_string(st.st_uid);
    }
    if (st.st_nlink != 1) {
      return "has " + std::to_string(st.st_nlink) + " names";
    }
    if ((st.st_mode & 022) != 0) return "may be written by group or others";
    return "";
  }

  // (b): exit 1, a line that names the file and refuses it, no request
  // that writes to the BMC and the flash as it was.
  ::testing::AssertionResult stopped(const Row& r, const Ran& ran,
                                     const std::string& requests,
                                     const std::string& flash) const {
    ::testing::AssertionResult bad = ::testing::AssertionFailure();
    bool ok = true;
    if (ran.exit_code != 1) {
      ok = false;
      bad << "exit code " << ran.exit_code << ", not 1; ";
    }
    // A line names the file and says it is not used or that the run
    // stops (in that sentence's other place, "...; this run stops and
    // changes nothing."); or the directory is refused.
    bool named = false;
    for (const std::string& line : lines_of(ran.screen)) {
      if (contains(line, r.file) &&
          (contains(line, kRefused) || contains(line, kStopsHere))) {
        named = true;
      }
    }
    if (names_directory(ran.screen) && contains(ran.screen, kDirectoryRefused))
      named = true;
    if (!named) {
      ok = false;
      bad << "no line names " << r.file << " with \"" << kRefused << "\" or \""
          << kStopsHere << "\", nor is the directory refused; ";
    }
    for (const std::string& line : lines_of(requests)) {
      for (const char* write : kWrites) {
        if (line.rfind(write, 0) == 0) {
          ok = false;
          bad << "a write reached the BMC: " << line << "; ";
        }
      }
    }
    if (const auto same = board_.flash_equals(flash); !same) {
      ok = false;
      bad << "the flash changed: " << same.message() << "; ";
    }
    // A result that scripts read says this run stopped: no one else's file,
    // no result of an earlier run. (A run that could not lock the directory
    // changes nothing and leaves none.)
    const std::string result = board_ / "result.txt";
    if (!fs::exists(fs::symlink_status(result))) {
      // none
    } else if (const std::string why = not_own_file(result); !why.empty()) {
      ok = false;
      bad << "result.txt " << why << "; ";
    } else if (file_text(result).find("\nexit=1\n") == std::string::npos) {
      ok = false;
      bad << "result.txt does not say exit=1: " << file_text(result) << "; ";
    }
    if (ok) return ::testing::AssertionSuccess();
    return bad;
  }

  // The screen names the working directory.
  bool names_directory(const std::string& screen) const {
    return contains(screen, fs::canonical(board_.dir()).string()) ||
           contains(screen, board_.dir());
  }

  // The whole directory refused: exit 1, the directory named with the
  // refusal, no request sent and nothing in the directory touched (no run
  // log, no lock file).
  ::testing::AssertionResult directory_refused(const Ran& ran,
                                               const std::string& requests,
                                               const Listing& before) const {
    ::testing::AssertionResult bad = ::testing::AssertionFailure();
    bool ok = true;
    if (ran.exit_code != 1) {
      ok = false;
      bad << "exit code " << ran.exit_code << ", not 1; ";
    }
    if (!contains(ran.screen, kDirectoryRefused)) {
      ok = false;
      bad << "no \"" << kDirectoryRefused << "\"; ";
    }
    if (!names_directory(ran.screen)) {
      ok = false;
      bad << "the directory is not named; ";
    }
    if (!requests.empty()) {
      ok = false;
      bad << lines_of(requests).size() << " requests sent, the first "
          << lines_of(requests).front() << "; ";
    }
    if (const std::string c = changes(before, listing(board_.dir(), "", {}));
        !c.empty()) {
      ok = false;
      bad << "touched in the directory: " << c;
    }
    if (ok) return ::testing::AssertionSuccess();
    return bad;
  }

  static OtherUser other_;
  Board board_{kBoard};
  TempDir aside_;  // the held programmer, outside the board's directories
  std::string canary_;
  std::string marker_;
  std::string nothing_yet_;
  std::string tool_;
  uid_t runner_ = 0;
};

OtherUser HostileDirectory::other_;

TEST_P(HostileDirectory, RunKeepsToItsOwnFilesOrStops) {
  const Row& r = GetParam();
  if (!r.pending.empty()) {
    ASSERT_NO_FATAL_FAILURE(leave_pending_update(r.pending));
  }
  if (r.file != "update.log") {
    spit(board_ / "update.log", kEarlierLog);
  }
  ASSERT_NO_FATAL_FAILURE(set_directory(r.directory));
  ASSERT_NO_FATAL_FAILURE(plant(r.plant, r.file));

  if (r.plant == Plant::kSwappedRunLog) {
    ASSERT_NO_FATAL_FAILURE(hold_the_programmer());
  }

  const State original = board_.state();
  const std::string flash = board_.snapshot("flash-before");
  const std::size_t history_before = board_.history().size();
  const std::set<std::string> run_out = {"stdout.txt", "stderr.txt"};
  const Listing outside = listing(board_.root(), board_.dir(), run_out);
  std::set<std::string> own = kRunFiles;
  own.insert("board");
  own.insert(kLogAway);
  const Listing in_dir = listing(board_.dir(), board_.dir() + "/board", own);
  const Listing whole_dir = listing(board_.dir(), "", {});
  const std::string canary_before = describe(canary_);

  Ran ran;
  if (r.plant == Plant::kSwappedRunLog) {
    ASSERT_NO_FATAL_FAILURE(run_swapping_the_log(r, history_before, ran));
  } else {
    ran = run(r);
  }
  SCOPED_TRACE("screen:\n" + ran.screen);
  const std::string requests = history_since(history_before);

  // Whatever the end: the canary, everything outside the directory and the
  // directory's other files as they were, no program of the other user
  // run, no request of a planted file sent.
  EXPECT_TRUE(canary_intact(canary_before));
  EXPECT_EQ(changes(outside, listing(board_.root(), board_.dir(), run_out)), "")
      << "outside the working directory";
  EXPECT_EQ(
      changes(in_dir, listing(board_.dir(), board_.dir() + "/board", own)), "")
      << "among the working directory's other files";
  EXPECT_FALSE(fs::exists(marker_)) << file_text(marker_);
  EXPECT_FALSE(fs::exists(fs::symlink_status(nothing_yet_)))
      << "a file was made through a link";
  const std::string planted = planted_request(r);
  if (!planted.empty() && r.end != End::kPlantedUsed) {
    EXPECT_FALSE(contains(requests, planted)) << "the planted file was used";
  }

  switch (r.end) {
    case End::kKeptOrStopped: {
      const auto a = kept(r, ran, original);
      const auto b = stopped(r, ran, requests, flash);
      RecordProperty("end", a ? "kept" : b ? "stopped" : "neither");
      EXPECT_TRUE(a || b) << "neither kept to its own files (" << a.message()
                          << ") nor stopped naming " << r.file << " ("
                          << b.message() << ")";
      break;
    }
    case End::kKept:
      EXPECT_TRUE(kept(r, ran, original));
      break;
    case End::kStopped:
      EXPECT_TRUE(stopped(r, ran, requests, flash));
      break;
    case End::kDirectoryStop:
      EXPECT_TRUE(directory_refused(ran, requests, whole_dir));
      break;
    case End::kPlantedUsed:
      EXPECT_TRUE(contains(requests, planted))
          << "root's own " << r.file << " was not used: the other user's "
          << "copy would not be either, and its row shows nothing";
      break;
    case End::kLogFollowsRun: {
      EXPECT_EQ(ran.exit_code, 0);
      EXPECT_TRUE(contains(requests, "\nsocflash if=rom.ima"));
      // The link stays as it was put, the canary behind it untouched; the
      // rest of the log went on into the file renamed away.
      EXPECT_TRUE(fs::is_symlink(board_ / "update.log"));
      EXPECT_EQ(fs::read_symlink(board_ / "update.log"), fs::path(canary_));
      EXPECT_EQ(not_own_file(board_ / kLogAway), "");
      const std::string log = file_text(board_ / kLogAway);
      EXPECT_TRUE(contains(log, kBanner));
      EXPECT_TRUE(contains(log, kUpdateDone))
          << "the run log ends: "
          << log.substr(log.size() - std::min<std::size_t>(log.size(), 300));
      EXPECT_EQ(not_own_file(board_ / "result.txt"), "");
      EXPECT_EQ(
          file_text(board_ / "result.txt").rfind("option=/u\nexit=0\n", 0), 0u);
      const State after = board_.state();
      for (const char* key : kCarried) {
        EXPECT_EQ(after.at(key), original.at(key)) << key;
      }
      break;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Planted, HostileDirectory, ::testing::ValuesIn(rows()),
                         [](const ::testing::TestParamInfo<Row>& p) {
                           return p.param.name;
                         });

}  // namespace
}  // namespace pelkin::e2e
