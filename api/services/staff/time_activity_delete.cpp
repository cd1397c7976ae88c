// Daily time records: the deletes, after which the month rate of a
// fixed-salary employee's remaining records is derived again (see
// time_activity.cpp).
#include <algorithm>
#include <charconv>
#include <unordered_set>

#include "api/services/crud.h"
#include "api/services/staff/time_activity_internal.h"
#include "api/services/staff/time_internal.h"

namespace tolva::services {

namespace time_activity_detail {

db::Result<std::string> RemoveOne(crud::Call& call) {
    auto found = TRY(db::find<TimeActivity>(call.c, PathID(call.req)));
    if (!found) return crud::Fail(crud::kRecordNotFound);
    TimeActivity& t = *found;
    if (t.PayrollID > 0) return crud::Fail("Time activity is in use");
    TRY(crud::Remove(call.c, t));
    const int64_t staff[] = {t.StaffID}, gone[] = {t.ID};
    TRY(DeriveMonthRates(call.c, staff, gone));
    return std::string();
}

// DELETE /timeactivity/remove/{ids}: every listed record in one transaction.
// The month rates of their employees are derived once, all of them gone.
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
    std::vector<int64_t> staff;
    for (const auto& t : records) {
        if (t.PayrollID > 0) return crud::Fail("Some time activity is in use");
        staff.push_back(t.StaffID);
    }
    for (auto& t : records) TRY(crud::Remove(call.c, t));
    TRY(DeriveMonthRates(call.c, staff, order));
    return std::string();
}

}  // namespace time_activity_detail

}  // namespace tolva::services
