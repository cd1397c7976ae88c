// The figures of the start page (the payroll ones are statistics_payroll.cpp,
// its route, GET /stats, statistics_route.cpp). Each figure reads on its own;
// a failing read leaves that figure at zero and the others are still
// answered.
#include "api/services/reports/statistics.h"

#include <array>
#include <chrono>

#include "api/db/orm.h"
#include "api/db/try.h"
#include "api/helpers/cents.h"
#include "api/helpers/clock.h"
#include "api/helpers/dates.h"
#include "api/helpers/money.h"
#include "api/services/reports/statements.h"
#include "api/services/reports/statistics_internal.h"

namespace tolva::services {
namespace {

using helpers::Cents;
using helpers::RoundTwoDecimal;
namespace chr = std::chrono;

std::string dayText(chr::sys_days d) {
    return helpers::FormatDate(chr::year_month_day{d});
}

}  // namespace

namespace statistics_detail {

// Every invoice and sales receipt of last week, whatever its status, adds
// its total to its weekday; one failing read leaves all seven at 0.
void ReadLastWeekSales(db::Conn& c, WeekStruct& week) {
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

db::Result<InvoicesStatus> ReadInvoicesStatus(db::Conn& c) {
    InvoicesStatus out;
    const auto today = helpers::Today();
    const std::string now = TodayText();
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

void ReadIncomeExpenses(db::Database& database, IncomeExpenses& out) {
    static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    for (int back = 11; back >= 0; --back) {
        const auto range = MonthRange(back);
        const auto month = helpers::ParseDate(range.from);
        out.Period.emplace_back(kMonths[static_cast<unsigned>(month->month()) - 1]);
        auto statement = getIncomingStatement(database, range.from, range.to, true);
        out.Income.push_back(statement ? RoundTwoDecimal(statement->RevenuesTotal) : 0);
        out.Expense.push_back(statement ? RoundTwoDecimal(statement->ExpensesTotal) : 0);
    }
}

std::string TodayText() {
    return helpers::GetCurrentDate();
}

helpers::DateRange MonthRange(int back) {
    auto today = helpers::Today();
    auto first = chr::year_month_day{today.year() / today.month() / 1} - chr::months{back};
    auto last = chr::year_month_day_last{first.year() / first.month() / chr::last};
    return {helpers::FormatDate(first), helpers::FormatDate(chr::year_month_day{last})};
}

}  // namespace statistics_detail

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

}  // namespace tolva::services
