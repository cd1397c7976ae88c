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
// Sums are kept exactly: amounts that are whole cents (nearly all) add up as
// integer cents; any other amount adds to a floating-point remainder. Adding
// and taking away rows therefore never leaves a drift, and an account whose
// debits equal its credits nets to exactly 0. An amount beyond 1e15 either
// way counts as 0, so that no total ever becomes infinite.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "api/db/database.h"
#include "api/db/sqlite.h"

namespace tolva::services {

// An exact sum of amounts: whole cents plus the remainder of other amounts.
struct Amount {
    int64_t cents = 0;
    double rest = 0;

    double value() const { return static_cast<double>(cents) / 100.0 + rest; }
    bool positive() const { return cents > 0 || (cents == 0 && rest > 0); }
    Amount& operator+=(const Amount& o) {
        cents += o.cents;
        rest += o.rest;
        return *this;
    }
    Amount& operator-=(const Amount& o) {
        cents -= o.cents;
        rest -= o.rest;
        return *this;
    }
    friend Amount operator+(Amount a, const Amount& b) { return a += b; }
    friend Amount operator-(Amount a, const Amount& b) { return a -= b; }
    Amount operator-() const { return Amount{} - *this; }
};

// Creates the tables and their triggers and fills them from the journal when
// anything is missing (a table rebuild of the journal drops its triggers),
// in one write transaction. One small read when everything is in place.
std::expected<void, std::string> EnsureJournalTotals(db::Database& database);

// The same on the caller's write connection; true when it had to build.
std::expected<bool, std::string> EnsureJournalTotals(db::Conn& c);

// Drops the tables and their triggers (the journal is left as it is).
std::expected<void, std::string> DropJournalTotals(db::Conn& c);

// Column text of the SQL that turns a stored amount into its whole cents and
// its remainder (used by the totals and by checks against the raw journal).
std::string CentsOf(const std::string& amount);
std::string RestOf(const std::string& amount);

}  // namespace tolva::services
