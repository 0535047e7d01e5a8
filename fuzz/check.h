// Shared pieces of the fuzz harnesses: property checks that end the run
// loudly, and a scratch directory that is the current directory for the
// harnesses that work through files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The entry point of every harness, called once for each input.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size);

namespace pelkin::fuzz {

// Reports a broken property with what was being checked and aborts, so that
// libFuzzer keeps the input and the replay test fails.
[[noreturn]] void fail(const char* property, const std::string& detail = "");

inline void check(bool ok, const char* property,
                  const std::string& detail = "") {
  if (!ok) fail(property, detail);
}

// Printable form of bytes for failure reports.
std::string shown(std::string_view bytes);

// Makes a fresh directory under the system's temporary directory the current
// directory, once per process; it is removed when the process exits.
void enter_scratch_directory();

// Removes every entry of the current (scratch) directory.
void empty_scratch_directory();

// The names in the current directory, sorted.
std::vector<std::string> scratch_entries();

// Writes `bytes` to the file `name` of the current directory.
void put_file(const char* name, std::string_view bytes);

// Splits `bytes` at every `separator`.
std::vector<std::string> split(std::string_view bytes, char separator);

// The whitespace-separated tokens of `bytes` (blank, tab, line feed,
// carriage return, vertical tab, form feed), whole.
std::vector<std::string> tokens_of(std::string_view bytes);

}  // namespace pelkin::fuzz
