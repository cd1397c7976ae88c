// Reading a tree (of accounts, of statement lines) from rows that may not
// make one: every row is shown, whatever its parent chain.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace tolva::services {

// The parent each row is shown under (`ids[i]` naming `parents[i]`, 0 at
// the top level): its own, but the top level for the head of a chain that
// never reaches it: a row whose parent is not among the rows, and, in a
// circle of parents (none is stored for long: a derivation breaks them),
// the row of the circle that the walk in row order meets first. A walk from
// the top level then reaches every row once.
std::vector<int64_t> ShownParents(std::span<const int64_t> ids, std::span<const int64_t> parents);

}  // namespace tolva::services
