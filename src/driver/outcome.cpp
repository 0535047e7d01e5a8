#include "driver/outcome.h"

#include <utility>

namespace pelkin {

const SettingOutcome& RunOutcome::of(GroupId group) const {
  switch (group) {
    case GroupId::kFru:
      return fru;
    case GroupId::kMac:
      return mac;
    case GroupId::kLan:
      return lan;
    case GroupId::kLanParameters:
      return lan_parameters;
    case GroupId::kChannelAccess:
      return channel_access;
    case GroupId::kSol:
      return sol;
    case GroupId::kUsers:
      break;
  }
  return users;
}

SettingOutcome& RunOutcome::of(GroupId group) {
  return const_cast<SettingOutcome&>(std::as_const(*this).of(group));
}

}  // namespace pelkin
