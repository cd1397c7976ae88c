// The payroll register's sheet (payroll_register.h): its styles, its title
// and heading rows 1 to 12, its columns A to CR, and the values of one
// register row made from one time record, its employee and the employee's
// payroll line. Internal to payroll_register*.cpp (it brings xlsxwriter.h).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "api/helpers/cents.h"
#include "api/xlsx/xlsx_writer.h"
#include "api/services/payroll/payroll_line_record.h"
#include "api/services/staff/overtime_rates_record.h"
#include "api/services/staff/staff_record.h"

namespace tolva::services::payroll_register {

// Values V0..V90 of a row stand in F..CR (column 5 + k, A being 0); each an
// exact number of cents (hours too), so that totals add up exactly.
inline constexpr int kValues = 91;
inline constexpr uint16_t kFirstValueColumn = 5;
inline constexpr uint16_t kLastColumn = kFirstValueColumn + kValues - 1;  // CR
inline constexpr uint32_t kFirstDataRow = 13;                             // row 14
using Values = std::array<helpers::Cents, kValues>;

// The pay-rate lookups of one register, built from OvertimeRates::GetAll in
// its order (rate ascending): a later rate of the same key replaces an
// earlier one, so a code shows its highest rate.
struct PayRates {
    std::unordered_map<std::string, double> rate_of_code;
    std::unordered_map<std::string, std::string> name_of_code;
    std::unordered_map<int64_t, std::string> code_of_id;
    std::unordered_map<int64_t, std::string> type_of_id;
};
PayRates PayRatesOf(const std::vector<OvertimeRates>& rates);

// What the register reads of one time record.
struct TimeRecord {
    int64_t staff_id = 0;
    int64_t location_id = 0;
    int64_t rate_id = 0;   // the pay rate: its code and type from the current list
    double rate_copy = 0;  // the rate's percentage copied into the record
    double billable = 0;   // the hourly amount at 100 %
    int64_t hours = 0;     // whole hours; the minutes are not paid
};

// The values of the row of one record; `line` is the employee's payroll
// line when this record carries it, else null.
Values RowValues(const TimeRecord& t, const Staff& staff, const TimeActivitySummarized* line,
                 const PayRates& rates);

struct Formats {
    lxw_format* bold;
    lxw_format* border;
    lxw_format* centred_border;
    lxw_format* centred_bold_border;
    lxw_format* amount;
    lxw_format* bold_amount;
};
Formats AddFormats(lxw_workbook* wb);

// Rows 1 to 12: the company name, the title, the period and category lines
// (`period`, `category`) and the headings.
void WriteHeadings(helpers::XlsxSheet& s, const Formats& f, const PayRates& rates, const std::string& company,
                   const std::string& period, const std::string& category);

// "November"; "" for a month outside 1..12.
std::string MonthName(int month);

}  // namespace tolva::services::payroll_register
