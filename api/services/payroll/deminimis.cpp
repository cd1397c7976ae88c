// De minimis benefits: routes under /deminimis. The handlers ask no right of
// their own; the route check of the request pipeline applies. A benefit is
// accepted only while the employee's benefits of its group in the group's
// period stay within the employee's allowance for that group. A recurring
// entry is stored as one row per month, all or nothing. A row that a
// confirmed payroll run holds is locked.
#include "api/helpers/dates.h"
#include "api/helpers/money.h"
#include "api/payroll/deminimis_limit.h"
#include "api/services/crud.h"
#include "api/services/document.h"
#include "api/services/payroll/deminimis_internal.h"
#include "api/services/payroll/recurring.h"
#include "api/services/ref_cache.h"

namespace tolva::services {
namespace {

constexpr std::string_view kLocked = "De minimis is related with payroll";

struct DeminimisResource {
    using Record = Deminimis;
    static constexpr std::string_view path = "/deminimis";
    static constexpr std::string_view not_found = "Deminimis not found";

    static db::Status complete(crud::Call& call, Deminimis& d) {
        auto s = TRY(db::find<Staff>(call.c, d.StaffID));
        if (s) d.Staff = std::move(*s);
        return {};
    }

    static db::Result<Deminimis> create(crud::Call& call) {
        Deminimis d = TRY(crud::Decode<Deminimis>(call.req));
        d.ID = 0;
        d.Sync = {};
        d.PayrollID = 0;  // only a payroll run links a row
        d.Confirmed = 0;
        d.RecurringIdentificator = 0;
        TRY(ValidateDeminimis(call.c, d));
        int64_t months = 1;
        if (d.IsRecurring > 0) {
            months = d.RecurringPeriod;
            // An annual limit bears the whole series in the first row's year;
            // a monthly one was tested for the first month above.
            if (d.Limit.DeminimisGroupType == "A") {
                const int64_t given = TRY(deminimis_detail::GivenInPeriod(call.c, d, 0));
                if (payroll::ExceedsLimit(helpers::ToCents(d.Limit.Amount), helpers::ToCents(d.Amount),
                                          months, given))
                    return crud::Fail(deminimis_detail::kExceeds);
            }
            recurring::FreshIdentificators fresh;
            d.RecurringIdentificator = TRY(fresh.next(call.c));
        }
        auto rows = TRY(recurring::Expand(d, months));
        TRY(recurring::InsertAll(call.c, rows));
        return rows.front();
    }

    static db::Result<Deminimis> update(crud::Call& call) {
        Deminimis d = TRY(crud::Decode<Deminimis>(call.req));
        d.ID = PathID(call.req);  // the limit test leaves the stored row out
        TRY(ValidateDeminimis(call.c, d));
        auto stored = TRY(db::find<Deminimis>(call.c, d.ID));
        if (!stored) return crud::Fail("De minimis not found");
        TRY(recurring::CheckUnlocked(call.c, *stored, kLocked));
        // The payroll link and the series stay as stored.
        d.PayrollID = stored->PayrollID;
        d.Confirmed = stored->Confirmed;
        d.RecurringIdentificator = stored->RecurringIdentificator;
        TRY(db::update(call.c, d));
        return d;
    }
};

using Resource = crud::Resource<DeminimisResource>;

db::Result<std::vector<Deminimis>> list(crud::Call& call) {
    std::string start = call.req.query_value("date_start"), end = call.req.query_value("date_end");
    if (start.empty()) start = helpers::GetFirstDayOfCurrentMonth();
    if (end.empty()) end = helpers::GetCurrentDate();
    start = TRY(helpers::GetISO8601Date(start));
    end = TRY(helpers::GetISO8601Date(end));
    // Without an employee the list is empty; "0" stands for every employee.
    if (!call.req.has_query("employee_id")) return std::vector<Deminimis>{};
    const std::string employee = call.req.query_value("employee_id");
    std::vector<Deminimis> rows;
    if (employee == "0")
        rows = TRY(db::select<Deminimis>(call.c, "date BETWEEN ? AND ? ORDER BY date, id", start, end));
    else
        rows = TRY(db::select<Deminimis>(call.c, "date BETWEEN ? AND ? AND staff_id = ? ORDER BY date, id",
                                         start, end, employee));
    RefCache<Staff> staffs;
    for (auto& d : rows) d.Staff = staffs.get(call.c, d.StaffID);
    return rows;
}

// The row and then, in a transaction of its own, the later rows of its
// series that no confirmed run holds.
db::Result<std::string> remove(crud::Session& s) {
    const int64_t id = PathID(s.req);
    auto found = TRY(s.database().read([&](db::Conn& c) { return db::find<Deminimis>(c, id); }));
    if (!found) return crud::Fail("Unknown de minimis");
    TRY(recurring::RemoveWithLaterRows(s.database(), id, &Deminimis::DeminimisGroupID, kLocked));
    return std::string();
}

db::Result<int64_t> sumCents(db::Conn& c, std::string_view sql, const db::Values& args) {
    auto sum = TRY(db::query_one<int64_t>(c, sql, args));
    return sum.value_or(0);
}

}  // namespace

namespace deminimis_detail {

db::Result<int64_t> GivenInPeriod(db::Conn& c, const Deminimis& d, int64_t exclude_id) {
    auto period = TRY(payroll::LimitPeriodOf(d.Date, d.Limit.DeminimisGroupType));
    return sumCents(
        c,
        "SELECT coalesce(sum(CAST(round(amount * 100) AS INTEGER)), 0) FROM deminimis WHERE " TOLVA_LIVE_ROW
        " AND staff_id = ? AND deminimis_group_id = ? AND date BETWEEN ? AND ? AND id <> ?",
        {d.StaffID, d.DeminimisGroupID, period.first, period.last, exclude_id});
}

}  // namespace deminimis_detail

db::Status ValidateDeminimis(db::Conn& c, Deminimis& d) {
    if (d.Date.empty()) return crud::Fail("Date is mandatory");
    d.Date = TRY(helpers::GetISO8601Date(d.Date));
    if (d.StaffID == 0) return crud::Fail("Employee is mandatory");
    if (d.DeminimisGroupID == 0) return crud::Fail("Deminimis group is mandatory");
    auto group = GetDeminimisGroupByID(c, d.DeminimisGroupID);
    if (!group) {
        // One deleted since it was picked is named, as a document's save names it.
        TRY(document::CheckSavedLink(c, d, "deminimis_group_id"));
        return std::unexpected(std::move(group.error()));
    }
    d.Group = std::move(*group);
    TRY(payroll::CheckRecurringPeriod(d.IsRecurring, d.RecurringPeriod));
    if (d.RecurringPeriod > payroll::kMaxRecurringMonths) return crud::Fail(payroll::kPeriodTooLong);
    d.Staff = TRY(GetStaffByID(c, d.StaffID));
    if (!d.Staff.ReleasedDate.empty() && d.Date > d.Staff.ReleasedDate)
        return crud::Fail("Cannot be added for released employees");
    if (!(d.Amount > 0)) return crud::Fail("Amount is mandatory");
    TRY(helpers::CheckAmount("Amount", d.Amount));
    d.Amount = helpers::RoundTwoDecimal(d.Amount);
    if (d.Amount <= 0) return crud::Fail("Amount is mandatory");
    if (d.Staff.Allowances.empty()) return crud::Fail("Employee has no allowances defined");
    std::vector<Allowance> list;
    TRY(json::decode(d.Staff.Allowances, list));
    auto it = std::find_if(list.begin(), list.end(),
                           [&](const Allowance& a) { return a.ID == d.DeminimisGroupID; });
    if (it == list.end() || it->Amount == 0) return crud::Fail("Selected allowance limit is 0");
    TRY(helpers::CheckAmount("Allowance limit", it->Amount));
    d.Limit = *it;
    d.Limit.DeminimisGroupType = d.Group.Type;
    const int64_t given = TRY(deminimis_detail::GivenInPeriod(c, d, d.ID));
    if (payroll::ExceedsLimit(helpers::ToCents(d.Limit.Amount), helpers::ToCents(d.Amount), 1, given))
        return crud::Fail(deminimis_detail::kExceeds);
    return {};
}

void Deminimis::Handler(api::Router& r) {
    crud::Route<DeminimisResource, crud::Action::List, list>(r, "GET", "/deminimis", api::Effect::Reads);
    r.post("/deminimis", &Resource::create);
    r.get_reading("/deminimis/{id:[0-9]+}", &Resource::get);
    r.put("/deminimis/{id:[0-9]+}", &Resource::update);
    crud::Route<DeminimisResource, crud::Action::Delete, remove>(r, "DELETE", "/deminimis/{id:[0-9]+}");
    crud::RouteOn<DeminimisResource, crud::Action::Create, deminimis_detail::importFile>(r, "POST",
                                                                                         "/deminimis/import");
}

}  // namespace tolva::services
