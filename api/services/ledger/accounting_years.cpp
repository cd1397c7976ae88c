// Accounting years: routes under /accountingyears, the active-year test of
// the posting gate and the setup-status check.
#include "api/helpers/dates.h"
#include "api/helpers/notifications.h"
#include "api/services/crud.h"
#include "api/services/ledger/accounting_years_record.h"

namespace tolva::services {
namespace {

// Mandatory and normalised dates, their order and the containment rule
// against the other live years.
db::Status rules(db::Conn& c, AccountingYears& y) {
    if (y.StartDate.empty()) return crud::Fail("Accounting year start date is mandatory");
    y.StartDate = TRY(helpers::GetISO8601Date(y.StartDate));
    if (y.EndDate.empty()) return crud::Fail("Accounting year end date is mandatory");
    y.EndDate = TRY(helpers::GetISO8601Date(y.EndDate));
    if (y.EndDate <= y.StartDate)
        return crud::Fail("Accounting year start date must be earlier than end date");
    // A year may not contain another nor lie inside one; a partial overlap passes.
    auto n = db::count<AccountingYears>(
        c, "id != ? AND ((start_date <= ? AND end_date >= ?) OR (start_date >= ? AND end_date <= ?))", y.ID,
        y.StartDate, y.EndDate, y.StartDate, y.EndDate);
    if (!n) return crud::Fail("Can't validate accounting year");
    if (*n > 0) return crud::Fail("Accounting year in period already exist");
    // Only 1 counts as active; larger values are stored as 1.
    if (y.Active > 1) y.Active = 1;
    return {};
}

struct AccountingYearResource {
    using Record = AccountingYears;
    static constexpr std::string_view path = "/accountingyears";
    static constexpr bool checks_rights = true;
    static constexpr std::string_view list_where = "ORDER BY start_date, id";

    static db::Status validate(crud::Call& call, AccountingYears& y) { return rules(call.c, y); }
    static void status(db::Database& database) { AccountingYears::CheckStatus(database); }
};

}  // namespace

db::Result<bool> AccountingYears::IsActiveExist(db::Conn& c, std::string_view date) {
    static const std::string sql = "SELECT 1 FROM accounting_years WHERE " TOLVA_LIVE_ROW
                                   " AND active = 1 AND start_date <= ? AND "
                                   "end_date >= ? LIMIT 1";
    auto st = TRY(c.cached(sql));
    TRY(st->bind(1, date));
    TRY(st->bind(2, date));
    return TRY(st->step());
}

void AccountingYears::CheckStatus(db::Database& database) {
    auto active = database.read([](db::Conn& c) { return db::count<AccountingYears>(c, "active = 1"); });
    if (!active) return;
    if (*active > 0)
        helpers::AddNotification("wizard_accountingyear", "SUCCESS", "accountingyears", "Accounting Years",
                                 "Accounting year is good", std::string("wizard"));
    else
        helpers::AddNotification("wizard_accountingyear", "ERROR", "accountingyears", "Accounting Years",
                                 "No active accountng year", std::string("wizard"));
}

void AccountingYears::Handler(api::Router& r) {
    crud::Routes<AccountingYearResource>(r);
}

}  // namespace tolva::services
