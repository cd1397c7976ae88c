// The payroll records built once for every file that uses them: their
// descriptions, and the migrations, reads and writes of the stored ones
// (see TOLVA_RECORD_EXTERN in api/db/record.h). The install order reaches
// the migrations through the entity registry.
#include "api/db/orm.h"
#include "api/services/payroll/deduction_record.h"
#include "api/services/payroll/deminimis_record.h"
#include "api/services/payroll/employee_deduction_record.h"
#include "api/services/payroll/payroll_line_record.h"
#include "api/services/payroll/payroll_record.h"
#include "api/services/payroll/statutory_records.h"

TOLVA_RECORD_BUILD(tolva::services::PayrollAdjustment);
TOLVA_STORED_RECORD_BUILD(tolva::services::Payroll);
TOLVA_STORED_RECORD_BUILD(tolva::services::Deduction);
TOLVA_STORED_RECORD_BUILD(tolva::services::EmployeeDeduction);
TOLVA_STORED_RECORD_BUILD(tolva::services::SSContribution);
TOLVA_STORED_RECORD_BUILD(tolva::services::PhilHealth);
TOLVA_STORED_RECORD_BUILD(tolva::services::PhPagIbig);
TOLVA_STORED_RECORD_BUILD(tolva::services::WithHoldingTax);
TOLVA_STORED_RECORD_BUILD(tolva::services::IncomeTax);
TOLVA_STORED_RECORD_BUILD(tolva::services::TimeActivitySummarized);
TOLVA_STORED_RECORD_BUILD(tolva::services::DeminimisGroup);
TOLVA_RECORD_BUILD(tolva::services::Allowance);
TOLVA_STORED_RECORD_BUILD(tolva::services::Deminimis);

namespace tolva::services {

TimeActivitySummarized LineRecord(const payroll::PayrollLine& line) {
    TimeActivitySummarized r;
    r.StaffID = line.StaffID;
    r.TotalHoursDecimal = line.TotalHoursDecimal;
    r.RegularHoursDecimal = line.RegularHoursDecimal;
    r.OvertimeHoursDecimal = line.OvertimeHoursDecimal;
    r.HolidayHoursDecimal = line.HolidayHoursDecimal;
    r.NightShiftHoursDecimal = line.NightShiftHoursDecimal;
    r.TotalHours = line.TotalHours;
    r.TotalMinutes = line.TotalMinutes;
    r.TotalRegularHours = line.TotalRegularHours;
    r.TotalRegularMinutes = line.TotalRegularMinutes;
    r.TotalOvertimeHours = line.TotalOvertimeHours;
    r.TotalOvertimeMinutes = line.TotalOvertimeMinutes;
    r.TotalHolidayHours = line.TotalHolidayHours;
    r.TotalHolidayMinutes = line.TotalHolidayMinutes;
    r.TotalNightShiftHours = line.TotalNightShiftHours;
    r.TotalNightShiftMinutes = line.TotalNightShiftMinutes;
    r.GrossPay = line.GrossPay;
    r.Deminimis = line.Deminimis;
    r.GroupedDeminimisJSON = line.GroupedDeminimisJSON;
    r.DeductionsJSON = line.DeductionsJSON;
    r.Absent = line.Absent;
    r.AbsentTotal = line.AbsentTotal;
    r.PaidAbsent = line.PaidAbsent;
    r.Tardy = line.Tardy;
    r.TardyTotal = line.TardyTotal;
    r.Adjustment = line.Adjustment;
    r.Compensation = line.Compensation;
    r.SSSEC = line.SSSEC;
    r.SSSER = line.SSSER;
    r.SSSEE = line.SSSEE;
    r.SSSEEMPF = line.SSSEEMPF;
    r.SSSERMPF = line.SSSERMPF;
    r.PhilHealthER = line.PhilHealthER;
    r.PhilHealthEE = line.PhilHealthEE;
    r.PagIbigEE = line.PagIbigEE;
    r.PagIbigEETotal = line.PagIbigEETotal;
    r.PagIbigER = line.PagIbigER;
    r.TaxableIncome = line.TaxableIncome;
    r.TaxableOtherIncome = line.TaxableOtherIncome;
    r.TaxedOtherIncome = line.TaxedOtherIncome;
    r.BasicPay = line.BasicPay;
    r.OTPay = line.OTPay;
    r.HolidayPay = line.HolidayPay;
    r.NightShiftPay = line.NightShiftPay;
    r.OtherPay = line.OtherPay;
    r.OtherDeductions = line.OtherDeductions;
    r.PagIbigDeductions = line.PagIbigDeductions;
    r.SSSDeductions = line.SSSDeductions;
    r.PhilHealthDeductions = line.PhilHealthDeductions;
    r.OtherDeductionsTotal = line.OtherDeductionsTotal;
    r.AbsentTardyTotal = line.AbsentTardyTotal;
    r.WithHoldingTax = line.WithHoldingTax;
    r.NetPay = line.NetPay;
    r.AdditionalPay = line.AdditionalPay;
    r.CalculatedAdditionalPay = line.CalculatedAdditionalPay;
    r.PayrollDataJSON = line.PayrollDataJSON;
    r.VLeave = line.VLeave;
    r.SLeave = line.SLeave;
    r.MLeave = line.MLeave;
    r.PLeave = line.PLeave;
    return r;
}

}  // namespace tolva::services
