// The trees of the synchronised tables: a table whose rows name a row of
// their own as their parent (the chart of accounts, the cash-flow lines).
//
// Every machine shows the same tree from the rows it holds, whatever order
// the moves, the deletions and the runs came in. Each row's own parent is the
// one its record says: as the service acknowledged it (kept beside the table,
// with the service's edit time of that version, whenever what the table shows
// differs), or, while the row is pending here, what the row holds. What the
// table shows is derived from those alone, after every received page and when
// the file opens, as no edit of the row's own (derived.h):
//   - a live row under a deleted one is shown under the deleted row's own
//     parent, as the deletion's record says it (the version the service
//     keeps with the deletion), up to the first live one (0 at the top);
//   - a circle of parents is broken at the row of the circle whose record is
//     the newest (the largest edit time of the service, then the largest
//     UUID): it is shown at the top level.
// A table whose link to its parent must not be empty keeps a link to a
// deleted row as it is; only its circles are broken.
#pragma once

#include <cstdint>
#include <span>

#include "api/db/sqlite.h"

namespace tolva::services {

// The derivations after a received page of Accounts and of
// CashFlowStatements (the whole tree: `ids` only say that the page stored).
db::Status DeriveAccountTree(db::Conn& c, std::span<const int64_t> ids);
db::Status DeriveCashFlowTree(db::Conn& c, std::span<const int64_t> ids);

}  // namespace tolva::services

namespace tolva::services::syncrec {

struct Shape;

// The column of a row's link to a row of its own table; -1 when it has none.
int TreeColumn(const Shape& s);

// The own parents kept beside the trees and the triggers that forget one
// when its row changes here; run before the link triggers, which keep the
// own parent of the rows a deletion moves up.
db::Status EnsureTreeParents(db::Conn& c);
// Every tree derived again (when the file opens: a circle stored before).
db::Status DeriveEveryTree(db::Conn& c);

// A received record of a tree was stored over row `id` as the service holds
// it: its own parent (the local row its record names, deleted or not) and the
// service's edit time of that version.
db::Status KeepOwnParent(db::Conn& c, const Shape& s, int64_t id, int64_t parent, int64_t stamp);

// What the table shows, derived from the rows' own parents (see above).
db::Status DeriveTree(db::Conn& c, const Shape& s);

// The name of the table of own parents.
inline constexpr std::string_view kOwnParents = "sync_tree_parents";

}  // namespace tolva::services::syncrec
