// Time-sortable ids of the UUID column: 27 base-62 characters (0-9, A-Z,
// a-z, left-padded with zeros) of 20 bytes: the seconds since Unix time
// 1400000000 as a 4-byte big-endian number, then 16 random bytes.
#pragma once

#include <string>

namespace tolva::helpers {

std::string NewUUID();

}  // namespace tolva::helpers
