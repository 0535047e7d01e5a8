// The table of the carried groups (group.h), in the order an update runs
// them. A new group is one file that fills its row, and one line here.
#include "settings/group.h"

namespace pelkin {

const std::vector<const CarriedGroup*>& carried_groups() {
  static const std::vector<const CarriedGroup*> table = {
      &kFruGroup,           &kMacGroup, &kLanGroup,   &kLanParametersGroup,
      &kChannelAccessGroup, &kSolGroup, &kUsersGroup,
  };
  return table;
}

}  // namespace pelkin
