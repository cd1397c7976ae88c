// The key names are matched by, in any letter case and any alphabet: the full
// case fold of the name's NFC form. "PARAÑAQUE", "Parañaque" and the same
// name written with N and a combining tilde share one key, and so do
// "STRASSE" and "Straße".
#pragma once

#include <string>
#include <string_view>

namespace tolva::helpers {

// The match key of a name. Bytes that are no UTF-8 are kept as they are
// (their ASCII letters folded), so such a name still matches itself.
std::string NameKey(std::string_view name);

// Whether two names are the same name: their keys are equal.
bool SameName(std::string_view a, std::string_view b);

// Every database connection carries NameKey as the SQL function
// name_key(text), NULL for NULL (db/sqlite.cpp).

}  // namespace tolva::helpers
