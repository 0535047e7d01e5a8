#include "platform/child_rules.h"

#include "platform/limits.h"
#include "platform/texts.h"

namespace pelkin {

namespace {

// "dir/FRUBAT.EXE" -> "frubat"; "ipmitool" -> "ipmitool".
std::string stem(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const std::size_t dot = name.rfind('.');
  if (dot != std::string::npos && dot > 0) name.erase(dot);
  for (char& c : name) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return name;
}

}  // namespace

ChildRule child_rule(const std::string& path) {
  const std::string name = stem(path);
  if (name == stem(text::kFlashProgram)) return {kFlashLimitSeconds, true};
  if (name == stem(text::kFruSaveProgram)) return {kFruSaveLimitSeconds, false};
  if (name == stem(text::kReadProgram)) return {kReadLimitSeconds, false};
  if (name == stem(text::kFruCommandMarker)) {
    return {kIpmitoolLimitSeconds, false};
  }
  return {kOtherProgramLimitSeconds, false};
}

}  // namespace pelkin
