// A fixed asset's remaining price is derived on every machine from the price
// the user gave and the documents that machine holds: a sale confirmed on a
// machine that has not received another's edit or sale never sends its stale
// asset, so B's rename survives A's sale and two machines' sales both count.
#include <string>

#include "tests/support/sync_fixture.h"

namespace tolva::test {
namespace {

using nlohmann::json;

class SyncDerivedAssetsE2E : public SyncTest {
  protected:
    // A's administrator numbers invoices (B receives the user); a customer,
    // and the assets F1 and F2 at 1,000 each, on both machines.
    void SetUpBooks() {
        OpenNumberSequence();
        Create(A(), "/customers", {{"name", "Buyer"}});
        for (const char* code : {"F1", "F2"}) NewAsset(A(), code, 1000);
        Settle();
    }

    int64_t NewAsset(Machine& m, const std::string& code, double price) {
        const int64_t expense = SqlInt(m, "SELECT id FROM accounts WHERE type = 'ISE' ORDER BY id LIMIT 1");
        const int64_t held = SqlInt(m, "SELECT id FROM accounts WHERE type = 'BSL' ORDER BY id LIMIT 1");
        return Create(m, "/fixedassets",
                      {{"name", "Asset " + code},
                       {"code", code},
                       {"purchase_price", price},
                       {"purchase_date", "2024-01-10"},
                       {"starting_price", price},
                       {"starting_date", "2024-01-15"},
                       {"amortization", 20},
                       {"amortization_type", "Y"},
                       {"expense_account_id", expense},
                       {"amortization_account_id", held},
                       {"fixed_assets_account_id", held}});
    }

    int64_t AssetOn(Machine& m, const std::string& code) {
        return SqlInt(m, "SELECT id FROM fixed_assets WHERE code = '" + code + "'");
    }
    // The asset's price on the machine, in cents.
    int64_t Cents(Machine& m, const std::string& code) {
        return SqlInt(
            m, "SELECT CAST(round(purchase_price * 100) AS INTEGER) FROM fixed_assets WHERE code = '" + code +
                   "'");
    }
    json Asset(Machine& m, const std::string& code) {
        auto a = m.Get("/fixedassets/" + std::to_string(AssetOn(m, code)));
        EXPECT_EQ(a.api_status(), 0) << a.body;
        return a.result();
    }

    // A confirmed invoice on the machine selling `amount` of the asset; its id.
    int64_t Sell(Machine& m, const std::string& code, double amount) {
        const int64_t revenue = SqlInt(m, "SELECT id FROM accounts WHERE type = 'ISR' ORDER BY id LIMIT 1");
        const int64_t tax = SqlInt(m, "SELECT id FROM taxes ORDER BY id LIMIT 1");
        const int64_t customer = SqlInt(m, "SELECT id FROM contacts WHERE name = 'Buyer'");
        const int64_t id = Create(m, "/invoices",
                                  {{"number", "draft"},
                                   {"customer_id", customer},
                                   {"date", Today()},
                                   {"duedate", Today()},
                                   {"rows",
                                    {{{"description", "Sale of " + code},
                                      {"price", amount},
                                      {"quantity", 1},
                                      {"tax_id", tax},
                                      {"account_id", revenue},
                                      {"item_id", 0},
                                      {"fixed_asset_id", AssetOn(m, code)}}}}});
        auto open = m.Put("/invoices/open/" + std::to_string(id), json::object());
        EXPECT_EQ(open.api_status(), 0) << m.name << ": " << open.body;
        return id;
    }

    // A confirmed purchase invoice on the machine buying `amount` of the asset.
    int64_t Buy(Machine& m, const std::string& code, double amount) {
        const int64_t expense = SqlInt(m, "SELECT id FROM accounts WHERE type = 'ISE' ORDER BY id LIMIT 1");
        const int64_t tax = SqlInt(m, "SELECT id FROM taxes ORDER BY id LIMIT 1");
        const int64_t vendor = Create(m, "/vendors", {{"name", "Seller of " + code}});
        const int64_t id = Create(m, "/purchaseinvoices",
                                  {{"number", "P-" + code},
                                   {"vendor_id", vendor},
                                   {"date", Today()},
                                   {"duedate", Today()},
                                   {"rows",
                                    {{{"description", "Purchase of " + code},
                                      {"price", amount},
                                      {"quantity", 1},
                                      {"tax_id", tax},
                                      {"account_id", expense},
                                      {"fixed_asset_id", AssetOn(m, code)}}}}});
        auto open = m.Put("/purchaseinvoices/open/" + std::to_string(id), json::object());
        EXPECT_EQ(open.api_status(), 0) << m.name << ": " << open.body;
        return id;
    }

    // The user's edit of the asset: its answer read back, `change` applied, saved.
    void Edit(Machine& m, const std::string& code, const json& change) {
        json body = Asset(m, code);
        body.update(change);
        auto a = m.Put("/fixedassets/" + std::to_string(AssetOn(m, code)), body);
        ASSERT_EQ(a.api_status(), 0) << m.name << ": " << a.body;
    }
};

// B renames F1 and sells 200 of F2, and runs; A, not run since, sells 300 of
// F1 and 300 of F2, and runs; then both run. Every machine, and a third that
// takes the books from the service, ends with B's name, F1 at 700 and F2 at
// 500, as one machine doing all of it would show.
TEST_F(SyncDerivedAssetsE2E, SalesOnTwoMachinesAllCountAndAnEditSurvives) {
    SetUpBooks();
    if (HasFatalFailure()) return;
    Edit(B(), "F1", {{"name", "Press, renamed on B"}});
    Sell(B(), "F2", 200);
    EXPECT_EQ(Cents(B(), "F2"), 80000);
    ASSERT_TRUE(Run(B()));

    Sell(A(), "F1", 300);
    Sell(A(), "F2", 300);
    EXPECT_EQ(Cents(A(), "F1"), 70000);
    EXPECT_EQ(Cents(A(), "F2"), 70000);
    // The sales derived the prices: no asset of A waits to go up.
    EXPECT_EQ(SqlInt(A(), "SELECT count(*) FROM fixed_assets WHERE revision > acked_revision"), 0);
    ASSERT_TRUE(Run(A()));
    Settle();
    if (HasFatalFailure()) return;

    StartMachine(c_);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(Run(c_));
    for (Machine* m : {&A(), &B(), &c_}) {
        SCOPED_TRACE(m->name);
        EXPECT_EQ(
            SqlInt(*m,
                   "SELECT count(*) FROM fixed_assets WHERE code = 'F1' AND name = 'Press, renamed on B'"),
            1);
        EXPECT_EQ(Cents(*m, "F1"), 70000);
        EXPECT_EQ(Cents(*m, "F2"), 50000);
        EXPECT_EQ(SqlInt(*m, "SELECT count(*) FROM invoices WHERE status = 'O' AND deleted IS NULL"), 3);
        EXPECT_EQ(SqlInt(*m, "SELECT count(*) FROM journal_entries WHERE invoice_id > 0 AND deleted IS NULL"),
                  3);
    }
    EXPECT_EQ(Differences(), "");
}

// The other way round: A's sale is the earlier work, B's edit of the price
// later, on a machine that holds the sale: the typed price stands everywhere.
// Then B unconfirms A's sale: the sale's 300 comes back onto B's price.
TEST_F(SyncDerivedAssetsE2E, ATypedPriceMeansThePriceNowAndUnconfirmingGivesBack) {
    SetUpBooks();
    if (HasFatalFailure()) return;
    const int64_t sale = Sell(A(), "F1", 300);
    Settle();
    if (HasFatalFailure()) return;
    EXPECT_EQ(Cents(B(), "F1"), 70000);
    Edit(B(), "F1", {{"purchase_price", 900}});
    Settle();
    if (HasFatalFailure()) return;
    for (Machine* m : {&A(), &B()}) EXPECT_EQ(Cents(*m, "F1"), 90000) << m->name;

    const std::string uuid = A().Get("/invoices/" + std::to_string(sale)).result().value("UUID", "");
    const int64_t on_b = SqlInt(B(), "SELECT id FROM invoices WHERE uuid = '" + uuid + "'");
    auto back = B().Put("/invoices/unconfirm/" + std::to_string(on_b), json::object());
    ASSERT_EQ(back.api_status(), 0) << back.body;
    EXPECT_EQ(Cents(B(), "F1"), 120000);
    Settle();
    if (HasFatalFailure()) return;
    for (Machine* m : {&A(), &B()}) EXPECT_EQ(Cents(*m, "F1"), 120000) << m->name;
    EXPECT_EQ(Differences(), "");
}

// One machine: a sale lowers the price, its unconfirmation and a deletion give
// it back, a purchase raises it; a price the user types after a sale stands,
// and an edit that keeps the price (a rename) leaves it as the documents make it.
TEST_F(SyncDerivedAssetsE2E, OneMachineFollowsItsDocuments) {
    OpenNumberSequence();
    Create(A(), "/customers", {{"name", "Buyer"}});
    NewAsset(A(), "F3", 1000);
    const int64_t sale = Sell(A(), "F3", 300);
    EXPECT_EQ(Cents(A(), "F3"), 70000);
    ASSERT_EQ(A().Put("/invoices/unconfirm/" + std::to_string(sale), json::object()).api_status(), 0);
    EXPECT_EQ(Cents(A(), "F3"), 100000);
    ASSERT_EQ(A().Put("/invoices/open/" + std::to_string(sale), json::object()).api_status(), 0);
    EXPECT_EQ(Cents(A(), "F3"), 70000);

    Edit(A(), "F3", {{"purchase_price", 500}});
    EXPECT_EQ(Cents(A(), "F3"), 50000);
    EXPECT_EQ(Asset(A(), "F3").value("purchase_price", 0.0), 500);
    Edit(A(), "F3", {{"name", "Lathe"}});
    EXPECT_EQ(Cents(A(), "F3"), 50000);
    // The sale taken back gives its 300 back onto the typed price.
    ASSERT_EQ(A().Del("/invoices/" + std::to_string(sale)).api_status(), 0);
    EXPECT_EQ(Cents(A(), "F3"), 80000);

    // A purchase raises the price; an asset bought without a starting price
    // starts from its new price.
    const int64_t f4 = NewAsset(A(), "F4", 0);
    Buy(A(), "F4", 250);
    EXPECT_EQ(Cents(A(), "F4"), 25000);
    EXPECT_EQ(SqlInt(A(), "SELECT starting_price FROM fixed_assets WHERE id = " + std::to_string(f4)), 250);
    Sell(A(), "F4", 100);
    EXPECT_EQ(Cents(A(), "F4"), 15000);
}

}  // namespace
}  // namespace tolva::test
