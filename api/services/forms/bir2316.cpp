// The certificates of compensation and tax withheld (BIR 2316) of a period:
// one draft per employee still employed at its start, from the employee's
// stored lines of the confirmed runs that end within it, the employee record
// and the company profile. The taxable income is what the runs taxed and the
// tax due is read from the company's annual income-tax table, as the
// year-end reconciliation reads both, so that the two agree.
#include <array>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "api/helpers/cents.h"
#include "api/helpers/dates.h"
#include "api/helpers/text.h"
#include "api/payroll/benefits.h"
#include "api/payroll/brackets.h"
#include "api/payroll/rounding.h"
#include "api/services/core/company_record.h"
#include "api/services/forms/form_builders.h"
#include "api/services/forms/regeneration.h"
#include "api/services/payroll/statutory_tables.h"
#include "api/services/serve.h"
#include "api/taxforms/forms.h"

namespace tolva::services {
namespace {

using helpers::Cents;

// What an employee's lines of the period sum to, in exact cents. The
// benefits as the runs taxed them (api/payroll/benefits.h): what they left
// untaxed, and what they taxed above the limitation or as taxable groups.
struct PaySums {
    Cents compensation, thirteenth, contributions, withheld, holiday, overtime;
    Cents exempt_thirteenth, exempt_deminimis, above_limitation, taxable_groups;
};

// The lines of the confirmed runs that end within the period (both ends
// included, compared as text).
constexpr const char* kLinesOfPeriod =
    "SELECT staff_id, compensation, additional_pay, deminimis, sssee, phil_health_ee, pag_ibig_ee, "
    "ssseempf, with_holding_tax, holiday_pay, ot_pay, taxable_other_income, taxed_other_income, "
    "deminimis_excess "
    "FROM time_activity_summarizeds WHERE " TOLVA_LIVE_ROW
    " AND payroll_id IN (SELECT id FROM payrolls WHERE confirmed = 1 AND " TOLVA_LIVE_ROW
    " AND date_end BETWEEN ? AND ?)";

void AddLine(PaySums& s, const db::Statement& row) {
    auto amount = [&](int i) { return row.real(i); };
    s.compensation.add(amount(1));
    s.thirteenth.add(amount(2));
    for (int i = 4; i <= 7; ++i) s.contributions.add(amount(i));
    s.withheld.add(amount(8));
    s.holiday.add(amount(9));
    s.overtime.add(amount(10));
    const auto b = payroll::BenefitsOf(amount(2), amount(3), amount(11), amount(12), amount(13));
    s.exempt_thirteenth += b.exempt_other;
    s.exempt_deminimis += b.exempt_deminimis;
    s.above_limitation += b.above_limitation;
    s.taxable_groups += b.taxable_groups;
}

db::Result<std::unordered_map<int64_t, PaySums>> SumsOfPeriod(db::Conn& c, const ReportReq& req) {
    std::unordered_map<int64_t, PaySums> sums;
    auto add = [&](const db::Statement& row) { AddLine(sums[row.int64(0)], row); };
    db::Status read = req.EmployeeID > 0
                          ? db::query_each(c, std::string(kLinesOfPeriod) + " AND staff_id = ?", add,
                                           req.StartDate, req.EndDate, req.EmployeeID)
                          : db::query_each(c, kLinesOfPeriod, add, req.StartDate, req.EndDate);
    if (!read) return crud::Fail("Payroll summary not found");
    return sums;
}

// A ZIP code is printed in four boxes: a longer one is left empty.
constexpr size_t kZipBelow = 5;

// A TIN of 14 digits over four fields (3, 3, 3 and 5 digits); any other
// count of digits leaves them empty.
void SetTin(taxforms::BIR2316& form, std::string_view prefix, std::string_view tin) {
    const std::string digits = helpers::NumbersOnlyFromStr(tin);
    if (digits.size() != 14) return;
    constexpr size_t at[] = {0, 3, 6, 9, 14};
    for (int i = 0; i < 4; ++i)
        form.SetValue(std::string(prefix) + std::to_string(i + 1), digits.substr(at[i], at[i + 1] - at[i]));
}

std::string JoinAddress(std::string_view address, std::string_view city) {
    std::string out(address);
    if (!city.empty()) out += (out.empty() ? "" : ", ") + std::string(city);
    return helpers::UpperCase(out);
}

// MMDD of a date text YYYY-MM-DD.
std::string MonthDay(std::string_view date) {
    return std::string(date.substr(5, 2)) + std::string(date.substr(8, 2));
}

void SetTexts(taxforms::BIR2316& f, const Staff& s, const Company& co, const ReportReq& req) {
    const std::string_view year = std::string_view(req.StartDate).substr(0, 4);
    f.SetValue("year", std::string(year));
    f.SetValue("periodstart", MonthDay(req.StartDate));
    f.SetValue("periodend", MonthDay(req.EndDate));
    SetTin(f, "tin", s.Tin);
    std::string name = s.LastName + " " + s.FirstName;
    if (!s.MiddleName.empty()) name += " " + s.MiddleName;
    f.SetValue("employeeName", helpers::UpperCase(name));
    if (s.RdoCode.size() == 3) f.SetValue("rdo", s.RdoCode);
    f.SetLines({"employeeAddress", "employeeAddress2"}, JoinAddress(s.Address, s.City));
    if (s.PostalCode.size() < kZipBelow) f.SetValue("zip", s.PostalCode);
    if (const std::string_view b = s.DateOfBirth; b.size() == 10)
        f.SetValue("dateofbirth",
                   std::string(b.substr(5, 2)) + std::string(b.substr(8, 2)) + std::string(b.substr(0, 4)));
    if (s.Phone.size() < 12) f.SetValue("contactNumber", s.Phone);
    if (s.MinimumSalary != 0) f.SetValue("minimumWageEarner", "x");

    SetTin(f, "employerTin", co.Tin);
    f.SetValue("employerName", helpers::UpperCase(co.Name));
    f.SetLines({"employerAddress", "employerAddress2"}, JoinAddress(co.Address, co.City));
    if (co.PostalCode.size() < kZipBelow) f.SetValue("employerZip", co.PostalCode);

    // The previous employer is named only when that employment ended in
    // the certificate's year.
    if (s.PrevEmploymentTo.size() < 4 || std::string_view(s.PrevEmploymentTo).substr(0, 4) != year) return;
    SetTin(f, "prevEmployerTin", s.PrevEmployerTIN);
    f.SetValue("prevEmployerName", helpers::UpperCase(s.PrevEmployerName));
    f.SetLines({"prevEmployerAddress", "prevEmployerAddress2"}, helpers::UpperCase(s.PrevEmployerAddress));
    if (s.PrevEmployerZip.size() < kZipBelow) f.SetValue("prevEmployerZip", s.PrevEmployerZip);
}

// The tax the company's annual table asks of `income`, in cents; 0 where
// no bracket holds it.
Cents TaxDue(std::span<const payroll::IncomeTaxBracket> table, double income) {
    return Cents::Of(payroll::AnnualIncomeTaxInCents(table, income));
}

// Items 19 to 52. The gross (item 19) is all the employer paid: the lines'
// compensation and the thirteenth-month pay granted beside it. The
// non-taxable items hold what the runs left untaxed: the thirteenth-month
// pay and other benefits within the limitation (item 34, de minimis above
// their own ceilings among them) and the de minimis within their own
// ceilings (item 35) and the
// contributions (item 36); what they taxed stands as taxable: the benefits
// above the limitation (item 48) and the de minimis of taxable groups (item
// 51A). So items 19 = 38 + 52 and the taxable income is the runs' own, which
// the year-end reconciliation taxes. A minimum-wage earner's pay is exempt
// whole and each part counts once: the basic wage (item 29) is what is left
// of the gross once every other item is taken out. Anyone else's overtime
// is taxable and counted in item 50 alone, never again in item 39.
void SetAmounts(taxforms::BIR2316& f, const Staff& s, const PaySums& pay,
                std::span<const payroll::IncomeTaxBracket> table) {
    const bool mwe = s.MinimumSalary == 1;
    const Cents zero;
    const Cents r19 = pay.compensation + pay.thirteenth;
    const Cents r30 = mwe ? pay.holiday : zero, r31 = mwe ? pay.overtime : zero;
    const Cents r34 = pay.exempt_thirteenth, r35 = pay.exempt_deminimis, r36 = pay.contributions;
    const Cents r48 = pay.above_limitation, r51A = pay.taxable_groups;
    const Cents r50 = mwe ? zero : pay.overtime;
    const Cents r29 = mwe ? r19 - r30 - r31 - r34 - r35 - r36 - r48 - r51A : zero;
    const Cents r38 = r29 + r30 + r31 + r34 + r35 + r36;
    const Cents r39 = mwe ? zero : r19 - r38 - r48 - r50 - r51A;
    const Cents r52 = r39 + r48 + r50 + r51A;
    const Cents r20 = r19 - r52;
    const Cents r21 = r19 - r20;
    const Cents prev = Cents::Of(s.PrevEmployerTaxableCompIncome);
    const Cents r22 = prev.positive() ? prev : zero;
    const Cents r23 = r21 + r22;
    const Cents r24 = TaxDue(table, r23.value());
    const Cents r25A = pay.withheld, r25B = Cents::Of(s.PrevEmployerTaxesWithheld);
    const Cents r26 = r25A + r25B;
    const Cents r28 = r26;  // no 5 % tax credit (item 27)

    const std::pair<std::string_view, Cents> rows[] = {
        {"row19", r19},   {"row20", r20},   {"row21", r21},   {"row22", r22}, {"row23", r23}, {"row24", r24},
        {"row25A", r25A}, {"row25B", r25B}, {"row26", r26},   {"row28", r28}, {"row29", r29}, {"row30", r30},
        {"row31", r31},   {"row34", r34},   {"row35", r35},   {"row36", r36}, {"row38", r38}, {"row39", r39},
        {"row48", r48},   {"row50", r50},   {"row51A", r51A}, {"row52", r52}};
    for (const auto& [key, amount] : rows) f.SetFloatValue(key, amount.value());
}

// The period's dates, both real days of one year.
db::Status CheckPeriod(const ReportReq& req) {
    if (!helpers::GetISO8601Date(req.StartDate)) return crud::Fail("Start date is not valid date");
    if (!helpers::GetISO8601Date(req.EndDate)) return crud::Fail("End date is not valid date");
    if (req.StartDate.substr(0, 4) != req.EndDate.substr(0, 4))
        return crud::Fail("Start and end year must be on the same year");
    return {};
}

// The period's stored certificates by employee (the latest of each); a
// confirmed one refuses the run.
db::Result<std::unordered_map<int64_t, Report>> StoredCertificates(db::Conn& c, const ReportReq& req) {
    std::string where = "name = ? AND start_date = ? AND end_date = ?";
    db::Values args{std::string(kFormBIR2316), req.StartDate, req.EndDate};
    if (req.EmployeeID > 0) {
        where += " AND staff_id = ?";
        args.emplace_back(req.EmployeeID);
    }
    auto rows = TRY(db::select<Report>(c, where + " ORDER BY id", args));
    std::unordered_map<int64_t, Report> by_staff;
    for (auto& r : rows) {
        TRY(CheckRegeneration(r));
        by_staff[r.StaffID] = std::move(r);
    }
    return by_staff;
}

}  // namespace

db::Status BuildBIR2316(db::Conn& c, const Company& company, const ReportReq& req) {
    TRY(CheckPeriod(req));
    auto stored = TRY(StoredCertificates(c, req));
    auto staff = TRY(GetActiveByDate(c, req.StartDate, req.EmployeeID));
    if (staff.empty()) return crud::Fail("Employee(s) not found");
    const auto table = TRY(GetIncomeTaxBrackets(c));
    const auto sums = TRY(SumsOfPeriod(c, req));

    // Every certificate is assembled before the first is saved; the saves
    // share the request's write transaction, so a failure stores none.
    std::vector<Report> fresh;
    fresh.reserve(staff.size());
    const PaySums none;
    for (const Staff& s : staff) {
        taxforms::BIR2316 form;
        SetTexts(form, s, company, req);
        auto it = sums.find(s.ID);
        SetAmounts(form, s, it == sums.end() ? none : it->second, table);
        TRY(form.GetReport());
        Report& r = fresh.emplace_back();
        r.Name = std::string(kFormBIR2316);
        r.StaffID = s.ID;
        r.StartDate = req.StartDate;
        r.EndDate = req.EndDate;
        r.DataJSON = form.DataJSON();
    }
    for (Report& r : fresh) {
        auto it = stored.find(r.StaffID);
        TRY(StoreDraft(c, r, it == stored.end() ? std::nullopt : std::optional<Report>(it->second)));
    }
    return {};
}

}  // namespace tolva::services
