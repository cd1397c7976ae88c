// Names as people keep them: one thing in the office is one record, whatever
// letter case, Unicode form or blanks a name is typed with.
//
// CleanName is a name as it is stored: white space (any Unicode white space:
// a tab, a no-break space, an ideographic space) removed at both ends, each
// run of it inside the name one blank, in NFC, so that two names never look
// alike on screen while differing in bytes.
//
// NameKey is the key names are matched by: the full case fold of the clean
// name. "PARAÑAQUE", "Parañaque " and the same name written with N and a
// combining tilde share one key, and so do "STRASSE" and "Straße".
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tolva::helpers {

// The name as stored. Bytes that are no UTF-8 are kept as they are.
std::string CleanName(std::string_view name);

// The match key of a name. Bytes that are no UTF-8 are kept as they are
// (their ASCII letters folded), so such a name still matches itself.
std::string NameKey(std::string_view name);

// Whether two names are the same name: their keys are equal.
bool SameName(std::string_view a, std::string_view b);

// Every database connection carries NameKey as the SQL function
// name_key(text), NULL for NULL (db/sqlite.cpp).

// The live records of one table by name, for a look-up that must find one
// record (an import's cell naming a location, a unit, a deduction type): a
// name that matches two records is never resolved by their order.
class NameIndex {
  public:
    struct Entry {
        int64_t id = 0;
        std::string name;
    };

    // `what` names the records in refusals ("Location").
    explicit NameIndex(std::string what) : what_(std::move(what)) {}

    void Add(int64_t id, std::string_view name);

    // The records the name matches, in the order added (none: empty; an
    // empty name, or one of blanks, matches none).
    const std::vector<Entry>& Matches(std::string_view name) const;
    bool Contains(std::string_view name) const { return !Matches(name).empty(); }

    // The id of the one record the name matches, 0 when it matches none; a
    // name that matches more than one is refused with a text naming the
    // name and the records: Location "San Isidro" matches 2 records:
    // "SAN ISIDRO" (id 4), "San Isidro" (id 7).
    std::expected<int64_t, std::string> One(std::string_view name) const;

  private:
    std::string what_;
    std::unordered_map<std::string, std::vector<Entry>> by_key_;
};

}  // namespace tolva::helpers
