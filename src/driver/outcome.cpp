#include "driver/outcome.h"

#include <cstring>

#include "common/texts.h"

namespace pelkin {

SettingOutcome& RunOutcome::of(const CarriedGroup& group) {
  // The tool's own three have records of their own ("/w" and the tests
  // read them by name).
  if (std::strcmp(group.key, text::kResultKeyLan) == 0) return lan;
  if (std::strcmp(group.key, text::kResultKeyMac) == 0) return mac;
  if (std::strcmp(group.key, text::kResultKeyFru) == 0) return fru;
  return further[group.key];
}

SettingOutcome RunOutcome::of(const CarriedGroup& group) const {
  if (std::strcmp(group.key, text::kResultKeyLan) == 0) return lan;
  if (std::strcmp(group.key, text::kResultKeyMac) == 0) return mac;
  if (std::strcmp(group.key, text::kResultKeyFru) == 0) return fru;
  const auto found = further.find(group.key);
  return found != further.end() ? found->second : SettingOutcome{};
}

}  // namespace pelkin
