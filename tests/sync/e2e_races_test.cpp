// Requests that change the books while a run exchanges them: whatever the
// run receives afterwards never brings back, re-confirms or re-links what the
// requests took back or deleted, on either machine.
#include <atomic>
#include <chrono>
#include <ctime>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/sync_fixture.h"

namespace tolva::test {
namespace {

using nlohmann::json;

// Takes confirmed documents back through the API while a run of the same machine is held in
// mid-exchange, then looks for traces of them on both machines. SetUp prepares numbering and
// shared records on A and settles them; each test hands Rounds a function that makes a confirmed
// document and a list of services to hold at. Rounds ends with a Settle, so NothingCameBack must
// follow it to judge a finished state. The ids and today_ are set in SetUp and only read
// afterwards.
class SyncRacesE2E : public SyncTest {
  protected:
    void SetUp() override {
        SyncTest::SetUp();
        if (HasFatalFailure()) return;
        // Edits as the API makes them: with their edit time, so that they go up
        // (the setup's run may have closed the second the rows were last sent in).
        Sql(A(),
            "UPDATE number_sequences SET number_start = 1, number_end = 100000000, start_date = "
            "'2000-01-01', end_date = '2099-12-31', edited = strftime('%s', 'now') "
            "WHERE id = (SELECT min(id) FROM number_sequences)");
        // Invoices and expense reports draw on the same lowest-id sequence, the one widened above.
        // A test needs 200 numbers from it: 5 rounds of 40 documents.
        Sql(A(),
            "UPDATE users SET invoice_sequence_id = (SELECT min(id) FROM number_sequences), "
            "expense_report_sequense_id = (SELECT min(id) FROM number_sequences), "
            "edited = strftime('%s', 'now') WHERE id = " +
                std::to_string(A().admin_id));
        char today[16];
        // The date is the local one, and the buffer's 16 bytes hold its 10 characters and the
        // terminator. NothingCameBack filters by this same text, so documents and checks agree on
        // the day.
        std::time_t now = std::time(nullptr);
        std::tm tm{};
        localtime_r(&now, &tm);
        std::strftime(today, sizeof today, "%Y-%m-%d", &tm);
        today_ = today;
        revenue_ = SqlInt(A(), "SELECT id FROM accounts WHERE type = 'ISR' ORDER BY id LIMIT 1");
        expense_ = SqlInt(A(), "SELECT id FROM accounts WHERE type = 'ISE' ORDER BY id LIMIT 1");
        cash_ = SqlInt(A(), "SELECT id FROM accounts WHERE code = '1110'");
        tax_ = SqlInt(A(), "SELECT id FROM taxes ORDER BY id LIMIT 1");
        customer_ = Create(A(), "/customers", {{"name", "Race buyer"}});
        vendor_ = Create(A(), "/vendors", {{"name", "Race vendor"}});
        staff_ = Create(
            A(), "/staff",
            {{"firstname", "Rae"}, {"lastname", "Cruz"}, {"hired_date", today_}, {"salary_type", "M"}});
        item_ = Create(A(), "/items",
                       {{"name", "Race widget"},
                        {"type", "S"},
                        {"sales_account_id", revenue_},
                        {"purchase_account_id", expense_}});
        // The shared records are exchanged before the first round, so B already holds what the
        // documents refer to.
        Settle();
    }

    // A confirmed invoice's id.
    int64_t ConfirmedInvoice() {
        json rows = json::array({{{"description", "Row"},
                                  {"price", 10},
                                  {"quantity", 1},
                                  {"tax_id", tax_},
                                  {"item_id", item_},
                                  {"account_id", revenue_}}});
        int64_t id = Create(A(), "/invoices",
                            {{"number", "draft"},
                             {"customer_id", customer_},
                             {"date", today_},
                             {"duedate", today_},
                             {"rows", rows}});
        // An ASSERT cannot be used in a function that returns a value, so a refused opening is
        // recorded and the id is returned all the same.
        auto open = A().Put("/invoices/open/" + std::to_string(id), json::object());
        EXPECT_EQ(open.api_status(), 0) << open.body;
        return id;
    }
    int64_t ConfirmedReport() {
        json rows = json::array({{{"vendor_id", vendor_},
                                  {"number", "R-1"},
                                  {"account_id", expense_},
                                  {"tax_id", tax_},
                                  {"price", 10}}});
        int64_t id = Create(A(), "/expensereports",
                            {{"number", "draft"},
                             {"staff_id", staff_},
                             {"date", today_},
                             {"currency_id", 1},
                             {"currency_rate", 1},
                             {"rows", rows}});
        // Unlike an invoice, a report is confirmed by a GET that names the account to credit in
        // its query, here the one with code 1110.
        auto confirm = A().Get("/expensereports/confirm/" + std::to_string(id) +
                               "?credit_account_id=" + std::to_string(cash_));
        EXPECT_EQ(confirm.api_status(), 0) << confirm.body;
        return id;
    }

    // Rounds of: confirm 40 documents, start a run on A that waits at the
    // service on `hang[round]` (after A read it), and meanwhile unconfirm and
    // delete all 40 from four clients.
    void Rounds(const std::string& path, const std::function<int64_t()>& confirmed,
                const std::vector<std::string>& hang) {
        for (size_t round = 0; round < hang.size(); ++round) {
            SCOPED_TRACE(path + " round " + std::to_string(round) + ", waiting at " + hang[round]);
            std::vector<int64_t> ids;
            for (int i = 0; i < 40; ++i) ids.push_back(confirmed());
            // The request counts must start from zero: one left from an earlier round would end
            // the wait below before this run had reached the service.
            ResetStandin();
            Faults({{{"kind", "hold"}, {"service", hang[round]}, {"seconds", 120}, {"count", 1}}});
            // The runner thread writes this and it is read only after the join, so it needs no
            // lock. The flag beside it is atomic because the loop below polls it during the run.
            std::expected<bool, std::string> run = false;
            std::atomic<bool> ran{false};
            std::thread runner([&] {
                run = Run(A());
                ran = true;
            });
            // Held there, or the run had nothing for that service and ended.
            const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);
            while (!ran && Stats()["services"].value(hang[round], 0) == 0 &&
                   std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));  // polls the facts
            // Fails if the two minutes passed with neither event. It is an EXPECT because
            // returning here would destroy a joinable thread, which terminates the program.
            EXPECT_TRUE(ran || Stats()["services"].value(hang[round], 0) > 0);
            std::atomic<int> failed{0};
            std::vector<std::thread> clients;
            // Each client starts at its own number and steps by 4, so no document is handled
            // twice: client 1 takes 1, 5, 9 up to 37, ten in all. The number is captured by value
            // because the loop goes on changing it.
            for (size_t c = 0; c < 4; ++c)
                clients.emplace_back([&, c] {
                    for (size_t i = c; i < ids.size(); i += 4) {
                        const std::string id = std::to_string(ids[i]);
                        // A document is unconfirmed before it is deleted. Refusals are counted
                        // atomically across the clients and judged once, after all threads have
                        // ended.
                        if (A().Put(path + "/unconfirm/" + id, json::object()).api_status() != 0) ++failed;
                        if (A().Del(path + "/" + id).api_status() != 0) ++failed;
                    }
                });
            // Joining before the release guarantees that all 40 are taken back while a held run
            // still waits for its answer, so what it then receives is older than the deletions.
            for (auto& t : clients) t.join();
            // The service answers only once every client is done.
            Release();
            runner.join();
            // This checks that the run returned a value and not an error; the bool inside is not
            // looked at. Both threads' work is joined by now, so leaving early is harmless.
            ASSERT_TRUE(run) << run.error();
            EXPECT_EQ(failed, 0);
        }
        // A run that ended without calling the service leaves its hold unused, and it must not
        // stall the runs that settle the machines.
        Faults(json::array());
        Settle();
    }

    // What no machine may hold once the documents are gone.
    void NothingCameBack(const std::string& table, const std::string& link) {
        for (Machine* m : {&A(), &B()}) {
            SCOPED_TRACE(m->name);
            EXPECT_EQ(SqlInt(*m, "SELECT count(*) FROM " + table + " WHERE deleted IS NULL"), 0);
            // Counts live entries without a live document behind them. An entry whose link is NULL
            // matches no document and is counted as well, so a lost link shows up too.
            EXPECT_EQ(SqlInt(*m,
                             "SELECT count(*) FROM journal_entries j WHERE j.deleted IS NULL AND NOT EXISTS "
                             "(SELECT 1 FROM " +
                                 table + " d WHERE d.id = j." + link + " AND d.deleted IS NULL)"),
                      0);
            // The test's documents all carry today's date, so no live entry of today may have
            // account rows left.
            EXPECT_EQ(SqlInt(*m,
                             "SELECT count(*) FROM journal_entry_accounts r JOIN journal_entries j ON j.id = "
                             "r.journal_entry_id WHERE j.deleted IS NULL AND j.date = '" +
                                 today_ + "'"),
                      0);
            // The reverse case: account rows whose entry is deleted or does not exist.
            EXPECT_EQ(SqlInt(*m,
                             "SELECT count(*) FROM journal_entry_accounts r WHERE NOT EXISTS (SELECT 1 FROM "
                             "journal_entries j WHERE j.id = r.journal_entry_id AND j.deleted IS NULL)"),
                      0);
            // The books seen through the API: with every document of the day gone, debit and
            // credit turnover must both be 0, not merely equal.
            auto tb = m->Get("/trialbalance?date_start=" + today_ + "&date_end=" + today_);
            ASSERT_EQ(tb.api_status(), 0) << tb.body;
            EXPECT_EQ(tb.result()["totals"]["turnover_debit"], 0) << tb.result()["totals"];
            EXPECT_EQ(tb.result()["totals"]["turnover_credit"], 0) << tb.result()["totals"];
        }
        EXPECT_EQ(Differences(), "");
    }

    std::string today_;
    // These are A's ids, so they are used only in requests to A; the checks on both machines go by
    // table and date.
    int64_t revenue_ = 0, expense_ = 0, cash_ = 0, tax_ = 0, customer_ = 0, vendor_ = 0, staff_ = 0,
            item_ = 0;
};

TEST_F(SyncRacesE2E, InvoicesTakenBackDuringARunStayGone) {
    // One round for each name, in this order. The document's own service and the journal's are
    // each held twice, so the later rounds start with earlier deletions already on record.
    Rounds("/invoices", [this] { return ConfirmedInvoice(); },
           {"Invoice", "JournalEntry", "Invoice", "JournalEntry", "Unit"});
    NothingCameBack("invoices", "invoice_id");
}

TEST_F(SyncRacesE2E, ExpenseReportsTakenBackDuringARunStayGone) {
    Rounds("/expensereports", [this] { return ConfirmedReport(); },
           {"ExpenseReport", "JournalEntry", "ExpenseReport", "JournalEntry", "Unit"});
    // The link is the journal column that points to the report, so entries are matched against
    // reports and not invoices.
    NothingCameBack("expense_reports", "expense_report_id");
}

}  // namespace
}  // namespace tolva::test
