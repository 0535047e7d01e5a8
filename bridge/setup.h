// "pelkin-bridge setup DIR [options]": makes DIR a working directory for a
// real BMC: the bridge as DIR/ipmitool and its settings DIR/ipmitool.conf.
// Over the LAN with IPMI 2.0 and no cipher suite given, it asks the BMC
// once for the suites it offers and keeps one that works. It ends by
// sending Get Device ID and showing who answered.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace pelkin::bridge {

// `args` are the words after "setup". Returns the exit code; reports on
// `out` and, for failures, on `err`.
int run_setup(const std::vector<std::string>& args, std::ostream& out,
              std::ostream& err);

// The cipher suite IDs of Get Channel Cipher Suites' records, in their
// order.
std::vector<int> listed_cipher_suites(const std::vector<std::uint8_t>& records);

// The cipher suites setup tries, in order: 17, then 3, of those the BMC
// listed (both when it listed none).
std::vector<int> cipher_candidates(const std::vector<int>& listed);

// The data of a Get Device ID answer, decoded: "manufacturer 4753
// (0x001291), product 3842 (0x0F02), firmware version 9.08, IPMI 2.0", or
// nullopt when the data is too short for one.
std::optional<std::string> describe_device_id(
    const std::vector<std::uint8_t>& data);

// The usage text of the bridge.
const char* usage_text();

}  // namespace pelkin::bridge
