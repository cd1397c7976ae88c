#include "api/services/payroll/recurring.h"

namespace tolva::services::recurring {

const std::string_view kNotLockedSql =
    "NOT (payroll_id > 0 AND (confirmed = 1 OR payroll_id IN "
    "(SELECT id FROM payrolls WHERE confirmed = 1 AND \"deleted\" IS NULL)))";

db::Result<bool> Locked(db::Conn& c, int64_t payroll_id, int64_t confirmed) {
    if (payroll_id <= 0) return false;
    if (confirmed == 1) return true;
    auto runs = TRY(db::query<int64_t>(
        c, "SELECT count(*) FROM payrolls WHERE id = ? AND confirmed = 1 AND \"deleted\" IS NULL",
        payroll_id));
    return !runs.empty() && runs.front() > 0;
}

}  // namespace tolva::services::recurring
