// The bounds of stored texts: the one table that says how many characters
// (UTF-8 code points, not bytes) each text column holds at most. The record
// layer refuses a longer value on every insert and on every update that
// changes it, so that no resource stores an unbounded text from outside.
// The bounds stop runaway values, never a real one: a declared varchar(N)
// width describes a column and is not a limit.
//
// A column's bound is, in this order: an entry of the table for that table
// and column; an entry for that column in any table (free texts and the
// documents the system builds); kNameChars for any other text (names, codes,
// numbers as text, phones, e-mails), or the declared width where that is
// wider. Values with a meaning (dates, codes, flags) are checked by their
// services, which say what is wrong with them. bind_insert and bind_update
// (record.cpp) check every text they write against it first, but for the
// records received from the synchronisation service, which holds the
// company's books as other machines wrote them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "api/db/error.h"
#include "api/helpers/longest_text.h"

namespace tolva::db {

inline constexpr size_t kNameChars = 255;
inline constexpr size_t kFreeTextChars = 64 * 1024;
// Documents the system builds (a report's data, a payroll run's figures) and
// files kept as text.
inline constexpr size_t kDocumentChars = kLongestText;

// The bound of a text column of `table` (empty for a record that is not stored).
size_t text_bound(std::string_view table, std::string_view column, std::string_view decl);

// The characters of a UTF-8 text: its bytes that do not continue a sequence.
size_t utf8_chars(std::string_view s);

// The width of a varchar(N) / char(N) declaration (any case, blanks allowed); 0 for any other.
size_t declared_width(std::string_view decl);

struct RecordColumns;  // record.h
struct ColumnOps;      // record_impl.h

// Whether a column's member is a text (std::string or an optional of one),
// and that text (nullptr for another type or an empty optional).
bool is_text_column(const ColumnOps* ops);
const std::string* text_member(const ColumnOps* ops, const void* member);

// Refuses the first text of rec longer than its column's bound in
// info.table, with "<key> is too long (at most N characters)", among the
// columns an insert (all) or an update (all false: the kept columns are not
// written) writes.
Status check_text_bounds(const RecordColumns& info, const void* rec, bool all = true);
// The same for an update of `stored` (the record as read, of the same type)
// to rec: a text equal to the stored one is kept as it is, as the update
// itself keeps a text the row already holds.
Status check_changed_text_bounds(const RecordColumns& info, const void* rec, const void* stored);

}  // namespace tolva::db
