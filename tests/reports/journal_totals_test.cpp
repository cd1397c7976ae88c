// The day totals follow every kind of write to the journal, through the API
// and behind its back, and are rebuilt when their triggers are gone.
#include "api/services/ledger/journal_totals.h"

#include <cmath>
#include <map>

#include "api/db/orm.h"
#include "api/helpers/cents.h"
#include "tests/reports/statements_fixture.h"

namespace tolva::test {
namespace {

using namespace acc;
using nlohmann::json;

// Amounts are whole cents, so kept and fresh totals can be compared for exact equality.
struct DayTotal {
    int64_t rows = 0, debitCents = 0, creditCents = 0;
};
using Key = std::tuple<int64_t, std::string, std::string, std::string>;  // account, date, code, name

// Read loads a totals query into a map, and ExpectInStep uses it on both the kept tables and the
// journal itself, so the tests only make a write and then ask whether the two still agree.
class JournalTotalsTest : public StatementsTest {
  protected:
    // The query must return account, period, code and name, then row count, debit and credit, in
    // that order. A later row with the same key replaces the earlier one.
    std::map<Key, DayTotal> Read(const std::string& sql) {
        std::map<Key, DayTotal> out;
        auto r = database().read([&](db::Conn& c) {
            return db::query_each(c, sql, [&](const db::Statement& s) {
                out[{s.int64(0), s.text(1), s.text(2), s.text(3)}] = {s.int64(4), s.int64(5), s.int64(6)};
            });
        });
        // This does not stop the test: after a failed query the caller gets whatever was read so
        // far.
        EXPECT_TRUE(r) << r.error();
        return out;
    }

    // The kept day and month totals against fresh aggregates of the journal.
    void ExpectInStep(const std::string& when) {
        SCOPED_TRACE(when);
        for (auto [table, period] :
             {std::pair{"journal_day_totals", "date"}, std::pair{"journal_month_totals", "month"}}) {
            SCOPED_TRACE(table);
            // A month is the first seven characters of the date, so 2024-01-10 counts under
            // 2024-01.
            const std::string of = std::string(period) == "date" ? "e.date" : "substr(e.date, 1, 7)";
            auto kept = Read("SELECT account_id, " + std::string(period) +
                             ", code, name, rows, debit_cents, credit_cents FROM " + table);
            // Only confirmed, undeleted, dated entries count, and the inner join leaves out rows
            // whose entry does not exist. A missing account becomes 0 and a missing code or name
            // becomes empty text, which is the form the kept keys must have. Cents are taken
            // inside the sum, row by row.
            auto fresh =
                Read("SELECT coalesce(r.account_id, 0), " + of +
                     ", coalesce(r.code, ''), coalesce(r.name, ''), count(*), sum(" +
                     helpers::CentsSql("r.debit") + "), sum(" + helpers::CentsSql("r.credit") +
                     ") FROM journal_entries e JOIN journal_entry_accounts r ON r.journal_entry_id = e.id "
                     "WHERE e.status = 'C' AND e.deleted IS NULL AND e.date IS NOT NULL GROUP BY 1, 2, 3, 4");
            // Equal sizes, with each fresh key found below, rule out leftover kept keys, even ones
            // with zero rows. A failure here returns from this helper only; the calling test goes
            // on.
            ASSERT_EQ(kept.size(), fresh.size());
            for (const auto& [key, f] : fresh) {
                auto it = kept.find(key);
                ASSERT_NE(it, kept.end()) << std::get<0>(key) << " " << std::get<1>(key);
                const DayTotal& k = it->second;
                EXPECT_EQ(k.rows, f.rows);
                EXPECT_EQ(k.debitCents, f.debitCents);
                EXPECT_EQ(k.creditCents, f.creditCents);
            }
        }
    }
};

TEST_F(JournalTotalsTest, FollowEveryWrite) {
    // Called before the first write, while the journal has nothing to build from, so the totals
    // have to follow the writes below.
    ASSERT_TRUE(services::EnsureJournalTotals(database()));
    Entry("2024-01-10", {{Cash, 100, 0}, {RetailSale, 0, 100}});
    // The last argument makes this a draft, which must not count yet. The amount is not a whole
    // number of cents, so kept and fresh totals also have to round alike.
    int64_t draft = Entry("2024-01-11", {{Cash, 33.333, 0}, {RetailSale, 0, 33.333}}, true);
    int64_t second = Entry("2024-01-11", {{Bank, 12.5, 0}, {RetailSale, 0, 12.5}});
    ExpectInStep("posted");
    EXPECT_EQ(SqlInt("SELECT count(*) FROM journal_day_totals"), 4);  // two accounts on each of two days

    // A draft edited through the API (its rows replaced), then confirmed.
    auto edit = Put("/journalentries/" + std::to_string(draft),
                    {{"date", "2024-01-12"},
                     {"name", "Edited"},
                     {"accounts",
                      {{{"account_id", Cash}, {"debit", 33.333}, {"credit", 0}},
                       {{"account_id", Rent}, {"debit", 0}, {"credit", 33.333}}}}});
    ASSERT_EQ(edit.api_status(), 0) << edit.body;
    ExpectInStep("draft edited");
    ASSERT_EQ(Put("/journalentries/confirm/" + std::to_string(draft), json::object()).api_status(), 0);
    ExpectInStep("confirmed");
    // The entry keeps its rows but loses its status, so its amounts must leave the totals.
    ASSERT_EQ(Put("/journalentries/unconfirm/" + std::to_string(second), json::object()).api_status(), 0);
    ExpectInStep("unconfirmed");
    ASSERT_EQ(Put("/journalentries/confirm/" + std::to_string(second), json::object()).api_status(), 0);
    ASSERT_EQ(Put("/journalentries/unconfirm/" + std::to_string(second), json::object()).api_status(), 0);
    ASSERT_EQ(Del("/journalentries/" + std::to_string(second)).api_status(), 0);
    ExpectInStep("deleted");

    // Behind the API: a new date, a soft deletion, rows changed, moved,
    // added without name or code, removed; an entry whose rows came first.
    Sql("UPDATE journal_entries SET date = '2024-02-01' WHERE id = " + std::to_string(draft));
    ExpectInStep("date moved");
    // Amount and account change in one statement, so the old key must lose the row as the new one
    // gains it. The condition picks the debit row only.
    Sql("UPDATE journal_entry_accounts SET debit = 40.1, account_id = 39 WHERE journal_entry_id = 1 AND "
        "debit > 0");
    ExpectInStep("row changed");
    // Sorting is in neither the key nor the sums, so an update of every row must leave the totals
    // as they were.
    Sql("UPDATE journal_entry_accounts SET sorting = 9");
    ExpectInStep("sorting changed");
    Sql("INSERT INTO journal_entry_accounts (journal_entry_id, account_id, debit, credit) VALUES (1, 38, "
        "0.7, 0)");
    ExpectInStep("row without name and code");
    Sql("INSERT INTO journal_entry_accounts (journal_entry_id, account_id, name, code, debit, credit) VALUES "
        "(500, 38, 'Cash', '1110', 9, 0), (500, 14, 'Retail sale', '4100', 0, 9)");
    ExpectInStep("rows of a missing entry");
    // The entry must bring in the two rows already waiting for it, 9 on each side.
    Sql("INSERT INTO journal_entries (id, date, name, status) VALUES (500, '2024-01-15', 'Late', 'C')");
    ExpectInStep("their entry arrives");
    // Rows are joined by the entry's id, so a new id can part an entry from its rows.
    Sql("UPDATE journal_entries SET id = 501 WHERE id = 500");
    ExpectInStep("entry renumbered");
    // The old id is restored because the next two updates look for 500.
    Sql("UPDATE journal_entries SET id = 500 WHERE id = 501");
    Sql("UPDATE journal_entries SET deleted = '2024-03-01T00:00:00Z' WHERE id = 500");
    ExpectInStep("soft-deleted");
    // The entry is live and confirmed again, but without a date it belongs to no day or month and
    // must stay out.
    Sql("UPDATE journal_entries SET deleted = NULL, date = NULL WHERE id = 500");
    ExpectInStep("undated");
    Sql("DELETE FROM journal_entry_accounts WHERE journal_entry_id = 1");
    ExpectInStep("rows removed");
    Sql("DELETE FROM journal_entries");
    ExpectInStep("journal emptied");
    // Keys that lose their last row must be deleted, not kept with zeros.
    EXPECT_EQ(SqlInt("SELECT count(*) FROM journal_day_totals"), 0);
    EXPECT_EQ(SqlInt("SELECT count(*) FROM journal_month_totals"), 0);
}

TEST_F(JournalTotalsTest, RebuiltWhenTriggersAreGone) {
    Entry("2024-02-10", {{Cash, 70, 0}, {RetailSale, 0, 70}});
    // The first statement builds the totals from the journal.
    EXPECT_EQ(Statement("/trialbalance?date_start=2024-02-01&date_end=2024-02-29")["totals"]["final_debit"],
              70);
    // This pattern matches the triggers named for entries, four of the seven counted at the end.
    const std::string entryTriggers =
        "SELECT count(*) FROM sqlite_master WHERE type = 'trigger' AND name LIKE 'journal_totals_v4_entry%'";

    // A rebuild of the journal's table (a column retyped) keeps its triggers,
    // so what is written afterwards is counted as it is written.
    auto retyped = database().write(
        [](db::Conn& c) { return db::retype_column(c, "journal_entries", "name", "varchar(31)"); });
    ASSERT_TRUE(retyped) << retyped.error();
    // SQLite drops a table's triggers together with the table, so a rebuild has to create them
    // again.
    EXPECT_EQ(SqlInt(entryTriggers), 4);
    Entry("2024-02-11", {{Cash, 5, 0}, {RetailSale, 0, 5}});
    ExpectInStep("after a rebuild");

    // Triggers gone behind the program's back: what is written meanwhile is
    // found by the next statement, which rebuilds everything.
    auto dropped = database().write([](db::Conn& c) -> db::Status {
        // The names are collected before the first drop, so the schema does not change under an
        // open query on it.
        auto names = db::query<std::string>(
            c,
            "SELECT name FROM sqlite_master WHERE type = 'trigger' AND name LIKE 'journal_totals_v4_entry%'");
        if (!names) return std::unexpected(names.error());
        for (const auto& name : *names)
            if (auto r = c.exec("DROP TRIGGER " + db::quote_ident(name)); !r) return r;
        return {};
    });
    ASSERT_TRUE(dropped) << dropped.error();
    EXPECT_EQ(SqlInt(entryTriggers), 0);
    Entry("2024-02-12", {{Cash, 2, 0}, {RetailSale, 0, 2}});
    // 70 + 5 + 2: the last 2 were written while the entry triggers were missing.
    EXPECT_EQ(Statement("/trialbalance?date_start=2024-02-01&date_end=2024-02-29")["totals"]["final_debit"],
              77);
    EXPECT_EQ(
        SqlInt(
            "SELECT count(*) FROM sqlite_master WHERE type = 'trigger' AND name LIKE 'journal_totals_v4_%'"),
        7);
    ExpectInStep("rebuilt");
}

}  // namespace
}  // namespace tolva::test
