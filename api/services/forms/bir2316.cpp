// The certificates of compensation and tax withheld (BIR 2316) of a period:
// one draft per employee still employed at its start, from the employee's
// stored lines of the confirmed runs that end within it, the employee record
// and the company profile. The figures are the employee's year as the
// year-end reconciliation answers it (api/payroll/annual_tax.h), so that the
// two agree.
#include <array>
#include <charconv>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "api/helpers/cents.h"
#include "api/helpers/dates.h"
#include "api/helpers/text.h"
#include "api/payroll/annual_tax.h"
#include "api/payroll/brackets.h"
#include "api/payroll/rounding.h"
#include "api/services/core/company_record.h"
#include "api/services/forms/form_builders.h"
#include "api/services/forms/regeneration.h"
#include "api/services/payroll/statutory_tables.h"
#include "api/services/payroll/year_employee.h"
#include "api/services/serve.h"
#include "api/taxforms/forms.h"

namespace tolva::services {
namespace {

using helpers::Cents;

// The lines of the confirmed runs that end within the period (both ends
// included, compared as text).
constexpr const char* kLinesOfPeriod =
    "SELECT staff_id, compensation, additional_pay, deminimis, sssee, phil_health_ee, pag_ibig_ee, "
    "ssseempf, with_holding_tax, holiday_pay, ot_pay, taxable_other_income, taxed_other_income, "
    "deminimis_excess "
    "FROM time_activity_summarizeds WHERE " TOLVA_LIVE_ROW
    " AND payroll_id IN (SELECT id FROM payrolls WHERE confirmed = 1 AND " TOLVA_LIVE_ROW
    " AND date_end BETWEEN ? AND ?)";

using PaySums = payroll::YearSums;

void AddLine(PaySums& s, const db::Statement& row) {
    auto amount = [&](int i) { return row.real(i); };
    s.add({.Compensation = amount(1),
           .AdditionalPay = amount(2),
           .Deminimis = amount(3),
           .SSSEE = amount(4),
           .PhilHealthEE = amount(5),
           .PagIbigEE = amount(6),
           .SSSEEMPF = amount(7),
           .WithHoldingTax = amount(8),
           .HolidayPay = amount(9),
           .OTPay = amount(10),
           .TaxableOtherIncome = amount(11),
           .TaxedOtherIncome = amount(12),
           .DeminimisExcess = amount(13)});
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

// The certificate's year, of its checked start date.
int YearOf(const ReportReq& req) {
    int year = 0;
    std::from_chars(req.StartDate.data(), req.StartDate.data() + 4, year);
    return year;
}

// A ZIP code is printed in four boxes: a longer one is left empty.
constexpr size_t kZipBelow = 5;
// The birth date's boxes: MMDDYYYY.
constexpr size_t kBirthDateWidth = 8;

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
    // Item 7 as MMDDYYYY. A birth date an older version stored in another
    // form leaves the boxes blank: rearranged, it would print another date.
    if (!s.DateOfBirth.empty()) {
        const std::string_view b = s.DateOfBirth;
        f.SetValue("dateofbirth", helpers::ParseDate(b)
                                      ? std::string(b.substr(5, 2)) + std::string(b.substr(8, 2)) +
                                            std::string(b.substr(0, 4))
                                      : std::string(kBirthDateWidth, ' '));
    }
    if (s.Phone.size() < 12) f.SetValue("contactNumber", s.Phone);
    if (s.MinimumSalary != 0) f.SetValue("minimumWageEarner", "x");

    SetTin(f, "employerTin", co.Tin);
    f.SetValue("employerName", helpers::UpperCase(co.Name));
    f.SetLines({"employerAddress", "employerAddress2"}, JoinAddress(co.Address, co.City));
    if (co.PostalCode.size() < kZipBelow) f.SetValue("employerZip", co.PostalCode);

    // The previous employer is named where its figures count: in the year of
    // that employment alone.
    if (!PreviousEmploymentCounts(s, YearOf(req))) return;
    SetTin(f, "prevEmployerTin", s.PrevEmployerTIN);
    f.SetValue("prevEmployerName", helpers::UpperCase(s.PrevEmployerName));
    f.SetLines({"prevEmployerAddress", "prevEmployerAddress2"}, helpers::UpperCase(s.PrevEmployerAddress));
    if (s.PrevEmployerZip.size() < kZipBelow) f.SetValue("prevEmployerZip", s.PrevEmployerZip);
}

// Items 19 to 52, as the year-end reconciliation computes them too
// (api/payroll/annual_tax.h).
void SetAmounts(taxforms::BIR2316& form, const Staff& s, const ReportReq& req, const PaySums& pay,
                std::span<const payroll::IncomeTaxBracket> table) {
    const payroll::YearFigures f = payroll::YearFiguresOf(pay, YearEmployeeOf(s, YearOf(req)), table);
    const std::pair<std::string_view, Cents> rows[] = {
        {"row19", f.r19},   {"row20", f.r20},   {"row21", f.r21},   {"row22", f.r22}, {"row23", f.r23},
        {"row24", f.r24},   {"row25A", f.r25A}, {"row25B", f.r25B}, {"row26", f.r26}, {"row28", f.r28},
        {"row29", f.r29},   {"row30", f.r30},   {"row31", f.r31},   {"row34", f.r34}, {"row35", f.r35},
        {"row36", f.r36},   {"row38", f.r38},   {"row39", f.r39},   {"row48", f.r48}, {"row50", f.r50},
        {"row51A", f.r51A}, {"row52", f.r52}};
    for (const auto& [key, amount] : rows) form.SetFloatValue(key, amount.value());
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
        SetAmounts(form, s, req, it == sums.end() ? none : it->second, table);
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
