// Expense reports: totals, rules, confirmation with its number and entry,
// unconfirmation, the draft-only changes and the rights of the state changes.
#include "api/helpers/dates.h"
#include "tests/purchases/means_fixture.h"

namespace tolva::test {
namespace expense_tests {

using nlohmann::json;

// Accounts of the default chart: 1110 Cash (38), 5110 Bank Service Charges
// (19), 5010 Cost of Goods Sold (17), 2130 Taxes payable (65, the purchase
// account of both default taxes). Taxes: 1 "VAT12" 12 %, 2 "VAT0".
constexpr int64_t kCash = 38, kCharges = 19, kGoods = 17;

// Every test starts with one added staff member, one added vendor and an administrator whose
// reports draw their numbers from sequence 1. Tests build a body with Row and Report, store it
// through Draft, then drive the state changes over the API and check the tables directly with SQL.
class ExpenseReportTest : public MeansTest {
  protected:
    void SetUp() override {
        MeansTest::SetUp();
        // The base set-up can fail fatally without stopping this function, and the inserts below
        // need its database.
        if (HasFatalFailure()) return;
        Sql("INSERT INTO staffs (first_name, last_name) VALUES ('Ann', 'Cruz')");
        Sql("INSERT INTO contacts (name, is_vendor) VALUES ('Shell', 1)");
        // The highest id is that of the row just inserted, so the tests don't depend on what the
        // tables held before.
        staff_ = SqlInt("SELECT max(id) FROM staffs");
        vendor_ = SqlInt("SELECT max(id) FROM contacts");
        // The administrator numbers reports from the default sequence.
        Sql("UPDATE users SET expense_report_sequense_id = 1 WHERE id = " + std::to_string(admin_id_));
        // Read once, so that the date sent in a report and the date expected on its journal entry
        // are the same string.
        today_ = helpers::GetCurrentDate();
    }

    // The row carries no tax_total; a test that needs one adds it to the result.
    json Row(double price, int64_t tax, int64_t account) const {
        return {{"vendor_id", vendor_},
                {"number", "R-1"},
                {"account_id", account},
                {"tax_id", tax},
                {"price", price}};
    }
    // The number "draft" is a placeholder that confirmation replaces, so finding it still stored
    // proves that no number was given.
    json Report(json rows) const {
        return {{"number", "draft"}, {"staff_id", staff_}, {"date", today_},
                {"currency_id", 1},  {"currency_rate", 1}, {"rows", std::move(rows)}};
    }
    // A stored draft's id.
    int64_t Draft(json rows) {
        // A non-fatal check is used because a fatal one can't stand in a function that returns a
        // value. Callers get 0 when the answer has no id.
        auto a = Post("/expensereports", Report(std::move(rows)));
        EXPECT_EQ(a.api_status(), 0) << a.body;
        return a.result().value("id", int64_t{0});
    }
    // The default credits account 38, the same as kCash. A test that passes its own query replaces
    // all of it, so it must name the credit account again.
    Answer Confirm(int64_t id, const std::string& query = "?credit_account_id=38") {
        return Get("/expensereports/confirm/" + std::to_string(id) + query);
    }
    // This is the number the next confirmation will take; the counter moves on by one afterwards.
    int64_t Counter() { return SqlInt("SELECT current_number FROM number_sequences WHERE id = 1"); }
    // Soft-deleted entries are left out, so the count returns to 0 after an unconfirmation even
    // where a tombstone remains.
    int64_t Entries() { return SqlInt("SELECT count(*) FROM journal_entries WHERE deleted IS NULL"); }

    int64_t staff_ = 0, vendor_ = 0;
    std::string today_;
};

TEST_F(ExpenseReportTest, CalculateTotalsEachRow) {
    // No rows is a valid request: the sums are 0 and row_taxes is null, not an empty array.
    auto empty = Post("/expensereports/calculate", json::array());
    ASSERT_EQ(empty.api_status(), 0) << empty.body;
    EXPECT_EQ(empty.result(), (json{{"sum", 0}, {"tax", 0}, {"total", 0}, {"row_taxes", nullptr}}));
    // An unknown tax counts as rate 0.
    auto two = Post("/expensereports/calculate",
                    json::array({{{"price", 100.05}, {"tax_id", 1}}, {{"price", 50}, {"tax_id", 999}}}));
    ASSERT_EQ(two.api_status(), 0) << two.body;
    // 12 % of 100.05 is 12.006, rounded to 12.01 for the row. The total is then 150.05 + 12.01 =
    // 162.06.
    EXPECT_EQ(two.result()["row_taxes"], json::array({12.01, 0}));
    EXPECT_DOUBLE_EQ(two.result()["sum"].get<double>(), 150.05);
    EXPECT_DOUBLE_EQ(two.result()["tax"].get<double>(), 12.01);
    EXPECT_DOUBLE_EQ(two.result()["total"].get<double>(), 162.06);
    // 1e13 is ten times the upper limit; the message counts rows from 1.
    EXPECT_EQ(Post("/expensereports/calculate", json::array({{{"price", 1e13}}})).error_reason(),
              "Row #1: Price must be a number between -1000000000000 and 1000000000000");
    // The body is broken JSON, so it goes through the raw call as text instead of the JSON helper.
    EXPECT_EQ(api().post("/expensereports/calculate", "{", admin_token_).api_status(), 1);
}

// Where a case breaks two rules at once, the expected message shows which of them is checked
// first. Moving a check in the service can therefore fail this test even if every rule still
// holds.
TEST_F(ExpenseReportTest, RulesInTheirOrder) {
    // Each case begins with a fresh valid report and changes only what its function touches, so no
    // case inherits the fault of another.
    auto edit = [&](auto fn) {
        json r = Report(json::array({Row(100, 1, kCharges)}));
        fn(r);
        return r;
    };
    struct Case {
        json body;
        std::string error;
    };
    const Case cases[] = {
        {edit([](json& r) {
             // Both the number and the staff are missing here; the number is reported.
             r["number"] = "";
             r["staff_id"] = 0;
         }),
         "Invoice number is mandatory"},
        {edit([](json& r) { r["staff_id"] = 0; }), "Entity is mandatory"},
        {edit([](json& r) { r["date"] = ""; }), "Invoice date is mandatory"},
        {edit([](json& r) { r["date"] = "2026-1-05"; }), helpers::GetISO8601Date("2026-1-05").error()},
        {edit([](json& r) { r["rows"] = json::array(); }), "Missing expense items"},
        {edit([](json& r) {
             // With tax and account both missing, the tax is reported, although for ids that are
             // set but unknown the account comes before the tax, as the added row below shows.
             r["rows"][0]["tax_id"] = 0;
             r["rows"][0]["account_id"] = 0;
         }),
         "Expense row tax is mandatory"},
        {edit([](json& r) { r["rows"][0]["account_id"] = 0; }), "AccountID is mandatory"},
        {edit([](json& r) { r["rows"][0]["vendor_id"] = 0; }), "VendorID is mandatory"},
        {edit([](json& r) { r["rows"][0]["vendor_id"] = 999; }), "Vendor not found"},
        {edit([](json& r) { r["rows"][0]["account_id"] = 999; }), "Account is invalid"},
        {edit([](json& r) { r["rows"][0]["tax_id"] = 999; }), "Tax is invalid"},
        // Every row of the first before the second.
        {edit([&](json& r) { r["rows"].push_back(Row(5, 999, 999)); }), "Account is invalid"},
        {edit([](json& r) { r["rows"][0]["price"] = -2e12; }),
         "Row #1: Price must be a number between -1000000000000 and 1000000000000"},
    };
    for (const auto& c : cases) EXPECT_EQ(Post("/expensereports", c.body).error_reason(), c.error) << c.body;
    // A refusal must come before anything is written, so after all the cases the table is still
    // empty.
    EXPECT_EQ(SqlInt("SELECT count(*) FROM expense_reports"), 0);
    // Negative ids pass unlooked; a negative price is kept.
    auto ok = Post("/expensereports", edit([](json& r) {
                       r["staff_id"] = -1;
                       r["rows"][0]["price"] = -10;
                   }));
    EXPECT_EQ(ok.api_status(), 0) << ok.body;
}

// Three tax figures are kept apart here: the report's own total, worked out on saving; the row's
// figure, stored as the client sent it; and the row's figure in a single read, worked out again
// from price and rate.
TEST_F(ExpenseReportTest, CreateTotalsAndGetRecomputesRowTaxes) {
    json rows = json::array({Row(100, 1, kCharges), Row(50, 2, kGoods)});
    rows[0]["tax_total"] = 99;  // stored as sent
    json body = Report(rows);
    // The status sent by the client is ignored; the answer below is still a draft.
    body["status"] = "C";
    body["date"] = today_;
    auto a = Post("/expensereports", body);
    ASSERT_EQ(a.api_status(), 0) << a.body;
    EXPECT_EQ(a.result()["status"], "D");
    EXPECT_EQ(a.result()["username"], "admin");
    EXPECT_EQ(a.result()["subtotal"], 150);
    // The rows give 100 + 50 = 150 and the tax is 12 % of 100 plus 0 % of 50, so 162. The 99 sent
    // with the first row has no part in it.
    EXPECT_EQ(a.result()["total"], 162);
    EXPECT_EQ(a.result()["tax_total"], 12);
    const std::string one = "/expensereports/" + std::to_string(a.result()["id"].get<int64_t>());
    // The stored row still holds the 99, which is why the single read and the list below answer
    // differently for the same row.
    EXPECT_EQ(SqlInt("SELECT CAST(tax_total AS integer) FROM expense_report_rows ORDER BY id LIMIT 1"), 99);
    auto g = Get(one);
    ASSERT_EQ(g.api_status(), 0) << g.body;
    ASSERT_EQ(g.result()["rows"].size(), 2u);
    EXPECT_EQ(g.result()["rows"][0]["tax_total"], 12);
    EXPECT_EQ(g.result()["rows"][0]["vendor"]["name"], "Shell");
    EXPECT_EQ(g.result()["rows"][0]["account"]["code"], "5110");
    EXPECT_EQ(g.result()["rows"][1]["tax"]["code"], "VAT0");
    EXPECT_EQ(g.result()["staff"]["firstname"], "Ann");
    EXPECT_EQ(g.result()["currency"]["code"], "PHP");
    // A draft has no entry yet, and that is answered as an empty array, not null.
    EXPECT_EQ(g.result()["journal_entries"], json::array());
    // The list answers the rows' taxes as stored.
    auto l = Get("/expensereports");
    ASSERT_EQ(l.result().size(), 1u);
    EXPECT_EQ(l.result()[0]["rows"][0]["tax_total"], 99);
    EXPECT_EQ(Get("/expensereports/999").error_reason(), "record not found");
    // The update puts its own text before the read error, while the plain read returns the error
    // alone.
    EXPECT_EQ(Put("/expensereports/999", body).error_reason(), "Expense report not found. record not found");
}

TEST_F(ExpenseReportTest, ConfirmNumbersAndPostsOneEntryCreditFirst) {
    // Two rows on one account share its line; the zero-rate row opens no tax line.
    int64_t id = Draft(json::array({Row(100, 1, kCharges), Row(50, 1, kCharges), Row(30, 2, kGoods)}));
    ASSERT_GT(id, 0);
    const int64_t counter = Counter();

    // Refusals leave the report, the counter and the journal as they were.
    for (const std::string query : {"", "?credit_account_id=x", "?credit_account_id=99999"}) {
        // A missing, a non-numeric and an unknown account id all end in the same message.
        EXPECT_EQ(Confirm(id, query).error_reason(), "Account not found") << query;
    }
    EXPECT_EQ(Counter(), counter);
    EXPECT_EQ(Entries(), 0);
    EXPECT_EQ(SqlText("SELECT status FROM expense_reports"), "D");

    auto c = Confirm(id);
    ASSERT_EQ(c.api_status(), 0) << c.body;
    EXPECT_EQ(c.result()["status"], "C");
    // The report takes the counter's value from before the confirmation, and the counter then
    // stands one higher.
    EXPECT_EQ(c.result()["number"], std::to_string(counter));
    EXPECT_EQ(c.result()["total"], 198);
    EXPECT_EQ(c.result()["tax_total"], 18);
    EXPECT_EQ(Counter(), counter + 1);
    ASSERT_EQ(Entries(), 1);
    EXPECT_EQ(
        SqlText(
            "SELECT name || '|' || status || '|' || date || '|' || expense_report_id FROM journal_entries"),
        "Expense Report #" + std::to_string(counter) + "|C|" + today_ + "|" + std::to_string(id));
    // The credit of 198 comes first. The rows of 100 and 50 merge into one debit of 150, their
    // taxes 12 + 6 make 18, and the zero-rated row adds 30; 150 + 18 + 30 = 198. The tax line
    // stands before 5010 because the first row already brings it in, while 5010 first appears in
    // the third.
    EXPECT_EQ(
        SqlText(
            "SELECT group_concat(line, ' ') FROM (SELECT sorting || ':' || code || ':' || debit || ':' || "
            "credit AS line FROM journal_entry_accounts ORDER BY sorting)"),
        "0:1110:0.0:198.0 1:5110:150.0:0.0 2:2130:18.0:0.0 3:5010:30.0:0.0");
    // The confirmed report is neither confirmed again, changed nor deleted.
    EXPECT_EQ(Confirm(id).error_reason(), "Expense report is already confirmed");
    EXPECT_EQ(Put("/expensereports/" + std::to_string(id), Report(json::array({Row(1, 1, kCharges)})))
                  .error_reason(),
              "Confirmed expense report can not be updated");
    EXPECT_EQ(Del("/expensereports/" + std::to_string(id)).error_reason(),
              "Confirmed expense report can not be deleted");
    EXPECT_EQ(Counter(), counter + 1);
    // Neither the refused update nor the refused deletion may touch the rows, so all three are
    // still there.
    EXPECT_EQ(SqlInt("SELECT count(*) FROM expense_report_rows"), 3);

    // Unconfirm takes the entry back; confirming again takes the next number.
    auto u = Put("/expensereports/unconfirm/" + std::to_string(id), json::object());
    ASSERT_EQ(u.api_status(), 0) << u.body;
    EXPECT_EQ(u.result()["status"], "D");
    // The report keeps its old number as a draft until the next confirmation overwrites it.
    EXPECT_EQ(u.result()["number"], std::to_string(counter));
    EXPECT_EQ(Entries(), 0);
    // The entry's lines are removed outright; this count has no filter for soft-deleted rows.
    EXPECT_EQ(SqlInt("SELECT count(*) FROM journal_entry_accounts"), 0);
    EXPECT_EQ(Put("/expensereports/unconfirm/" + std::to_string(id), json::object()).error_reason(),
              "Expense report is not confirmed");
    // The label takes the place of "Expense Report" in the entry's name. The number given up by
    // the unconfirmation is not used again.
    auto again = Confirm(id, "?credit_account_id=38&label=Trip");
    ASSERT_EQ(again.api_status(), 0) << again.body;
    EXPECT_EQ(again.result()["number"], std::to_string(counter + 1));
    EXPECT_EQ(Entries(), 1);
    EXPECT_EQ(SqlText("SELECT name FROM journal_entries WHERE deleted IS NULL"),
              "Trip #" + std::to_string(counter + 1));
    EXPECT_EQ(Get("/expensereports/" + std::to_string(id)).result()["journal_entries"].size(), 1u);

    // The report's entry is not the journal's to take back.
    int64_t entry = SqlInt("SELECT id FROM journal_entries WHERE deleted IS NULL");
    // Taking the entry back on its own would leave a confirmed report without its posting, so the
    // way back is the report's own unconfirm route.
    EXPECT_EQ(Put("/journalentries/unconfirm/" + std::to_string(entry), json::object()).error_reason(),
              "This transaction cannot be unconfirmed");
}

TEST_F(ExpenseReportTest, EntryLinesFollowTheRows) {
    constexpr int64_t kTaxes = 65;  // 2130, also the taxes' purchase account
    struct Case {
        const char* name;
        json rows;
        std::string lines;  // sorting:code:debit:credit, or the refusal
    };
    // In the second case the 12 of tax joins the 50 booked on 2130, giving 62. In the third the
    // tax is -1.2, so the credit is 90 - 1.2 = 88.8 while the rows come to 90; without a tax line
    // for the difference the two sides don't match.
    const Case cases[] = {
        {"zero rates open no tax line", json::array({Row(100, 2, kCharges)}),
         "0:1110:0.0:100.0 1:5110:100.0:0.0"},
        {"a row on the purchase account shares its line",
         json::array({Row(100, 1, kCharges), Row(50, 2, kTaxes)}),
         "0:1110:0.0:162.0 1:5110:100.0:0.0 2:2130:62.0:0.0"},
        {"a negative tax opens no line and unbalances the entry",
         json::array({Row(-10, 1, kCharges), Row(100, 2, kGoods)}),
         "Journal entry debits and credits do not match"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int64_t id = Draft(c.rows);
        auto a = Confirm(id);
        // Expected lines always contain a colon and the refusal text has none, so the colon tells
        // which kind of case this is. A new refusal containing one would be taken for entry lines.
        if (c.lines.find(':') == std::string::npos) {
            EXPECT_EQ(a.error_reason(), c.lines);
            continue;
        }
        ASSERT_EQ(a.api_status(), 0) << a.body;
        // Entries of earlier cases stay in the database, so the query is narrowed to this report.
        EXPECT_EQ(
            SqlText(
                "SELECT group_concat(line, ' ') FROM (SELECT r.sorting || ':' || r.code || ':' || r.debit || "
                "':' || r.credit AS line FROM journal_entry_accounts r JOIN journal_entries e ON e.id = "
                "r.journal_entry_id WHERE e.expense_report_id = " +
                std::to_string(id) + " ORDER BY r.sorting)"),
            c.lines);
    }
}

TEST_F(ExpenseReportTest, RefusedConfirmationsChangeNothing) {
    // One draft serves all the cases, so each must undo its damage before the next one runs.
    int64_t id = Draft(json::array({Row(100, 1, kCharges)}));
    const int64_t counter = Counter();
    struct Case {
        std::string setup, error;
    };
    const Case cases[] = {
        // No sequence: its read error; an exhausted one: not valid.
        {"UPDATE users SET expense_report_sequense_id = 0", "record not found"},
        {"UPDATE number_sequences SET number_end = current_number - 1", "Number sequence is not valid"},
        // The posting gate refuses a zero line and a date outside every year.
        {"UPDATE expense_report_rows SET price = 0", "Journal entry account has zero debit and credit"},
        {"UPDATE expense_reports SET date = '1999-01-01'", "No active accounting year found"},
    };
    // Puts back everything that any of the cases changes. The statements are joined with "; "
    // because the loop below splits on exactly that, so a new case that alters another column
    // needs its own statement here.
    const std::string reset =
        "UPDATE users SET expense_report_sequense_id = 1; UPDATE number_sequences SET number_end = 1000; "
        "UPDATE expense_report_rows SET price = 100; UPDATE expense_reports SET date = '" +
        today_ + "'";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setup);
        Sql(c.setup);
        EXPECT_EQ(Confirm(id).error_reason(), c.error);
        EXPECT_EQ(Counter(), counter);
        EXPECT_EQ(Entries(), 0);
        // Status and number are read as one string: "D" followed by the untouched "draft".
        EXPECT_EQ(SqlText("SELECT status || number FROM expense_reports"), "Ddraft");
        // Runs the reset one statement at a time. Each piece ends at the next "; " or at the end
        // of the text, and the search goes on two characters later; after the last piece that
        // position lies past the end, which stops the loop.
        for (size_t at = 0, next; at < reset.size(); at = next + 2) {
            next = reset.find("; ", at);
            if (next == std::string::npos) next = reset.size();
            Sql(reset.substr(at, next - at));
        }
    }
    // A sequence that is not valid wins even over a confirmed report.
    ASSERT_EQ(Confirm(id).api_status(), 0);
    // An end of 0 lies below the counter, so the sequence is used up. The answer names the
    // sequence and not the confirmed state, which fixes the order of the two checks.
    Sql("UPDATE number_sequences SET number_end = 0");
    EXPECT_EQ(Confirm(id).error_reason(), "Number sequence is not valid");
}

// Only the confirm route confirms: a save asking confirm=1 stores a draft
// and takes no number.
TEST_F(ExpenseReportTest, ASaveWithConfirmStaysADraft) {
    const int64_t counter = Counter();
    auto a = Post("/expensereports?confirm=1", Report(json::array({Row(100, 1, kCharges)})));
    ASSERT_EQ(a.api_status(), 0) << a.body;
    EXPECT_EQ(a.result()["status"], "D");
    const std::string one = "/expensereports/" + std::to_string(a.result()["id"].get<int64_t>());
    // The update route gets the same parameter, since creating and updating could treat it
    // differently.
    auto u = Put(one + "?confirm=1", Report(json::array({Row(50, 1, kCharges)})));
    ASSERT_EQ(u.api_status(), 0) << u.body;
    EXPECT_EQ(u.result()["status"], "D");
    // There is only one report in the table, so the query needs no condition.
    EXPECT_EQ(SqlText("SELECT status || number FROM expense_reports"), "Ddraft");
    EXPECT_EQ(Counter(), counter);
    EXPECT_EQ(Entries(), 0);
}

TEST_F(ExpenseReportTest, UpdateReplacesTheRowsOfADraftAndDeleteTakesOnlyDrafts) {
    int64_t id = Draft(json::array({Row(100, 1, kCharges), Row(10, 2, kGoods)}));
    const std::string one = "/expensereports/" + std::to_string(id);
    // Kept to show below that an update changes the content but not the identity of the report.
    const std::string uuid = Get(one).result()["UUID"];
    auto u = Put(one, Report(json::array({Row(200, 1, kGoods)})));
    ASSERT_EQ(u.api_status(), 0) << u.body;
    EXPECT_EQ(u.result()["status"], "D");
    // 200 plus 12 % tax is 224; nothing of the two replaced rows is left in the total.
    EXPECT_EQ(u.result()["total"], 224);
    auto g = Get(one);
    EXPECT_EQ(g.result()["UUID"], uuid);
    ASSERT_EQ(g.result()["rows"].size(), 1u);
    EXPECT_EQ(g.result()["rows"][0]["price"], 200);

    EXPECT_EQ(Del("/expensereports/999").error_reason(), "record not found");
    // A draft left by an unconfirmation goes with the entries that name it,
    // but for the tombstone of one the service holds (entries go up before
    // reports): its deletion has yet to go up.
    ASSERT_EQ(Confirm(id).api_status(), 0);
    // A server id marks the entry as one the service already holds, so the unconfirmation keeps it
    // as a soft-deleted row.
    Sql("UPDATE journal_entries SET server_id = 4");
    ASSERT_EQ(Put("/expensereports/unconfirm/" + std::to_string(id), json::object()).api_status(), 0);
    ASSERT_EQ(Confirm(id).api_status(), 0);
    ASSERT_EQ(Put("/expensereports/unconfirm/" + std::to_string(id), json::object()).api_status(), 0);
    // Two entries were taken back but only one tombstone remains: the second entry never got a
    // server id and was removed outright.
    EXPECT_EQ(SqlInt("SELECT count(*) FROM journal_entries WHERE deleted IS NOT NULL"), 1);
    auto d = Del(one);
    ASSERT_EQ(d.api_status(), 0) << d.body;
    EXPECT_EQ(d.result(), "");
    EXPECT_EQ(SqlInt("SELECT count(*) FROM expense_reports"), 0);
    EXPECT_EQ(SqlInt("SELECT count(*) FROM expense_report_rows"), 0);
    // The text joins the server id 4 with 1 for "is deleted", so "41" is the tombstone, which
    // outlives the report it belonged to.
    EXPECT_EQ(SqlText("SELECT server_id || (deleted IS NOT NULL) FROM journal_entries"), "41");
    EXPECT_EQ(SqlInt("SELECT count(*) FROM journal_entry_accounts"), 0);

    // A synchronised draft stays soft-deleted.
    int64_t synced = Draft(json::array({Row(1, 1, kCharges)}));
    // The earlier report is gone, so this reaches only the new draft. With a server id, deletion
    // marks the row instead of removing it, and reads then treat it as missing.
    Sql("UPDATE expense_reports SET server_id = 8");
    ASSERT_EQ(Del("/expensereports/" + std::to_string(synced)).api_status(), 0);
    EXPECT_EQ(SqlInt("SELECT count(*) FROM expense_reports WHERE deleted IS NOT NULL"), 1);
    EXPECT_EQ(Get("/expensereports/" + std::to_string(synced)).error_reason(), "record not found");
}

TEST_F(ExpenseReportTest, ListByPeriodAndStatus) {
    int64_t now = Draft(json::array({Row(1, 1, kCharges)}));
    int64_t old = Draft(json::array({Row(2, 1, kCharges)}));
    // Date and status are set directly in the table, so this report counts as confirmed for the
    // list without having an entry or a number.
    Sql("UPDATE expense_reports SET date = '2025-03-01', status = 'C' WHERE id = " + std::to_string(old));
    auto def = Get("/expensereports");
    ASSERT_EQ(def.result().size(), 1u);  // this month to today
    EXPECT_EQ(def.result()[0]["id"], now);
    auto all = Get("/expensereports?date_start=2025-01-01&date_end=" + today_);
    ASSERT_EQ(all.result().size(), 2u);
    EXPECT_EQ(all.result()[0]["id"], now);  // newest first
    EXPECT_EQ(all.result()[1]["rows"][0]["price"], 2);
    // The status filter works together with the period; without the dates the default period would
    // leave the old report out.
    auto confirmed = Get("/expensereports?status=C&date_start=2025-01-01&date_end=" + today_);
    ASSERT_EQ(confirmed.result().size(), 1u);
    EXPECT_EQ(confirmed.result()[0]["id"], old);
    // The expected text comes from the date helper itself, so the test follows its wording.
    EXPECT_EQ(Get("/expensereports?date_start=2025-1-01").error_reason(),
              helpers::GetISO8601Date("2025-1-01").error());
}

TEST_F(ExpenseReportTest, ConfirmAndUnconfirmAskTheirOwnRights) {
    // The draft belongs to the administrator, so both users below act on a report they did not
    // create.
    int64_t id = Draft(json::array({Row(100, 1, kCharges)}));
    auto user = [&](const std::string& name, const std::string& rights) {
        int64_t uid = AddUser(name, 0, rights);
        // Each user has a sequence of their own. Setting it here means that a refusal below can
        // come only from the rights and not from a missing sequence.
        Sql("UPDATE users SET expense_report_sequense_id = 1 WHERE id = " + std::to_string(uid));
        return TokenFor(uid, name);
    };
    const std::string viewer = user("viewer", R"({"ExpenseReport":"VXAXEXDX"})");
    const std::string confirmer = user("confirmer", R"({"ExpenseReport":"VXEXCXUX"})");
    const std::string path = "/expensereports/confirm/" + std::to_string(id) + "?credit_account_id=38";
    EXPECT_EQ(As(viewer, "GET", path).error_reason(), "Access is denied. Please check user rights");
    // The refusal must come before any posting, so the journal is still empty when the second user
    // confirms.
    EXPECT_EQ(Entries(), 0);
    auto c = As(confirmer, "GET", path);
    ASSERT_EQ(c.api_status(), 0) << c.body;
    // After confirmation the answer names the user who confirmed, not the one who made the draft.
    EXPECT_EQ(c.result()["username"], "confirmer");
    const std::string back = "/expensereports/unconfirm/" + std::to_string(id);
    // The report is confirmed at this point, so the refusal is about rights and not about its
    // state. It must also leave the report confirmed, or the last call would fail.
    EXPECT_EQ(As(viewer, "PUT", back, json::object()).error_reason(),
              "Access is denied. Please check user rights");
    EXPECT_EQ(As(confirmer, "PUT", back, json::object()).api_status(), 0);
}

}  // namespace expense_tests
}  // namespace tolva::test
