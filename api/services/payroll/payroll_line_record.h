// The stored payroll line (`TimeActivitySummarized`, table
// `time_activity_summarizeds`): the figures of one employee's line (its
// base, payroll::PayrollLine, computed by api/payroll/driver.h) with the run
// that holds it and the run's end date, both set when the run is confirmed;
// 0 and empty on a computed line. `staff` and `activities` travel in answers
// only.
//
//   TimeActivitySummarized row = LineRecord(summary_line.line);
//   row.Staff = staff;  // joined by staff_id
//   row.Activities.text = "[...]";  // the records, as run_lines.h writes them
#pragma once

#include <cstdint>
#include <string>

#include "api/db/record.h"
#include "api/helpers/json.h"
#include "api/payroll/payroll_line.h"
#include "api/services/staff/staff_record.h"

namespace tolva::services {

struct TimeActivitySummarized : payroll::PayrollLine {
    int64_t ID = 0;
    int64_t PayrollID = 0;  // 0 until the run is confirmed
    std::string Date;       // the run's end date, set at confirmation
    ::tolva::services::Staff Staff;
    // Answers only: the JSON list of the line's time records, each with its
    // compensation (the pay it was given), without the employee (the line
    // names it) and without a customer when it has none; empty: null.
    json::RawJson Activities;
    // The run's confirmation that stored the line (Payroll::Confirmation):
    // a run holds the lines of its own confirmation alone.
    std::string Confirmation;
    db::SyncFields Sync;
};

// The record of a computed line: its figures (those of a line moved in take
// its texts along), no run, no date, no joined rows.
TimeActivitySummarized LineRecord(const payroll::PayrollLine& line);
TimeActivitySummarized LineRecord(payroll::PayrollLine&& line);

}  // namespace tolva::services

template <>
struct tolva::db::Table<tolva::services::TimeActivitySummarized> {
    using S = tolva::services::TimeActivitySummarized;
    static constexpr std::string_view name = "time_activity_summarizeds";
    static constexpr auto fields = db::Fields{
        field("id", &S::ID, "integer primary key autoincrement"),
        field("payroll_id", &S::PayrollID, "integer").ref("Payroll").may_be_empty(),
        field("date", &S::Date, "varchar(10)"),
        field("staff_id", &S::StaffID, "integer").ref<services::Staff>(),
        field("staff", &S::Staff).json_only(),
        field("total_hours_decimal", &S::TotalHoursDecimal, "double(10,2)"),
        field("total_regular_hours_decimal", &S::RegularHoursDecimal, "double(10,2)")
            .col("regular_hours_decimal"),
        field("total_overtime_hours_decimal", &S::OvertimeHoursDecimal, "double(10,2)")
            .col("overtime_hours_decimal"),
        field("total_holiday_hours_decimal", &S::HolidayHoursDecimal, "double(10,2)")
            .col("holiday_hours_decimal"),
        field("total_nightshift_hours_decimal", &S::NightShiftHoursDecimal, "double(10,2)")
            .col("night_shift_hours_decimal"),
        field("total_hours", &S::TotalHours, "integer"),
        field("total_minutes", &S::TotalMinutes, "integer"),
        field("total_regular_hours", &S::TotalRegularHours, "integer"),
        field("total_regular_minutes", &S::TotalRegularMinutes, "integer"),
        field("total_overtime_hours", &S::TotalOvertimeHours, "integer"),
        field("total_overtime_minutes", &S::TotalOvertimeMinutes, "integer"),
        field("total_holiday_hours", &S::TotalHolidayHours, "integer"),
        field("total_holiday_minutes", &S::TotalHolidayMinutes, "integer"),
        field("total_nightshift_hours", &S::TotalNightShiftHours, "integer").col("total_night_shift_hours"),
        field("total_nightshift_minutes", &S::TotalNightShiftMinutes, "integer")
            .col("total_night_shift_minutes"),
        field("gross_pay", &S::GrossPay, "double(10,2)"),
        field("deminimis", &S::Deminimis, "double(10,2)"),
        field("grouped_deminimises", &S::GroupedDeminimisJSON, "text").col("grouped_deminimis_json"),
        field("deductions", &S::DeductionsJSON, "text").col("deductions_json"),
        field("absent", &S::Absent, "double(10,2)"),
        field("absent_total", &S::AbsentTotal, "double(10,2)"),
        field("paid_absent", &S::PaidAbsent, "double(10,2)"),
        field("tardy", &S::Tardy, "double(10,2)"),
        field("tardy_total", &S::TardyTotal, "double(10,2)"),
        field("adjustment", &S::Adjustment, "real"),
        field("compensation", &S::Compensation, "double(10,2)"),
        field("sss_ec", &S::SSSEC, "double(10,2)").col("sssec"),
        field("sss_er", &S::SSSER, "double(10,2)").col("ssser"),
        field("sss_ee", &S::SSSEE, "double(10,2)").col("sssee"),
        field("sss_ee_mpf", &S::SSSEEMPF, "double(10,2)").col("ssseempf"),
        field("sss_er_mpf", &S::SSSERMPF, "double(10,2)").col("sssermpf"),
        field("phic_er", &S::PhilHealthER, "double(10,2)").col("phil_health_er"),
        field("phic_ee", &S::PhilHealthEE, "double(10,2)").col("phil_health_ee"),
        field("pag_ibig_ee", &S::PagIbigEE, "double(10,2)"),
        field("pag_ibig_ee_total", &S::PagIbigEETotal).json_only(),
        field("pag_ibig_er", &S::PagIbigER, "double(10,2)"),
        field("taxable_income", &S::TaxableIncome, "double(10,2)"),
        field("taxable_other_income", &S::TaxableOtherIncome, "double(10,2)"),
        field("taxed_other_income", &S::TaxedOtherIncome, "double(10,2)"),
        field("deminimis_excess", &S::DeminimisExcess, "double(10,2)"),
        field("activities", &S::Activities).json_only(),
        field("basic_pay", &S::BasicPay, "double(10,2)"),
        field("ot_pay", &S::OTPay, "double(10,2)"),
        field("holiday_pay", &S::HolidayPay, "double(10,2)"),
        field("nightshift_pay", &S::NightShiftPay, "double(10,2)").col("night_shift_pay"),
        field("other_pay", &S::OtherPay, "double(10,2)"),
        field("other_deductions", &S::OtherDeductions, "double(10,2)").column_only().synced(),
        field("pag_ibig_deductions", &S::PagIbigDeductions, "double(10,2)").column_only().synced(),
        field("sss_deductions", &S::SSSDeductions, "double(10,2)").column_only().synced(),
        field("phil_health_deductions", &S::PhilHealthDeductions, "double(10,2)").column_only().synced(),
        field("total_other_deductions", &S::OtherDeductionsTotal, "double(10,2)")
            .col("other_deductions_total"),
        field("total_absent_tardy", &S::AbsentTardyTotal).json_only(),
        field("withholding_tax", &S::WithHoldingTax, "double(10,2)").col("with_holding_tax"),
        field("net_pay", &S::NetPay, "double(10,2)"),
        field("additional_pay", &S::AdditionalPay, "double(10,2)"),
        field("calc_additional_pay", &S::CalculatedAdditionalPay).json_only(),
        field("payrolldata_json", &S::PayrollDataJSON, "text").col("payroll_data_json"),
        field("v_leave", &S::VLeave, "double(10,2)"),
        field("s_leave", &S::SLeave, "double(10,2)"),
        field("m_leave", &S::MLeave, "double(10,2)"),
        field("p_leave", &S::PLeave, "double(10,2)"),
        field("confirmation", &S::Confirmation, "varchar(40)").omitempty(),
        sync_fields(&S::Sync)};
    static constexpr std::array indexes = {
        index_on("idx_time_activity_summarizeds_payroll", "payroll_id"),
        index_on("idx_time_activity_summarizeds_staff_date", "staff_id, date")};
};
TOLVA_STORED_RECORD_EXTERN(tolva::services::TimeActivitySummarized);
