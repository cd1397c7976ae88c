// Values and rows that other records make (a document's postings, a paid
// status, a month's billable hours, an asset's remaining price, a cost
// layer's quantity taken, a sequence's next number) are derived on every
// machine from the records it holds: after its own writes and after every
// received page. Such a write is no change of the row's own: a row it makes
// never goes up, one it changes keeps its acknowledgment (a pending row takes
// the value with its own change), so a machine that lacks another's work
// never sends its stale opinion. The revision triggers read the flag that
// Derive raises for the length of its call, inside the caller's write
// transaction.
//
//   TRY(Derive(c, [&]() -> db::Status {
//       return db::exec(c, "UPDATE invoices SET status = ? WHERE id = ?", status, id);
//   }));
//
// A derived write names its columns (no whole-record save: that sets
// `edited`, which is the user's).
#pragma once

#include <utility>

#include "api/db/sqlite.h"

namespace tolva::services {

// Raises or lowers the derivation flag; a database without the flag (no
// synchronised tables) has nothing to mark, and answers success. The flag is
// the write transaction's: raising it is refused outside one.
db::Status DerivingDepth(db::Conn& c, int step);

// Whether this thread is inside Derive. What a confirmed document names is
// then found even when it was deleted since (here or on another machine):
// a deletion never changes what a confirmed document posted.
bool Deriving();

// Lowers the flag raised for one Derive call when that call ends, whichever
// way: a step that throws must not leave this thread deriving (its later
// confirmations would take deleted records for present), nor the row raised
// for a caller that goes on in the same transaction.
class DerivingScope {
  public:
    explicit DerivingScope(db::Conn& c) : c_(c) {}
    DerivingScope(const DerivingScope&) = delete;
    DerivingScope& operator=(const DerivingScope&) = delete;
    ~DerivingScope();
    db::Status Lower();

  private:
    db::Conn& c_;
    bool lowered_ = false;
};

template <class F>
db::Status Derive(db::Conn& c, F&& f) {
    if (auto r = DerivingDepth(c, +1); !r) return r;
    DerivingScope scope(c);
    db::Status out = std::forward<F>(f)();
    db::Status back = scope.Lower();
    if (!out) return out;
    return back;
}

}  // namespace tolva::services

#include <cstdint>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tolva::services {

// The rows of a service that a confirmation makes (journal entries of a
// source document, stock movements): derived on every machine from the
// document as it stands there, so they are never sent and a received copy
// (another machine's, or an older version's) is not stored. The condition on
// the service's table; empty for a service without such rows.
std::string_view DerivedRows(std::string_view service);
// Rows of a service that go up only after the version of the record that
// made them did (a payroll run's lines after the run's confirmation), so that
// the service never holds one ahead of what made it: the condition on the
// service's table of a pending row that waits; empty for a service without
// such rows.
std::string_view WaitsToGoUp(std::string_view service);
// Whether a received record of the service is such a row.
bool IsDerivedRecord(std::string_view service, const nlohmann::json& received);
// A write of this machine that changes none of the row's columns and is its
// own change all the same (a value no record here shows any more, which only
// the row can carry to the other machines): the row `id` of `table` goes up.
db::Status MarkOwnChange(db::Conn& c, std::string_view table, int64_t id);

// Derives again what a received page of `service` makes, inside the page's
// write transaction: `ids` are the local ids of the service's rows that the
// page stored, changed or removed (a removed row is gone by then). Each
// derivation runs under Derive.
db::Status DeriveAfterPage(db::Conn& c, std::string_view service, std::span<const int64_t> ids);

// The check after a run: the documents that received pages touched since
// the last check (marked in the page's transaction, so that a run cut short
// leaves them to the next) whose postings are out of line with them
// (confirmed without its one entry or its movements, a draft or deleted one
// with some, one with two entries) are derived again; one whose set cannot
// be made here yet stays marked for the next run. The cost is that of the
// documents received, never of the books: FindOutOfLine reads (and leaves
// the writer free), BringInLine writes, only when something was marked.
struct OutOfLineFound {
    int64_t seen = 0;                                 // the last mark read; 0: nothing waited for the check
    std::map<std::string, std::vector<int64_t>> ids;  // out of line, by document table
};
db::Result<OutOfLineFound> FindOutOfLine(db::Conn& c);
db::Status BringInLine(db::Conn& c, const OutOfLineFound& found);

// The marks' table, made with the other synchronisation tables; a file that
// had none (an earlier version's) has every document marked once.
db::Status EnsureCheckMarks(db::Conn& c);

// The statements of the check, for a look at their plans.
std::vector<std::string> CheckStatements();

}  // namespace tolva::services
