// Invoice drafts: totals, validation, the rounding of each answer.
#include <functional>

#include "api/db/orm.h"
#include "tests/sales/invoice_fixture.h"

namespace tolva::test {
namespace {

using nlohmann::json;

// A table of single-row invoices goes through the calculate endpoint. Each case names either the
// totals expected or the refusal expected, and the part after the loop checks how two differently
// discounted rows add up in one document.
TEST_F(InvoiceTest, CalculateTotalsRowsAndRefusals) {
    struct Case {
        const char* name;
        double price, quantity;
        int64_t tax;
        double discount, percentage;
        double subtotal, tax_total, total;
        const char* error;
    };
    // Discounts come off the price with tax. In the second case 2 x 100 plus 12% is 224, less 24
    // leaves 200, and 200 / 1.12 gives a subtotal of 178.57 and tax of 21.43. In the third, 110 is
    // divided by 1.10 to give 100, not reduced by 10% to 99, and 100 / 1.10 gives 90.91.
    const Case cases[] = {
        {"plain", 100, 2, tax12_, 0, 0, 200, 24, 224, ""},
        {"discount amount off the gross", 100, 2, tax12_, 24, 0, 178.57, 21.43, 200, ""},
        {"percentage divides the gross", 100, 1, tax10_, 0, 10, 90.91, 9.09, 100, ""},
        {"return", 100, -1, tax12_, 0, 0, -100, -12, -112, ""},
        {"both discounts", 100, 1, tax12_, 5, 10, 0, 0, 0, "Only one discount parameter is allowed"},
        {"negative discount", 100, 1, tax12_, -1, 0, 0, 0, 0, "Row #1: Discount can't be negative"},
        {"negative percentage", 100, 1, tax12_, 0, -5, 0, 0, 0,
         "Row #1: Discount percentage can't be negative"},
        {"price beyond the limit", 1e13, 1, tax12_, 0, 0, 0, 0, 0,
         "Row #1: Price must be a number between -1000000000000 and 1000000000000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        json row = Row(c.price, c.quantity, c.tax);
        row["discount"] = c.discount;
        row["discount_percentage"] = c.percentage;
        auto a = Post("/invoices/calculate", Body({row}));
        // An empty error string marks a case that must succeed. For the others the zero totals in
        // the table are only fillers and are not compared.
        if (*c.error) {
            EXPECT_EQ(a.error_reason(), c.error);
            // Create refuses the same row and stores nothing.
            EXPECT_EQ(Post("/invoices", Body({row})).error_reason(), c.error);
            // The count covers the whole table, so it also shows that the successful calculations
            // before it stored nothing.
            EXPECT_EQ(SqlInt("SELECT count(*) FROM invoices"), 0);
            continue;
        }
        ASSERT_EQ(a.api_status(), 0) << a.body;
        // This comparison allows only a few units in the last place, so an unrounded 178.5714
        // would fail against 178.57.
        EXPECT_DOUBLE_EQ(a.result()["subtotal"].get<double>(), c.subtotal);
        EXPECT_DOUBLE_EQ(a.result()["tax_total"].get<double>(), c.tax_total);
        EXPECT_DOUBLE_EQ(a.result()["total"].get<double>(), c.total);
        // With a single row and no other amounts, the row's own total has to equal the document's
        // total.
        EXPECT_DOUBLE_EQ(a.result()["rows"][0]["item_total"].get<double>(), c.total);
    }
    // The document discount sums the amounts sent and the percentages computed.
    json fixed = Row(100, 2, tax12_), pct = Row(100, 1, tax10_);
    fixed["discount"] = 24;
    pct["discount_percentage"] = 10;
    auto both = Post("/invoices/calculate", Body({fixed, pct}));
    // The first row sends 24 as an amount. The second works out its own: 110 with tax becomes 100
    // after the percentage, so 10 is taken off, and 24 + 10 = 34. The totals are 200 and 100,
    // which makes the 300 below.
    EXPECT_NEAR(both.result()["discount"].get<double>(), 34, 1e-9);
    EXPECT_NEAR(both.result()["total"].get<double>(), 300, 1e-9);
}

TEST_F(InvoiceTest, EachOperationRoundsItsAnswerAsItShould) {
    // Rows of 0.10 and 0.20 sum to 0.30000000000000004 in floating point.
    std::vector<json> rows = {Row(0.1, 1, tax0_), Row(0.2, 1, tax0_)};
    const double summed = 0.1 + 0.2;
    // If the plain sum were already equal to 0.3, the checks below would pass without any
    // rounding, so the test stops here.
    ASSERT_NE(summed, 0.3);
    auto created = Post("/invoices", Body(rows));
    ASSERT_EQ(created.api_status(), 0) << created.body;
    const std::string id = std::to_string(created.result()["id"].get<int64_t>());
    struct Case {
        const char* operation;
        Answer answer;
        double total;
    };
    // The listing is fetched before the update below, so it shows the sum as the create stored it.
    json listed = Get("/invoices?date_start=" + Day("03-01") + "&date_end=" + Day("03-31")).result();
    ASSERT_EQ(listed.size(), 1u);
    // The requests are sent while this array is being filled, in the order written, so the get
    // reads the invoice before the update replaces its rows.
    Case cases[] = {
        {"create", created, 0.3},
        {"calculate", Post("/invoices/calculate", Body(rows)), 0.3},
        {"get", Get("/invoices/" + id), 0.3},
        {"update", Put("/invoices/" + id, Body(rows)), 0.3},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.operation);
        ASSERT_EQ(c.answer.api_status(), 0) << c.answer.body;
        // The comparison is exact on purpose. 0.30000000000000004 is the very next double after
        // 0.3, and EXPECT_DOUBLE_EQ would accept it.
        EXPECT_EQ(c.answer.result()["total"].get<double>(), c.total);
    }
    EXPECT_EQ(listed[0]["total"].get<double>(), 0.3);
    // The stored sum is summed in whole cents.
    auto stored = database().read(
        [&](db::Conn& c) { return db::query_one<double>(c, "SELECT total FROM invoices WHERE id = " + id); });
    // The value is read directly from the table, so rounding done while answering a request cannot
    // hide an unrounded stored sum.
    EXPECT_EQ(**stored, 0.3);
}

// Nearly every case breaks two rules at once: the one whose message is expected and one that is
// checked later. The answer therefore proves the order of the checks as well as their wording.
// When adding a rule, pair it with the one that follows it.
TEST_F(InvoiceTest, ValidationOrder) {
    struct Case {
        const char* message;
        std::function<void(json&)> edit;
    };
    const Case cases[] = {
        {"Invoice number is mandatory",
         [](json& b) {
             b["number"] = "";
             b["customer_id"] = 0;
         }},
        {"Customer is mandatory",
         [](json& b) {
             b["customer_id"] = 0;
             b["date"] = "";
         }},
        {"Customer not found",
         [](json& b) {
             b["customer_id"] = 999999;
             b["date"] = "";
         }},
        {"Invoice date is mandatory",
         [](json& b) {
             b["date"] = "";
             b["duedate"] = "";
         }},
        {"Invoice due date is mandatory",
         [](json& b) {
             b["duedate"] = "";
             b["rows"] = json::array();
         }},
        {"Due date cannot be before issued date",
         [this](json& b) {
             // The rows are emptied too, so this answer shows that the dates are compared before
             // the rows are looked at.
             b["duedate"] = Day("03-09");
             b["rows"] = json::array();
         }},
        {"Missing invoice items",
         [](json& b) {
             b["rows"] = json::array();
             b["status"] = "X";
         }},
        {"Invoice row description is mandatory",
         [](json& b) {
             b["rows"][0]["description"] = "";
             b["rows"][0]["tax_id"] = 0;
         }},
        {"Invoice row tax is mandatory",
         [](json& b) {
             b["rows"][0]["tax_id"] = 0;
             b["rows"][0]["account_id"] = 0;
         }},
        {"AccountID is mandatory",
         [](json& b) {
             b["rows"][0]["account_id"] = 0;
             b["rows"][0]["item_id"] = 0;
         }},
        {"ItemID is mandatory",
         [](json& b) {
             b["rows"][0]["item_id"] = 0;
             b["status"] = "X";
         }},
        {"Account is invalid",
         [](json& b) {
             // Lookups run in another order than the checks for missing values: a missing tax is
             // reported before a missing account, but an unknown account is reported before an
             // unknown tax.
             b["rows"][0]["account_id"] = 999999;
             b["rows"][0]["tax_id"] = 999999;
         }},
        {"Tax is invalid",
         [](json& b) {
             b["rows"][0]["tax_id"] = 999999;
             b["rows"][0]["item_id"] = 999999;
         }},
        {"Item is invalid",
         [](json& b) {
             b["rows"][0]["item_id"] = 999999;
             b["status"] = "X";
         }},
        {"record not found",
         [](json& b) {
             // An item id of 0 is not refused here as it is above, because the row names a fixed
             // asset instead. The check then goes on to look up that asset and fails there.
             b["rows"][0]["item_id"] = 0;
             b["rows"][0]["fixed_asset_id"] = 999999;
         }},
        // A later row is looked at only once the earlier ones pass.
        {"Row #2: Discount can't be negative",
         [](json& b) {
             // The same row also lacks a description, so within a row the discount is judged
             // before the description.
             b["rows"][1]["discount"] = -1;
             b["rows"][1]["description"] = "";
         }},
        {"Invoice status must be D, O or P",
         [](json& b) {
             b["status"] = "X";
             b["warehouse_id"] = 999999;
         }},
        {"Warehouse does not exist", [](json& b) { b["warehouse_id"] = 999999; }},
    };
    for (const auto& c : cases) {
        // Each case edits a fresh body, so no fault carries over to the next one. Two rows are
        // needed because one case edits the second.
        json body = Body({Row(100, 1, tax12_), Row(50, 1, tax12_)});
        c.edit(body);
        EXPECT_EQ(Post("/invoices", body).error_reason(), c.message) << body.dump();
    }
    EXPECT_EQ(SqlInt("SELECT count(*) FROM invoices"), 0);
    EXPECT_EQ(SqlInt("SELECT count(*) FROM invoice_rows"), 0);
    // Equal dates pass; a body status is not kept.
    json body = Body({Row(100, 1, tax12_)});
    body["duedate"] = body["date"];
    body["status"] = "P";
    auto a = Post("/invoices", body);
    ASSERT_EQ(a.api_status(), 0) << a.body;
    EXPECT_EQ(a.result()["status"], "D");
}

TEST_F(InvoiceTest, ConfirmingCreateWithoutASequenceStoresNothing) {
    // Zero stands for no sequence chosen. The update has no WHERE, so it applies to whichever user
    // sends the request.
    Sql("UPDATE users SET invoice_sequence_id = 0");
    auto a = Post("/invoices?confirm=1", Body({Row(100, 1, tax12_)}));
    EXPECT_EQ(a.error_reason(), "Number sequence is not set");
    // The request both creates and confirms, so a refused confirmation must not leave a draft
    // behind.
    EXPECT_EQ(SqlInt("SELECT count(*) FROM invoices"), 0);
    // A sequence not valid for the date is refused the same way.
    Sql("UPDATE users SET invoice_sequence_id = " + std::to_string(sequence_));
    // The user has the sequence back by now, so only its end date, earlier than the invoice's
    // date, can cause the refusal.
    Sql("UPDATE number_sequences SET end_date = '" + Day("03-01") + "'");
    EXPECT_EQ(Post("/invoices?confirm=1", Body({Row(100, 1, tax12_)})).error_reason(),
              "Number sequence is not valid");
    EXPECT_EQ(SqlInt("SELECT count(*) FROM invoices"), 0);
}

// The sequence is asked for the date the confirmation will number: the one
// the update sends, not the one stored before it.
TEST_F(InvoiceTest, ConfirmingUpdateChecksTheSequenceForTheDateItSends) {
    const int64_t id = Draft({Row(100, 1, tax12_)});
    const std::string stored_date = SqlText("SELECT date FROM invoices WHERE id = " + std::to_string(id));
    // The sequence now ends on the draft's own date, while the update sends 1 December. Only a
    // check against the date sent is certain to find it expired.
    Sql("UPDATE number_sequences SET end_date = '" + stored_date + "'");
    json body = Body({Row(100, 2, tax12_)});
    body["date"] = Day("12-01");
    // The due date moves along with the date, so the rule about due dates before the issue date
    // cannot answer first.
    body["duedate"] = Day("12-31");
    EXPECT_EQ(Put("/invoices/" + std::to_string(id) + "?confirm=1", body).error_reason(),
              "Number sequence is not valid");
    // Refused before anything was stored.
    EXPECT_EQ(SqlText("SELECT date FROM invoices WHERE id = " + std::to_string(id)), stored_date);
    // The draft has quantity 1 and the update sends 2, so a row with quantity 2 would mean the
    // refused update had replaced the rows.
    EXPECT_EQ(SqlInt("SELECT count(*) FROM invoice_rows WHERE invoice_id = " + std::to_string(id) +
                     " AND quantity = 2"),
              0);
}

TEST_F(InvoiceTest, UpdateOnlyOfDraftsAndCurrencyRule) {
    int64_t id = Draft({Row(100, 1, tax12_)});
    const std::string path = "/invoices/" + std::to_string(id);
    // The company's currency when neither the body nor the invoice has one.
    int64_t company_currency = SqlInt("SELECT currency_id FROM companies");
    EXPECT_EQ(SqlInt("SELECT currency_id FROM invoices WHERE id = " + std::to_string(id)), company_currency);
    json body = Body({Row(100, 3, tax12_)});
    body["currency_id"] = 999999;
    EXPECT_EQ(Put(path, body).error_reason(), "Error: no such currency");
    body.erase("currency_id");
    auto a = Put(path, body);
    ASSERT_EQ(a.api_status(), 0) << a.body;
    // 3 x 100 plus 12% is 336, so the total follows the new quantity.
    EXPECT_EQ(a.result()["total"].get<double>(), 336);
    EXPECT_EQ(a.result()["currency_id"].get<int64_t>(), company_currency);
    // One row remains after the update: the rows sent replace the stored ones and are not added to
    // them.
    EXPECT_EQ(SqlInt("SELECT count(*) FROM invoice_rows WHERE invoice_id = " + std::to_string(id)), 1);
    EXPECT_EQ(Put("/invoices/999999", body).error_reason(), "Invoice not found. record not found");
    // Opening the invoice takes it out of draft, so the same body that was accepted above is now
    // refused.
    ASSERT_EQ(Put("/invoices/open/" + std::to_string(id), json::object()).api_status(), 0);
    EXPECT_EQ(Put(path, body).error_reason(), "Invoice is not in draft state");
    // A body that fails validation answers its rule first.
    body["number"] = "";
    EXPECT_EQ(Put(path, body).error_reason(), "Invoice number is mandatory");
}

TEST_F(InvoiceTest, GetAnswersTheUnpaidAmountOverEveryPayment) {
    int64_t id = Confirmed({Row(100, -1, tax0_)});
    AddPayment(id, "C", 40, 0, Day("03-11"), false);
    AddPayment(id, "D", 10.5, 2.25, Day("03-12"), false);
    auto a = Get("/invoices/" + std::to_string(id));
    ASSERT_EQ(a.api_status(), 0) << a.body;
    EXPECT_EQ(a.result()["total"].get<double>(), -100);
    // The unpaid amount is positive although the return's total is -100. Both payments count,
    // whatever their letter, and the second with both of its parts: 100 - 40 - (10.5 + 2.25) =
    // 47.25.
    EXPECT_DOUBLE_EQ(a.result()["unpaid_amount"].get<double>(), 47.25);
    EXPECT_EQ(a.result()["payments"].size(), 2u);
    EXPECT_DOUBLE_EQ(a.result()["payments"][1]["total_amount"].get<double>(), 12.75);
    EXPECT_EQ(a.result()["customer"]["name"], "Buyer");
    EXPECT_EQ(a.result()["journal_entries"].size(), 1u);
    EXPECT_EQ(Get("/invoices/999999").error_reason(), "record not found");
}

TEST_F(InvoiceTest, ListFiltersAndOrder) {
    Sql("INSERT INTO contacts (name, is_customer) VALUES ('Other', 1)");
    const int64_t other = SqlInt("SELECT max(id) FROM contacts");
    auto add = [&](const std::string& number, const std::string& day, int64_t customer) {
        json body = Body({Row(10, 1, tax0_)});
        body["number"] = number;
        body["date"] = Day(day);
        // One late due date suits every invoice date used here, including the one in April.
        body["duedate"] = Day("12-31");
        body["customer_id"] = customer;
        auto a = Post("/invoices", body);
        EXPECT_EQ(a.api_status(), 0) << a.body;
    };
    add("A-1", "03-10", customer_);
    add("A-2", "03-10", other);
    add("B%1", "03-12", customer_);
    // This one is dated outside March, so it must be missing from every answer below.
    add("C-1", "04-01", customer_);
    // The status is set in the table because create ignores the one in the body and makes a draft.
    Sql("UPDATE invoices SET status = 'O' WHERE number = 'A-2'");
    const std::string march = "/invoices?date_start=" + Day("03-01") + "&date_end=" + Day("03-31");
    struct Case {
        std::string query;
        std::vector<std::string> numbers;
    };
    // The expected lists also fix the order: later dates first, and on the same date the invoice
    // created last comes first, so A-2 precedes A-1. A customer id of 0 means no filter.
    const Case cases[] = {
        {"", {"B%1", "A-2", "A-1"}},
        {"&status=D", {"B%1", "A-1"}},
        {"&q=A-", {"A-2", "A-1"}},
        {"&q=%25", {"B%1"}},  // a wildcard in the text matches itself only
        {"&customer_id=" + std::to_string(other), {"A-2"}},
        {"&customer_id=0", {"B%1", "A-2", "A-1"}},
    };
    for (const auto& c : cases) {
        auto a = Get(march + c.query);
        ASSERT_EQ(a.api_status(), 0) << c.query << ": " << a.body;
        std::vector<std::string> got;
        for (const auto& inv : a.result()) got.push_back(inv["number"]);
        EXPECT_EQ(got, c.numbers) << c.query;
    }
    // A-1 belongs to the same customer, Buyer, yet only B%1 is found, so this search does not
    // match on the customer's name.
    auto one = Get(march + "&q=B").result();
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0]["rows"].size(), 1u);
    EXPECT_EQ(one[0]["customer"]["name"], "Buyer");
    // 2023 is not a leap year, so this date has the right form but does not exist, and it must be
    // refused.
    EXPECT_FALSE(Get("/invoices?date_start=2023-02-29").error_reason().empty());
}

}  // namespace
}  // namespace tolva::test
