// The payroll preview: GET /timeactivity/{start}/{end}, and with one
// employee's trial adjustment /timeactivity/{start}/{end}/{employee}/{amount}:
// the lines a payroll run would pay for the period's time records that no
// run holds yet, without creating the run. A read: the month rates of
// fixed-salary employees it pays are computed for the answer (what a run of
// the period would give the records it takes), never stored. It asks the
// right E on time records.
#include <charconv>
#include <cmath>
#include <unordered_map>
#include <unordered_set>

#include "api/helpers/dates.h"
#include "api/helpers/money.h"
#include "api/services/crud.h"
#include "api/services/payroll/run_lines.h"
#include "api/services/payroll/run_queries.h"
#include "api/services/staff/time_activity_internal.h"

namespace tolva::services::time_activity_detail {
namespace {

struct Preview {
    static constexpr std::string_view path = "/timeactivity";
};

// The employee of the trial adjustment: a whole number; 0 when the text is
// not one ("5-3", or beyond 64 bits), which leaves the preview without one.
int64_t pathEmployee(std::string_view text) {
    int64_t id = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), id);
    return ec == std::errc() && end == text.data() + text.size() ? id : 0;
}

// The trial adjustment: a plain decimal ("-1250.50"). Text that is not one
// ("abc", "nan", "inf", "1e3") counts as 0; a number beyond the amount limit
// is refused.
db::Result<double> pathAmount(std::string_view text) {
    const size_t first = text.starts_with('-') ? 1 : 0;
    bool digits = false, point = false;
    for (size_t i = first; i < text.size(); ++i) {
        if (text[i] == '.' && !point) {
            point = true;
        } else if (text[i] >= '0' && text[i] <= '9') {
            digits = true;
        } else {
            return 0.0;
        }
    }
    if (!digits) return 0.0;
    double amount = 0;
    auto [end, ec] =
        std::from_chars(text.data(), text.data() + text.size(), amount, std::chars_format::fixed);
    if (ec == std::errc::result_out_of_range)
        amount = text.starts_with('-') ? -HUGE_VAL : HUGE_VAL;
    else if (ec != std::errc() || end != text.data() + text.size())
        return 0.0;
    TRY(helpers::CheckAmount("Amount", amount));
    return amount == 0 ? 0.0 : amount;  // "-0" adjusts nothing and shows 0
}

// The ids of the live employees of that salary type.
db::Result<std::unordered_set<int64_t>> employeesOfType(db::Conn& c, const std::string& type) {
    const auto ids = TRY(
        db::query<int64_t>(c, "SELECT id FROM staffs WHERE " TOLVA_LIVE_ROW " AND salary_type = ?", type));
    return std::unordered_set<int64_t>(ids.begin(), ids.end());
}

// One record per employee on paid leave in the period (live absences held by
// no run, not at the employee's cost), carrying only the employee, so that
// paid leave alone gives a line. A deleted absence adds no one: the lines
// themselves read live absences only.
db::Result<std::vector<TimeActivity>> paidLeaveRecords(db::Conn& c, const std::string& start,
                                                       const std::string& end,
                                                       const std::unordered_set<int64_t>* of_type) {
    auto on_leave = TRY(db::query<int64_t>(c,
                                           "SELECT staff_id FROM absences WHERE " TOLVA_LIVE_ROW
                                           " AND payroll_id = 0 AND type = 'A' AND coalesce(leave, '') <> '' "
                                           "AND coalesce(is_employee_cost, 0) = 0 AND date BETWEEN ? AND ? "
                                           "GROUP BY staff_id ORDER BY staff_id",
                                           start, end));
    if (of_type) std::erase_if(on_leave, [&](int64_t id) { return !of_type->contains(id); });
    std::vector<TimeActivity> out;
    if (on_leave.empty()) return out;
    std::unordered_map<int64_t, Staff> staff;
    for (auto& s : TRY(db::select_including_deleted<Staff>(c, "id IN (" + IdList(on_leave) + ")")))
        staff.emplace(s.ID, std::move(s));
    for (int64_t id : on_leave) {
        TimeActivity leave;
        leave.StaffID = id;
        if (auto it = staff.find(id); it != staff.end()) leave.Staff = it->second;
        out.push_back(std::move(leave));
    }
    return out;
}

db::Result<json::RawJson> listPeriod(crud::Call& call) {
    TRY(crud::Right<Preview>(call.acc, "E"));
    const std::string start = TRY(helpers::GetISO8601Date(call.req.var("start_date")));
    const std::string end = TRY(helpers::GetISO8601Date(call.req.var("end_date")));
    const int64_t employee = pathEmployee(call.req.var("employeeID"));
    const double amount = TRY(pathAmount(call.req.var("amount")));
    const std::string salary_type = call.req.query_value("salary_type");

    RunSources sources{.start = start, .end = end};
    sources.rates = TRY(PeriodMonthRates(call.c, start, end));
    sources.records = TRY(db::select<TimeActivity>(
        call.c, "payroll_id = 0 AND date BETWEEN ? AND ? ORDER BY date, id", start, end));
    std::optional<std::unordered_set<int64_t>> of_type;
    if (!salary_type.empty()) {
        of_type = TRY(employeesOfType(call.c, salary_type));
        std::erase_if(sources.records, [&](const TimeActivity& t) { return !of_type->contains(t.StaffID); });
    }
    TRY(AttachReferences(call.c, sources.records));
    for (auto& leave : TRY(paidLeaveRecords(call.c, start, end, of_type ? &*of_type : nullptr)))
        sources.records.push_back(std::move(leave));
    if (employee > 0) sources.adjustments[employee] = amount;
    return EncodeLines(TRY(ComputeLines(call.c, std::move(sources))));
}

}  // namespace

void RoutePreview(api::Router& r) {
    crud::Route<Preview, crud::Action::List, listPeriod>(
        r, "GET", "/timeactivity/{start_date:[0-9-]+}/{end_date:[0-9-]+}", api::Effect::Reads);
    crud::Route<Preview, crud::Action::List, listPeriod>(
        r, "GET", "/timeactivity/{start_date:[0-9-]+}/{end_date:[0-9-]+}/{employeeID:[0-9-]+}/{amount}",
        api::Effect::Reads);
}

}  // namespace tolva::services::time_activity_detail
