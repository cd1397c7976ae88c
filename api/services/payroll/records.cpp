// The payroll records built once for every file that uses them: their
// descriptions, and the migrations, reads and writes of the stored ones
// (see TOLVA_RECORD_EXTERN in api/db/record.h); the statutory tables' in
// statutory_record_builds.cpp. The install order reaches the migrations
// through the entity registry.
#include <utility>

#include "api/db/orm.h"
#include "api/services/payroll/deduction_record.h"
#include "api/services/payroll/deminimis_record.h"
#include "api/services/payroll/employee_deduction_record.h"
#include "api/services/payroll/payroll_line_record.h"
#include "api/services/payroll/payroll_record.h"

TOLVA_RECORD_BUILD(tolva::services::PayrollAdjustment);
TOLVA_STORED_RECORD_BUILD(tolva::services::Payroll);
TOLVA_STORED_RECORD_BUILD(tolva::services::Deduction);
TOLVA_STORED_RECORD_BUILD(tolva::services::EmployeeDeduction);
TOLVA_STORED_RECORD_BUILD(tolva::services::TimeActivitySummarized);
TOLVA_STORED_RECORD_BUILD(tolva::services::DeminimisGroup);
TOLVA_RECORD_BUILD(tolva::services::Allowance);
TOLVA_STORED_RECORD_BUILD(tolva::services::Deminimis);

namespace tolva::services {

TimeActivitySummarized LineRecord(const payroll::PayrollLine& line) {
    TimeActivitySummarized r;
    static_cast<payroll::PayrollLine&>(r) = line;
    return r;
}

TimeActivitySummarized LineRecord(payroll::PayrollLine&& line) {
    TimeActivitySummarized r;
    static_cast<payroll::PayrollLine&>(r) = std::move(line);
    return r;
}

}  // namespace tolva::services
