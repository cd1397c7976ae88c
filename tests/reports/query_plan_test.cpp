// The statements read the journal totals through their keys: a range of
// days or months is a range of the key, never the whole table, and an
// account's earliest day is one look-up in its index.
#include "api/db/orm.h"
#include "api/services/ledger/journal_totals.h"
#include "api/services/reports/statements_internal.h"
#include "tests/reports/statements_fixture.h"

namespace tolva::test {
namespace {

using services::statements::DayRange;

class QueryPlanTest : public StatementsTest {
  protected:
    // The plan's detail lines joined by " | ".
    std::string Plan(const std::string& sql, const db::Values& args) {
        auto r = database().read([&](db::Conn& c) -> db::Result<std::string> {
            auto st = c.prepare("EXPLAIN QUERY PLAN " + sql);
            if (!st) return std::unexpected(st.error());
            if (auto b = db::bind_all(*st, 1, args); !b) return std::unexpected(b.error());
            std::string out;
            for (;;) {
                auto row = st->step();
                if (!row) return std::unexpected(row.error());
                if (!*row) return out;
                out += (out.empty() ? "" : " | ") + st->text(3);
            }
        });
        EXPECT_TRUE(r) << sql << ": " << (r ? "" : r.error());
        return r ? *r : "";
    }
};

TEST_F(QueryPlanTest, TotalsAreReadByTheirKeys) {
    ASSERT_TRUE(services::EnsureJournalTotals(database()));
    const std::vector<std::vector<DayRange>> cases = {
        {{"", "2024-06-01"}, {"2024-06-01", "2024-07-01"}},            // a month and everything before it
        {{"", "2024-06-10"}, {"2024-06-10", "2024-08-21"}},            // partial months at both ends
        {{"2024-06-10", "2024-06-21"}, {"2024-01-01", "2024-06-21"}},  // a period and the year to date
    };
    for (const auto& ranges : cases) {
        for (bool byCode : {false, true}) {
            db::Values args;
            const std::string sql = services::statements::SumRangesSql(ranges, byCode, args);
            const std::string plan = Plan(sql, args);
            EXPECT_EQ(plan.find("SCAN TABLE journal"), std::string::npos) << sql << "\n  " << plan;
            EXPECT_NE(plan.find("USING PRIMARY KEY"), std::string::npos) << plan;
        }
    }
    for (bool withCode : {false, true}) {
        db::Values args{int64_t{38}, std::string("2024-06-01"), std::string("2024-07-01")};
        if (withCode) args.emplace_back(std::string("1110"));
        const std::string plan = Plan(services::statements::FirstRowSql(withCode), args);
        EXPECT_NE(plan.find("INDEX journal_totals_v4_day_account (account_id=? AND date>? AND date<?)"),
                  std::string::npos)
            << plan;
    }
}

}  // namespace
}  // namespace tolva::test
