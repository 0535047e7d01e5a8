#include "platform/builtins.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <string_view>
#include <utility>

#include "platform/files.h"

namespace pelkin {

namespace {

// The heading line shows at most this many characters of the directory's
// path, so that it stays one short line however deep the directory is.
constexpr std::size_t kShownPathMax = 120;

char lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = lower(c);
  return out;
}

// Wildcard match without regard to letter case: '*' stands for any run of
// characters, '?' for one character.
bool wildcard_match(std::string_view pattern, std::string_view text) {
  std::size_t p = 0, t = 0;
  std::size_t star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() &&
        (pattern[p] == '?' || lower(pattern[p]) == lower(text[t]))) {
      ++p;
      ++t;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

// Splits a name at its last dot into base name and extension.
std::pair<std::string_view, std::string_view> split_extension(
    std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return {name, {}};
  return {name.substr(0, dot), name.substr(dot + 1)};
}

struct Listed {
  std::string name;
  std::string shown;  // the DOS short name of a name that is not 8.3
  std::string sort_key;
  unsigned long long size;
  std::time_t modified;
};

std::string shown_directory() {
  std::string path;
  std::vector<char> buffer(256);
  while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE) {
      buffer.assign(2, '\0');
      buffer[0] = '.';
      break;
    }
    buffer.resize(buffer.size() * 2);
  }
  path = buffer.data();
  for (char& c : path) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) c = '?';
  }
  if (path.size() > kShownPathMax) {
    std::size_t from = path.size() - (kShownPathMax - 3);
    // Start on a whole character of a UTF-8 path.
    while (from < path.size() &&
           (static_cast<unsigned char>(path[from]) & 0xC0) == 0x80) {
      ++from;
    }
    path = "..." + path.substr(from);
  }
  return path;
}

std::string format_entry(const Listed& file) {
  const auto [base, extension] = split_extension(file.shown);
  std::tm when{};
  ::localtime_r(&file.modified, &when);
  char line[64];
  std::snprintf(line, sizeof line, " %13llu %02d-%02d-%04d  %02d:%02d\n",
                file.size, when.tm_mon + 1, when.tm_mday, when.tm_year + 1900,
                when.tm_hour, when.tm_min);
  std::string out(base);
  if (out.size() < 8) out.resize(8, ' ');
  out += ' ';
  out += extension;
  if (extension.size() < 3) out.resize(out.size() + 3 - extension.size(), ' ');
  out += line;
  // A short name is followed by the name it stands for, as DOS shows it.
  if (file.shown != file.name) {
    out.pop_back();
    out += "  " + file.name + "\n";
  }
  return out;
}

}  // namespace

int run_del(const std::vector<std::string>& words, const CommandOutput& out) {
  if (words.size() < 2) {
    out.write("Required parameter missing\n");
    return 1;
  }
  const std::string path = resolve_name(words[1]);
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    out.write("File not found\n");
    return 1;
  }
  if (S_ISDIR(st.st_mode) || ::unlink(path.c_str()) != 0) {
    out.write("Access denied\n");
    return 1;
  }
  return 0;
}

int run_dir(const std::vector<std::string>& words, const CommandOutput& out) {
  // A pattern without an extension lists every extension, as DOS does.
  const std::string pattern = words.size() > 1 ? words[1] : "*.*";
  const std::size_t dot = pattern.rfind('.');
  const std::string_view base_pattern =
      std::string_view(pattern).substr(0, dot);
  const std::string_view extension_pattern =
      dot == std::string::npos ? std::string_view("*")
                               : std::string_view(pattern).substr(dot + 1);

  std::vector<Listed> files;
  if (DIR* d = ::opendir(".")) {
    while (const dirent* entry = ::readdir(d)) {
      const std::string name = entry->d_name;
      if (!listable_name(name)) continue;
      const auto [base, extension] = split_extension(name);
      if (!wildcard_match(base_pattern, base) ||
          !wildcard_match(extension_pattern, extension)) {
        continue;
      }
      struct stat st {};
      if (::stat(name.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
      files.push_back({name, name, lowered(name),
                       static_cast<unsigned long long>(st.st_size),
                       st.st_mtime});
    }
    ::closedir(d);
  }
  if (!files.empty()) {
    for (const ShortName& short_name : dos_short_names(".")) {
      for (Listed& file : files) {
        if (file.name == short_name.real) file.shown = short_name.shown;
      }
    }
  }
  std::sort(files.begin(), files.end(), [](const Listed& a, const Listed& b) {
    return a.sort_key != b.sort_key ? a.sort_key < b.sort_key : a.name < b.name;
  });

  std::string listing = " Directory of " + shown_directory() + "\n\n";
  if (files.empty()) {
    listing += "File not found\n";
    out.write(listing);
    return 1;
  }
  unsigned long long total = 0;
  for (const Listed& file : files) {
    listing += format_entry(file);
    total += file.size;
  }
  unsigned long long free_bytes = 0;
  struct statvfs fs {};
  if (::statvfs(".", &fs) == 0) {
    free_bytes = static_cast<unsigned long long>(fs.f_bavail) * fs.f_frsize;
  }
  char summary[128];
  std::snprintf(summary, sizeof summary,
                "%9zu file(s) %14llu bytes\n%24llu bytes free\n", files.size(),
                total, free_bytes);
  listing += summary;
  out.write(listing);
  return 0;
}

}  // namespace pelkin
