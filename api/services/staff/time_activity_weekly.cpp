// The weekly entry: one employee's records of a week in one list. Days that a
// payroll run covers are left out (and named in the log); the others are
// stored in one transaction, with the month rates of a fixed-salary employee
// derived again.
#include "api/helpers/log.h"
#include "api/services/crud.h"
#include "api/services/staff/time_activity_internal.h"
#include "api/services/staff/time_internal.h"

namespace tolva::services::time_activity_detail {
namespace {

db::Status storeWeek(db::Conn& c, std::vector<TimeActivity>& week, const Staff& employee) {
    for (auto& t : week) {
        TimeActivity copy = t;
        TRY(ValidateTimeActivity(c, copy));
        if (!TRY(CopyPayRate(c, t))) return crud::Fail("Overtime rate does not exist");
        // The list is one employee's week: every record is stored under
        // that employee and valued by that employee's pay.
        time_detail::AsNew(t);
        t.StaffID = employee.ID;
        t.Staff = employee;
        t.Date = copy.Date;
        SetStandardRateOnFixedSalary(t);
        TRY(db::insert(c, t));
    }
    const int64_t staff[] = {employee.ID};
    return DeriveMonthRates(c, staff);
}

}  // namespace

db::Result<TimeActivity> CreateWeekly(crud::Session& s) {
    std::vector<TimeActivity> list;
    TRY(json::decode(s.req.body, list));
    if (list.empty()) return TimeActivity{};
    db::Database& database = s.database();

    std::vector<TimeActivity> kept;
    const Staff employee = TRY(database.read([&](db::Conn& c) -> db::Result<Staff> {
        Staff employee = TRY(crud::Load<Staff>(c, list.front().StaffID));
        for (auto& t : list) {
            if (TRY(time_detail::DateInPayrollRun(c, t.Date))) {
                helpers::PrintInfo("Weekly entry of employee ", employee.ID, ": ", t.Date,
                                   " left out, a payroll run covers it");
                continue;
            }
            kept.push_back(std::move(t));
        }
        return employee;
    }));
    TRY(database.write([&](db::Conn& c) { return storeWeek(c, kept, employee); }));
    return TimeActivity{};
}

}  // namespace tolva::services::time_activity_detail
