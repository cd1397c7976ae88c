// Daily time records: routes under /timeactivity. The handlers ask no right
// of their own; the route check of the request pipeline applies. A record
// that a payroll run has taken is never changed here. For an employee with a
// fixed salary the hourly amount is derived (time_activity_rate.cpp): each
// change gives the month's unpaid regular records their new shared rate.
#include <charconv>
#include <cstdio>
#include <map>
#include <unordered_set>

#include "api/helpers/dates.h"
#include "api/services/crud.h"
#include "api/services/staff/time_activity_internal.h"
#include "api/services/staff/time_internal.h"

namespace tolva::services {

namespace {

constexpr int64_t kPage = 100;

bool fixedRegular(const TimeActivity& t) {
    return time_detail::HasFixedSalary(t.Staff) && time_detail::IsRegularType(t.OvertimerateType);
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
        t.ID = 0;
        t.Sync = {};
        t.PayrollID = 0;  // only a payroll run links a record
        t.Confirmed = 0;
        TRY(ValidateTimeActivity(call.c, t));
        if (!TRY(CopyPayRate(call.c, t))) return crud::Fail("Overtime rate does not exist");
        if (TRY(time_detail::EmployeeHasPayrollOn(call.c, t.StaffID, t.Date)))
            return crud::Fail("Employee already have payroll on selected date");
        if (time_detail::HasFixedSalary(t.Staff)) CalculateHourlyRateOnFixedSalary(call.c, t, false);
        TRY(db::insert(call.c, t));
        if (fixedRegular(t)) TRY(UpdateBillableHourOnFixedSalary(call.c, t));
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
        if (time_detail::HasFixedSalary(t.Staff)) CalculateHourlyRateOnFixedSalary(call.c, t, false);
        TRY(db::update(call.c, t));
        if (fixedRegular(t)) TRY(UpdateBillableHourOnFixedSalary(call.c, t));
        return t;
    }

    static db::Result<std::string> remove(crud::Call& call);
};

using Resource = crud::Resource<TimeActivityResource>;

// The latest date of the employee's unpaid records of the record's month
// outside `leaving`; empty when none remains.
db::Result<std::string> remainingLatest(db::Conn& c, const TimeActivity& t,
                                        const std::unordered_set<int64_t>& leaving) {
    std::string latest;
    TRY(db::query_each(
        c,
        "SELECT id, date FROM time_activities WHERE " TOLVA_LIVE_ROW
        " AND staff_id = ? AND payroll_id = 0 "
        "AND date LIKE ?",
        [&](const db::Statement& r) {
            if (!leaving.contains(r.int64(0))) latest = std::max(latest, r.text(1));
        },
        t.StaffID, time_detail::MonthPattern(t.Date)));
    return latest;
}

// The month rate that the records left after `leaving` go share: computed
// for the latest remaining date, without the hours of the leaving records.
// Nothing when the month keeps no record.
db::Result<std::optional<TimeActivity>> rateAfterRemoval(db::Conn& c, const TimeActivity& t,
                                                         const std::unordered_set<int64_t>& leaving) {
    const std::string latest = TRY(remainingLatest(c, t, leaving));
    if (latest.empty()) return std::optional<TimeActivity>();
    TimeActivity rest = t;
    rest.Date = latest;
    CalculateHourlyRateOnFixedSalary(c, rest, true, leaving);
    return std::optional<TimeActivity>(std::move(rest));
}

db::Result<std::string> TimeActivityResource::remove(crud::Call& call) {
    auto found = TRY(db::find<TimeActivity>(call.c, PathID(call.req)));
    if (!found) return crud::Fail(crud::kRecordNotFound);
    TimeActivity& t = *found;
    if (auto s = TRY(db::find<Staff>(call.c, t.StaffID))) t.Staff = std::move(*s);
    if (t.PayrollID > 0) return crud::Fail("Time activity is in use");
    std::optional<TimeActivity> rate;
    if (fixedRegular(t)) rate = TRY(rateAfterRemoval(call.c, t, {t.ID}));
    TRY(crud::Remove(call.c, t));
    if (rate) TRY(UpdateBillableHourOnFixedSalary(call.c, *rate));
    return std::string();
}

// DELETE /timeactivity/remove/{ids}: every listed record in one transaction.
// The month rate of each employee and month is recomputed once, leaving all
// listed records out.
db::Result<std::string> deleteMultiple(crud::Call& call) {
    std::unordered_set<int64_t> ids;
    const std::string text = call.req.var("ids");
    for (size_t at = 0; at <= text.size();) {
        size_t comma = std::min(text.find(',', at), text.size());
        int64_t id = 0;
        auto [end, ec] = std::from_chars(text.data() + at, text.data() + comma, id);
        if (ec != std::errc() || end != text.data() + comma || comma == at)
            return crud::Fail("Record id is not integer");
        ids.insert(id);
        at = comma + 1;
    }
    std::vector<TimeActivity> records;
    for (int64_t id : ids)
        if (auto t = TRY(db::find<TimeActivity>(call.c, id))) records.push_back(std::move(*t));
    std::sort(records.begin(), records.end(), [](const auto& a, const auto& b) { return a.ID < b.ID; });
    std::map<std::pair<int64_t, std::string>, TimeActivity> months;  // one rate per employee and month
    for (auto& t : records) {
        if (t.PayrollID > 0) return crud::Fail("Some time activity is in use");
        if (auto s = TRY(db::find<Staff>(call.c, t.StaffID))) t.Staff = std::move(*s);
        if (fixedRegular(t)) months.try_emplace({t.StaffID, t.Date.substr(0, 7)}, t);
    }
    std::vector<TimeActivity> rates;
    for (auto& [key, t] : months)
        if (auto rate = TRY(rateAfterRemoval(call.c, t, ids))) rates.push_back(std::move(*rate));
    for (auto& t : records) TRY(crud::Remove(call.c, t));
    for (const auto& rate : rates) TRY(UpdateBillableHourOnFixedSalary(call.c, rate));
    return std::string();
}

std::string sixDecimals(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.6f", v);
    return buf;
}

struct Page {
    std::vector<TimeActivity> records;
    int64_t total_pages = 1;
};

// One page of a period's records, oldest first.
db::Result<Page> readPage(db::Conn& c, const api::Request& req) {
    std::string start = req.query_value("date_start"), end = req.query_value("end_date");
    start = start.empty() ? helpers::GetFirstDayOfCurrentMonth() : TRY(helpers::GetISO8601Date(start));
    end = end.empty() ? helpers::GetCurrentDate() : TRY(helpers::GetISO8601Date(end));
    if (end < start) return crud::Fail("The end date is earlier than the start date");
    std::string cond = "date BETWEEN ? AND ?";
    db::Values args{start, end};
    auto filter = [&](const char* param, const char* sql) {
        if (std::string v = req.query_value(param); v != "0") {
            cond += sql;
            args.push_back(v);
        }
    };
    filter("employee_id", " AND staff_id = ?");
    filter("department_id", " AND staff_id IN (SELECT id FROM staffs WHERE department_id = ?)");
    filter("location_id", " AND staff_id IN (SELECT id FROM staffs WHERE location_id = ?)");
    Page out;
    const int64_t count = TRY(db::count<TimeActivity>(c, cond, args));
    out.total_pages = std::max<int64_t>(1, (count + kPage - 1) / kPage);
    int64_t page = 1;
    if (std::string p = req.query_value("page"); !p.empty())
        std::from_chars(p.data(), p.data() + p.size(), page);
    page = std::max<int64_t>(page, 1);
    auto& records = out.records;
    records = TRY(db::select<TimeActivity>(c, cond + " ORDER BY date, id LIMIT ? OFFSET ?", args, kPage,
                                           (page - 1) * kPage));
    TRY(time_activity_detail::AttachReferences(c, records));
    std::unordered_set<std::string> seen;
    for (auto& t : records) {
        std::string key = std::to_string(t.StaffID) + '|' + t.Date + '|' + std::to_string(t.OverTimeRateID) +
                          '|' + std::to_string(t.Hours) + '|' + std::to_string(t.Minutes) + '|' +
                          sixDecimals(t.BillableHour);
        t.IsDuplicate = seen.insert(std::move(key)).second ? 0 : 1;
    }
    return out;
}

// GET /timeactivity
db::Result<crud::Paged<decltype(Page::records)>> list(crud::Call& call) {
    auto page = TRY(readPage(call.c, call.req));
    return crud::Paged<decltype(Page::records)>{std::move(page.records), page.total_pages};
}

}  // namespace

namespace time_activity_detail {

db::Status AttachReferences(db::Conn& c, std::vector<TimeActivity>& records) {
    std::unordered_map<int64_t, Staff> staff;
    std::unordered_map<int64_t, Contact> customers;
    const auto rates = TRY(time_detail::EncodedPayRates(c));
    for (auto& t : records) {
        if (t.StaffID > 0) {
            auto it = staff.find(t.StaffID);
            if (it == staff.end()) {
                auto s = TRY(db::find<Staff>(c, t.StaffID));
                it = staff.emplace(t.StaffID, s ? std::move(*s) : Staff{}).first;
            }
            t.Staff = it->second;
        }
        if (t.CustomerID > 0) {
            auto it = customers.find(t.CustomerID);
            if (it == customers.end()) {
                auto k = TRY(db::find<Contact>(c, t.CustomerID));
                it = customers.emplace(t.CustomerID, k ? std::move(*k) : Contact{}).first;
            }
            t.Customer = it->second;
        }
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
        return crud::Fail("Employee was hired after " + t.Date);
    t.Date = TRY(helpers::GetISO8601Date(t.Date));
    if (t.Minutes < 0 || t.Minutes > 59) return crud::Fail("Minutes value must be between 0 and 59");
    if (t.BillableHour == 0 && t.Staff.Salary == 0) return crud::Fail("BillableHour is mandatory");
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
    crud::Route<TimeActivityResource, crud::Action::List, list>(r, "GET", "/timeactivity");
    r.post("/timeactivity", &Resource::create);
    r.post("/timeactivity/import", &time_activity_detail::ImportFile);
    r.post("/timeactivity/weekly", &time_activity_detail::CreateWeekly);
    r.get("/timeactivity/{id:[0-9]+}", &Resource::get);
    r.put("/timeactivity/{id:[0-9]+}", &Resource::update);
    r.del("/timeactivity/{id:[0-9]+}", &Resource::delete_);
    crud::Route<TimeActivityResource, crud::Action::Delete, deleteMultiple>(r, "DELETE",
                                                                            "/timeactivity/remove/{ids}");
}

}  // namespace tolva::services
