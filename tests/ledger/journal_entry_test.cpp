// The posting gate through /journalentries and the life of a manual entry.
#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

#include "api/db/orm.h"
#include "tests/ledger/journal_fixture.h"

namespace tolva::test {
namespace {

using nlohmann::json;

// The one active year covers 2024, so a date in 2030 breaks the year rule on purpose. Tests that
// need other years change them by SQL.
class JournalTest : public JournalFixture {
  protected:
    void SetUp() override {
        JournalFixture::SetUp();
        AddYear("2024-01-01", "2024-12-31");
    }
    // The amounts go into the body unrounded, so the tests can send values off the cent and leave
    // the rounding to the gate.
    json row(int64_t account, double debit, double credit) {
        return {{"account_id", account}, {"debit", debit}, {"credit", credit}};
    }
    json entry(const std::string& date, json rows) {
        return {{"date", date}, {"name", "Manual"}, {"accounts", std::move(rows)}};
    }
};

// The six rules in their order: each case breaks one rule and the ones after
// it, so that only the first broken rule may answer.
TEST_F(JournalTest, PostingGateAnswersTheFirstBrokenRule) {
    int64_t cash = chart_.cash, capital = chart_.capital;
    struct Case {
        const char* what;
        json body;
        std::string error;
    };
    // Most bodies are dated 2030, so the year rule is broken as well and must stay silent until
    // the last case. The unknown account 4242 also comes with 10 against 11, yet the account is
    // named first. In the rounding cases 0.004 becomes 0.00 and the row counts as empty, although
    // the raw sums meet at 100; 99.994 becomes 99.99 and misses 100.00; 99.999 becomes 100.00 and
    // gets as far as the year.
    const Case cases[] = {
        {"no date", entry("", json::array({row(cash, 1, 0)})), "Date is mandatory"},
        {"one row", entry("2024-02-01", json::array({row(0, 0, 0)})),
         "Journal entry must have minimum two accounts included"},
        {"zero row before unknown account",
         entry("2030-01-01", json::array({row(cash, 5, 0), row(capital, 0, 0), row(9999, 5, 0)})),
         "Journal entry account has zero debit and credit"},
        {"both sides", entry("2030-01-01", json::array({row(cash, 10, 10), row(capital, 0, 10)})),
         "Journal entry account has both debit and credit values"},
        {"unknown account", entry("2030-01-01", json::array({row(cash, 10, 0), row(4242, 0, 11)})),
         "Unknown account ID #4242"},
        {"account id 0", entry("2030-01-01", json::array({row(0, 10, 0), row(capital, 0, 11)})),
         "Unknown account ID #0"},
        {"row zero once rounded",
         entry("2030-01-01",
               json::array({row(cash, 100, 0), row(capital, 0, 99.996), row(chart_.bank, 0, 0.004)})),
         "Journal entry account has zero debit and credit"},
        {"rounded sums differ",
         entry("2030-01-01", json::array({row(cash, 100, 0), row(capital, 0, 99.994)})),
         "Journal entry debits and credits do not match"},
        {"no active year", entry("2030-01-01", json::array({row(cash, 100, 0), row(capital, 0, 99.999)})),
         "No active accounting year found"},
    };
    for (const auto& c : cases) EXPECT_EQ(Post("/journalentries", c.body).error_reason(), c.error) << c.what;

    // A date that does not parse answers the parser's text, before the rows.
    auto bad = Post("/journalentries", entry("15.06.2024", json::array()));
    EXPECT_EQ(bad.api_status(), 1);
    // Only the date is looked for in the text, since the rest of the wording belongs to the
    // parser.
    EXPECT_NE(bad.error_reason().find("15.06.2024"), std::string::npos) << bad.error_reason();
    // None of the refused bodies above may have left an entry behind.
    EXPECT_EQ(SqlInt("SELECT count(*) FROM journal_entries"), 0);

    // Sums that meet at cents pass; negative amounts, archived and group
    // accounts pass the row rules.
    const json passing[] = {
        entry("2024-02-01", json::array({row(cash, 100, 0), row(capital, 0, 99.999)})),
        entry("2024-02-01", json::array({row(cash, -50, 0), row(capital, 0, -50)})),
        entry("2024-02-01", json::array({row(chart_.archived, 0.1, 0), row(chart_.assets, 0.2, 0),
                                         row(chart_.equity, 0, 0.3)})),
    };
    // The first body has the amounts of the last refused case and differs only in its date, which
    // now lies in the active year. In the third, 0.1 + 0.2 is not exactly 0.3 in doubles, so it
    // passes only because the sums are compared at cents.
    for (const auto& body : passing) EXPECT_EQ(Post("/journalentries", body).api_status(), 0) << body.dump();
}

// The gate writes whole cents: each row rounded half away from zero; where
// the rounded rows miss the balance the sums kept, the largest row takes the
// difference.
TEST_F(JournalTest, PostingGateStoresRowsInWholeCents) {
    int64_t cash = chart_.cash, bank = chart_.bank, capital = chart_.capital;
    struct Case {
        const char* what;
        json rows;
        std::vector<std::pair<double, double>> stored;  // debit, credit by row
    };
    // 2.675 is held in a double as slightly less than 2.675, yet 2.68 is expected, so the rounding
    // must not be misled by the binary value. In the last case the debits become 0.13 + 0.13 =
    // 0.26, and the credit of 0.25, the largest row, is raised to 0.26 to meet them.
    const Case cases[] = {
        {"a row off the cent",
         json::array({row(cash, 100, 0), row(capital, 0, 99.999)}),
         {{100, 0}, {0, 100}}},
        {"halves round away from zero",
         json::array({row(cash, 2.675, 0), row(capital, 0, 1.115), row(bank, 0, 1.56)}),
         {{2.68, 0}, {0, 1.12}, {0, 1.56}}},
        // 0.125 twice rounds to 0.26 against 0.25: the largest row takes the cent.
        {"rounding breaks the balance",
         json::array({row(cash, 0.125, 0), row(bank, 0.125, 0), row(capital, 0, 0.25)}),
         {{0.13, 0}, {0.13, 0}, {0, 0.26}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto a = Post("/journalentries", entry("2024-02-01", c.rows));
        ASSERT_EQ(a.api_status(), 0) << a.body;
        const std::string id = std::to_string(a.result()["id"].get<int64_t>());
        std::vector<std::pair<double, double>> stored;
        auto read = database().read([&](db::Conn& conn) {
            // The rows are read from the table itself, so that a rounded answer cannot hide
            // unrounded storage. Sorting by the sorting column brings them back in the order of
            // the body, which the comparison by position needs.
            return db::query_each(
                conn,
                "SELECT debit, credit FROM journal_entry_accounts WHERE journal_entry_id = " + id +
                    " ORDER BY sorting",
                [&](const db::Statement& r) { stored.emplace_back(r.real(0), r.real(1)); });
        });
        ASSERT_TRUE(read) << read.error();
        // The doubles are compared without a tolerance: a stored value has to be exactly the
        // double nearest to its cents.
        EXPECT_EQ(stored, c.stored);
        // The answer shows what was stored.
        for (size_t i = 0; i < c.stored.size(); ++i)
            EXPECT_EQ(a.result()["accounts"][i]["debit"].get<double>(), c.stored[i].first) << i;
    }
}

// One entry walks through its whole life, and each step relies on the state the one before left: a
// draft is created, changed by another user, confirmed, refused for changes, returned to draft and
// deleted.
TEST_F(JournalTest, ManualEntryGoesDraftConfirmUnconfirm) {
    // The second user makes the change of owner visible: the username goes from admin to clerk on
    // update and back to admin on confirmation.
    int64_t clerk = AddUser("clerk", 1);
    std::string clerk_token = TokenFor(clerk, "clerk");
    // Status and source links of the body are not taken.
    json body = entry("2024-03-05", json::array({row(chart_.cash, 120.5, 0), row(chart_.capital, 0, 120.5)}));
    body["status"] = "C";
    body["invoice_id"] = 7;
    body["receipt_id"] = 8;
    body["payment_id"] = 9;
    body["opening_balance_id"] = 10;
    body["purchase_invoice_id"] = 11;
    body["expense_report_id"] = 12;
    // The name sent with a row is ignored; the answer shows Cash, the name of the account in the
    // chart.
    body["accounts"][0]["name"] = "whatever";
    auto created = Post("/journalentries", body);
    ASSERT_EQ(created.api_status(), 0) << created.body;
    const json& e = created.result();
    EXPECT_EQ(e["status"], "D");
    EXPECT_EQ(e["username"], "admin");
    for (const char* link : {"invoice_id", "receipt_id", "payment_id", "opening_balance_id",
                             "purchase_invoice_id", "expense_report_id"})
        EXPECT_EQ(e[link], 0) << link;
    ASSERT_EQ(e["accounts"].size(), 2u);
    EXPECT_EQ(e["accounts"][0]["name"], "Cash");
    EXPECT_EQ(e["accounts"][0]["code"], "1010");
    EXPECT_EQ(e["accounts"][1]["sorting"], 1);
    EXPECT_EQ(e["UUID"].get<std::string>().size(), 27u);
    std::string id = std::to_string(int64_t(e["id"]));
    // The links sent were all positive, so the sum of the columns is above zero as soon as one of
    // them was stored. The body's receipt_id is sales_receipt_id in the table.
    EXPECT_EQ(
        SqlInt("SELECT count(*) FROM journal_entries WHERE invoice_id + sales_receipt_id + payment_id + "
               "opening_balance_id + purchase_invoice_id + expense_report_id > 0"),
        0);

    // Update replaces the rows and again drops the links.
    json changed =
        entry("2024-03-06",
              json::array({row(chart_.bank, 0, 40), row(chart_.cash, 30, 0), row(chart_.cash, 10, 0)}));
    changed["invoice_id"] = 7;
    auto updated = api().put("/journalentries/" + id, changed.dump(), clerk_token);
    ASSERT_EQ(updated.api_status(), 0) << updated.body;
    EXPECT_EQ(updated.result()["username"], "clerk");
    EXPECT_EQ(updated.result()["invoice_id"], 0);
    // Three rows and not five: the two rows of the first version are gone.
    EXPECT_EQ(SqlInt("SELECT count(*) FROM journal_entry_accounts"), 3);
    auto got = Get("/journalentries/" + id);
    ASSERT_EQ(got.result()["accounts"].size(), 3u);
    // The rows keep the order of the body and are numbered from 0, so Bank comes first, and two
    // rows on the same account are not merged.
    EXPECT_EQ(got.result()["accounts"][0]["code"], "1020");
    EXPECT_EQ(got.result()["accounts"][2]["sorting"], 2);
    EXPECT_EQ(got.result()["date"], "2024-03-06");

    auto confirmed = Put("/journalentries/confirm/" + id, json::object());
    ASSERT_EQ(confirmed.api_status(), 0) << confirmed.body;
    EXPECT_EQ(confirmed.result()["status"], "C");
    EXPECT_EQ(confirmed.result()["username"], "admin");
    // From here until the entry is unconfirmed, a second confirmation, an update and a deletion
    // are all refused, each with its own text.
    EXPECT_EQ(Put("/journalentries/confirm/" + id, json::object()).error_reason(),
              "Journal entry already confirmed");
    EXPECT_EQ(Put("/journalentries/" + id, changed).error_reason(),
              "Confirmed journal entry cannot be changed");
    EXPECT_EQ(Del("/journalentries/" + id).error_reason(), "Confirmed journal entry cannot be deleted");

    auto draft = Put("/journalentries/unconfirm/" + id, json::object());
    EXPECT_EQ(draft.result()["status"], "D");
    EXPECT_EQ(Put("/journalentries/unconfirm/" + id, json::object()).error_reason(),
              "Journal entry already in draft state");
    EXPECT_EQ(Del("/journalentries/" + id).api_status(), 0);
    EXPECT_EQ(Get("/journalentries/" + id).error_reason(), "record not found");
    // The rows go together with their entry; none may be left without one.
    EXPECT_EQ(SqlInt("SELECT count(*) FROM journal_entry_accounts"), 0);
}

TEST_F(JournalTest, ConfirmNeedsAnActiveYearAndLinkedEntriesStayConfirmed) {
    auto a = Post("/journalentries",
                  entry("2024-04-01", json::array({row(chart_.cash, 1, 0), row(chart_.sales, 0, 1)})));
    std::string id = std::to_string(int64_t(a.result()["id"]));
    // The entry was posted while the year was active, so the refusal below shows that confirming
    // checks the year again and does not rely on the check made at posting.
    Sql("UPDATE accounting_years SET active = 0");
    EXPECT_EQ(Put("/journalentries/confirm/" + id, json::object()).error_reason(),
              "No active accounting year found");
    // The refused confirmation must leave the entry a draft, not half confirmed.
    EXPECT_EQ(SqlInt("SELECT count(*) FROM journal_entries WHERE status = 'D'"), 1);
    Sql("UPDATE accounting_years SET active = 1");

    // An entry a document posted (here one marked by SQL) cannot be
    // unconfirmed, and one whose source cannot be read back is not deleted.
    EXPECT_EQ(Put("/journalentries/confirm/" + id, json::object()).api_status(), 0);
    // No invoice with id 3 was made, so deleting the entry fails when its source is looked up. The
    // expense report link set further down answers with the ordinary refusal for confirmed entries
    // instead.
    Sql("UPDATE journal_entries SET invoice_id = 3");
    EXPECT_EQ(Put("/journalentries/unconfirm/" + id, json::object()).error_reason(),
              "This transaction cannot be unconfirmed");
    EXPECT_EQ(Del("/journalentries/" + id).error_reason(), "record not found");
    Sql("UPDATE journal_entries SET invoice_id = 0, expense_report_id = 4");
    EXPECT_EQ(Del("/journalentries/" + id).error_reason(), "Confirmed journal entry cannot be deleted");
    // Neither refused deletion may have removed the two rows on its way.
    EXPECT_EQ(SqlInt("SELECT count(*) FROM journal_entry_accounts"), 2);
}

TEST_F(JournalTest, SynchronisedEntryIsSoftDeletedWithItsRowsGone) {
    auto a = Post("/journalentries",
                  entry("2024-04-01", json::array({row(chart_.cash, 1, 0), row(chart_.sales, 0, 1)})));
    std::string id = std::to_string(int64_t(a.result()["id"]));
    // The server_id marks the entry as synchronised. Setting edited to 0 first makes the later
    // test for edited > 0 prove that the deletion itself wrote the column.
    Sql("UPDATE journal_entries SET server_id = 5, edited = 0");
    EXPECT_EQ(Del("/journalentries/" + id).api_status(), 0);
    // The entry stays in the table with deleted set, while its rows are really removed; to a
    // reader it is not found, just like one that never existed.
    EXPECT_EQ(SqlInt("SELECT count(*) FROM journal_entries WHERE deleted IS NOT NULL AND edited > 0"), 1);
    EXPECT_EQ(SqlInt("SELECT count(*) FROM journal_entry_accounts"), 0);
    EXPECT_EQ(Get("/journalentries/" + id).error_reason(), "record not found");
}

TEST_F(JournalTest, ConcurrentConfirmationsConfirmOnce) {
    auto a = Post("/journalentries",
                  entry("2024-04-01", json::array({row(chart_.cash, 1, 0), row(chart_.sales, 0, 1)})));
    std::string path = "/journalentries/confirm/" + std::to_string(int64_t(a.result()["id"]));
    // The vector has its full size before the threads start and each thread writes only its own
    // element, so no lock is needed; the values are read after the joins.
    std::vector<int> statuses(6);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < statuses.size(); ++i)
        threads.emplace_back([&, i] { statuses[i] = api().put(path, "{}", admin_token_).api_status(); });
    for (auto& t : threads) t.join();
    // One of the six requests must win and the others must be refused. Two successes would mean
    // that the check for the draft state and the change of status can be split by another request.
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 0), 1);
}

// The account list and the choice of an account let go of the open database
// while journal writes run on it: every write started keeps its handle to its
// end, and the next one opens the database again.
TEST_F(JournalTest, AccountListingBesideWritersFailsNoWrite) {
    // Both values are shared between threads. The flag keeps the lister going until the writers
    // are done, and the counter also picks the path: even turns ask for the list, odd turns
    // validate.
    std::atomic<bool> writing{true};
    std::atomic<int> listings{0};
    std::thread lister([&] {
        while (writing) {
            const char* path = listings % 2 ? "/certificate/validate" : "/certificate/list";
            EXPECT_EQ(api().get(path).api_status(), 0) << path;
            ++listings;
        }
    });
    constexpr int kWriters = 4, kEach = 15;
    std::atomic<int> failed{0};
    std::string first_failure;
    std::mutex mu;
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w)
        writers.emplace_back([&] {
            for (int i = 0; i < kEach; ++i) {
                auto a =
                    Post("/journalentries",
                         entry("2024-03-01", json::array({row(chart_.cash, 1, 0), row(chart_.sales, 0, 1)})));
                if (a.api_status() == 0) continue;
                // The lock guards the string, which several writers could set at once. Only the
                // writer that finds the count at 0 stores its answer, so the first failure is the
                // one reported.
                std::lock_guard lock(mu);
                if (failed++ == 0) first_failure = a.body;
            }
        });
    for (auto& t : writers) t.join();
    // The writers are joined before the flag is cleared, so the listings go on for as long as any
    // write runs. Joining the lister before clearing the flag would wait forever.
    writing = false;
    lister.join();

    // Without enough listings beside the writes the test would pass and prove nothing.
    EXPECT_GT(listings, kWriters);
    EXPECT_EQ(failed, 0) << first_failure;
    auto listed = Get("/journalentries?date_start=2024-03-01&date_end=2024-03-01");
    ASSERT_EQ(listed.api_status(), 0) << listed.body;
    // 4 writers with 15 entries each make 60, so no write reported as done may be lost and none
    // may be stored twice.
    EXPECT_EQ(listed.result().size(), size_t{kWriters * kEach});
}

TEST_F(JournalTest, ListIsDatedNewestFirstWithRows) {
    // June 10 is posted last, after June 15, so an order by id would differ from the expected
    // order by date.
    for (const char* date : {"2024-05-31", "2024-06-01", "2024-06-15", "2024-06-10"})
        Post("/journalentries", entry(date, json::array({row(chart_.cash, 2, 0), row(chart_.sales, 0, 2)})));
    // Id 4 is the fourth entry posted, dated 2024-06-10; this relies on the ids of a new database
    // counting from 1.
    Put("/journalentries/confirm/4", json::object());

    // Without parameters: from the first of the current month to today.
    auto month = Get("/journalentries");
    ASSERT_EQ(month.api_status(), 0) << month.body;
    std::vector<std::string> dates;
    for (const auto& e : month.result()) {
        dates.push_back(e["date"]);
        EXPECT_EQ(e["accounts"].size(), 2u);
    }
    // With the clock at 2024-06-15 the default range is June 1 to June 15. Both ends belong to it,
    // and May 31 falls out by one day.
    EXPECT_EQ(dates, (std::vector<std::string>{"2024-06-15", "2024-06-10", "2024-06-01"}));

    auto confirmed = Get("/journalentries?date_start=2024-01-01&date_end=2024-12-31&status=C");
    ASSERT_EQ(confirmed.result().size(), 1u);
    EXPECT_EQ(confirmed.result()[0]["date"], "2024-06-10");
    auto may = Get("/journalentries?date_start=2024-05-31&date_end=2024-05-31");
    ASSERT_EQ(may.result().size(), 1u);
    // A date without leading zeros is refused and not read as May 1.
    EXPECT_EQ(Get("/journalentries?date_start=2024-5-1").api_status(), 1);
}

}  // namespace
}  // namespace tolva::test
