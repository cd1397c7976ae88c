#include "api/services/staff/time_internal.h"

#include <cmath>

#include "api/db/orm.h"
#include "api/services/core/company_record.h"
#include "api/services/crud.h"

namespace tolva::services::time_detail {

db::Result<Staff> StaffByID(db::Conn& c, int64_t id) {
    return GetStaffByID(c, id);
}

double HourlyRate(const Staff& s) {
    return HasFixedSalary(s) ? s.getHourlyRateOnFixedSalary() : s.BillingRateHour;
}

std::string CompanyCountry(db::Conn& c) {
    auto company = db::first<Company>(c);
    if (!company || !*company) return {};
    return (*company)->Country;
}

db::Result<std::vector<PayRate>> AllPayRates(db::Conn& c) {
    return db::select<OvertimeRates>(c, "ORDER BY rate, id");
}

db::Result<std::optional<PayRate>> FindPayRate(db::Conn& c, int64_t id) {
    return db::find<OvertimeRates>(c, id);
}

db::Result<std::unordered_map<int64_t, std::string>> EncodedPayRates(db::Conn& c) {
    std::unordered_map<int64_t, std::string> out;
    for (const auto& rate : TRY(AllPayRates(c))) {
        json::Writer w;
        json::write(w, rate);
        out[rate.ID] = w.take();
    }
    return out;
}

std::string MonthPattern(std::string_view date) {
    return std::string(date.substr(0, 8)) + "%";
}

db::Result<bool> DateInPayrollRun(db::Conn& c, std::string_view date) {
    auto n = TRY(db::query_one<int64_t>(
        c, "SELECT count(*) FROM payrolls WHERE " TOLVA_LIVE_ROW " AND ? BETWEEN date_start AND date_end",
        std::string(date)));
    return n.value_or(0) > 0;
}

db::Result<bool> EmployeeHasPayrollOn(db::Conn& c, int64_t staff_id, std::string_view date) {
    auto n = TRY(db::query_one<int64_t>(c,
                                        "SELECT count(*) FROM time_activities WHERE " TOLVA_LIVE_ROW
                                        " AND staff_id = ? AND payroll_id IN (SELECT id FROM payrolls "
                                        "WHERE " TOLVA_LIVE_ROW " AND ? BETWEEN date_start AND date_end)",
                                        staff_id, std::string(date)));
    return n.value_or(0) > 0;
}

int64_t RoundedMinutes(double hours) {
    return static_cast<int64_t>(std::llround(hours * 60));
}

}  // namespace tolva::services::time_detail
