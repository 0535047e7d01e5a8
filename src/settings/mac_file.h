// The MAC save file "mac.cfg", shared by read_mac and write_mac: one record
// a LAN, "MAC<n>" followed by the six fields of the address.
#pragma once

#include "common/capture.h"
#include "platform/platform.h"

namespace pelkin {

// The token slots of the MAC operations: word[1] .. word[12].
using MacTokens = TokenSlots<12>;

// True when `field` is exactly two hexadecimal digits.
bool mac_field_valid(const char* field);

// True when word[first] .. word[first + 5] are six valid fields.
bool mac_fields_valid(const MacTokens& word, int first);

// Reads the record that serves the LAN of `channel` into word[1] ..
// word[11]: the label is token 1, the fields tokens 2 to 7. Slots past the
// end of the file keep what they held. Returns false when "mac.cfg" does not
// open.
bool read_mac_record(Platform& sys, int channel, MacTokens& word);

}  // namespace pelkin
