// The table of the carried groups (group.h), in the order an update runs
// them. A new group is one file that fills its row, and one line here.
#include "settings/group.h"

namespace pelkin {

// The rows, one file each.
extern const CarriedGroup kFruGroup;            // fru.cpp
extern const CarriedGroup kMacGroup;            // mac.cpp
extern const CarriedGroup kLanGroup;            // lan.cpp
extern const CarriedGroup kLanParametersGroup;  // lan_parameters.cpp
extern const CarriedGroup kChannelAccessGroup;  // channel_access.cpp
extern const CarriedGroup kSolGroup;            // sol.cpp
extern const CarriedGroup kUsersGroup;          // users.cpp
extern const CarriedGroup kPefGroup;            // pef.cpp
extern const CarriedGroup kChassisGroup;        // chassis.cpp
extern const CarriedGroup kSensorsGroup;        // sensors.cpp
extern const CarriedGroup kSystemNamesGroup;    // system_names.cpp
extern const CarriedGroup kKgGroup;             // kg.cpp

const std::vector<const CarriedGroup*>& carried_groups() {
  static const std::vector<const CarriedGroup*> table = {
      &kFruGroup,           &kMacGroup,           &kLanGroup,
      &kLanParametersGroup, &kChannelAccessGroup, &kSolGroup,
      &kUsersGroup,         &kPefGroup,           &kChassisGroup,
      &kSensorsGroup,       &kSystemNamesGroup,   &kKgGroup,
  };
  return table;
}

}  // namespace pelkin
