/*
 * Draws unused random identificators for new recurring series and tells whether a confirmed run
 * locks a row, by one rule written twice, as a SQL condition for queries and as Locked for a
 * single row, so the two must change together.
 */
#include "api/services/payroll/recurring.h"

#include <openssl/rand.h>

namespace tolva::services::recurring {

const std::string_view kNotLockedSql =
    "NOT (payroll_id > 0 AND (confirmed = 1 OR payroll_id IN "
    "(SELECT id FROM payrolls WHERE confirmed = 1 AND \"deleted\" IS NULL)))";

db::Result<int64_t> FreshIdentificators::next(db::Conn& c) {
    // Drawn in a read, an identificator could be taken by a series stored
    // before the drawer's own write begins.
    if (!c.in_write_transaction())
        return crud::Fail("A series identificator is drawn only inside the write that stores it");
    if (!loaded_) {
        for (int64_t id : TRY(db::query<int64_t>(
                 c,
                 "SELECT recurring_identificator FROM employee_deductions WHERE recurring_identificator <> 0 "
                 "UNION SELECT recurring_identificator FROM deminimis WHERE recurring_identificator <> 0")))
            taken_.insert(id);
        loaded_ = true;
    }
    for (int attempt = 0; attempt < 1000; ++attempt) {
        uint32_t raw = 0;
        if (RAND_bytes(reinterpret_cast<unsigned char*>(&raw), sizeof raw) != 1)
            return crud::Fail("No source of random numbers for a series identificator");
        // Clearing the top bit keeps the value positive as a signed 32-bit number: 0xffffffff
        // becomes 2147483647.
        const int64_t id = static_cast<int64_t>(raw & 0x7fffffffu);
        // The insert both tests and reserves the value. Zero is skipped because it stands for a
        // row without a series.
        if (id == 0 || !taken_.insert(id).second) continue;
        return id;
    }
    return crud::Fail("No free series identificator");
}

db::Result<bool> Locked(db::Conn& c, int64_t payroll_id, int64_t confirmed) {
    if (payroll_id <= 0) return false;
    if (confirmed == 1) return true;
    // The row's own flag does not settle it: its run may be confirmed all the same.
    auto runs = TRY(db::query<int64_t>(
        c, "SELECT count(*) FROM payrolls WHERE id = ? AND confirmed = 1 AND \"deleted\" IS NULL",
        payroll_id));
    return !runs.empty() && runs.front() > 0;
}

}  // namespace tolva::services::recurring
