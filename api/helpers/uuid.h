// Time-sortable ids of the UUID column: 27 base-62 characters (0-9, A-Z,
// a-z, left-padded with zeros) of 20 bytes: the seconds since Unix time
// 1400000000 as a 4-byte big-endian number, then 16 random bytes.
#pragma once

#include <string>
#include <string_view>

namespace tolva::helpers {

std::string NewUUID();

// The UUID of a row made from another on every machine alike (a payment's
// journal entry): 27 base-62 characters of the first 20 bytes of the SHA-256
// of `what` and the source's UUID, the same wherever it is made, and as
// unlikely to meet another UUID as two random ones are.
std::string DerivedUUID(std::string_view what, std::string_view source_uuid);

}  // namespace tolva::helpers
