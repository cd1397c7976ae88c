/*
 * Lays out the payroll register's sheet: its twelve heading rows, and the array of cent values
 * that one time record contributes as a row. PayRatesOf turns the rate list into lookups, which
 * WriteHeadings reads by code and RowValues by the record's rate id. Both place a code's pair of
 * columns by its position in kCodes, so that table, the heading ranges and the value indexes must
 * change together. AddFormats has to run on the workbook before WriteHeadings, which takes its
 * formats.
 */
#include "api/services/payroll/payroll_register_layout.h"

#include <string_view>

namespace tolva::services::payroll_register {
namespace {

using helpers::Cents;

// The 32 pay-rate codes in their column order: code n (from 1) has its
// Hours column at 9 + 2n (L for n = 1), its Amount column next to it.
constexpr std::array<std::string_view, 32> kCodes = {
    "OD", "OD+NS", "OD+OT", "OD+NS+OT", "RD",    "RD+NS",    "RD+OT",    "RD+NS+OT",
    "RH", "RH+NS", "RH+OT", "RH+NS+OT", "RH+RD", "RH+RD+NS", "RH+RD+OT", "RH+RD+NS+OT",
    "SH", "SH+NS", "SH+OT", "SH+NS+OT", "SH+RD", "SH+RD+NS", "SH+RD+OT", "SH+RD+NS+OT",
    "DH", "DH+NS", "DH+OT", "DH+NS+OT", "DH+RD", "DH+RD+NS", "DH+RD+OT", "DH+RD+NS+OT"};

// The number n (1..32) of a code; 0 for another text (exact, case-sensitive).
int CodeNumber(std::string_view code) {
    // Numbers are the table index plus one, so "RD" at index 4 gives 5 and 0 stays free to mean no
    // match.
    for (size_t i = 0; i < kCodes.size(); ++i)
        if (kCodes[i] == code) return static_cast<int>(i) + 1;
    return 0;
}

// Code 1 gives 11 (L) and code 32 gives 73 (BV), whose Amount is BW; the overtime totals follow at
// BX.
uint16_t HoursColumn(int n) {
    return static_cast<uint16_t>(9 + 2 * n);
}

// The heading table is a compile-time constant and can't hold format pointers, which exist only
// once a workbook does, so it names a style that FormatOf resolves.
enum class Style { Border, CentredBorder, CentredBoldBorder };

struct Heading {
    // Two corners in capital letters and digits, parted by a colon. Ranges must not overlap each
    // other or the row 10 merges made per code, which is why nothing here covers L10:BW10.
    std::string_view range;  // "A6:G11"
    std::string_view text;
    Style style;
};

// The heading blocks of rows 6 to 10 and the group heads of row 10, each
// written into its first cell and merged over its range.
constexpr Heading kHeadings[] = {
    {"A6:G11", "Description", Style::CentredBoldBorder},
    {"H6:BY6", "E A R N I N G S", Style::CentredBoldBorder},
    {"BZ6:CQ6", "D E D U C T I O N S", Style::CentredBoldBorder},
    {"CR6:CR11", "Net Pay", Style::CentredBoldBorder},
    {"H7:I11", "Other Income", Style::CentredBoldBorder},
    {"J7:K11", "Basic Pay Adjustment", Style::CentredBoldBorder},
    {"L7:O7", "Normal Rate", Style::CentredBoldBorder},
    {"P7:BW7", "Overtime / Holiday Rate", Style::CentredBoldBorder},
    {"BX7:BY11", "Total Overtime", Style::CentredBoldBorder},
    {"BZ7:CC9", "Tardiness", Style::CentredBorder},
    {"CD7:CD11", "Gross Pay", Style::CentredBoldBorder},
    {"CE7:CO9", "Government Contributions & Remittances", Style::CentredBorder},
    {"CP7:CP11", "Net Basic Pay", Style::CentredBoldBorder},
    {"CQ7:CQ11", "Other Deductions", Style::CentredBoldBorder},
    {"L8:AA8", "Ordinary Day", Style::CentredBoldBorder},
    {"AB8:AQ8", "Regular Holiday", Style::CentredBoldBorder},
    {"AR8:BG8", "Special Non-Working Holiday", Style::CentredBoldBorder},
    {"BH8:BW8", "Double Holiday", Style::CentredBoldBorder},
    {"L9:S9", "Normal Shift", Style::CentredBoldBorder},
    {"T9:AA9", "Rest Day", Style::CentredBoldBorder},
    {"AB9:AI9", "Normal Shift", Style::CentredBoldBorder},
    {"AJ9:AQ9", "Rest Day", Style::CentredBoldBorder},
    {"AR9:AY9", "Normal Shift", Style::CentredBoldBorder},
    {"AZ9:BG9", "Rest Day", Style::CentredBoldBorder},
    {"BH9:BO9", "Normal Shift", Style::CentredBoldBorder},
    {"BP9:BW9", "Rest Day", Style::CentredBoldBorder},
    {"BZ10:CA11", "Lates & Undertime", Style::CentredBoldBorder},
    {"CB10:CC11", "Absences", Style::CentredBoldBorder},
    {"CE10:CH11", "SSS", Style::CentredBoldBorder},
    {"CI10:CK11", "Philhealth", Style::CentredBoldBorder},
    {"CL10:CN11", "PagIbig", Style::CentredBoldBorder},
    {"CO10:CO11", "Witholding Tax", Style::CentredBoldBorder},
};

// Labels of columns A to K by position; a twelfth entry would overwrite the first code's Hours
// label in L.
constexpr std::string_view kRow12Description[] = {
    "Cost Center", "Location", "Department",  "Employee Nos.", "Employee Name", "Basic Pay",
    "Hourly Rate", "Taxable",  "Non-Taxable", "Hours",         "Amount"};
// Nineteen labels for BZ to CR by position, so entry k stands over value 72 + k and the last one
// over Net Pay.
constexpr std::string_view kRow12Deductions[] = {"Hours",    "Amount", "Hours",    "Amount",   "Amount",
                                                 "Employee", "ECC",    "Employer", "Total",    "Employee",
                                                 "Employer", "Total",  "Employee", "Employer", "Total",
                                                 "Amount",   "Amount", "Amount",   "Amount"};

struct Cell {
    uint32_t row = 0;
    uint16_t col = 0;
};

// "BZ10" -> row 9, column 77 (from 0).
Cell CellOf(std::string_view a1) {
    Cell c;
    size_t i = 0;
    int col = 0;
    // Letters are base-26 digits with A as 1: "BZ" is 2 * 26 + 26 = 78, which becomes column 77
    // after the subtraction below.
    for (; i < a1.size() && a1[i] >= 'A' && a1[i] <= 'Z'; ++i) col = col * 26 + (a1[i] - 'A' + 1);
    int row = 0;
    // Whatever follows the letters is taken as digits without a check, so the text must end in a
    // row number of 1 or more.
    for (; i < a1.size(); ++i) row = row * 10 + (a1[i] - '0');
    c.col = static_cast<uint16_t>(col - 1);
    c.row = static_cast<uint32_t>(row - 1);
    return c;
}

lxw_format* FormatOf(const Formats& f, Style s) {
    switch (s) {
        case Style::Border:
            return f.border;
        case Style::CentredBorder:
            return f.centred_border;
        // Serves CentredBoldBorder, and also catches a style added to the enum without a case
        // here.
        default:
            return f.centred_bold_border;
    }
}

void SetBorder(lxw_format* f) {
    format_set_border(f, LXW_BORDER_THIN);
    format_set_border_color(f, 0x000000);
}

// Horizontal and vertical alignment are separate properties of a format, so the second call
// doesn't undo the first.
void SetCentred(lxw_format* f) {
    format_set_align(f, LXW_ALIGN_CENTER);
    format_set_align(f, LXW_ALIGN_VERTICAL_CENTER);
}

}  // namespace

std::string MonthName(int month) {
    static constexpr const char* kNames[] = {"January",   "February", "March",    "April",
                                             "May",       "June",     "July",     "August",
                                             "September", "October",  "November", "December"};
    // The range test comes before the lookup, so a month such as 0 or 13 never indexes the array.
    return month >= 1 && month <= 12 ? kNames[month - 1] : "";
}

PayRates PayRatesOf(const std::vector<OvertimeRates>& rates) {
    PayRates out;
    for (const auto& r : rates) {
        // Rate and name are replaced together, so a code's heading name comes from the same entry
        // as its factor. The id lookups still keep an entry for each rate id, even where another
        // rate shares its code.
        out.rate_of_code[r.Code] = r.Rate;
        out.name_of_code[r.Code] = r.Name;
        out.code_of_id[r.ID] = r.Code;
        out.type_of_id[r.ID] = r.Type;
    }
    return out;
}

Values RowValues(const TimeRecord& t, const Staff& staff, const TimeActivitySummarized* line,
                 const PayRates& rates) {
    // Starts every value at zero; whatever isn't assigned below stays so.
    Values v{};
    if (staff.Salary > 0) {
        double basic = staff.Salary;
        // A salary of 30000 shows as 15000 for "SM", 7500 for "W" and 1000 for "D"; another type
        // shows it unchanged.
        if (staff.SalaryType == "SM")
            basic *= 0.5;
        else if (staff.SalaryType == "W")
            basic *= 0.25;
        else if (staff.SalaryType == "D")
            basic /= 30;
        v[0] = Cents::Of(basic);
    }
    if (staff.BillingRateHour > 0) v[1] = Cents::Of(staff.BillingRateHour);
    // A null line leaves the adjustment and the values from 72 up at zero, so such a row adds
    // nothing to those columns' totals.
    if (line) {
        const auto& l = *line;
        if (l.Adjustment > 0) v[5] = Cents::Of(l.Adjustment);
        v[72] = Cents::Of(l.Tardy);
        v[73] = Cents::Of(l.TardyTotal);
        v[74] = Cents::Of(l.Absent);
        v[75] = Cents::Of(l.AbsentTotal);
        v[76] = Cents::Of(l.GrossPay);
        v[77] = Cents::Of(l.SSSEE + l.SSSEEMPF);
        v[78] = Cents::Of(l.SSSEC);
        v[79] = Cents::Of(l.SSSERMPF + l.SSSER);
        // Sums the same five amounts that the three cells before it split up, adding them before
        // the conversion to cents.
        v[80] = Cents::Of(l.SSSEE + l.SSSEEMPF + l.SSSEC + l.SSSER + l.SSSERMPF);
        v[81] = Cents::Of(l.PhilHealthEE);
        v[82] = Cents::Of(l.PhilHealthER);
        v[83] = Cents::Of(l.PhilHealthER + l.PhilHealthEE);
        v[84] = Cents::Of(l.PagIbigEE);
        v[85] = Cents::Of(l.PagIbigER);
        v[86] = Cents::Of(l.PagIbigER + l.PagIbigEE);
        v[87] = Cents::Of(l.WithHoldingTax);
        v[88] = Cents::Of(l.TaxableIncome);
        v[90] = Cents::Of(l.NetPay);
    }
    const Cents hours = Cents::Of(static_cast<double>(t.hours));
    // Uses the percentage copied into the record, not the one in the current list: 8 hours at
    // 100.00 and 125 % give 1000.00.
    const Cents pay = Cents::Of(static_cast<double>(t.hours) * t.billable * t.rate_copy / 100);
    // An unknown rate id, or a code outside the 32, fills no pair. "RD" is number 5 and fills
    // values 14 and 15, columns T and U, matching HoursColumn less the five leading columns.
    if (auto code = rates.code_of_id.find(t.rate_id); code != rates.code_of_id.end()) {
        if (const int n = CodeNumber(code->second); n > 0) {
            v[4 + 2 * n] = hours;
            v[5 + 2 * n] = pay;
        }
    }
    // Tested apart from the code, so an "ot" record counts in the overtime total (BX, BY) even
    // when its code has no pair of its own.
    if (auto type = rates.type_of_id.find(t.rate_id);
        type != rates.type_of_id.end() && type->second == "ot") {
        v[70] = hours;
        v[71] = pay;
    }
    return v;
}

// The workbook owns the formats and frees them when it is closed, so the returned pointers must
// not be used after that.
Formats AddFormats(lxw_workbook* wb) {
    Formats f{};
    f.bold = workbook_add_format(wb);
    format_set_bold(f.bold);
    f.border = workbook_add_format(wb);
    SetBorder(f.border);
    f.centred_border = workbook_add_format(wb);
    SetCentred(f.centred_border);
    SetBorder(f.centred_border);
    f.centred_bold_border = workbook_add_format(wb);
    format_set_bold(f.centred_bold_border);
    SetCentred(f.centred_bold_border);
    SetBorder(f.centred_bold_border);
    f.amount = workbook_add_format(wb);
    format_set_num_format_index(f.amount, 4);  // #,##0.00
    f.bold_amount = workbook_add_format(wb);
    format_set_num_format_index(f.bold_amount, 4);
    format_set_bold(f.bold_amount);
    return f;
}

void WriteHeadings(helpers::XlsxSheet& s, const Formats& f, const PayRates& rates, const std::string& company,
                   const std::string& period, const std::string& category) {
    s.Merge(0, 0, 0, kLastColumn, company);
    s.Merge(1, 0, 1, kLastColumn, "PAYROLL REGISTER", f.bold);
    s.Merge(2, 0, 2, kLastColumn, period);
    s.Merge(3, 0, 3, kLastColumn, category);
    for (const auto& h : kHeadings) {
        // For a range without a colon, npos + 1 wraps to 0 and both corners become the same cell.
        const auto colon = h.range.find(':');
        const Cell first = CellOf(h.range.substr(0, colon));
        const Cell last = CellOf(h.range.substr(colon + 1));
        s.Merge(first.row, first.col, last.row, last.col, h.text, FormatOf(f, h.style));
    }
    // Rows 10 to 12 of the code pairs: the rate's name, the code and its
    // rate as a factor where the company has a rate of that code.
    for (int n = 1; n <= static_cast<int>(kCodes.size()); ++n) {
        const uint16_t hc = HoursColumn(n);
        const std::string code(kCodes[n - 1]);
        auto name = rates.name_of_code.find(code);
        // Merged even without a name, so that the pair keeps its border; for "OD+OT", number 3,
        // the cells are P10:Q10.
        s.Merge(9, hc, 9, hc + 1, name != rates.name_of_code.end() ? name->second : "",
                f.centred_bold_border);
        s.Text(10, hc, code, f.border);
        // Rates are percentages, so 125 is written as 1.25; a code the company lacks gets an empty
        // bordered cell rather than a zero.
        if (auto rate = rates.rate_of_code.find(code); rate != rates.rate_of_code.end())
            s.Number(10, hc + 1, rate->second / 100, f.border);
        else
            s.Blank(10, hc + 1, f.border);
        s.Text(11, hc, "Hours", f.border);
        s.Text(11, hc + 1, "Amount", f.border);
    }
    for (uint16_t c = 0; c < std::size(kRow12Description); ++c) s.Text(11, c, kRow12Description[c], f.border);
    // Only the column of "BX1" is used; the row is there because CellOf parses a whole cell
    // reference.
    const uint16_t bx = CellOf("BX1").col;
    s.Text(11, bx, "Hours", f.border);
    s.Text(11, bx + 1, "Amount", f.border);
    const uint16_t bz = CellOf("BZ1").col;
    for (uint16_t k = 0; k < std::size(kRow12Deductions); ++k)
        s.Text(11, static_cast<uint16_t>(bz + k), kRow12Deductions[k], f.centred_border);
}

}  // namespace tolva::services::payroll_register
