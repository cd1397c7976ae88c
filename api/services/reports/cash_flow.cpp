// GET /cashflowstatements: the cash-flow sections with their lines, each line
// with what its attached accounts moved in the period, the side taken by the
// account's cash-flow type.
#include <unordered_map>

#include "api/services/crud.h"
#include "api/services/ledger/account_tree.h"
#include "api/services/reports/statements.h"
#include "api/services/reports/statements_internal.h"

namespace tolva::services {
namespace {

// One attached account: its line, its cash-flow type and account type, and
// its debits and credits in the period.
struct CashFlowAccounts {
    int64_t AccountID = 0;
    int64_t CashFlowID = 0;
    std::string CashFlowType;
    std::string AccountType;
    Amount Debit, Credit;
};

// What an account adds to its line.
Amount amountOf(const CashFlowAccounts& a) {
    if (a.CashFlowType == "D") return a.Debit;
    if (a.CashFlowType == "C") return a.Credit;
    if (a.CashFlowType != "DC") return {};
    if (a.AccountType == "BSL") return a.Debit - a.Credit;
    if (a.AccountType == "BSR") return a.Credit - a.Debit;
    if (a.AccountType == "ISR") return a.Credit;
    if (a.AccountType == "ISE") return a.Debit;
    return {};
}

// Every live account attached to a cash-flow line, in id order, with its
// debits and credits from `start` to `end`.
db::Result<std::vector<CashFlowAccounts>> getJournalEnteryReport(db::Conn& c, const std::string& start,
                                                                 const std::string& end) {
    std::vector<CashFlowAccounts> out;
    auto st = db::query_each(
        c,
        "SELECT id, cash_flow_statements_id, cash_flow_type, type FROM accounts WHERE " TOLVA_LIVE_ROW
        " AND "
        "cash_flow_statements_id > 0 ORDER BY id",
        [&](const db::Statement& r) {
            out.push_back({r.int64(0), r.int64(1), r.text(2), r.text(3)});
        });
    if (!st) return std::unexpected(st.error());
    if (out.empty()) return out;
    auto sums = statements::SumRanges(c, {{start, statements::NextDay(end)}}, false);
    if (!sums) return std::unexpected(sums.error());
    std::unordered_map<int64_t, const statements::PartSums*> of;
    for (const auto& s : *sums) of.emplace(s.AccountID, &s.parts[0]);
    for (auto& a : out)
        if (auto it = of.find(a.AccountID); it != of.end()) {
            a.Debit = it->second->debit;
            a.Credit = it->second->credit;
        }
    return out;
}

struct CashFlowRoute {
    static constexpr std::string_view path = "/cashflowstatements";
};

// Brings the journal totals up to date before it reads: its own transactions.
db::Result<std::vector<CashFlowStatements>> list(crud::Session& s) {
    auto dates = TRY(statements::RequestDates(s.req));
    return ComputeCashFlow(s.database(), dates.start, dates.end);
}

}  // namespace

db::Result<std::vector<CashFlowStatements>> ComputeCashFlow(db::Database& database, const std::string& start,
                                                            const std::string& end) {
    auto rows = database.read([](db::Conn& c) { return db::select<CashFlowStatements>(c); });
    if (!rows) return std::unexpected(rows.error());

    // A failing read of the accounts or their postings leaves every amount 0.
    std::unordered_map<int64_t, Amount> byLine;
    if (EnsureJournalTotals(database)) {
        auto accounts = database.read([&](db::Conn& c) { return getJournalEnteryReport(c, start, end); });
        if (accounts)
            for (const auto& a : *accounts) byLine[a.CashFlowID] += amountOf(a);
    }

    // Every line counts: one under a line counts in the section above it,
    // and one whose section is gone (or that a circle of parents would hide)
    // stands as a section of its own.
    std::vector<int64_t> ids, parents;
    for (const auto& r : *rows) {
        ids.push_back(r.ID);
        parents.push_back(r.ParentID);
    }
    const auto shown = ShownParents(ids, parents);
    std::unordered_map<int64_t, int64_t> shownParent;
    for (size_t i = 0; i < ids.size(); ++i) shownParent.emplace(ids[i], shown[i]);
    const auto sectionOf = [&](int64_t id) {
        for (int64_t up = shownParent.at(id); up != 0; up = shownParent.at(id)) id = up;
        return id;
    };

    std::vector<CashFlowStatements> sections;
    std::unordered_map<int64_t, size_t> sectionAt;
    for (size_t i = 0; i < rows->size(); ++i) {
        auto& r = (*rows)[i];
        if (shown[i] != 0) continue;
        r.ParentID = 0;
        r.Total = 0;
        r.Statements.clear();
        sectionAt.emplace(r.ID, sections.size());
        sections.push_back(r);
    }
    std::vector<Amount> sectionTotals(sections.size());
    // A line standing as a section counts what its own accounts moved.
    for (size_t i = 0; i < rows->size(); ++i)
        if (shown[i] == 0 && parents[i] != 0)
            if (auto it = byLine.find(ids[i]); it != byLine.end())
                sectionTotals[sectionAt.at(ids[i])] += it->second;
    for (size_t i = 0; i < rows->size(); ++i) {
        auto& r = (*rows)[i];
        if (shown[i] == 0) continue;
        auto s = sectionAt.find(sectionOf(r.ID));
        if (s == sectionAt.end()) continue;
        Amount total;
        if (auto it = byLine.find(r.ID); it != byLine.end()) total = it->second;
        r.Total = total.value();
        r.Statements.clear();
        sectionTotals[s->second] += total;
        sections[s->second].Statements.push_back(std::move(r));
    }
    for (size_t i = 0; i < sections.size(); ++i) sections[i].Total = sectionTotals[i].value();
    return sections;
}

void CashFlowStatements::Handler(api::Router& r) {
    crud::Route<CashFlowRoute, crud::Action::List, list>(r, "GET", "/cashflowstatements", api::Effect::Reads);
}

}  // namespace tolva::services
