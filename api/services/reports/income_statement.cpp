// GET /incomestatement: the revenue and expense postings grouped into the
// income-statement lines (table "is"), per line and per account code, for a
// period and for the year to date; GET /incomestatements: the lines.
#include <algorithm>
#include <map>
#include <unordered_map>

#include "api/services/crud.h"
#include "api/services/reports/statements.h"
#include "api/services/reports/statements_internal.h"

namespace tolva::services {
namespace {

// The postings of one line and one copied code: the period's debits and
// credits and the year-to-date balance (credits minus debits), with the
// account and name of the earliest period posting.
struct CodeSums {
    int64_t Line = 0;
    std::string Code;
    int64_t AccountID = 0;
    std::string Name;
    std::string FirstDate;  // of the earliest period posting; "" when none
    Amount Debit, Credit;
    Amount Accumulated;
};

// Accounts join a line by their current IncStateID; accounts of a line are
// merged by the code copied into their rows.
db::Result<std::vector<CodeSums>> readCodeSums(db::Conn& c, const statements::DayRange& period,
                                               const statements::DayRange& ytd) {
    std::unordered_map<int64_t, int64_t> lineOf;
    auto st = db::query_each(
        c, "SELECT id, inc_state_id FROM accounts WHERE " TOLVA_LIVE_ROW " AND inc_state_id > 0",
        [&](const db::Statement& r) { lineOf.emplace(r.int64(0), r.int64(1)); });
    if (!st) return std::unexpected(st.error());
    auto sums = statements::SumRanges(c, {period, ytd}, true);
    if (!sums) return std::unexpected(sums.error());

    std::map<std::pair<int64_t, std::string>, CodeSums> byCode;  // (line, code)
    for (const auto& s : *sums) {
        auto line = lineOf.find(s.AccountID);
        if (line == lineOf.end()) continue;
        CodeSums& g = byCode[{line->second, s.Code}];
        g.Line = line->second;
        g.Code = s.Code;
        g.Debit += s.parts[0].debit;
        g.Credit += s.parts[0].credit;
        g.Accumulated += s.parts[1].credit - s.parts[1].debit;
        if (s.parts[0].rows == 0) continue;
        auto first = statements::FirstRowOf(c, s.AccountID, period, s.Code);
        if (!first) return std::unexpected(first.error());
        if (!*first) continue;
        // The earliest posting of the group; on the same day the lower account id.
        const auto& f = **first;
        if (g.FirstDate.empty() || f.date < g.FirstDate ||
            (f.date == g.FirstDate && s.AccountID < g.AccountID)) {
            g.FirstDate = f.date;
            g.AccountID = s.AccountID;
            g.Name = f.name;
        }
    }
    std::vector<CodeSums> out;
    out.reserve(byCode.size());
    for (auto& [k, v] : byCode) out.push_back(std::move(v));
    return out;
}

struct IncomeStatementRoute {
    static constexpr std::string_view path = "/incomestatement";
};

// Brings the journal totals up to date before it reads: its own transactions.
db::Result<IncomeStatement> list(crud::Session& s) {
    return getIncomingStatement(s.database(), s.req.query_value("date_start"), s.req.query_value("date_end"),
                                true);
}

db::Result<std::vector<IS>> getStatements(crud::Call& call) {
    return db::select<IS>(call.c);
}

}  // namespace

db::Result<IncomeStatement> getIncomingStatement(db::Database& database, std::string_view start_,
                                                 std::string_view end_, bool period) {
    auto dates = statements::CheckDates(start_, end_);
    if (!dates) return std::unexpected(dates.error());
    const std::string& start = dates->start;
    const std::string& end = dates->end;

    IncomeStatement out;
    out.AccumulateFromDate = start.substr(0, 4) + "-01-01";

    auto lines = database.read([](db::Conn& c) { return db::select<IS>(c); });
    if (!lines) return std::unexpected(lines.error());

    // A failing read of the postings leaves the figures at 0.
    const std::string after = statements::NextDay(end);
    const statements::DayRange periodRange =
        period ? statements::DayRange{start, after} : statements::DayRange{"", start};
    std::vector<CodeSums> sums;
    if (EnsureJournalTotals(database)) {
        auto read = database.read([&](db::Conn& c) {
            return readCodeSums(c, periodRange, {out.AccumulateFromDate, after});
        });
        if (read) sums = std::move(*read);
    }
    std::multimap<int64_t, const CodeSums*> byLine;
    for (const auto& s : sums) byLine.emplace(s.Line, &s);

    struct Group {
        std::string_view type;
        std::vector<IS>* lines;
        Amount total, accumulated;
    };
    Group groups[] = {
        {"REVENUES", &out.Revenues}, {"EXPENSES", &out.Expenses}, {"INVESTMENTS", &out.Investments}};
    for (auto& g : groups) {
        const bool expenses = g.type == "EXPENSES";
        for (auto& line : *lines) {
            if (line.Type != g.type) continue;
            IS l = line;
            l.Accounts.items.clear();
            Amount total, accumulated;  // credits minus debits
            auto [from, to] = byLine.equal_range(l.ID);
            for (auto it = from; it != to; ++it) {
                const CodeSums& s = *it->second;
                total += s.Credit - s.Debit;
                accumulated += s.Accumulated;
                if (s.FirstDate.empty()) continue;  // no posting in the period: adds to the line only
                ISAccounts a;
                a.AccountID = s.AccountID;
                a.IncStateID = l.ID;
                a.Name = s.Name;
                a.Code = s.Code;
                a.Debit = s.Debit.value();
                a.Credit = s.Credit.value();
                a.Total = (expenses ? s.Debit - s.Credit : s.Credit - s.Debit).value();
                a.TotalAccumulated = (expenses ? -s.Accumulated : s.Accumulated).value();
                l.Accounts.items.push_back(std::move(a));
            }
            std::ranges::stable_sort(l.Accounts.items, {}, &ISAccounts::Code);
            if (expenses) {
                total = -total;
                accumulated = -accumulated;
            }
            l.Total = total.value();
            l.TotalAccumulated = accumulated.value();
            g.total += total;
            g.accumulated += accumulated;
            g.lines->push_back(std::move(l));
        }
    }
    const auto& [revenues, expenses, investments] = groups;
    out.RevenuesTotal = revenues.total.value();
    out.ExpensesTotal = expenses.total.value();
    out.InvestmentsTotal = investments.total.value();
    out.RevenuesTotalAccumulated = revenues.accumulated.value();
    out.ExpensesTotalAccumulated = expenses.accumulated.value();
    out.InvestmentsTotalAccumulated = investments.accumulated.value();
    const Amount profit = revenues.total - expenses.total;
    const Amount profitAccumulated = revenues.accumulated - expenses.accumulated;
    out.OperatingProfit = profit.value();
    out.OperatingProfitAccumulated = profitAccumulated.value();
    out.Total = (profit + investments.total).value();
    out.TotalAccumulated = (profitAccumulated + investments.accumulated).value();
    return out;
}

void IncomeStatement::Handler(api::Router& r) {
    crud::Route<IncomeStatementRoute, crud::Action::List, list>(r, "GET", "/incomestatement",
                                                                api::Effect::Reads);
    crud::Route<IncomeStatementRoute, crud::Action::List, getStatements>(r, "GET", "/incomestatements",
                                                                         api::Effect::Reads);
}

}  // namespace tolva::services
