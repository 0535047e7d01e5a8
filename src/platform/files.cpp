#include "platform/files.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <map>
#include <set>
#include <utility>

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

std::FILE* open_file_nocase(const char* name, const char* mode) {
  std::FILE* file = std::fopen(resolve_name(name).c_str(), mode);
  if (file == nullptr) return nullptr;
  // A directory opens for reading here but is no file on DOS.
  struct stat st {};
  if (::fstat(::fileno(file), &st) == 0 && S_ISDIR(st.st_mode)) {
    std::fclose(file);
    errno = EISDIR;
    return nullptr;
  }
  return file;
}

bool remove_file_nocase(const char* name) {
  return ::unlink(resolve_name(name).c_str()) == 0;
}

}  // namespace pelkin
