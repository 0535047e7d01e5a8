#include "common/save_file.h"

#include <unistd.h>

#include <cstdio>
#include <ctime>

#include "common/capture.h"
#include "platform/files.h"

namespace pelkin {

bool write_file_safely(Platform& sys, const char* name, const char* temp,
                       const std::string& text) {
  std::FILE* out = sys.open_file(temp, "w");
  if (out == nullptr) return false;
  bool ok = std::fwrite(text.data(), 1, text.size(), out) == text.size();
  ok = std::fflush(out) == 0 && ok;
  ok = ::fsync(::fileno(out)) == 0 && ok;
  ok = std::fclose(out) == 0 && ok;
  const std::string on_disk = resolve_name(temp);
  if (ok && std::rename(on_disk.c_str(), name) == 0) return true;
  std::remove(on_disk.c_str());
  return false;
}

std::optional<std::string> read_whole_file(Platform& sys, const char* name) {
  File in(sys.open_file(name, "r"));
  if (!in) return std::nullopt;
  std::string text;
  char chunk[4096];
  std::size_t got;
  while ((got = std::fread(chunk, 1, sizeof chunk, in.get())) > 0) {
    text.append(chunk, got);
  }
  if (std::ferror(in.get())) return std::nullopt;
  return text;
}

bool rename_file(const char* from, const char* to) {
  const std::string on_disk = resolve_name(from);
  return std::rename(on_disk.c_str(), to) == 0;
}

std::string local_time_text() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  char out[32] = "-";
  if (::localtime_r(&now, &local) != nullptr) {
    std::strftime(out, sizeof out, "%Y-%m-%d %H:%M:%S", &local);
  }
  return out;
}

}  // namespace pelkin
