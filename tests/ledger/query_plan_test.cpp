// The posting path and the look-ups by entry, date and source link find
// their rows through a key or an index, never by reading the journal through.
#include "api/db/orm.h"
#include "api/services/ledger/accounts_record.h"
#include "api/services/ledger/journal_entry_record.h"
#include "tests/ledger/journal_fixture.h"

namespace tolva::test {
namespace {

using services::JournalEntry;
using services::JournalEntryAccounts;

class QueryPlanTest : public JournalFixture {
  protected:
    // The plan's detail lines joined by " | ".
    std::string Plan(const std::string& sql) {
        auto r = database().read([&](db::Conn& c) -> db::Result<std::string> {
            auto st = c.prepare("EXPLAIN QUERY PLAN " + sql);
            if (!st) return std::unexpected(st.error());
            // Any values: the plan does not depend on them.
            for (int i = 1; i <= st->parameter_count(); ++i) (void)st->bind(i, int64_t{1});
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

TEST_F(QueryPlanTest, JournalIsNeverReadThrough) {
    using db::detail::select_sql;
    const std::string entries_by_date = "date >= ? AND date <= ? ORDER BY date DESC, id DESC";
    const std::string statements[] = {
        // posting: the accounts of the rows; confirming, changing and deleting by id
        select_sql<services::Accounts>("id = ?", false, true),
        select_sql<JournalEntry>("id = ?", false, true),
        select_sql<JournalEntryAccounts>("journal_entry_id = ? ORDER BY sorting, id", false, false),
        "DELETE FROM journal_entry_accounts WHERE (journal_entry_id = ?)",
        "UPDATE journal_entries SET status = 'C' WHERE id = ?",
        // the dated list and its rows
        select_sql<JournalEntry>(entries_by_date, false, false),
        "SELECT r.id FROM journal_entries e JOIN journal_entry_accounts r ON r.journal_entry_id = e.id WHERE "
        "e.deleted IS NULL AND e.date >= ? AND e.date <= ? ORDER BY r.journal_entry_id, r.id",
        // the documents' entries, by their links; an account's rows
        "SELECT id FROM journal_entries WHERE invoice_id = ?",
        "SELECT id FROM journal_entries WHERE sales_receipt_id = ?",
        "SELECT id FROM journal_entries WHERE purchase_invoice_id = ?",
        "SELECT id FROM journal_entries WHERE expense_report_id = ?",
        "SELECT id FROM journal_entries WHERE payment_id = ?",
        "SELECT count(*) FROM journal_entry_accounts WHERE account_id = ?",
    };
    for (const auto& sql : statements) {
        std::string plan = Plan(sql);
        EXPECT_EQ(plan.find("SCAN TABLE journal"), std::string::npos) << sql << "\n  " << plan;
        EXPECT_EQ(plan.find("SCAN TABLE accounts"), std::string::npos) << sql << "\n  " << plan;
    }
}

}  // namespace
}  // namespace tolva::test
