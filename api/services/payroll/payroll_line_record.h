// A stored payroll line (`TimeActivitySummarized`, table
// `time_activity_summarizeds`): the figures of one employee in one confirmed
// payroll run, copied at confirmation so that they do not follow later
// changes of the employee, the time records or the tables. The contribution
// and deduction reports read these rows. `deductions` and
// `grouped_deminimises` are JSON objects from a deduction type's (or de
// minimis group's) name to the employee's amount in the period.
#pragma once

#include <cstdint>
#include <string>

#include "api/db/record.h"
#include "api/services/staff/staff_record.h"

namespace tolva::services {

struct TimeActivitySummarized {
    int64_t ID = 0;
    int64_t PayrollID = 0;  // the run; 0 in computed lines
    std::string Date;       // the run's end date; empty in computed lines
    int64_t StaffID = 0;
    ::tolva::services::Staff Staff;  // answers: the employee
    double TotalHoursDecimal = 0;
    double RegularHoursDecimal = 0;
    double OvertimeHoursDecimal = 0;
    double HolidayHoursDecimal = 0;
    double NightShiftHoursDecimal = 0;
    int64_t TotalHours = 0;
    int64_t TotalMinutes = 0;  // 0..59
    int64_t TotalRegularHours = 0;
    int64_t TotalRegularMinutes = 0;
    int64_t TotalOvertimeHours = 0;
    int64_t TotalOvertimeMinutes = 0;
    int64_t TotalHolidayHours = 0;
    int64_t TotalHolidayMinutes = 0;
    int64_t TotalNightShiftHours = 0;
    int64_t TotalNightShiftMinutes = 0;
    double GrossPay = 0;
    double Deminimis = 0;
    std::string GroupedDeminimisJSON;  // {"group name": amount, ...}
    std::string DeductionsJSON;        // {"deduction type name": amount, ...}
    double Absent = 0;                 // hours
    double AbsentTotal = 0;
    double PaidAbsent = 0;
    double Tardy = 0;  // hours
    double TardyTotal = 0;
    double Adjustment = 0;
    double Compensation = 0;
    double SSSEC = 0;
    double SSSER = 0;
    double SSSEE = 0;
    double SSSEEMPF = 0;
    double SSSERMPF = 0;
    double PhilHealthER = 0;
    double PhilHealthEE = 0;
    double PagIbigEE = 0;
    double PagIbigEETotal = 0;  // answers only
    double PagIbigER = 0;
    double TaxableIncome = 0;
    double TaxableOtherIncome = 0;
    double TaxedOtherIncome = 0;
    double BasicPay = 0;
    double OTPay = 0;
    double HolidayPay = 0;
    double NightShiftPay = 0;
    double OtherPay = 0;
    double OtherDeductions = 0;  // stored only
    double PagIbigDeductions = 0;
    double SSSDeductions = 0;
    double PhilHealthDeductions = 0;
    double OtherDeductionsTotal = 0;
    double AbsentTardyTotal = 0;  // answers only
    double WithHoldingTax = 0;
    double NetPay = 0;
    double AdditionalPay = 0;
    double CalculatedAdditionalPay = 0;  // answers only
    std::string PayrollDataJSON;
    double VLeave = 0;
    double SLeave = 0;
    double MLeave = 0;
    double PLeave = 0;
    db::SyncFields Sync;
};

}  // namespace tolva::services

template <>
struct tolva::db::Table<tolva::services::TimeActivitySummarized> {
    using T = tolva::services::TimeActivitySummarized;
    static constexpr std::string_view name = "time_activity_summarizeds";
    static constexpr auto fields = std::tuple{
        field("id", &T::ID, "integer primary key autoincrement"),
        field("payroll_id", &T::PayrollID, "integer").ref("Payroll"),
        field("date", &T::Date, "varchar(10)"),
        field("staff_id", &T::StaffID, "integer").ref<services::Staff>(),
        field("staff", &T::Staff).json_only(),
        field("total_hours_decimal", &T::TotalHoursDecimal, "double(10,2)"),
        field("total_regular_hours_decimal", &T::RegularHoursDecimal, "double(10,2)")
            .col("regular_hours_decimal"),
        field("total_overtime_hours_decimal", &T::OvertimeHoursDecimal, "double(10,2)")
            .col("overtime_hours_decimal"),
        field("total_holiday_hours_decimal", &T::HolidayHoursDecimal, "double(10,2)")
            .col("holiday_hours_decimal"),
        field("total_nightshift_hours_decimal", &T::NightShiftHoursDecimal, "double(10,2)")
            .col("night_shift_hours_decimal"),
        field("total_hours", &T::TotalHours, "integer"),
        field("total_minutes", &T::TotalMinutes, "integer"),
        field("total_regular_hours", &T::TotalRegularHours, "integer"),
        field("total_regular_minutes", &T::TotalRegularMinutes, "integer"),
        field("total_overtime_hours", &T::TotalOvertimeHours, "integer"),
        field("total_overtime_minutes", &T::TotalOvertimeMinutes, "integer"),
        field("total_holiday_hours", &T::TotalHolidayHours, "integer"),
        field("total_holiday_minutes", &T::TotalHolidayMinutes, "integer"),
        field("total_nightshift_hours", &T::TotalNightShiftHours, "integer").col("total_night_shift_hours"),
        field("total_nightshift_minutes", &T::TotalNightShiftMinutes, "integer")
            .col("total_night_shift_minutes"),
        field("gross_pay", &T::GrossPay, "double(10,2)"),
        field("deminimis", &T::Deminimis, "double(10,2)"),
        field("grouped_deminimises", &T::GroupedDeminimisJSON, "text").col("grouped_deminimis_json"),
        field("deductions", &T::DeductionsJSON, "text").col("deductions_json"),
        field("absent", &T::Absent, "double(10,2)"),
        field("absent_total", &T::AbsentTotal, "double(10,2)"),
        field("paid_absent", &T::PaidAbsent, "double(10,2)"),
        field("tardy", &T::Tardy, "double(10,2)"),
        field("tardy_total", &T::TardyTotal, "double(10,2)"),
        field("adjustment", &T::Adjustment, "real"),
        field("compensation", &T::Compensation, "double(10,2)"),
        field("sss_ec", &T::SSSEC, "double(10,2)").col("sssec"),
        field("sss_er", &T::SSSER, "double(10,2)").col("ssser"),
        field("sss_ee", &T::SSSEE, "double(10,2)").col("sssee"),
        field("sss_ee_mpf", &T::SSSEEMPF, "double(10,2)").col("ssseempf"),
        field("sss_er_mpf", &T::SSSERMPF, "double(10,2)").col("sssermpf"),
        field("phic_er", &T::PhilHealthER, "double(10,2)").col("phil_health_er"),
        field("phic_ee", &T::PhilHealthEE, "double(10,2)").col("phil_health_ee"),
        field("pag_ibig_ee", &T::PagIbigEE, "double(10,2)"),
        field("pag_ibig_ee_total", &T::PagIbigEETotal).json_only(),
        field("pag_ibig_er", &T::PagIbigER, "double(10,2)"),
        field("taxable_income", &T::TaxableIncome, "double(10,2)"),
        field("taxable_other_income", &T::TaxableOtherIncome, "double(10,2)"),
        field("taxed_other_income", &T::TaxedOtherIncome, "double(10,2)"),
        field("basic_pay", &T::BasicPay, "double(10,2)"),
        field("ot_pay", &T::OTPay, "double(10,2)"),
        field("holiday_pay", &T::HolidayPay, "double(10,2)"),
        field("nightshift_pay", &T::NightShiftPay, "double(10,2)").col("night_shift_pay"),
        field("other_pay", &T::OtherPay, "double(10,2)"),
        field("other_deductions", &T::OtherDeductions, "double(10,2)").column_only(),
        field("pag_ibig_deductions", &T::PagIbigDeductions, "double(10,2)").column_only(),
        field("sss_deductions", &T::SSSDeductions, "double(10,2)").column_only(),
        field("phil_health_deductions", &T::PhilHealthDeductions, "double(10,2)").column_only(),
        field("total_other_deductions", &T::OtherDeductionsTotal, "double(10,2)")
            .col("other_deductions_total"),
        field("total_absent_tardy", &T::AbsentTardyTotal).json_only(),
        field("withholding_tax", &T::WithHoldingTax, "double(10,2)").col("with_holding_tax"),
        field("net_pay", &T::NetPay, "double(10,2)"),
        field("additional_pay", &T::AdditionalPay, "double(10,2)"),
        field("calc_additional_pay", &T::CalculatedAdditionalPay).json_only(),
        field("payrolldata_json", &T::PayrollDataJSON, "text").col("payroll_data_json"),
        field("v_leave", &T::VLeave, "double(10,2)"),
        field("s_leave", &T::SLeave, "double(10,2)"),
        field("m_leave", &T::MLeave, "double(10,2)"),
        field("p_leave", &T::PLeave, "double(10,2)"),
        sync_fields(&T::Sync)};
    static constexpr std::array indexes = {index_on("idx_time_activity_summarizeds_payroll", "payroll_id"),
                                           index_on("idx_time_activity_summarizeds_date", "date")};
};

TOLVA_STORED_RECORD_EXTERN(tolva::services::TimeActivitySummarized);
