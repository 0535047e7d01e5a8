// The table of carried groups holds together: a group added to it cannot
// take another's place in result.txt or the snapshot, and each of its
// parts comes with the part that needs it.
#include "settings/group.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace pelkin {
namespace {

TEST(GroupTable, EachGroupHasItsOwnPlaceAndItsWholeInterface) {
  std::set<std::string> keys, words;
  std::set<int> result_lines, snapshot_lines;
  for (const CarriedGroup* group : carried_groups()) {
    SCOPED_TRACE(group->key);
    EXPECT_TRUE(keys.insert(group->key).second) << "result key taken";
    EXPECT_TRUE(result_lines.insert(group->result_line).second);
    EXPECT_NE(group->save, nullptr);
    EXPECT_NE(group->restore, nullptr);
    EXPECT_NE(group->verify, nullptr);
    // Lines of the snapshot are written and read by the same group.
    EXPECT_EQ(group->format != nullptr, group->parse != nullptr);
    EXPECT_EQ(group->parse != nullptr, group->snapshot_word != nullptr);
    if (group->format != nullptr) {
      EXPECT_TRUE(words.insert(group->snapshot_word).second)
          << "snapshot word taken";
      EXPECT_TRUE(snapshot_lines.insert(group->snapshot_line).second);
    }
    // A pending update that stops at a group's check names what to mend.
    EXPECT_EQ(group->prepare != nullptr, group->prepared_from != nullptr);
    // Only a group kept in a file of its own is saved before the snapshot.
    if (group->keep != nullptr) {
      EXPECT_TRUE(group->own_file);
    }
  }
}

}  // namespace
}  // namespace pelkin
