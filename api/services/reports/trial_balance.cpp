// GET /trialbalance: every account with confirmed postings up to the end
// date, its opening balance, net turnover and closing balance each shown on
// one side; balance-sheet accounts and the others in two lists by code.
#include <algorithm>
#include <optional>
#include <unordered_map>

#include "api/services/crud.h"
#include "api/services/reports/statements.h"
#include "api/services/reports/statements_internal.h"

namespace tolva::services {
namespace {

// A balance shown on its side: debit when positive, else credit.
struct Sides {
    Amount debit, credit;
};
Sides sidesOf(const Amount& balance) {
    if (balance.positive()) return {balance, Amount{}};
    return {Amount{}, -balance};
}

struct TrialBalanceRoute {
    static constexpr std::string_view path = "/trialbalance";
};

// Brings the journal totals up to date before it reads: its own transactions.
db::Result<TrialBalanceResponse> list(crud::Session& s) {
    auto dates = TRY(statements::RequestDates(s.req));
    return ComputeTrialBalance(s.database(), dates.start, dates.end);
}

}  // namespace

db::Result<TrialBalanceResponse> ComputeTrialBalance(db::Database& database, const std::string& start,
                                                     const std::string& end) {
    if (auto e = EnsureJournalTotals(database); !e) return std::unexpected(e.error());
    // Opening: everything before the start (and up to the end when the start
    // is later); turnover: from the start to the end.
    const std::string after = statements::NextDay(end);
    std::vector<statements::DayRange> ranges = {{"", std::min(start, after)}};
    if (start <= end) ranges.push_back({start, after});

    struct Line {
        statements::KeySums sums;
        statements::FirstRow first;  // code and name copied into the earliest rows
    };
    // An account's type, and its deletion time when it was deleted since it
    // was posted to (here or on another machine): it is listed as the journal
    // holds it, under its type, marked deleted.
    struct Kind {
        std::string type;
        std::optional<std::string> deleted;
    };
    struct Read {
        std::vector<Line> lines;
        std::unordered_map<int64_t, Kind> kinds;
    };
    auto read = database.read([&](db::Conn& c) -> db::Result<Read> {
        Read r;
        auto sums = statements::SumRanges(c, ranges, false);
        if (!sums) return std::unexpected(sums.error());
        for (auto& s : *sums) {
            auto first = statements::FirstRowOf(c, s.AccountID, {"", after}, std::nullopt);
            if (!first) return std::unexpected(first.error());
            r.lines.push_back({std::move(s), first->value_or(statements::FirstRow{})});
        }
        auto st = db::query_each(c, "SELECT id, type, deleted FROM accounts", [&](const db::Statement& row) {
            Kind k{row.text(1), std::nullopt};
            if (!row.is_null(2)) k.deleted = row.text(2);
            r.kinds.emplace(row.int64(0), std::move(k));
        });
        if (!st) return std::unexpected(st.error());
        return r;
    });
    if (!read) return std::unexpected(read.error());

    TrialBalanceResponse out;
    Amount totals[6];
    for (auto& line : read->lines) {
        const auto& [before, within] = line.sums.parts;
        TrialBalance tb;
        tb.Account.ID = line.sums.AccountID;
        tb.Account.Name = std::move(line.first.name);
        tb.Account.Code = std::move(line.first.code);
        if (auto it = read->kinds.find(tb.Account.ID); it != read->kinds.end()) {
            tb.Account.Type = it->second.type;
            if (it->second.deleted) {
                tb.Account.Sync.Deleted = it->second.deleted;
                tb.Account.Sync.IsDeleted = 1;
            }
        }

        const Amount opening = before.debit - before.credit;
        const Amount turnover = within.debit - within.credit;
        const Amount closing = opening + turnover;
        const Sides sides[3] = {sidesOf(opening), sidesOf(turnover), sidesOf(closing)};
        tb.InitialDebit = sides[0].debit.value();
        tb.InitialCredit = sides[0].credit.value();
        tb.TurnoverDebit = sides[1].debit.value();
        tb.TurnoverCredit = sides[1].credit.value();
        tb.FinalDebit = sides[2].debit.value();
        tb.FinalCredit = sides[2].credit.value();
        for (int i = 0; i < 3; ++i) {
            totals[2 * i] += sides[i].debit;
            totals[2 * i + 1] += sides[i].credit;
        }

        const bool balanceSheet = tb.Account.Type == "BSL" || tb.Account.Type == "BSR";
        (balanceSheet ? out.TrialBalances : out.RETrialBalances).push_back(std::move(tb));
    }
    auto byCode = [](const TrialBalance& a, const TrialBalance& b) {
        if (a.Account.Code != b.Account.Code) return a.Account.Code < b.Account.Code;
        return a.Account.ID < b.Account.ID;
    };
    std::ranges::sort(out.TrialBalances, byCode);
    std::ranges::sort(out.RETrialBalances, byCode);
    auto& t = out.BalanceTotals;
    t.IntialDebit = totals[0].value();
    t.IntialCredit = totals[1].value();
    t.TurnoverDebit = totals[2].value();
    t.TurnoverCredit = totals[3].value();
    t.FinalDebit = totals[4].value();
    t.FinalCredit = totals[5].value();
    return out;
}

void TrialBalance::Handler(api::Router& r) {
    crud::Route<TrialBalanceRoute, crud::Action::List, list>(r, "GET", "/trialbalance", api::Effect::Reads);
}

}  // namespace tolva::services
