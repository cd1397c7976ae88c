// The payroll driver over the stored sources (run_sources.cpp reads them):
// the lines of a run or a period, with their time records.
#include "api/services/payroll/run_lines.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "api/db/orm.h"
#include "api/db/try.h"
#include "api/helpers/allocator.h"
#include "api/helpers/json.h"
#include "api/helpers/money.h"
#include "api/payroll/driver.h"
#include "api/payroll/rounding.h"
#include "api/payroll/same_month.h"
#include "api/services/payroll/payroll_inputs.h"
#include "api/services/payroll/run_queries.h"
#include "api/services/payroll/run_sources.h"
#include "api/services/staff/time_internal.h"

namespace tolva::services {
namespace {

using run_detail::AppendActivityText;
using run_detail::AppendPaid;
using run_detail::EarlierInMonth;
using run_detail::Gather;
using run_detail::GetYearTotals;
using run_detail::Period;
using run_detail::ReadRunRecords;
using run_detail::RunRecords;
using run_detail::Slim;
using run_detail::SlimOf;
using run_detail::YearTotals;

// About what a line's JSON takes beside its time records: its figures and
// its employee.
constexpr size_t kLineJsonRoom = 4096;
// About what a time record's JSON takes beside its values: its keys.
constexpr size_t kRecordKeysRoom = 320;

// The lines as records, each with its employee, taken out of `staff` (one
// line per employee: hundreds of these large records are not copied), and,
// when `records` are given with the text of their JSON (`texts`, by entry),
// with its records. The summary's lines are moved into them unless it is
// const.
template <class Summary>
std::vector<TimeActivitySummarized> Records(Summary& summary, std::unordered_map<int64_t, Staff>& staff,
                                            const std::vector<Slim>* records, std::string_view texts) {
    std::vector<TimeActivitySummarized> out;
    out.reserve(summary.lines.size());
    // Hundreds of these large records: their room is made present at once
    // rather than faulted in a page at a time as they are written.
    helpers::FaultIn(out.data(), out.capacity() * sizeof(TimeActivitySummarized));
    for (auto& l : summary.lines) {
        auto row = LineRecord(std::move(l.line));  // a const line is copied
        if (auto it = staff.find(row.StaffID); it != staff.end())
            row.Staff = std::move(staff.extract(it).mapped());
        if (records) {
            std::string& list = row.Activities.text;
            size_t size = 2;
            for (const auto& a : l.activities) {
                const auto& at = (*records)[a.entry].json;
                size += at.end - at.begin + (at.rate ? at.rate->size() : 0) + kRecordKeysRoom;
            }
            list.reserve(size);
            list += '[';
            for (const auto& a : l.activities) {
                if (list.size() > 1) list += ',';
                AppendPaid(list, texts, (*records)[a.entry].json, a.pay);
            }
            list += ']';
        }
        out.push_back(std::move(row));
    }
    return out;
}

// The run's adjustments by employee; none when adjustment_data does not
// parse (a later entry of an employee replaces an earlier one).
std::map<int64_t, double> RunAdjustments(const Payroll& run) {
    std::map<int64_t, double> out;
    std::vector<PayrollAdjustment> list;
    if (run.AdjustmentData.empty() || !json::decode(run.AdjustmentData, list)) return out;
    for (const auto& a : list)
        if (std::isfinite(a.Adjustment)) out[a.EmployeeID] = a.Adjustment;
    return out;
}

// The money figures of a line, each by the name a refusal gives it.
struct MoneyMember {
    std::string_view name;
    double payroll::PayrollLine::*member;
};
using L = payroll::PayrollLine;
constexpr MoneyMember kMoney[] = {
    {"gross pay", &L::GrossPay},
    {"de minimis benefits", &L::Deminimis},
    {"absence deduction", &L::AbsentTotal},
    {"paid absence", &L::PaidAbsent},
    {"tardiness deduction", &L::TardyTotal},
    {"adjustment", &L::Adjustment},
    {"compensation", &L::Compensation},
    {"SSS EC contribution", &L::SSSEC},
    {"SSS employer share", &L::SSSER},
    {"SSS employee share", &L::SSSEE},
    {"SSS provident fund employee share", &L::SSSEEMPF},
    {"SSS provident fund employer share", &L::SSSERMPF},
    {"PhilHealth employer share", &L::PhilHealthER},
    {"PhilHealth employee share", &L::PhilHealthEE},
    {"Pag-IBIG employee share", &L::PagIbigEE},
    {"Pag-IBIG employee share with deductions", &L::PagIbigEETotal},
    {"Pag-IBIG employer share", &L::PagIbigER},
    {"taxable income", &L::TaxableIncome},
    {"taxable benefits", &L::TaxableOtherIncome},
    {"benefits taxed above the limit", &L::TaxedOtherIncome},
    {"basic pay", &L::BasicPay},
    {"overtime pay", &L::OTPay},
    {"holiday pay", &L::HolidayPay},
    {"night-shift pay", &L::NightShiftPay},
    {"other pay", &L::OtherPay},
    {"other deductions", &L::OtherDeductions},
    {"Pag-IBIG deductions", &L::PagIbigDeductions},
    {"SSS deductions", &L::SSSDeductions},
    {"PhilHealth deductions", &L::PhilHealthDeductions},
    {"total of other deductions", &L::OtherDeductionsTotal},
    {"absence and tardiness total", &L::AbsentTardyTotal},
    {"withholding tax", &L::WithHoldingTax},
    {"net pay", &L::NetPay},
    {"13th month pay", &L::AdditionalPay},
    {"13th month pay", &L::CalculatedAdditionalPay},
    {"vacation leave pay", &L::VLeave},
    {"sick leave pay", &L::SLeave},
    {"maternity leave pay", &L::MLeave},
    {"paternity leave pay", &L::PLeave},
};

bool WithinBound(double amount) {
    return std::isfinite(amount) && std::fabs(amount) <= helpers::kAmountLimit;
}

// "Employee <code> (<name>) has <what> beyond ...", with the code, the name
// or both, whichever the employee has; its id when neither.
db::Error Beyond(const TimeActivitySummarized& line, std::string_view what) {
    const std::string code = line.Staff.ID > 0 ? line.Staff.EmployeeID : std::string();
    std::string name = line.Staff.FirstName;
    if (!line.Staff.LastName.empty()) name += (name.empty() ? "" : " ") + line.Staff.LastName;
    std::string who = code;
    if (!name.empty()) who += code.empty() ? name : " (" + name + ")";
    if (who.empty()) who = "#" + std::to_string(line.StaffID);
    return db::Error("Employee " + who + " has " + std::string(what) +
                     " beyond the limit of 1,000,000,000,000 either way: the run is not computed");
}

// Every input is within the API's money bound, yet what the engine makes
// of them need not be (many bounded deductions summed, a large rate times
// the hours): such a run is refused whole, naming the first employee, before
// anything is stored, answered or counted in whole cents. The line's
// amounts, its deductions and benefits by name, and the pay of each record.
db::Status CheckLineAmounts(const std::vector<TimeActivitySummarized>& lines, const payroll::Summary& summary,
                            const payroll::SummaryInput& in) {
    for (size_t i = 0; i < lines.size(); ++i) {
        const auto& line = lines[i];
        for (const auto& m : kMoney)
            if (!WithinBound(line.*m.member)) return std::unexpected(Beyond(line, m.name));
        for (const auto& [amounts, kind] : {std::pair{&in.deductions.by_name, "the deduction "},
                                            std::pair{&in.deminimis.by_group, "the benefit "}})
            if (auto it = amounts->find(line.StaffID); it != amounts->end())
                for (const auto& [name, amount] : it->second)
                    if (!WithinBound(amount)) return std::unexpected(Beyond(line, kind + name));
        if (i < summary.lines.size())
            for (const auto& a : summary.lines[i].activities)
                if (!WithinBound(a.pay)) return std::unexpected(Beyond(line, "a time record paid"));
    }
    return {};
}

}  // namespace

db::Result<std::vector<TimeActivitySummarized>> ComputeLines(db::Conn& c, RunSources sources) {
    if (sources.records.empty()) return std::vector<TimeActivitySummarized>{};
    std::vector<Slim> records;
    std::vector<payroll::TimeEntry> entries;
    records.reserve(sources.records.size());
    entries.reserve(sources.records.size());
    for (auto& t : sources.records)
        if (t.PayrollID == 0 && time_detail::IsRegularType(t.OvertimerateType))
            if (auto rate = sources.rates.For(t.StaffID, t.Date)) t.BillableHour = *rate;
    for (const auto& t : sources.records) {
        records.push_back(SlimOf(t));
        entries.push_back(TimeEntryInput(t));
        if (t.Staff.ID > 0 && !sources.staff.contains(t.StaffID)) sources.staff.emplace(t.StaffID, t.Staff);
    }
    // The records' customers and pay rates are their own (those of a
    // preview are joined to each record).
    std::string texts;
    std::string customer;
    for (size_t k = 0; k < records.size(); ++k) {
        const TimeActivity& t = sources.records[k];
        customer.clear();
        if (t.CustomerID != 0) {
            json::Writer w(std::move(customer));
            json::write(w, t.Customer);
            customer = w.take();
        }
        records[k].json = AppendActivityText(texts, t, {.rate = &t.OverTimeRate.text, .customer = customer});
    }
    auto in = TRY(
        Gather(c, {sources.start, sources.end}, records, std::move(entries), sources.staff, sources.adjustments));
    const auto summary = payroll::ActivitiesSummary(in);
    auto out = Records(summary, sources.staff, &records, texts);
    TRY(CheckLineAmounts(out, summary, in));
    return out;
}

namespace {

// A run's lines with what they were computed from. `attach`: each line of a
// read gets the text of its records (else the records' JSON stays in
// read.texts, for RunLines).
struct Computed {
    std::vector<TimeActivitySummarized> lines;
    RunRecords read;
    payroll::Summary summary;
};

db::Result<Computed> Compute(db::Conn& c, const Payroll& run, RunPurpose purpose, bool attach) {
    // A read answers the records of each line; a confirmation stores lines
    // without them. Otherwise a read computes what the confirmation of the
    // same choice stores.
    const bool answer = purpose == RunPurpose::Read || purpose == RunPurpose::ReadWithAdditional;
    const bool additional =
        purpose == RunPurpose::ConfirmWithAdditional || purpose == RunPurpose::ReadWithAdditional;
    Computed done;
    done.read = TRY(ReadRunRecords(c, run, answer, answer));
    const RunRecords& read = done.read;
    if (read.records.empty()) {
        run_detail::GiveBackEntryRoom(std::move(done.read.entries));
        return done;
    }
    auto in = TRY(Gather(c, {run.DateStart, run.DateEnd}, read.records, std::move(done.read.entries), read.staff,
                         RunAdjustments(run)));
    // The thirteenth-month pay of a run that grants it is part of the line's
    // computation: it counts against the benefit limitation.
    if (additional) in.thirteenth = TRY(GetYearTotals(c, run.DateEnd));
    auto summary = payroll::ActivitiesSummary(in);

    // The lines go through the month's recalculation side by side and then
    // into the records, moved, never copied.
    if (in.company.Country == "PH") {
        const auto before = TRY(EarlierInMonth(c, run));
        std::map<int64_t, payroll::Employee> employees;
        for (const auto& e : in.entries) employees.try_emplace(e.StaffID, e.employee());
        std::vector<payroll::PayrollLine> lines;
        lines.reserve(summary.lines.size());
        for (auto& l : summary.lines) lines.push_back(std::move(l.line));
        payroll::RecalculateSameMonth(in.company.Country, lines, before, employees, in.tables);
        for (size_t i = 0; i < lines.size(); ++i) summary.lines[i].line = std::move(lines[i]);
    }
    auto out = Records(summary, done.read.staff, answer && attach ? &read.records : nullptr, read.texts);
    std::unordered_map<int64_t, YearTotals> year;
    if (answer && in.thirteenth)
        year = *in.thirteenth;
    else if (answer)
        year = TRY(GetYearTotals(c, run.DateEnd));
    for (size_t i = 0; i < out.size(); ++i) {
        if (answer)
            out[i].CalculatedAdditionalPay = payroll::AdditionalPayOf(year, out[i]);
        else {
            out[i].PayrollID = run.ID;
            out[i].Date = run.DateEnd;
        }
    }
    TRY(CheckLineAmounts(out, summary, in));
    run_detail::GiveBackEntryRoom(std::move(in.entries));
    done.lines = std::move(out);
    done.summary = std::move(summary);
    return done;
}

}  // namespace

db::Result<std::vector<TimeActivitySummarized>> ComputeRun(db::Conn& c, const Payroll& run,
                                                           RunPurpose purpose) {
    auto done = TRY(Compute(c, run, purpose, true));
    run_detail::GiveBackRecordText(std::move(done.read.texts));
    run_detail::GiveBackRecordRoom(std::move(done.read.records));
    return std::move(done.lines);
}

db::Result<RunLines> ReadRunLines(db::Conn& c, const Payroll& run, bool additional) {
    auto done = TRY(Compute(c, run, additional ? RunPurpose::ReadWithAdditional : RunPurpose::Read, false));
    RunLines out;
    out.lines = std::move(done.lines);
    size_t count = 0;
    for (const auto& l : done.summary.lines) count += l.activities.size();
    out.records_.reserve(count);
    helpers::FaultIn(out.records_.data(), out.records_.capacity() * sizeof(RunLines::Paid));
    out.first_.reserve(done.summary.lines.size() + 1);
    for (const auto& l : done.summary.lines) {
        out.first_.push_back(out.records_.size());
        for (const auto& a : l.activities) {
            const auto& at = done.read.records[a.entry].json;
            out.records_.push_back({.begin = at.begin, .end = at.end, .rate = at.rate, .pay = a.pay});
        }
    }
    out.first_.push_back(out.records_.size());
    out.texts_.text = std::move(done.read.texts);
    out.rates_ = std::move(done.read.rates);
    run_detail::GiveBackRecordRoom(std::move(done.read.records));
    return out;
}

RunLines::Text::~Text() {
    // A text moved away leaves only its small inline room behind.
    if (text.capacity() >= 4096) run_detail::GiveBackRecordText(std::move(text));
}

void RunLines::write_line(json::Writer& w, size_t i) const {
    db::write_with(w, lines[i], [&](std::string_view key, json::Writer& o) {
        if (key != "activities") return false;
        o.key(key);
        o.begin_array();
        // Each record goes from the text it was written in to the answer,
        // through one small piece that stays in the cache.
        std::string one;
        if (i + 1 < first_.size())
            for (size_t k = first_[i]; k < first_[i + 1]; ++k) {
                const Paid& p = records_[k];
                one.clear();
                AppendPaid(one, texts_.text, {.begin = p.begin, .end = p.end, .rate = p.rate}, p.pay);
                o.raw(one);
            }
        o.end_array();
        return true;
    });
}

db::Result<json::RawJson> EncodeLines(const std::vector<TimeActivitySummarized>& lines) {
    // Room for the whole text at once: a text of megabytes that grows by
    // doubling copies itself and touches fresh pages at every step.
    size_t size = 2;
    for (const auto& l : lines) size += l.Activities.text.size() + kLineJsonRoom;
    json::Writer w;
    w.reserve(size);
    json::write(w, lines);
    if (!w.ok()) return std::unexpected(db::Error::storage_fault(w.error()));
    return json::RawJson{w.take()};
}

}  // namespace tolva::services
