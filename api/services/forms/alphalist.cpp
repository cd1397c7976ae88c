// The alphalist of a year: its builder (the year's draft report) and its
// content, one row per employee of the year with the sums of the
// employee's confirmed certificates of the year and, in schedule 1, the
// year-end of those sums computed once as the reconciliation computes it.
#include "api/services/forms/alphalist.h"

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <unordered_map>

#include "api/helpers/cents.h"
#include "api/helpers/dates.h"
#include "api/helpers/json_members.h"
#include "api/helpers/text.h"
#include "api/services/core/company_record.h"
#include "api/services/forms/form_builders.h"
#include "api/services/forms/regeneration.h"
#include "api/services/payroll/statutory_tables.h"
#include "api/services/payroll/year_employee.h"
#include "api/services/serve.h"

namespace tolva::services {
namespace forms {
namespace {

// A certificate figure taken from outside: finite and within the API's bound.
constexpr double kAmountLimit = 1e12;

// The keys of the summed fields, in the order of Box.
constexpr std::string_view kBoxKeys[kReadBoxes] = {"row19", "row29",  "row30", "row31", "row34",
                                                   "row35", "row36",  "row38", "row39", "row48",
                                                   "row50", "row51A", "row25A"};

// A certificate's text as a number; anything else counts as 0.
double Figure(std::string_view text) {
    double v = 0;
    auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || p != text.data() + text.size()) return 0;
    if (!std::isfinite(v) || std::fabs(v) > kAmountLimit) return 0;
    return v;
}

using B = Box;
using helpers::Cents;
using std::chrono::year_month_day;

std::string YearText(int64_t year) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "%04lld", static_cast<long long>(year));
    return buf;
}

// The year's first and last day, as days and as texts.
struct Year {
    int number;
    year_month_day first, last;
    std::string first_text, last_text;

    explicit Year(int64_t y)
        : number(static_cast<int>(y)),
          first(std::chrono::year(static_cast<int>(y)), std::chrono::January, std::chrono::day(1)),
          last(std::chrono::year(static_cast<int>(y)), std::chrono::December, std::chrono::day(31)),
          first_text(YearText(y) + "-01-01"),
          last_text(YearText(y) + "-12-31") {}
};

struct Employment {
    std::string from, to, reason;
};

Employment EmploymentOf(const Staff& s, const Year& y) {
    Employment e;
    auto hired = helpers::ParseDate(s.HiredDate);
    e.from = hired && *hired >= y.first ? s.HiredDate : y.first_text;
    e.to = s.ReleasedDate.empty() ? y.last_text : s.ReleasedDate;
    if (!s.ReleasedDate.empty()) {
        auto released = helpers::ParseDate(s.ReleasedDate);
        if (!released || *released < y.last) e.reason = "T";
    }
    return e;
}

// Whether the employee worked in the year: not released before it, not
// hired after it. A date that does not read keeps the employee.
bool WorkedIn(const Staff& s, const Year& y) {
    auto released = helpers::ParseDate(s.ReleasedDate);
    if (released && *released < y.first) return false;
    auto hired = helpers::ParseDate(s.HiredDate);
    return !(hired && *hired > y.last);
}

// The previous employment, when it counts in the year, from the year's
// first day at the earliest; one without dates shows none. A date that does
// not read (an older version's text) counts as not set: it is never shown
// rearranged.
std::optional<Employment> PreviousOf(const Staff& s, const Year& y) {
    if (!PreviousEmploymentCounts(s, y.number)) return std::nullopt;
    auto from = helpers::ParseDate(s.PrevEmploymentFrom);
    auto to = helpers::ParseDate(s.PrevEmploymentTo);
    if (!from && !to) return Employment{};
    return Employment{from && *from >= y.first ? s.PrevEmploymentFrom : y.first_text,
                      to ? s.PrevEmploymentTo : std::string(), {}};
}

std::string NameOf(const Staff& s) {
    std::string name = s.LastName + ", " + s.FirstName;
    if (!s.MiddleName.empty()) name += " " + s.MiddleName;
    return helpers::UpperCase(name);
}

double Sum(std::initializer_list<double> amounts) {
    Cents total;
    for (double a : amounts) total.add(a);
    return total.value();
}

// A stored amount in whole cents (0 when it is no finite amount).
double Amount(double v) {
    return Cents::Of(v).value();
}

ExcelObjBIR1604CAlphalistRow ScheduleOne(const Staff& s, const Year& y, const CertificateSums& sums,
                                         std::span<const payroll::IncomeTaxBracket> table) {
    ExcelObjBIR1604CAlphalistRow r;
    const Employment e = EmploymentOf(s, y);
    r.B = NameOf(s);
    r.D = "R";
    r.E = e.from;
    r.F = e.to;
    r.G = e.reason;
    r.H = sums[B::Row19];
    r.I = sums[B::Row34];
    r.J = sums[B::Row35];
    r.K = sums[B::Row36];
    r.M = Sum({r.I, r.J, r.K, r.L});
    r.N = sums[B::Row39];
    // The benefits taxed above the limitation (item 48); taxable overtime and
    // the taxable groups of de minimis (items 50 and 51A) are of the
    // "salaries and other forms of compensation" the column heads, so Q is
    // the certificates' item 52.
    r.O = sums[B::Row48];
    r.P = Sum({sums[B::Row50], sums[B::Row51A]});
    r.Q = Sum({r.N, r.O, r.P});
    if (auto prev = PreviousOf(s, y)) {
        r.R = s.PrevEmployerTIN;
        r.T = prev->from;
        r.U = prev->to;
        r.X = Amount(s.PrevNonTaxable13MonthAndBenefits);
        r.Y = Amount(s.PrevNonTaxableDeminimis);
        r.Z = Amount(s.PrevNonTaxableSSSPhicPagIbigMwe);
        r.AA = Amount(s.PrevNonTaxableSalariesAndComp);
        r.AB = Sum({r.X, r.Y, r.Z, r.AA});
        r.AC = Amount(s.PrevEmployerTaxableCompIncome);
        r.AD = Amount(s.PrevTaxable13MonthAndBenefits);
        r.AF = Sum({r.AC, r.AD, r.AE});
    }
    // The year-end of the year's combined figures, as the reconciliation
    // computes it: the certificates' taxable compensation (Q) and
    // withholding added up, the previous employer's counted once, the tax
    // due on both together. Several certificates of a year are one year,
    // never taxed apart. The runs withhold in every payout, the last one
    // included, so 15b holds this employer's whole withholding of the year
    // and 16a or 16b what is still to be withheld or refunded.
    const payroll::YearEnd end = payroll::YearEndOf(Cents::Of(r.Q), sums.box[static_cast<int>(B::Row25A)],
                                                    YearEmployeeOf(s, y.number), table);
    r.AG = end.r23.value();
    r.AH = end.r24.value();
    r.AI = end.r25B.value();
    r.AJ = end.r25A.value();
    r.AK = end.r24 > end.r26 ? (end.r24 - end.r26).value() : 0;
    r.AL = end.r26 > end.r24 ? (end.r26 - end.r24).value() : 0;
    r.AM = (end.r25A + Cents::Of(r.AK) - Cents::Of(r.AL)).value();
    return r;
}

ExcelObjBIR1604CAlphalistMinimumRow ScheduleTwo(const Staff& s, const Year& y, const CertificateSums& sums) {
    ExcelObjBIR1604CAlphalistMinimumRow r;
    const Employment e = EmploymentOf(s, y);
    r.B = NameOf(s);
    r.C = "R";
    r.E = e.from;
    r.F = e.to;
    r.G = e.reason;
    r.H = sums[B::Row19];
    r.K = sums[B::Row29];
    if (sums.certificates > 0) {
        // The wage of a day over the year's minimum wage, the month's as 26
        // such days; the factor is the one used, not a sum. Each is rounded
        // where it is written, the month from the unrounded day.
        const double daily = r.K / kMinimumWageDays;
        r.L = kMinimumWageDays;
        r.I = Amount(daily);
        r.J = Amount(26 * daily);
    }
    r.N = sums[B::Row30];
    r.O = sums[B::Row31];
    r.R = sums[B::Row34];
    r.S = sums[B::Row35];
    r.T = sums[B::Row36];
    r.V = sums[B::NonTaxable];
    // What the runs taxed of a minimum-wage earner's benefits (items 48 and
    // 51A): the certificates' item 52.
    r.W = sums[B::Row48];
    r.X = Sum({sums[B::Row50], sums[B::Row51A]});
    r.Y = Sum({r.W, r.X});
    if (auto prev = PreviousOf(s, y)) {
        r.Z = s.PrevEmployerTIN;
        r.AB = prev->from;
        r.AC = prev->to;
        r.AF = Amount(s.PrevNonTaxableBasicMwe);
        r.AG = Amount(s.PrevNonTaxableHolidayPayMwe);
        r.AH = Amount(s.PrevNonTaxableOvertimePayMwe);
        r.AK = Amount(s.PrevNonTaxable13MonthAndBenefits);
        r.AL = Amount(s.PrevNonTaxableDeminimis);
        r.AM = Amount(s.PrevNonTaxableSSSPhicPagIbigMwe);
        r.AN = Amount(s.PrevNonTaxableSalariesAndComp);
        r.AO = Sum({r.AF, r.AG, r.AH, r.AK, r.AL, r.AM, r.AN});
        r.AP = Amount(s.PrevTaxable13MonthAndBenefits);
        r.AQ = Amount(s.PrevTaxableSalariesAndComp);
        r.AR = Sum({r.AP, r.AQ});
        r.AE = Sum({r.AO, r.AR});
    }
    return r;
}

}  // namespace

void AddCertificate(SumsByEmployee& sums, int64_t staff_id, std::string_view content) {
    double figure[kBoxes] = {};
    bool texts = true;
    const bool object = json::for_each_member(
        content,
        [&](const std::string& key, const nlohmann::json& value) {
            texts = json::kind_of(value) == json::Kind::String;
            for (int b = 0; texts && b < kReadBoxes; ++b)
                if (key == kBoxKeys[b]) figure[b] = Figure(json::string_of(value));
            return texts;
        },
        [&](const nlohmann::json&) { texts = false; });
    if (!object || !texts) return;
    // A minimum-wage earner's certificate built before its basic wage (item
    // 29) left the contributions out holds them twice in item 38: what items
    // 29 to 36 hold beyond the gross pay, up to the contributions, counts once.
    auto at = [&](Box b) { return Cents::Of(figure[static_cast<int>(b)]); };
    Cents beyond =
        at(Box::Row29) + at(Box::Row30) + at(Box::Row31) + at(Box::Row35) + at(Box::Row36) - at(Box::Row19);
    if (!beyond.positive()) beyond = Cents{};
    if (at(Box::Row36) < beyond) beyond = at(Box::Row36);
    figure[static_cast<int>(Box::NonTaxable)] = (at(Box::Row38) - beyond).value();
    CertificateSums& s = sums[staff_id];
    ++s.certificates;
    for (int b = 0; b < kBoxes; ++b) s.box[b].add(figure[b]);
}

ExcelObjBIR1604CAlphalist AlphalistOf(int64_t year, const Company& company, const std::vector<Staff>& staff,
                                      const SumsByEmployee& sums,
                                      std::span<const payroll::IncomeTaxBracket> table) {
    ExcelObjBIR1604CAlphalist out;
    out.Company = company.Name;
    out.Tin = company.Tin;
    out.Year = std::to_string(year);
    const Year y(year);
    const CertificateSums none;
    std::vector<ExcelObjBIR1604CAlphalistRow> one;
    std::vector<ExcelObjBIR1604CAlphalistMinimumRow> two;
    for (const auto& s : staff) {
        if (!WorkedIn(s, y)) continue;
        auto it = sums.find(s.ID);
        const CertificateSums& of = it == sums.end() ? none : it->second;
        if (s.MinimumSalary != 1) {
            one.push_back(ScheduleOne(s, y, of, table));
            one.back().A = static_cast<int64_t>(one.size());
        }
        if (s.MinimumSalary != 0) {
            two.push_back(ScheduleTwo(s, y, of));
            two.back().A = static_cast<int64_t>(two.size());
        }
    }
    // An empty schedule is an empty list, never null.
    out.ActiveResigned = std::move(one);
    out.MinimumWageEarners = std::move(two);
    return out;
}

}  // namespace forms

db::Status BuildBIR1604CAlphalist(db::Conn& c, const Company& company, const ReportReq& req) {
    if (req.Year < kFirstReportYear) return crud::Fail(kYearUndefined);
    auto stored = TRY(StoredOfPeriod(c, "name = ? AND year = ?", kFormAlphalist, req.Year));
    auto staff = TRY(db::select<Staff>(c));
    const auto table = TRY(GetIncomeTaxBrackets(c));
    // The certificates are read a row at a time: a year holds many.
    forms::SumsByEmployee sums;
    TRY(db::query_each(
        c,
        "SELECT staff_id, data_json FROM reports WHERE " TOLVA_LIVE_ROW
        " AND name = ? AND status = ? AND start_date LIKE ? ORDER BY id",
        [&](const db::Statement& row) { forms::AddCertificate(sums, row.int64(0), row.text_view(1)); },
        kFormBIR2316, kReportConfirmed, std::to_string(req.Year) + "-%"));
    auto text = json::encode(forms::AlphalistOf(req.Year, company, staff, sums, table));
    if (!text) return crud::Fail(text.error());
    Report report;
    report.Name = std::string(kFormAlphalist);
    report.Year = req.Year;
    report.DataJSON = std::move(*text);
    return StoreDraft(c, report, stored);
}

}  // namespace tolva::services
