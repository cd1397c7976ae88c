// A save names a record deleted since it was picked as the confirmation
// does, whether it is marked deleted (a received deletion) or removed for
// good (its deletion here with synchronisation off); an id its table never
// gave is still answered by the save's own rules.
#include <string>

#include "tests/sales/invoice_fixture.h"

namespace tolva::test {
namespace {

using nlohmann::json;

class RemovedLinksTest : public InvoiceTest {
  protected:
    int64_t Warehouse(const std::string& name) {
        Sql("INSERT INTO warehouses (name) VALUES ('" + name + "')");
        return SqlInt("SELECT max(id) FROM warehouses");
    }
    static std::string Str(int64_t v) { return std::to_string(v); }
};

// A waybill confirms by its save: a warehouse deleted through its route
// (removed for good, never having gone up) is named by its id, on the save,
// the save that confirms and the draft's read; picked again, it confirms.
TEST_F(RemovedLinksTest, AWaybillNamesAWarehouseRemovedForGood) {
    Sql("INSERT INTO number_sequences (name, number_start, number_end, start_date, end_date, prefix, "
        "leading_zeros, current_number) VALUES ('WB', 1, 100000, '" +
        Day("01-01") + "', '" + Day("12-31") + "', 'WB-', 0, 1)");
    Sql("UPDATE users SET waybill_sequence_id = (SELECT max(id) FROM number_sequences) WHERE id = " +
        Str(admin_id_));
    const int64_t from = Warehouse("Yard"), to = Warehouse("Shop"), other = Warehouse("Annex");
    json body = {{"date", Day("03-10")},
                 {"from_warehouse_id", from},
                 {"to_warehouse_id", to},
                 {"rows", {{{"item_id", stock_item_}, {"quantity", 1}}}}};
    ASSERT_EQ(Post("/waybills", body).api_status(), 0);
    const std::string one = "/waybills/" + Str(SqlInt("SELECT max(id) FROM waybills"));

    auto gone = Del("/warehouses/" + Str(to));
    ASSERT_EQ(gone.api_status(), 0) << gone.body;
    ASSERT_EQ(SqlInt("SELECT count(*) FROM warehouses WHERE id = " + Str(to)), 0);
    const std::string refusal = "To warehouse #" + Str(to) + " was deleted";
    EXPECT_EQ(Put(one, body).error_reason(), refusal);
    EXPECT_EQ(Put(one + "?confirm=1", body).error_reason(), refusal);
    EXPECT_EQ(Get(one).result().value("deleted_links", json()),
              json::array({{{"field", "to_warehouse_id"}, {"row", 0}, {"id", to}, {"text", refusal}}}));
    // An id no warehouse ever had is the save's own rule's.
    body["to_warehouse_id"] = other + 1000;
    EXPECT_EQ(Put(one, body).error_reason(), "To warehouse is invalid");

    body["to_warehouse_id"] = other;
    auto confirmed = Put(one + "?confirm=1", body);
    ASSERT_EQ(confirmed.api_status(), 0) << confirmed.body;
    EXPECT_EQ(SqlText("SELECT status FROM waybills WHERE id = " + one.substr(one.rfind('/') + 1)), "C");
}

// A manual entry's save names a deleted account as its confirmation does,
// on create and on update, instead of the posting gate's "Unknown account".
TEST_F(RemovedLinksTest, AJournalEntryNamesADeletedAccount) {
    auto entry = [&](int64_t account) {
        return json{{"date", Day("03-10")},
                    {"name", "Manual"},
                    {"accounts",
                     {{{"account_id", cash_}, {"debit", 10}, {"credit", 0}},
                      {{"account_id", account}, {"debit", 0}, {"credit", 10}}}}};
    };
    // Deleted on another machine: marked deleted, named by its name.
    const int64_t marked = Account("Supplies", "6901", "ISE");
    auto draft = Post("/journalentries", entry(marked));
    ASSERT_EQ(draft.api_status(), 0) << draft.body;
    const std::string one = "/journalentries/" + Str(draft.result().value("id", int64_t{0}));
    Sql("UPDATE accounts SET deleted = '2024-01-01T00:00:00Z' WHERE id = " + Str(marked));
    const std::string named = "Row #2: Account \"Supplies\" was deleted";
    EXPECT_EQ(Post("/journalentries", entry(marked)).error_reason(), named);
    EXPECT_EQ(Put(one, entry(marked)).error_reason(), named);
    EXPECT_EQ(Put("/journalentries/confirm/" + one.substr(one.rfind('/') + 1), json::object()).error_reason(),
              named);

    // Deleted here through its route, unused: removed for good, named by id.
    const int64_t removed = Account("Postage", "6902", "ISE");
    auto gone = Del("/accounts/" + Str(removed));
    ASSERT_EQ(gone.api_status(), 0) << gone.body;
    ASSERT_EQ(SqlInt("SELECT count(*) FROM accounts WHERE id = " + Str(removed)), 0);
    EXPECT_EQ(Post("/journalentries", entry(removed)).error_reason(),
              "Row #2: Account #" + Str(removed) + " was deleted");
    EXPECT_EQ(Post("/journalentries", entry(removed + 1000)).error_reason(),
              "Unknown account ID #" + Str(removed + 1000));

    // Picked again, the draft saves and confirms.
    const int64_t live = Account("Freight", "6903", "ISE");
    auto saved = Put(one, entry(live));
    ASSERT_EQ(saved.api_status(), 0) << saved.body;
    auto confirmed = Put("/journalentries/confirm/" + one.substr(one.rfind('/') + 1), json::object());
    EXPECT_EQ(confirmed.api_status(), 0) << confirmed.body;
}


// Editing a record that names one deleted since it was picked (a received
// deletion leaves it marked) names it as a document's confirmation does; an
// id no record ever had keeps the rule's own answer.
TEST_F(RemovedLinksTest, AnEditNamesARecordDeletedSinceItWasPicked) {
    struct Case {
        std::string path, key, table, insert, named, invalid;
        nlohmann::json body;
    };
    const json item{{"name", "Kettle"},
                    {"type", "I"},
                    {"sales_account_id", revenue_},
                    {"purchase_account_id", cost_},
                    {"inventory_account_id", stock_account_}};
    const json bank{{"name", "BDO"}, {"account_id", cash_}, {"paymentmethod_id", 1}, {"currency_id", 1}};
    const std::string account = "INSERT INTO accounts (code, name, type) VALUES ";
    const Case cases[] = {
        {"/items", "sales_account_id", "accounts", account + "('4911', 'Fees', 'ISR')",
         "Sales account \"Fees\" was deleted", "Sales account is invalid", item},
        {"/items", "purchase_account_id", "accounts", account + "('5911', 'Parts', 'ISE')",
         "Purchase account \"Parts\" was deleted", "Purchase account is invalid", item},
        {"/items", "inventory_account_id", "accounts", account + "('1911', 'Shelf', 'BSA')",
         "Inventory account \"Shelf\" was deleted", "Inventory account is invalid", item},
        {"/bankaccounts", "account_id", "accounts", account + "('1912', 'Vault', 'BSA')",
         "Account \"Vault\" was deleted", "Account does not exist", bank},
        {"/bankaccounts", "currency_id", "currencies",
         "INSERT INTO currencies (name, code, symbol) VALUES ('Yen', 'JPY', 'Y')", "Currency \"Yen\" was deleted",
         "Currency does not exist", bank},
        {"/bankaccounts", "paymentmethod_id", "payment_methods",
         "INSERT INTO payment_methods (description, is_cash) VALUES ('Wire', 0)",
         "Payment method \"Wire\" was deleted", "Payment method does not exist", bank},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path + " " + c.key);
        Sql(c.insert);
        const int64_t target = SqlInt("SELECT max(id) FROM " + c.table);
        json body = c.body;
        body["name"] = body.value("name", "") + " " + Str(++n);
        body[c.key] = target;
        auto made = Post(c.path, body);
        ASSERT_EQ(made.api_status(), 0) << made.body;
        const std::string one = c.path + "/" + Str(made.result().value("id", int64_t{0}));
        Sql("UPDATE " + c.table + " SET deleted = '2024-01-01T00:00:00Z' WHERE id = " + Str(target));
        EXPECT_EQ(Put(one, body).error_reason(), c.named);
        EXPECT_EQ(Post(c.path, body).error_reason(), c.named);
        body[c.key] = target + 1000;
        EXPECT_EQ(Put(one, body).error_reason(), c.invalid);
    }
}

}  // namespace
}  // namespace tolva::test
