/*
 * Ends the process on a broken property, renders and cuts up bytes, and manages files in a scratch
 * directory. The directory's path is the only shared state, empty until enter_scratch_directory
 * sets it. The file helpers act on whatever directory is current, so that call must come first:
 * without it empty_scratch_directory would delete the entries of the starting directory.
 */
#include "check.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace pelkin::fuzz {

namespace fs = std::filesystem;

namespace {

std::string& scratch_path() {
  static std::string path;
  return path;
}

void remove_scratch() {
  if (scratch_path().empty()) return;
  std::error_code ignored;
  // Steps out of the directory before deleting it; the error codes keep both calls from throwing
  // inside an exit handler.
  fs::current_path("/", ignored);
  fs::remove_all(scratch_path(), ignored);
}

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' ||
         c == '\f';
}

}  // namespace

void fail(const char* property, const std::string& detail) {
  std::fprintf(stderr, "PROPERTY BROKEN: %s\n%s\n", property, detail.c_str());
  std::fflush(stderr);
  // Abort skips exit handlers, so the scratch directory stays behind after a failure.
  std::abort();
}

std::string shown(std::string_view bytes) {
  std::string out;
  for (const char c : bytes) {
    const auto u = static_cast<unsigned char>(c);
    // The backslash is escaped too, as \x5c, so a literal "\x0a" in the input can't be mistaken
    // for a line feed.
    if (u >= 0x20 && u < 0x7f && c != '\\') {
      out += c;
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", u);
      out += escaped;
    }
  }
  return out;
}

void enter_scratch_directory() {
  if (!scratch_path().empty()) return;
  const fs::path base = fs::temp_directory_path() / "pelkin-fuzz.XXXXXX";
  std::string pattern = base.string();
  // mkdtemp replaces the X's in place, so pattern then holds the real path.
  if (::mkdtemp(pattern.data()) == nullptr) fail("scratch directory", pattern);
  scratch_path() = pattern;
  fs::current_path(pattern);
  std::atexit(remove_scratch);
}

void empty_scratch_directory() {
  for (const auto& entry : fs::directory_iterator(".")) {
    std::error_code ignored;
    fs::remove_all(entry.path(), ignored);
  }
}

std::vector<std::string> scratch_entries() {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(".")) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

void put_file(const char* name, std::string_view bytes) {
  std::ofstream out(name, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) fail("scratch file written", name);
}

std::vector<std::string> split(std::string_view bytes, char separator) {
  // Starting with one part makes empty input give one empty string; "a::b" cut at ':' gives "a",
  // "", "b".
  std::vector<std::string> parts(1);
  for (const char c : bytes) {
    if (c == separator) {
      parts.emplace_back();
    } else {
      parts.back() += c;
    }
  }
  return parts;
}

std::vector<std::string> tokens_of(std::string_view bytes) {
  std::vector<std::string> tokens;
  std::string current;
  for (const char c : bytes) {
    if (is_space(c)) {
      if (!current.empty()) tokens.push_back(current);
      current.clear();
    } else {
      current += c;
    }
  }
  if (!current.empty()) tokens.push_back(current);
  return tokens;
}

}  // namespace pelkin::fuzz
