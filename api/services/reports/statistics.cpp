// GET /stats: the figures of the start page. Each figure reads on its own; a
// failing read leaves that figure at zero and the others are still answered.
#include "api/services/reports/statistics.h"

#include <array>
#include <chrono>
#include <type_traits>

#include "api/db/orm.h"
#include "api/helpers/cents.h"
#include "api/helpers/clock.h"
#include "api/helpers/dates.h"
#include "api/helpers/money.h"
#include "api/services/core/company_record.h"
#include "api/payroll/payroll_data.h"
#include "api/services/crud.h"
#include "api/services/payroll/run_lines.h"
#include "api/services/payroll/run_queries.h"
#include "api/services/ledger/accounts.h"
#include "api/services/reports/statements.h"

namespace tolva::services {
namespace {

using helpers::Cents;
using helpers::RoundTwoDecimal;
namespace chr = std::chrono;

std::string dayText(chr::sys_days d) {
    return helpers::FormatDate(chr::year_month_day{d});
}

std::string todayText() {
    return helpers::GetCurrentDate();
}

// The first and last day of the month `back` months before the current one.
helpers::DateRange monthRange(int back) {
    auto today = helpers::Today();
    auto first = chr::year_month_day{today.year() / today.month() / 1} - chr::months{back};
    auto last = chr::year_month_day_last{first.year() / first.month() / chr::last};
    return {helpers::FormatDate(first), helpers::FormatDate(chr::year_month_day{last})};
}

// Hours of the time records dated in [from, to] by pay-rate type.
db::Result<std::array<double, 3>> hoursOf(db::Conn& c, const std::string& from, const std::string& to) {
    std::array<double, 3> out{};
    TRY(db::query_each(
        c,
        "SELECT overtimerate_type, total(hours + minutes / 60.0) FROM time_activities "
        "WHERE " TOLVA_LIVE_ROW " AND date >= ? AND date <= ? GROUP BY overtimerate_type",
        [&](const db::Statement& r) {
            const std::string type = r.text(0);
            if (type == "basic") out[0] = r.real(1);
            if (type == "ot") out[1] = r.real(1);
            if (type == "holiday") out[2] = r.real(1);
        },
        from, to));
    return out;
}

void workingHours(db::Conn& c, WorkingHours& h) {
    const auto current = monthRange(0);
    if (auto now = hoursOf(c, current.from, todayText())) {
        h.CurrentRegularHours = (*now)[0];
        h.CurrentOTHours = (*now)[1];
        h.CurrentHolidayHours = (*now)[2];
    }
    const auto previous = monthRange(1);
    if (auto before = hoursOf(c, previous.from, previous.to)) {
        h.PreviousRegularHours = (*before)[0];
        h.PreviousOTHours = (*before)[1];
        h.PreviousHolidayHours = (*before)[2];
    }
}

// The labels of the company's country with their amounts; empty for a
// country other than PH and EE.
std::vector<ErContribution> contributionList(const std::string& country, const std::array<double, 4>& ph,
                                             const std::array<double, 3>& ee) {
    if (country == "PH")
        return {{"PAG-IBIG", ph[0]}, {"PhilHealth", ph[1]}, {"SSS", ph[2]}, {"Salary", ph[3]}};
    if (country == "EE") return {{"Social Tax", ee[0]}, {"UE Ins.", ee[1]}, {"Salary", ee[2]}};
    return {};
}

// The employer's figures of the payroll lines computed over `records`
// (each with its employee) for the period: PH Pag-IBIG, PhilHealth and SSS
// shares and net pay; EE social tax, employer's unemployment insurance and
// gross pay (the last three from each line's payroll data).
db::Result<std::vector<ErContribution>> employerFigures(db::Conn& c, const std::string& country,
                                                        std::vector<TimeActivity> records,
                                                        const helpers::DateRange& period) {
    RunSources sources{.start = period.from, .end = period.to};
    std::vector<int64_t> ids;
    for (const auto& t : records) ids.push_back(t.StaffID);
    if (!ids.empty())
        for (auto& st : TRY(db::select_including_deleted<Staff>(c, "id IN (" + IdList(ids) + ")")))
            sources.staff.emplace(st.ID, std::move(st));
    sources.records = std::move(records);
    std::array<Cents, 4> ph{};
    std::array<Cents, 3> ee{};
    for (const auto& line : TRY(ComputeLines(c, std::move(sources)))) {
        ph[0].add(line.PagIbigER);
        ph[1].add(line.PhilHealthER);
        ph[2].add(line.SSSER);
        ph[3].add(line.NetPay);
        payroll::PayrollData data;
        if (!payroll::DecodePayrollData(line.PayrollDataJSON, data)) continue;
        ee[0].add(data.SocialTax);
        ee[1].add(data.ERunemploymentInsurance);
        ee[2].add(data.GrossPay);
    }
    return contributionList(country, {ph[0].value(), ph[1].value(), ph[2].value(), ph[3].value()},
                            {ee[0].value(), ee[1].value(), ee[2].value()});
}

// The employer's contributions: of the previous month from the time records
// of its confirmed runs (none: an empty list), expected for the current
// month from its time records so far (none: the country's labels at 0). A
// failing read leaves its list as it was.
void contributions(db::Conn& c, const std::string& country, Statistics& s) {
    const auto previous = monthRange(1);
    const auto ym = helpers::ParseDate(previous.from);
    auto runs = ym ? GetByYearAndMonth(c, static_cast<int>(ym->year()), static_cast<int>(unsigned(ym->month())))
                   : db::Result<std::vector<int64_t>>(std::vector<int64_t>{});
    if (runs && !runs->empty()) {
        auto held = db::select<TimeActivity>(c, "payroll_id IN (" + IdList(*runs) + ") ORDER BY date, id");
        if (held) {
            if (auto list = employerFigures(c, country, std::move(*held), previous))
                s.ErPreviousContribution = std::move(*list);
        }
    }
    const helpers::DateRange current{monthRange(0).from, todayText()};
    auto dated = db::select<TimeActivity>(c, "date >= ? AND date <= ? ORDER BY date, id", current.from, current.to);
    if (!dated) return;
    if (dated->empty()) {
        s.ErPredictableContribution = contributionList(country, {}, {});
        return;
    }
    if (auto list = employerFigures(c, country, std::move(*dated), current))
        s.ErPredictableContribution = std::move(*list);
}

// Every invoice and sales receipt of last week, whatever its status, adds
// its total to its weekday; one failing read leaves all seven at 0.
void lastWeekSales(db::Conn& c, WeekStruct& week) {
    const auto now = chr::floor<chr::days>(helpers::Now());
    const WeekRange range = LastWeekDates(dayText(now));
    std::array<Cents, 7> days{};  // Monday first
    for (std::string_view table : {"invoices", "sales_receipts"}) {
        auto st = db::query_each(
            c,
            "SELECT date, total FROM " + std::string(table) +
                " WHERE " TOLVA_LIVE_ROW " AND date >= ? AND date <= ?",
            [&](const db::Statement& r) {
                auto d = helpers::ParseDate(r.text(0));
                if (!d) return;
                const unsigned iso = chr::weekday{chr::sys_days{*d}}.iso_encoding();  // Monday 1
                days[iso - 1].add(r.real(1));
            },
            range.monday, range.sunday);
        if (!st) return;
    }
    week = {days[0].value(), days[1].value(), days[2].value(), days[3].value(),
            days[4].value(), days[5].value(), days[6].value()};
}

db::Result<InvoicesStatus> invoicesStatus(db::Conn& c) {
    InvoicesStatus out;
    const auto today = helpers::Today();
    const std::string now = todayText();
    const std::string yearAgo = dayText(chr::sys_days{today} - chr::days{365});
    const std::string monthAgo = dayText(chr::sys_days{today} - chr::days{30});
    const std::string open =
        "FROM invoices WHERE " TOLVA_LIVE_ROW " AND status = 'O' AND date >= ?1 AND date <= ?2";
    // Sums in exact cents.
    auto sum = [&](const std::string& column, const std::string& from, auto... args) -> db::Result<Cents> {
        auto n = TRY(db::query_one<int64_t>(
            c, "SELECT coalesce(sum(" + helpers::CentsSql(column) + "), 0) " + from, args...));
        return Cents::FromCents(n.value_or(0));
    };
    const Cents invoiced = TRY(sum("total", open, yearAgo, now));
    const Cents notDue = TRY(sum("total", open + " AND due_date > ?2", yearAgo, now));
    const std::string confirmed = "FROM payments WHERE " TOLVA_LIVE_ROW " AND status = 'C'";
    const Cents paid =
        TRY(sum("amount", confirmed + " AND invoice_id IN (SELECT id " + open + ")", yearAgo, now));
    const Cents paidNotDue = TRY(sum(
        "amount", confirmed + " AND invoice_id IN (SELECT id " + open + " AND due_date > ?2)", yearAgo, now));
    const Cents received =
        TRY(sum("amount", confirmed + " AND type = 'I' AND date >= ? AND date <= ?", monthAgo, now));
    const Cents n = notDue - paidNotDue;
    out.Unpaid = (invoiced - paid).value();
    out.Overdue = (invoiced - paid - n).value();
    out.Notdue = n.value();
    out.Paid = received.value();
    return out;
}

// One entry per means of payment, in id order, with its ledger balance.
template <class Entry, class Means>
db::Result<std::vector<Entry>> balances(db::Conn& c) {
    std::vector<Entry> out;
    for (auto& m : TRY(db::select<Means>(c, "ORDER BY id"))) {
        if (auto a = db::find<Accounts>(c, m.AccountID); a && *a) m.Account = std::move(**a);
        if (auto cur = db::find<Currency>(c, m.CurrencyID); cur && *cur) m.Currency = std::move(**cur);
        Entry e;
        e.ID = m.ID;
        e.Balance = TRY(GetAccountBalanceByAccountID(c, m.AccountID));
        if constexpr (std::is_same_v<Means, BankAccounts>)
            e.BankAccounts = std::move(m);
        else
            e.CashRegisters = std::move(m);
        out.push_back(std::move(e));
    }
    return out;
}

void incomeExpenses(db::Database& database, IncomeExpenses& out) {
    static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    for (int back = 11; back >= 0; --back) {
        const auto range = monthRange(back);
        const auto month = helpers::ParseDate(range.from);
        out.Period.emplace_back(kMonths[static_cast<unsigned>(month->month()) - 1]);
        auto statement = getIncomingStatement(database, range.from, range.to, true);
        out.Income.push_back(statement ? RoundTwoDecimal(statement->RevenuesTotal) : 0);
        out.Expense.push_back(statement ? RoundTwoDecimal(statement->ExpensesTotal) : 0);
    }
}

// Its own transactions: the income and expenses of each month bring the
// journal totals up to date first.
db::Result<Statistics> statistics(crud::Session& session) {
    Statistics s;
    std::string country;
    (void)session.database().read([&](db::Conn& c) -> db::Status {
        if (auto company = db::first<Company>(c); company && *company) country = (*company)->Country;
        workingHours(c, s.WorkingHours);
        contributions(c, country, s);
        lastWeekSales(c, s.Sales);
        if (auto inv = invoicesStatus(c)) s.Invoices = *inv;
        if (auto banks = balances<Bank, BankAccounts>(c)) s.Banks = std::move(*banks);
        if (auto pos = balances<POS, CashRegisters>(c)) s.Pos = std::move(*pos);
        return {};
    });
    incomeExpenses(session.database(), s.IncomeExpenses);
    return s;
}

}  // namespace

WeekRange LastWeekDates(const std::string& utc_today) {
    auto d = helpers::ParseDate(utc_today);
    if (!d) return {};
    const chr::sys_days day{*d};
    const unsigned iso = chr::weekday{day}.iso_encoding();
    // The Monday of this ISO week, then a week back: across a year end this
    // is the last week of the previous ISO year.
    const chr::sys_days monday = day - chr::days{iso - 1} - chr::days{7};
    return {dayText(monday), dayText(monday + chr::days{6})};
}

void Statistics::Handler(api::Router& r) {
    crud::Route<crud::Report<"/stats">, crud::Action::List, statistics>(r, "GET", "/stats");
}

}  // namespace tolva::services
