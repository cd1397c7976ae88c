// Totals of the confirmed journal per day and per month: the statements read
// these instead of the journal rows, so that their cost follows the number of
// accounts and periods rather than the number of postings.
//
// `journal_day_totals` (per date) and `journal_month_totals` (per "YYYY-MM")
// hold, per account and the code and name copied into the rows, the number
// of rows and the sums of their debits and credits, counting only rows of
// live journal entries with status "C". Triggers on `journal_entries` and
// `journal_entry_accounts` keep both in step with every write, whichever
// code path makes it (posting, confirmation, deletion, synchronisation),
// inside the writer's own transaction. A range of days reads whole months
// from the month totals and only the partial months at its ends from the
// day totals.
//
// Sums are kept in exact integer cents, each amount counted as its whole
// cents (helpers/cents.h): adding and taking away rows never leaves a drift,
// and an account whose debits equal its credits nets to exactly 0. An amount
// beyond 1e15 either way counts as 0, so that no total ever becomes infinite.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "api/db/database.h"
#include "api/db/sqlite.h"
#include "api/helpers/cents.h"

namespace tolva::services {

// An exact sum of amounts.
using Amount = helpers::Cents;

// Creates the tables and their triggers and fills them from the journal when
// anything is missing (a table rebuild of the journal drops its triggers),
// in one write transaction. One small read when everything is in place.
db::Status EnsureJournalTotals(db::Database& database);

// The same on the caller's write connection; true when it had to build.
db::Result<bool> EnsureJournalTotals(db::Conn& c);

// Drops the tables and their triggers (the journal is left as it is).
db::Status DropJournalTotals(db::Conn& c);

}  // namespace tolva::services
