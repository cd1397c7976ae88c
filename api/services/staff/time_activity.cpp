// Daily time records: routes under /timeactivity (the deletes in
// time_activity_delete.cpp). The handlers ask no right of their own (but
// the payroll preview, which asks E); the route check of the request
// pipeline applies. A record that a payroll run has taken is never changed
// here. For an employee with a fixed salary the hourly amount is derived
// (time_activity_rate.cpp): each change derives the month rate of the
// employee's unpaid regular records again, the record's own included.
#include "api/helpers/dates.h"
#include "api/helpers/money.h"
#include "api/services/crud.h"
#include "api/services/ref_cache.h"
#include "api/services/staff/time_activity_internal.h"
#include "api/services/staff/time_internal.h"
#include "api/services/staff/time_lists.h"

namespace tolva::services {

namespace {

// A regular record of a fixed salary answers the month rate derived for it.
db::Status storedRate(db::Conn& c, TimeActivity& t) {
    if (!time_detail::HasFixedSalary(t.Staff) || !time_detail::IsRegularType(t.OvertimerateType)) return {};
    auto rate = TRY(db::query_one<double>(c, "SELECT billable_hour FROM time_activities WHERE id = ?", t.ID));
    if (rate) t.BillableHour = *rate;
    return {};
}

struct TimeActivityResource {
    using Record = TimeActivity;
    static constexpr std::string_view path = "/timeactivity";
    static constexpr std::string_view not_found = "Time activity not found";

    static db::Status complete(crud::Call& call, TimeActivity& t) {
        std::vector<TimeActivity> one{std::move(t)};
        TRY(time_activity_detail::AttachReferences(call.c, one));
        t = std::move(one.front());
        return {};
    }

    static db::Result<TimeActivity> create(crud::Call& call) {
        TimeActivity t = TRY(crud::Decode<TimeActivity>(call.req));
        time_detail::AsNew(t);
        TRY(ValidateTimeActivity(call.c, t));
        if (!TRY(CopyPayRate(call.c, t))) return crud::Fail("Overtime rate does not exist");
        if (TRY(time_detail::EmployeeHasPayrollOn(call.c, t.StaffID, t.Date)))
            return crud::Fail("Employee already have payroll on selected date");
        SetStandardRateOnFixedSalary(t);
        TRY(db::insert(call.c, t));
        const int64_t staff[] = {t.StaffID};
        TRY(DeriveMonthRates(call.c, staff));
        TRY(storedRate(call.c, t));
        return t;
    }

    static db::Result<TimeActivity> update(crud::Call& call) {
        TimeActivity t = TRY(crud::Decode<TimeActivity>(call.req));
        TRY(ValidateTimeActivity(call.c, t));
        t.ID = PathID(call.req);
        if (!TRY(CopyPayRate(call.c, t))) return crud::Fail("Overtime rate not found");
        auto stored = TRY(db::find<TimeActivity>(call.c, t.ID));
        if (!stored) return crud::Fail("Time activity not found");
        if (stored->PayrollID > 0) return crud::Fail("Time activity is in use in a payroll");
        t.PayrollID = stored->PayrollID;
        t.Confirmed = stored->Confirmed;
        SetStandardRateOnFixedSalary(t);
        TRY(db::update(call.c, t));
        // The employee it left too, when the change moved it.
        const int64_t staff[] = {t.StaffID, stored->StaffID};
        TRY(DeriveMonthRates(call.c, staff));
        TRY(storedRate(call.c, t));
        return t;
    }

    static db::Result<std::string> remove(crud::Call& call) {
        return time_activity_detail::RemoveOne(call);
    }
};

using Resource = crud::Resource<TimeActivityResource>;

// GET /timeactivity: one page of a period's records, oldest first; a record
// repeating the employee, date, pay rate, time and hourly amount of an
// earlier one of the page is marked.
db::Result<crud::Paged<std::vector<TimeActivity>>> list(crud::Call& call) {
    const auto f = TRY(time_detail::ReadDayFilter(call.req));
    if (f.end < f.start) return crud::Fail("The end date is earlier than the start date");
    auto page = TRY(time_detail::ReadPage<TimeActivity>(call.c, call.req, f, "date, id"));
    TRY(time_activity_detail::AttachReferences(call.c, page.rows));
    time_detail::RepeatMarks repeats;
    for (auto& t : page.rows)
        t.IsDuplicate = repeats.mark(t.StaffID, t.Date, t.OverTimeRateID, t.Hours, t.Minutes, t.BillableHour);
    return page;
}

}  // namespace

namespace time_activity_detail {

db::Status AttachReferences(db::Conn& c, std::vector<TimeActivity>& records) {
    RefCache<Staff> staff;
    RefCache<Contact> customers;
    const auto rates = TRY(time_detail::EncodedPayRates(c));
    for (auto& t : records) {
        if (t.StaffID > 0) t.Staff = TRY(staff.read(c, t.StaffID));
        if (t.CustomerID > 0) t.Customer = TRY(customers.read(c, t.CustomerID));
        if (auto it = rates.find(t.OverTimeRateID); it != rates.end()) t.OverTimeRate.text = it->second;
    }
    return {};
}

}  // namespace time_activity_detail

db::Status ValidateTimeActivity(db::Conn& c, TimeActivity& t) {
    if (t.StaffID == 0) return crud::Fail("Staff is mandatory");
    t.Staff = TRY(time_detail::StaffByID(c, t.StaffID));
    if (t.CustomerID > 0 && !TRY(db::find<Contact>(c, t.CustomerID)))
        return crud::Fail("Customer does not exist");
    if (t.OverTimeRateID == 0) return crud::Fail("Missing activity type");
    if (!TRY(time_detail::FindPayRate(c, t.OverTimeRateID)))
        return crud::Fail("Overtime rate does not exist");
    if (t.Date.empty()) return crud::Fail("Date is mandatory");
    if (!t.Staff.ReleasedDate.empty() && t.Date > t.Staff.ReleasedDate)
        return crud::Fail("Cannot be added for released employees");
    if (!t.Staff.HiredDate.empty() && t.Date < t.Staff.HiredDate)
        return crud::Fail("Employee was hired after " + t.Staff.HiredDate);
    t.Date = TRY(helpers::GetISO8601Date(t.Date));
    if (t.Minutes < 0 || t.Minutes > 59) return crud::Fail("Minutes value must be between 0 and 59");
    TRY(time_detail::BoundedHours(t.Hours));
    if (t.BillableHour == 0 && t.Staff.Salary == 0) return crud::Fail("BillableHour is mandatory");
    TRY(helpers::CheckAmount("billable_hour", t.BillableHour));
    return {};
}

db::Result<bool> CopyPayRate(db::Conn& c, TimeActivity& t) {
    auto rate = TRY(time_detail::FindPayRate(c, t.OverTimeRateID));
    if (!rate) return false;
    t.OvertimerateRate = rate->Rate;
    t.OvertimerateType = rate->Type;
    t.OvertimerateName = rate->Name;
    return true;
}
void TimeActivity::Handler(api::Router& r) {
    crud::Route<TimeActivityResource, crud::Action::List, list>(r, "GET", "/timeactivity",
                                                                api::Effect::Reads);
    r.post("/timeactivity", &Resource::create);
    time_activity_detail::RouteImport(r);
    crud::RouteOn<TimeActivityResource, crud::Action::Create, time_activity_detail::CreateWeekly>(
        r, "POST", "/timeactivity/weekly");
    r.get_reading("/timeactivity/{id:[0-9]+}", &Resource::get);
    r.put("/timeactivity/{id:[0-9]+}", &Resource::update);
    r.del("/timeactivity/{id:[0-9]+}", &Resource::delete_);
    time_activity_detail::RoutePreview(r);
    crud::Route<TimeActivityResource, crud::Action::Delete, time_activity_detail::DeleteMultiple>(
        r, "DELETE", "/timeactivity/remove/{ids}");
}

}  // namespace tolva::services
