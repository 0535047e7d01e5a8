#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <map>
#include <set>
#include <utility>

#include "platform/output.h"
#include "platform/texts.h"

namespace pelkin {

namespace {

// Characters that a DOS file name cannot hold.
constexpr std::string_view kNotInDosNames = " \"*+,/:;<=>?[\\]|";

// The length of a short name's base: "BMC_FW~1".
constexpr std::size_t kShortBaseMax = 8;
constexpr std::size_t kShortExtensionMax = 3;

char upper(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

std::string lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return out;
}

bool exists_as_link_or_file(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// Twelve letters and digits from the kernel's random source.
std::string unpredictable_suffix() {
  static constexpr char kDigits[] =
      "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
  unsigned char bytes[12] = {};
  std::size_t got = 0;
  while (got < sizeof bytes) {
    const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got < sizeof bytes) return {};  // no randomness: no name
  std::string out;
  for (const unsigned char b : bytes) out += kDigits[b % (sizeof kDigits - 1)];
  return out;
}

bool is_regular_file(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The entries of `dir` but "." and "..".
std::vector<std::string> entries_of(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return names;
  while (const dirent* entry = ::readdir(d)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(d);
  return names;
}

std::string in_directory(const std::string& dir, const std::string& name) {
  if (dir == ".") return name;
  return dir.back() == '/' ? dir + name : dir + "/" + name;
}

const char* kind_of(mode_t mode) {
  if (S_ISREG(mode)) return nullptr;
  if (S_ISDIR(mode)) return text::kFoundDirectory;
  if (S_ISFIFO(mode)) return text::kFoundFifo;
  if (S_ISCHR(mode) || S_ISBLK(mode)) return text::kFoundDevice;
  if (S_ISSOCK(mode)) return text::kFoundSocket;
  return text::kFoundOther;
}

}  // namespace

bool same_name_nocase(const std::string& a, const std::string& b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

bool listable_name(std::string_view name) {
  if (name.empty() || name.front() == '.') return false;
  for (const char c : name) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) return false;
    if (kNotInDosNames.find(c) != std::string_view::npos) return false;
  }
  return true;
}

bool is_8_3_name(std::string_view name) {
  const std::size_t dot = name.find('.');
  const std::string_view base = name.substr(0, dot);
  const std::string_view extension =
      dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
  return !base.empty() && base.size() <= kShortBaseMax &&
         extension.size() <= kShortExtensionMax &&
         extension.find('.') == std::string_view::npos;
}

bool listed_before(const std::string& a, const std::string& b) {
  const std::string la = lowered(a);
  const std::string lb = lowered(b);
  return la != lb ? la < lb : a < b;
}

std::vector<ShortName> dos_short_names(const std::string& dir) {
  std::vector<std::string> long_names;
  std::set<std::string> taken;  // 8.3 names of the directory, upper case
  for (const std::string& name : entries_of(dir)) {
    if (!listable_name(name)) continue;
    if (is_8_3_name(name)) {
      std::string shown = name;
      for (char& c : shown) c = upper(c);
      taken.insert(shown);
    } else if (is_regular_file(in_directory(dir, name))) {
      long_names.push_back(name);
    }
  }
  std::sort(long_names.begin(), long_names.end(), listed_before);

  std::vector<ShortName> out;
  std::map<std::string, unsigned> last_number;  // per base and extension
  for (const std::string& name : long_names) {
    const std::size_t dot = name.rfind('.');
    std::string base, extension;
    for (std::size_t i = 0; i < std::min(dot, name.size()); ++i) {
      if (name[i] != '.') base += upper(name[i]);
    }
    if (dot != std::string::npos) {
      for (std::size_t i = dot + 1;
           i < name.size() && extension.size() < kShortExtensionMax; ++i) {
        extension += upper(name[i]);
      }
    }
    const std::string group = base.substr(0, 6) + "." + extension;
    unsigned& number = last_number[group];
    std::string shown;
    do {
      std::string tail(1, '~');
      tail += std::to_string(++number);
      shown = base.substr(0, kShortBaseMax - tail.size());
      shown += tail;
      if (!extension.empty()) {
        shown += '.';
        shown += extension;
      }
    } while (taken.count(shown) != 0);
    out.push_back({name, shown});
  }
  return out;
}

std::string resolve_name(const std::string& name) {
  if (name.empty() || exists_as_link_or_file(name)) return name;

  const std::size_t slash = name.rfind('/');
  const std::string dir = slash == std::string::npos ? "."
                          : slash == 0               ? "/"
                                                     : name.substr(0, slash);
  const std::string wanted =
      slash == std::string::npos ? name : name.substr(slash + 1);
  std::vector<std::string> matches;
  for (const std::string& candidate : entries_of(dir)) {
    if (same_name_nocase(candidate, wanted)) matches.push_back(candidate);
  }
  if (!matches.empty()) {
    std::sort(matches.begin(), matches.end());
    return in_directory(dir, matches.front());
  }
  // A DOS short name stands for the long name it was made from.
  const std::string long_name = long_name_of(name);
  return long_name.empty() ? name : long_name;
}

std::string long_name_of(const std::string& name) {
  const std::size_t slash = name.rfind('/');
  const std::string dir = slash == std::string::npos ? "."
                          : slash == 0               ? "/"
                                                     : name.substr(0, slash);
  const std::string wanted =
      slash == std::string::npos ? name : name.substr(slash + 1);
  if (wanted.find('~') == std::string::npos) return {};
  for (const ShortName& file : dos_short_names(dir)) {
    if (same_name_nocase(file.shown, wanted)) {
      return in_directory(dir, file.real);
    }
  }
  return {};
}

const char* non_regular_kind(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) return kind_of(st.st_mode);
  if (errno == ENOENT && ::lstat(path.c_str(), &st) == 0 &&
      S_ISLNK(st.st_mode)) {
    return text::kFoundDanglingLink;
  }
  return nullptr;
}

namespace {

bool trusted_owner(uid_t uid) {
  return uid == ::geteuid() || uid == 0;
}

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

unsigned mode_bits(const struct stat& st) {
  return static_cast<unsigned>(st.st_mode & 07777);
}

unsigned uid_number(uid_t uid) {
  return static_cast<unsigned>(uid);
}

// What is wrong with the open file `st` as a file to read or a program to
// start; "" when nothing is. A file read must have one name as well: a
// second one could be anyone's way to hand the run a file of root's from
// elsewhere (the snapshot of another board, say).
std::string read_refusal(const std::string& name, const struct stat& st,
                         bool program) {
  if (const char* kind = kind_of(st.st_mode)) {
    return format(text::kFileRefused, name.c_str(), kind);
  }
  if (!trusted_owner(st.st_uid)) {
    return format(text::kFileOfOtherUser, name.c_str(), uid_number(st.st_uid),
                  uid_number(::geteuid()), name.c_str());
  }
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return format(text::kFileOpenToOthers, name.c_str(), mode_bits(st),
                  name.c_str());
  }
  if (!program && st.st_nlink != 1) {
    const char* n = name.c_str();
    return format(text::kFileReadHardLinked, n,
                  static_cast<unsigned>(st.st_nlink), n, n, n, n);
  }
  return {};
}

// What is wrong with the open file `st` as a file to write into.
std::string write_refusal(const std::string& name, const struct stat& st) {
  if (const char* kind = kind_of(st.st_mode)) {
    return format(text::kFileRefused, name.c_str(), kind);
  }
  if (st.st_uid != ::geteuid()) {
    return format(text::kFileOfOtherUser, name.c_str(), uid_number(st.st_uid),
                  uid_number(::geteuid()), name.c_str());
  }
  if (st.st_nlink != 1) {
    return format(text::kFileHardLinked, name.c_str(),
                  static_cast<unsigned>(st.st_nlink), name.c_str());
  }
  return {};
}

// The name `path` still stands for what was looked at (`found`, by lstat)
// before `opened` was opened: the file itself, or the same link.
bool still_there(const std::string& path, const struct stat& found,
                 const struct stat& opened) {
  if (!S_ISLNK(found.st_mode)) return same_file(opened, found);
  struct stat again {};
  return ::lstat(path.c_str(), &again) == 0 && S_ISLNK(again.st_mode) &&
         same_file(again, found);
}

int open_retrying(const char* path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::open(path, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

int refused_with(std::string& refusal, std::string message, int error) {
  refusal = std::move(message);
  errno = error;
  return -1;
}

}  // namespace

int open_checked(const std::string& path, int flags, bool writing,
                 std::string& refusal) {
  refusal.clear();
  const int kept = flags & ~(O_CREAT | O_EXCL | O_TRUNC);
  const int always = O_CLOEXEC | O_NOCTTY;
  struct stat found {};
  if (::lstat(path.c_str(), &found) != 0) {
    if (errno != ENOENT || !writing || (flags & O_CREAT) == 0) return -1;
    // A new file, made exclusively: never through a link, never into a file
    // someone else made in the meantime.
    const int fd = open_retrying(
        path.c_str(), kept | O_CREAT | O_EXCL | O_NOFOLLOW | always, 0666);
    if (fd >= 0 || errno != EEXIST) return fd;
    if (::lstat(path.c_str(), &found) != 0) return -1;
  }
  const bool link = S_ISLNK(found.st_mode);
  if (link) {
    // Looked at before opening: opening a FIFO or a device may block or
    // act, and creating through a link to nothing would make a file
    // elsewhere.
    struct stat target {};
    if (::stat(path.c_str(), &target) != 0) {
      return refused_with(refusal,
                          format(text::kFileRefused, path.c_str(),
                                 errno == ENOENT ? text::kFoundDanglingLink
                                                 : text::kFoundOther),
                          EINVAL);
    }
    if (const char* kind = kind_of(target.st_mode)) {
      return refused_with(refusal,
                          format(text::kFileRefused, path.c_str(), kind),
                          kind == text::kFoundDirectory ? EISDIR : EINVAL);
    }
    if (writing) {
      return refused_with(refusal,
                          format(text::kFileIsLink, path.c_str(), path.c_str()),
                          ELOOP);
    }
    if (!trusted_owner(found.st_uid)) {
      return refused_with(refusal,
                          format(text::kLinkOfOtherUser, path.c_str(),
                                 uid_number(found.st_uid), path.c_str()),
                          EACCES);
    }
  } else if (const char* kind = kind_of(found.st_mode)) {
    return refused_with(refusal, format(text::kFileRefused, path.c_str(), kind),
                        kind == text::kFoundDirectory ? EISDIR : EINVAL);
  }

  const int fd = open_retrying(
      path.c_str(), kept | always | O_NONBLOCK | (link ? 0 : O_NOFOLLOW));
  if (fd < 0) {
    if (errno == ELOOP) {  // a link put there since the look
      return refused_with(refusal, format(text::kFileChanged, path.c_str()),
                          ELOOP);
    }
    return -1;
  }
  struct stat st {};
  std::string wrong;
  if (::fstat(fd, &st) != 0) {
    wrong = format(text::kFileRefused, path.c_str(), text::kFoundOther);
  } else {
    wrong = writing ? write_refusal(path, st) : read_refusal(path, st, false);
  }
  if (wrong.empty() && !still_there(path, found, st)) {
    wrong = format(text::kFileChanged, path.c_str());
  }
  if (!wrong.empty()) {
    ::close(fd);
    return refused_with(refusal, wrong, EACCES);
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  if ((flags & O_TRUNC) != 0 && ::ftruncate(fd, 0) != 0) {
    const int error = errno;
    ::close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

int open_program(const std::string& path, std::string& refusal) {
  refusal.clear();
  // A program of the current directory is named as the command names it.
  const std::string name = path.rfind("./", 0) == 0 ? path.substr(2) : path;
  struct stat found {};
  if (::lstat(path.c_str(), &found) != 0) return -1;
  const bool link = S_ISLNK(found.st_mode);
  if (link && !trusted_owner(found.st_uid)) {
    return refused_with(refusal,
                        format(text::kLinkOfOtherUser, name.c_str(),
                               uid_number(found.st_uid), name.c_str()),
                        EACCES);
  }
  const int fd =
      open_retrying(path.c_str(), O_PATH | O_CLOEXEC | (link ? 0 : O_NOFOLLOW));
  if (fd < 0) return -1;
  struct stat st {};
  std::string wrong =
      ::fstat(fd, &st) != 0
          ? format(text::kFileRefused, name.c_str(), text::kFoundOther)
          : read_refusal(name, st, true);
  if (wrong.empty() && !still_there(path, found, st)) {
    wrong = format(text::kFileChanged, name.c_str());
  }
  if (!wrong.empty()) {
    ::close(fd);
    return refused_with(refusal, wrong, EACCES);
  }
  if ((st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) == 0) {
    ::close(fd);
    errno = EACCES;
    return -1;
  }
  return fd;
}

bool open_flags(const char* mode, int& flags, bool& writing) {
  const std::string m = mode == nullptr ? "" : mode;
  const bool update = m.find('+') != std::string::npos;
  if (m.empty()) return false;
  switch (m[0]) {
    case 'r':
      flags = update ? O_RDWR : O_RDONLY;
      break;
    case 'w':
      flags = (update ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC;
      break;
    case 'a':
      flags = (update ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND;
      break;
    default:
      return false;
  }
  writing = m[0] != 'r' || update;
  return true;
}

std::FILE* open_file_nocase(const char* name, const char* mode,
                            std::string* refusal) {
  if (refusal != nullptr) refusal->clear();
  int flags = 0;
  bool writing = false;
  if (name == nullptr || !open_flags(mode, flags, writing)) {
    errno = EINVAL;
    return nullptr;
  }
  std::string refused;
  const int fd = open_checked(resolve_name(name), flags, writing, refused);
  if (fd < 0) {
    if (refusal != nullptr) *refusal = std::move(refused);
    return nullptr;
  }
  std::FILE* file = ::fdopen(fd, mode);
  if (file == nullptr) ::close(fd);
  return file;
}

std::string directory_refusal() {
  if (::geteuid() != 0) return {};
  const int fd = open_retrying(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  struct stat st {};
  const bool looked = fd >= 0 && ::fstat(fd, &st) == 0;
  if (fd >= 0) ::close(fd);
  if (!looked) return {};  // the run meets it at its first file
  std::string why;
  if (st.st_uid != 0) {
    why = format(text::kDirectoryOfOtherUser, uid_number(st.st_uid));
  } else if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0 &&
             (st.st_mode & S_ISVTX) == 0) {
    why = format(text::kDirectoryOpenToOthers, mode_bits(st));
  }
  if (why.empty()) return {};
  char here[4096];
  const char* shown = ::getcwd(here, sizeof here) != nullptr ? here : ".";
  return text::kDirectoryShown + std::string(shown) + why;
}

bool remove_file_nocase(const char* name) {
  return ::unlink(resolve_name(name).c_str()) == 0;
}

std::FILE* open_private_nocase(const char* name, const char** why) {
  *why = nullptr;
  if (name == nullptr) return nullptr;
  int fd;
  do {
    fd = ::open(resolve_name(name).c_str(),
                O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    if (errno == ELOOP)
      *why = text::kPrivateNotRegular;  // a link
    else if (errno != ENOENT)
      *why = text::kPrivateMissing;
    return nullptr;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    *why = text::kPrivateMissing;
  } else if (!S_ISREG(st.st_mode)) {
    *why = text::kPrivateNotRegular;
  } else if (st.st_uid != ::geteuid()) {
    *why = text::kPrivateNotOwned;
  } else if ((st.st_mode & 077) != 0) {
    *why = text::kPrivateOpen;
  }
  if (*why != nullptr) {
    ::close(fd);
    return nullptr;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  std::FILE* file = ::fdopen(fd, "r");
  if (file == nullptr) ::close(fd);
  return file;
}

bool write_whole_file(const char* name, const std::string& text, bool secret) {
  constexpr mode_t kPrivateMode = S_IRUSR | S_IWUSR;
  if (name == nullptr) return false;
  const std::string target = resolve_name(name);
  const std::size_t slash = target.rfind('/');
  const std::string dir =
      slash == std::string::npos ? "." : target.substr(0, slash + 1);
  std::string temp;
  int fd = -1;
  for (int tries = 0; fd < 0 && tries < 16; ++tries) {
    const std::string suffix = unpredictable_suffix();
    if (suffix.empty()) return false;
    temp = target + "." + suffix + ".new";
    do {
      fd = ::open(
          temp.c_str(),
          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY,
          secret ? kPrivateMode : 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0 && errno != EEXIST) return false;
  }
  if (fd < 0) return false;
  // The umask can only take bits away; a secret's file is made sure of the
  // rest before a byte is written.
  bool ok = !secret || ::fchmod(fd, kPrivateMode) == 0;
  std::size_t done = 0;
  while (ok && done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) done += static_cast<std::size_t>(n);
  }
  ok = ::fsync(fd) == 0 && ok;
  ok = ::close(fd) == 0 && ok;
  ok = ok && ::rename(temp.c_str(), target.c_str()) == 0;
  if (!ok) {
    ::unlink(temp.c_str());
    return false;
  }
  return sync_directory(dir);
}

bool sync_directory(const std::string& dir) {
  // A new directory entry is on disk only once the directory is synced.
  const int fd = open_retrying(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool synced = ::fsync(fd) == 0;
  ::close(fd);
  return synced;
}

int make_fresh_file(const char* name) {
  const std::string old = resolve_name(name);
  struct stat st {};
  if (::lstat(old.c_str(), &st) == 0) {
    // Only a file is replaced: a directory, a FIFO, a device or a link
    // that someone put there stays, and the caller is told.
    if (S_ISDIR(st.st_mode)) return EISDIR;
    if (!S_ISREG(st.st_mode)) return EEXIST;
    if (::unlink(old.c_str()) != 0) return errno;
  } else if (errno != ENOENT) {
    return errno;
  }
  int fd;
  do {
    fd = ::open(name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return errno;
  ::close(fd);
  return 0;
}

std::vector<std::string> names_nocase(const std::string& name) {
  std::vector<std::string> found;
  for (const std::string& entry : entries_of(".")) {
    if (same_name_nocase(entry, name)) found.push_back(entry);
  }
  std::sort(found.begin(), found.end(), listed_before);
  return found;
}

}  // namespace pelkin
