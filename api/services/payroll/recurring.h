// The stored side of recurring series (employee deductions, de minimis
// benefits), for a record with the members PayrollID, Confirmed, StaffID,
// Date, RecurringIdentificator and Sync, and a member naming its kind (the
// deduction type, the de minimis group). Include from a service's .cpp only:
// it brings the resource template.
//
// A series is the rows that share the identificator, the employee and the
// kind. New series take a fresh identificator (FreshIdentificators), so two
// series made in the same second, or by one import, never share one; rows
// stored before that may share theirs, which is why the later rows of a
// series are still looked up by all three together.
//
// A row that a confirmed run holds is locked: it is neither changed nor
// removed, also not as a later row of a series whose earlier row goes.
//
//   // create, inside the write transaction:
//   recurring::FreshIdentificators fresh;
//   rec.RecurringIdentificator = TRY(fresh.next(c));
//   auto rows = TRY(recurring::Expand(rec, rec.RecurringPeriod));
//   TRY(recurring::InsertAll(c, rows));
//   // update:
//   TRY(recurring::CheckUnlocked(c, stored, "Employee deduction is related with payroll"));
//   // delete (runs its own transactions):
//   TRY(recurring::RemoveWithLaterRows(database, id, &EmployeeDeduction::DeductionID,
//                                      "Employee deduction is related with payroll"));
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "api/db/database.h"
#include "api/helpers/log.h"
#include "api/payroll/recurring.h"
#include "api/services/crud.h"

namespace tolva::services::recurring {

template <class T>
concept SeriesRow = requires(T r) {
    r.PayrollID;
    r.Confirmed;
    r.StaffID;
    r.Date;
    r.RecurringIdentificator;
    r.Sync;
};

// The condition (on the unqualified columns payroll_id and confirmed) of rows
// that no confirmed run holds: the row's own link is not confirmed and the
// run it names, if any, is not confirmed either.
extern const std::string_view kNotLockedSql;

// The one source of identificators of new series (employee deductions and
// de minimis benefits alike): random positive 32-bit values that no stored
// row of either table carries (soft-deleted and synchronised rows included)
// and that this source has not handed out before. Never the clock: series
// made in one second, or the recurring rows of one file, each get their own.
// Use one source per write transaction, inside it (a draw outside a write
// transaction is refused); the stored values are read once, at the first draw.
class FreshIdentificators {
  public:
    db::Result<int64_t> next(db::Conn& c);

  private:
    bool loaded_ = false;
    std::set<int64_t> taken_;
};

// Whether a confirmed run holds a row of that payroll link.
db::Result<bool> Locked(db::Conn& c, int64_t payroll_id, int64_t confirmed);

template <SeriesRow T>
db::Status CheckUnlocked(db::Conn& c, const T& stored, std::string_view locked) {
    if (TRY(Locked(c, stored.PayrollID, stored.Confirmed))) return crud::Fail(locked);
    return {};
}

// The rows of a series whose first row is `first` (validated, its date
// normalised, its identificator set): `months` rows (at least 1), row k dated
// one month after row k - 1, each a copy of the first with no id, no payroll
// link and fresh synchronisation fields (a new UUID at insert).
template <SeriesRow T>
db::Result<std::vector<T>> Expand(const T& first, int64_t months) {
    auto dates = TRY(payroll::SeriesDates(first.Date, months));
    std::vector<T> out;
    out.reserve(dates.size());
    out.push_back(first);
    for (size_t k = 1; k < dates.size(); ++k) {
        T row = first;
        db::set_id(row, 0);
        row.PayrollID = 0;
        row.Confirmed = 0;
        row.Sync = {};
        row.Date = dates[k];
        out.push_back(std::move(row));
    }
    return out;
}

template <SeriesRow T>
db::Status InsertAll(db::Conn& c, std::vector<T>& rows) {
    for (auto& row : rows) TRY(db::insert(c, row));
    return {};
}

// The live rows of `row`'s series dated after it that no confirmed run holds.
template <SeriesRow T, class K>
db::Result<std::vector<T>> LaterRows(db::Conn& c, const T& row, K T::*kind) {
    static const std::string where = "recurring_identificator = ? AND staff_id = ? AND " +
                                     std::string(db::column_of<T>(kind)) + " = ? AND date > ? AND " +
                                     std::string(kNotLockedSql) + " ORDER BY date, id";
    return db::select<T>(c, where, row.RecurringIdentificator, row.StaffID, static_cast<int64_t>(row.*kind),
                         row.Date);
}

// Removes the row of `id` (`locked` when a confirmed run holds it; the
// loading error when it cannot be read), then, in a transaction of its own,
// the later rows of its series. A failure there is logged and leaves every
// later row in place; the row's own removal stands.
template <SeriesRow T, class K>
db::Status RemoveWithLaterRows(db::Database& database, int64_t id, K T::*kind, std::string_view locked) {
    T removed{};
    TRY(database.write([&](db::Conn& c) -> db::Status {
        removed = TRY(crud::Load<T>(c, id));
        TRY(CheckUnlocked(c, removed, locked));
        return crud::Remove(c, removed);
    }));
    if (removed.RecurringIdentificator <= 0) return {};
    auto later = database.write([&](db::Conn& c) -> db::Status {
        auto rows = TRY(LaterRows(c, removed, kind));
        for (auto& row : rows) TRY(crud::Remove(c, row));
        return {};
    });
    if (!later) helpers::PrintErrorf("Error: %s", later.error().text);
    return {};
}

}  // namespace tolva::services::recurring
