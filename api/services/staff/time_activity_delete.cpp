// Daily time records: the deletes, which give the month's remaining
// records of a fixed-salary employee their new shared rate (see
// time_activity.cpp).
#include <algorithm>
#include <charconv>
#include <map>
#include <optional>
#include <unordered_set>

#include "api/services/crud.h"
#include "api/services/staff/time_activity_internal.h"
#include "api/services/staff/time_internal.h"

namespace tolva::services {

namespace {

bool fixedRegular(const TimeActivity& t) {
    return time_detail::HasFixedSalary(t.Staff) && time_detail::IsRegularType(t.OvertimerateType);
}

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
    TRY(CalculateHourlyRateOnFixedSalary(c, rest, true, leaving));
    return std::optional<TimeActivity>(std::move(rest));
}

}  // namespace

namespace time_activity_detail {

db::Result<std::string> RemoveOne(crud::Call& call) {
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
db::Result<std::string> DeleteMultiple(crud::Call& call) {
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
    // By id: the ids are sorted rather than the records they read.
    std::vector<int64_t> order(ids.begin(), ids.end());
    std::sort(order.begin(), order.end());
    std::vector<TimeActivity> records;
    for (int64_t id : order)
        if (auto t = TRY(db::find<TimeActivity>(call.c, id))) records.push_back(std::move(*t));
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

}  // namespace time_activity_detail

}  // namespace tolva::services
