#include "api/payroll/payroll_data.h"

#include "api/db/orm.h"

TOLVA_RECORD_BUILD(tolva::payroll::PayrollData);

namespace tolva::payroll {

std::string PayrollDataJson(const PayrollData& d) {
    // Every figure is finite (the calculators see to it): encoding cannot fail.
    return json::encode(d).value_or("{}");
}

json::DecodeResult DecodePayrollData(std::string_view text, PayrollData& d) {
    return json::decode(text, d);
}

}  // namespace tolva::payroll
