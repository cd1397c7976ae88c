// The monthly return of income taxes withheld on compensation: the month's
// confirmed payroll lines summed per employee, then over the employees into
// the form's amount rows, in exact cents; the layout derives rows 21 to 36.
#include <cstdio>
#include <string>
#include <unordered_map>
#include <vector>

#include "api/helpers/cents.h"
#include "api/helpers/text.h"
#include "api/payroll/benefits.h"
#include "api/services/core/company_record.h"
#include "api/services/forms/agent_boxes.h"
#include "api/services/forms/form_builders.h"
#include "api/services/forms/regeneration.h"
#include "api/services/payroll/run_queries.h"
#include "api/services/serve.h"
#include "api/taxforms/forms.h"

namespace tolva::services {
namespace {

using helpers::Cents;

constexpr std::string_view kNoPayrolls = "Payrolls for selected period are not created or unconfirmed";
constexpr size_t kMaxPhoneDigits = 12;
constexpr size_t kEmailBelow = 35;

// One employee's month. The thirteenth-month pay is granted beside the
// compensation, never inside it; the benefits stand as the runs taxed them
// (api/payroll/benefits.h).
struct Summary {
    bool minimum_wage = false;
    Cents compensation, thirteenth, deminimis, contributions, tax, holiday_overtime;
    Cents exempt_thirteenth, exempt_deminimis;
};

void Fold(Summary& s, const TimeActivitySummarized& line) {
    s.minimum_wage = line.Staff.MinimumSalary > 0;
    s.compensation.add(line.Compensation);
    s.thirteenth.add(line.AdditionalPay);
    s.deminimis.add(line.Deminimis);
    s.contributions.add(line.SSSEE).add(line.SSSEEMPF).add(line.PhilHealthEE).add(line.PagIbigEE);
    // What was withheld, a minimum-wage earner's tax on the benefits the run
    // taxed included.
    s.tax.add(line.WithHoldingTax);
    s.holiday_overtime.add(line.HolidayPay).add(line.OTPay).add(line.OtherPay);
    const auto b = payroll::BenefitsOf(line.AdditionalPay, line.Deminimis, line.TaxableOtherIncome,
                                       line.TaxedOtherIncome, line.DeminimisExcess);
    s.exempt_thirteenth += b.exempt_other;
    s.exempt_deminimis += b.exempt_deminimis;
}

struct Rows {
    Cents row14, row15, row16, row17, row18, row19, row25;
    bool withheld = false;
};

Rows RowsOf(const std::vector<TimeActivitySummarized>& lines) {
    std::unordered_map<int64_t, Summary> by_staff;
    for (const auto& line : lines) Fold(by_staff[line.StaffID], line);
    Rows r;
    for (const auto& [id, s] : by_staff) {
        // The month's whole pay with its thirteenth-month pay; rows 17 and
        // 18 hold the benefits the runs left untaxed, so that the taxable
        // compensation (row 22) is what they taxed.
        r.row14 += s.compensation + s.thirteenth;
        r.row17 += s.exempt_thirteenth;
        // A minimum-wage earner's pay is exempt whole: its holiday and
        // overtime pay, benefits and contributions stand in rows 16 to 19,
        // the rest of its pay (its benefits left aside) in row 15, so that
        // it counts once and only the benefits the runs taxed reach row 22.
        if (s.minimum_wage) {
            r.row15 += s.compensation - s.holiday_overtime - s.deminimis - s.contributions;
            r.row16 += s.holiday_overtime;
        }
        r.row18 += s.exempt_deminimis;
        r.row19 += s.contributions;
        r.row25 += s.tax;
        if (s.tax.positive()) r.withheld = true;
    }
    return r;
}

std::string MonthText(int64_t year, int64_t month) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02lld%04lld", static_cast<long long>(month),
                  static_cast<long long>(year));
    return buf;
}

void SetTexts(taxforms::BIR1601C& form, const Company& company, const ReportReq& req, bool withheld) {
    form.SetValue("date", MonthText(req.Year, req.Month));
    form.SetValue("amendedN", "x");
    form.SetValue(withheld ? "taxesWithheldY" : "taxesWithheldN", "x");
    form.SetValue("numberOfSheets", "01");
    SetAgentBoxes(form, company);
    if (auto phone = helpers::NumbersOnlyFromStr(company.Phone); phone.size() <= kMaxPhoneDigits)
        form.SetValue("phone", std::move(phone));
    form.SetValue("category_of_wha", "x");
    if (company.Email.size() < kEmailBelow) form.SetValue("email", helpers::UpperCase(company.Email));
    form.SetValue("taxReliefN", "x");
}

}  // namespace

db::Status BuildBIR1601C(db::Conn& c, const Company& company, const ReportReq& req) {
    auto stored =
        TRY(StoredOfPeriod(c, "name = ? AND year = ? AND month = ?", kFormBIR1601C, req.Year, req.Month));
    if (req.Year < 1 || req.Year > 9999 || req.Month < 1 || req.Month > 12) return crud::Fail(kNoPayrolls);
    auto runs = GetByYearAndMonth(c, static_cast<int>(req.Year), static_cast<int>(req.Month));
    if (!runs || runs->empty()) return crud::Fail(kNoPayrolls);
    auto lines = GetRunLines(c, *runs);
    if (!lines) return crud::Fail("Payroll summary not found");

    const Rows rows = RowsOf(*lines);
    taxforms::BIR1601C form;
    form.SetFloatValue("row14", rows.row14.value());
    form.SetFloatValue("row15", rows.row15.value());
    form.SetFloatValue("row16", rows.row16.value());
    form.SetFloatValue("row17", rows.row17.value());
    form.SetFloatValue("row18", rows.row18.value());
    form.SetFloatValue("row19", rows.row19.value());
    form.SetFloatValue("row25", rows.row25.value());
    SetTexts(form, company, req, rows.withheld);
    TRY(form.GetReport());

    Report report;
    report.Name = std::string(kFormBIR1601C);
    report.Year = req.Year;
    report.Month = req.Month;
    report.DataJSON = form.DataJSON();
    return StoreDraft(c, report, stored);
}

}  // namespace tolva::services
