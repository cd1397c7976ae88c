// GET /balancesheet: the tree of balance-sheet accounts with their balance
// before the period, change within it and closing balance, the account of
// the class PROFITLOSS showing the income statement's result instead of its
// own postings.
#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "api/services/crud.h"
#include "api/services/ledger/account_tree.h"
#include "api/services/ledger/default_accounts.h"
#include "api/services/reports/statements.h"
#include "api/services/reports/statements_internal.h"

namespace tolva::services {
namespace {

struct Node {
    BalanceSheetTransaction out;
    Amount previous, change;  // own, then of the whole subtree
};

struct BalanceSheetRoute {
    static constexpr std::string_view path = "/balancesheet";
};

// Brings the journal totals up to date before it reads: its own transactions.
db::Result<BalanceSheet> list(crud::Session& s) {
    auto dates = TRY(statements::RequestDates(s.req));
    if (dates.end < dates.start) return crud::Fail("The end date is earlier than the start date");
    return ComputeBalanceSheet(s.database(), dates.start, dates.end);
}

bool isBalanceSheetType(std::string_view type) {
    return type == "BSL" || type == "BSR";
}
bool isStatementLineType(std::string_view type) {
    return type == "REVENUES" || type == "EXPENSES" || type == "INVESTMENTS";
}

}  // namespace

db::Result<BalanceSheet> ComputeBalanceSheet(db::Database& database, const std::string& start,
                                             const std::string& end) {
    if (auto e = EnsureJournalTotals(database); !e) return std::unexpected(e.error());
    const std::vector<statements::DayRange> ranges = {{"", start}, {start, statements::NextDay(end)}};
    struct Read {
        std::vector<IS> lines;
        int64_t profitLoss = 0;
        std::vector<Accounts> accounts;
        std::vector<statements::KeySums> sums;
    };
    auto read = database.read([&](db::Conn& c) -> db::Result<Read> {
        Read r;
        auto lines = db::select<IS>(c);
        if (!lines) return std::unexpected(lines.error());
        r.lines = std::move(*lines);
        auto pl = GetDefaultAccountByClass(c, "PROFITLOSS");
        if (!pl) return std::unexpected(pl.error());
        r.profitLoss = pl->ID;
        auto accounts = db::select<Accounts>(c);
        if (!accounts) return std::unexpected(accounts.error());
        r.accounts = std::move(*accounts);
        auto sums = statements::SumRanges(c, ranges, false);
        if (!sums) return std::unexpected(sums.error());
        r.sums = std::move(*sums);
        return r;
    });
    if (!read) return std::unexpected(read.error());

    // Each account's balance before the start and within the period.
    struct Balances {
        Amount before, within;
    };
    std::unordered_map<int64_t, Balances> balanceOf;
    for (const auto& s : read->sums)
        balanceOf[s.AccountID] = {s.parts[0].debit - s.parts[0].credit, s.parts[1].debit - s.parts[1].credit};
    std::unordered_set<int64_t> countedLines;
    for (const auto& l : read->lines)
        if (isStatementLineType(l.Type)) countedLines.insert(l.ID);

    // The result of the income statement before and within the period: the
    // credits minus debits of every account on a line of the statement.
    Amount resultBefore, resultWithin;
    for (const auto& a : read->accounts) {
        auto b = balanceOf.find(a.ID);
        if (a.IncStateID <= 0 || !countedLines.contains(a.IncStateID) || b == balanceOf.end()) continue;
        resultBefore -= b->second.before;
        resultWithin -= b->second.within;
    }

    // The balance-sheet accounts in code order, each with its own figures.
    std::vector<Node> nodes;
    for (const auto& a : read->accounts) {
        if (!isBalanceSheetType(a.Type)) continue;
        Node n;
        n.out.ID = a.ID;
        n.out.Parent = a.Parent;
        n.out.Code = a.Code;
        n.out.Type = a.Type;
        n.out.Name = a.Name;
        if (a.ID == read->profitLoss) {
            n.previous = resultBefore;
            n.change = resultWithin;
        } else if (auto b = balanceOf.find(a.ID); b != balanceOf.end()) {
            const bool negated = a.Type == "BSR";
            n.previous = negated ? -b->second.before : b->second.before;
            n.change = negated ? -b->second.within : b->second.within;
        }
        nodes.push_back(std::move(n));
    }
    std::ranges::stable_sort(nodes, [](const Node& x, const Node& y) { return x.out.Code < y.out.Code; });
    // An account whose parent is not a balance-sheet account here (gone, of
    // another type) or that a circle of parents would hide stands at the top
    // level, so that every balance is counted.
    {
        std::vector<int64_t> ids, parents;
        for (const auto& n : nodes) {
            ids.push_back(n.out.ID);
            parents.push_back(n.out.Parent);
        }
        const auto shown = ShownParents(ids, parents);
        for (size_t i = 0; i < nodes.size(); ++i) nodes[i].out.Parent = shown[i];
    }

    // Breadth first from the top level: every account is reached once.
    std::unordered_map<int64_t, size_t> index;
    for (size_t i = 0; i < nodes.size(); ++i) index.emplace(nodes[i].out.ID, i);
    std::unordered_map<int64_t, std::vector<size_t>> children;  // in code order
    for (size_t i = 0; i < nodes.size(); ++i) children[nodes[i].out.Parent].push_back(i);
    std::vector<size_t> order;
    std::unordered_set<int64_t> seen;
    if (auto top = children.find(0); top != children.end())
        for (size_t i : top->second)
            if (seen.insert(nodes[i].out.ID).second) order.push_back(i);
    for (size_t k = 0; k < order.size(); ++k) {
        const int64_t id = nodes[order[k]].out.ID;
        if (id == 0) continue;
        auto it = children.find(id);
        if (it == children.end()) continue;
        for (size_t i : it->second)
            if (seen.insert(nodes[i].out.ID).second) order.push_back(i);
    }

    // Bottom up: each account's sums go to its parent, then it joins the
    // parent's sub-accounts (children were reached in code order).
    BalanceSheet out;
    Amount bsl, bsr, bslPrev, bsrPrev;
    std::vector<std::vector<BalanceSheetTransaction>> subs(nodes.size());
    for (size_t k = order.size(); k-- > 0;) {
        Node& n = nodes[order[k]];
        n.out.Previous = n.previous.value();
        n.out.Change = n.change.value();
        n.out.Total = (n.previous + n.change).value();
        auto& mine = subs[order[k]];
        std::reverse(mine.begin(), mine.end());
        n.out.SubTransactions.items = std::move(mine);
        if (n.out.Parent == 0) {
            if (n.out.Type == "BSL") {
                bsl += n.previous + n.change;
                bslPrev += n.previous;
            } else {
                bsr += n.previous + n.change;
                bsrPrev += n.previous;
            }
            out.Accounts.push_back(std::move(n.out));
            continue;
        }
        const size_t p = index.at(n.out.Parent);
        nodes[p].previous += n.previous;
        nodes[p].change += n.change;
        subs[p].push_back(std::move(n.out));
    }
    std::reverse(out.Accounts.begin(), out.Accounts.end());
    out.BSLTotal = bsl.value();
    out.BSRTotal = bsr.value();
    out.BSLTotalPrev = bslPrev.value();
    out.BSRTotalPrev = bsrPrev.value();
    out.BSLTotalChange = (bsl - bslPrev).value();
    out.BSRTotalChange = (bsr - bsrPrev).value();
    return out;
}

void BalanceSheet::Handler(api::Router& r) {
    crud::Route<BalanceSheetRoute, crud::Action::List, list>(r, "GET", "/balancesheet", api::Effect::Reads);
}

}  // namespace tolva::services
