// The row of a table of configuration parameters (the further LAN
// parameters, SOL, PEF): rows with a `number` and a snapshot `key`.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pelkin {

// The row of parameter `number`, or nullptr.
template <typename Row>
const Row* row_of_number(const std::vector<Row>& table, std::uint8_t number) {
  for (const Row& row : table) {
    if (row.number == number) return &row;
  }
  return nullptr;
}

// The row whose snapshot key is `key`, or nullptr.
template <typename Row>
const Row* row_of_key(const std::vector<Row>& table, const std::string& key) {
  for (const Row& row : table) {
    if (key == row.key) return &row;
  }
  return nullptr;
}

}  // namespace pelkin
