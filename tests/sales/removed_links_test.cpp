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

}  // namespace
}  // namespace tolva::test
