// The derivation flag ends with its call whichever way the call ends, and
// the reads that find a document's derived rows go through the document's
// own link whatever the statistics of the tables say.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "api/db/orm.h"
#include "api/services/derived_postings.h"
#include "api/services/ledger/journal_entry_record.h"
#include "api/services/ledger/posting.h"
#include "api/services/provisioning/install.h"
#include "api/services/sync/derived.h"
#include "tests/support/company_fixture.h"

namespace derived_checks_test {

namespace db = tolva::db;
namespace services = tolva::services;

class DerivedChecksTest : public tolva::test::CompanyTest {
  protected:
    void SetUp() override { OpenCompany({.account = "derived-checks", .name = "Derived Checks"}); }

    int64_t Depth() { return SqlInt("SELECT depth FROM sync_deriving WHERE id = 1"); }

    // The plan of `sql` on the connection, its steps joined by " | ".
    static db::Result<std::string> Plan(db::Conn& c, const std::string& sql) {
        auto st = c.prepare("EXPLAIN QUERY PLAN " + sql);
        if (!st) return std::unexpected(st.error());
        std::string out;
        for (;;) {
            auto row = st->step();
            if (!row) return std::unexpected(row.error());
            if (!*row) return out;
            out += (out.empty() ? "" : " | ") + st->text(st->column_count() - 1);
        }
    }
};

// A step that fails, by an error or by an exception, leaves this thread not
// deriving and the flag row down, whether the transaction rolls back or its
// caller goes on in it; this thread's later postings then refuse a deleted
// account as they did before.
TEST_F(DerivedChecksTest, AFailingStepLeavesNothingDeriving) {
    Sql("INSERT INTO accounts (name, code, type) VALUES ('Gone', '9990', 'BSL'), ('Kept', '9991', 'BSL')");
    const int64_t gone = SqlInt("SELECT id FROM accounts WHERE code = '9990'");
    const int64_t kept = SqlInt("SELECT id FROM accounts WHERE code = '9991'");
    Sql("UPDATE accounts SET deleted = '2024-01-01T00:00:00Z' WHERE id = " + std::to_string(gone));
    const db::Error refused("refused by the step");

    struct Case {
        const char* what;
        bool throws;
        bool caught_within;  // the caller catches and commits
    };
    for (const Case& c :
         {Case{"an error", false, false}, Case{"an error the caller goes on from", false, true},
          Case{"an exception", true, false}, Case{"an exception caught within", true, true}}) {
        SCOPED_TRACE(c.what);
        bool ran = false;
        auto step = [&]() -> db::Status {
            ran = true;
            EXPECT_TRUE(services::Deriving());
            if (c.throws) throw std::runtime_error("the step threw");
            return std::unexpected(refused);
        };
        auto write = [&] {
            return database().write([&](db::Conn& conn) -> db::Status {
                if (!c.caught_within) return services::Derive(conn, step);
                try {
                    (void)services::Derive(conn, step);
                } catch (const std::runtime_error&) {
                }
                EXPECT_FALSE(services::Deriving());
                auto depth = db::query_one<int64_t>(conn, "SELECT depth FROM sync_deriving WHERE id = 1");
                EXPECT_TRUE(depth && *depth && **depth == 0);
                return {};
            });
        };
        if (c.throws && !c.caught_within) {
            EXPECT_THROW((void)write(), std::runtime_error);
        } else {
            auto r = write();
            EXPECT_EQ(r.has_value(), c.caught_within) << (r ? "" : r.error().text);
        }
        EXPECT_TRUE(ran);
        EXPECT_FALSE(services::Deriving());
        EXPECT_EQ(Depth(), 0);

        // A posting on this thread still refuses the deleted account.
        auto posted = database().write([&](db::Conn& conn) -> db::Status {
            services::JournalEntry e;
            e.Date = "2024-06-15";
            e.Accounts.resize(2);
            e.Accounts[0].AccountID = gone;
            e.Accounts[0].Debit = 10;
            e.Accounts[1].AccountID = kept;
            e.Accounts[1].Credit = 10;
            return services::ValidateJournalEntry(conn, e);
        });
        ASSERT_FALSE(posted);
        EXPECT_EQ(posted.error().text, "Unknown account ID #" + std::to_string(gone));
    }
}

// A derivation is the writer's: in a read it is refused before its step runs.
TEST_F(DerivedChecksTest, ADerivationOutsideAWriteTransactionIsRefused) {
    bool ran = false;
    auto r = database().read([&](db::Conn& c) {
        return services::Derive(c, [&]() -> db::Status {
            ran = true;
            return {};
        });
    });
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, "A derivation runs only inside a write transaction");
    EXPECT_FALSE(ran);
    EXPECT_FALSE(services::Deriving());
}

// A flag row left raised (by a version whose step could throw) would keep
// every later change from going up: opening the file lowers it.
TEST_F(DerivedChecksTest, OpeningTheFileLowersAFlagLeftRaised) {
    Sql("UPDATE sync_deriving SET depth = 2");
    Sql("INSERT INTO units (name, plural) VALUES ('crate', 'crates')");
    EXPECT_EQ(SqlInt("SELECT count(*) FROM units WHERE name = 'crate' AND revision > acked_revision"), 0);
    ASSERT_TRUE(services::InstallServices(database()));
    EXPECT_EQ(Depth(), 0);
    Sql("INSERT INTO units (name, plural) VALUES ('box', 'boxes')");
    EXPECT_EQ(SqlInt("SELECT count(*) FROM units WHERE name = 'box' AND revision > acked_revision"), 1);
}

// The check after a run and a document's look for its entries each find the
// derived rows through the document's link, never through the payment link
// (0 on every document's entry) nor by walking the table: without
// statistics, and with statistics that make the payment link look narrow
// and the document's look useless.
TEST_F(DerivedChecksTest, DerivedRowsAreFoundByTheirDocumentsLinkWhateverTheStatistics) {
    std::vector<std::string> statements = services::CheckStatements();
    for (const char* column :
         {"invoice_id", "sales_receipt_id", "purchase_invoice_id", "expense_report_id", "payment_id"}) {
        const std::string where = services::DerivedEntriesWhere(column);
        ASSERT_FALSE(where.empty()) << column;
        statements.push_back("SELECT id FROM journal_entries WHERE " + where + " AND deleted IS NULL");
    }
    EXPECT_EQ(services::DerivedEntriesWhere("opening_balance_id"), "");

    auto r = database().write([&](db::Conn& c) -> db::Status {
        for (const bool misleading : {false, true}) {
            SCOPED_TRACE(misleading ? "misleading statistics" : "no statistics");
            if (misleading) {
                if (auto a = c.exec("ANALYZE"); !a) return a;
                if (auto d = c.exec("DELETE FROM sqlite_stat1"); !d) return d;
                for (const char* index :
                     {"idx_journal_entries_invoice", "idx_journal_entries_sales_receipt",
                      "idx_journal_entries_purchase_invoice", "idx_journal_entries_expense_report",
                      "idx_stock_waybill", "idx_stock_stocktaking"}) {
                    const std::string table =
                        std::string(index).starts_with("idx_stock") ? "stock_movements" : "journal_entries";
                    if (auto i = db::exec(c, "INSERT INTO sqlite_stat1 (tbl, idx, stat) VALUES (?, ?, ?)",
                                          table, std::string(index), std::string("1000000 1000000"));
                        !i)
                        return std::unexpected(i.error());
                }
                if (auto i =
                        db::exec(c,
                                 "INSERT INTO sqlite_stat1 (tbl, idx, stat) VALUES ('journal_entries', "
                                 "'idx_journal_entries_payment', '1000000 1'), ('journal_entries', NULL, "
                                 "'1000000'), ('stock_movements', NULL, '1000000')");
                    !i)
                    return std::unexpected(i.error());
                // The statistics are read again on this connection.
                if (auto a = c.exec("ANALYZE sqlite_master"); !a) return a;
            }
            for (const std::string& sql : statements) {
                auto plan = Plan(c, sql);
                if (!plan) return std::unexpected(plan.error());
                const bool payments = sql.find("\"payment_id\" = ?") != std::string::npos;
                EXPECT_EQ(plan->find("SCAN TABLE journal_entries"), std::string::npos) << sql << "\n"
                                                                                       << *plan;
                EXPECT_EQ(plan->find("SCAN TABLE stock_movements"), std::string::npos) << sql << "\n"
                                                                                       << *plan;
                EXPECT_EQ(plan->find("idx_journal_entries_payment") != std::string::npos, payments)
                    << sql << "\n"
                    << *plan;
                EXPECT_TRUE(plan->find("INDEX idx_journal_entries_") != std::string::npos ||
                            plan->find("INDEX idx_stock_") != std::string::npos)
                    << sql << "\n"
                    << *plan;
            }
        }
        // The statistics were the test's alone.
        return std::unexpected(db::Error("rolled back"));
    });
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, "rolled back");
}

}  // namespace derived_checks_test
