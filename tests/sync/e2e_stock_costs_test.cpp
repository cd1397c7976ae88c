// Stock is valued alike on every machine: a movement's cost is what the
// ledger's order (date, then the document's UUID) makes of the item's
// movements held, costed again when one earlier in that order arrives, so
// that two and three machines that learn of the same purchases and sales in
// any order of runs, or with a run killed half way, end with the same costs,
// the same cost of goods sold and the same stock value: first in, first out
// by date, as worked out by hand below.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "api/app.h"
#include "api/db/orm.h"
#include "api/helpers/clock.h"
#include "api/models/db.h"
#include "api/models/token.h"
#include "tests/support/program_fixture.h"

namespace tolva::test {
namespace stock_costs {

using nlohmann::json;

// What the reports say of one item: cents and units.
struct Figures {
    int64_t cost_of_goods = 0, value = 0, quantity = 0;
    bool operator==(const Figures&) const = default;
};
void PrintTo(const Figures& f, std::ostream* os) {
    *os << "{cost of goods " << f.cost_of_goods << ", value " << f.value << ", quantity " << f.quantity
        << "}";
}

int64_t Cents(const json& v) {
    return v.is_number() ? std::llround(v.get<double>() * 100) : -1;
}

// The reports' rows of the item named, from the answers of /costofgoods and
// /inventoryreport (without an item filter: the lists name their items).
Figures FiguresOf(const std::string& item, const json& cost_of_goods, const json& stock) {
    Figures f{-1, -1, -1};
    for (const auto& r : cost_of_goods)
        if (r.value("name", "") == item) f.cost_of_goods = Cents(r["quantity_out_money"]);
    for (const auto& r : stock)
        if (r.value("item_name", "") == item) {
            f.value = Cents(r["in_money"]);
            f.quantity = std::llround(r.value("quantity", 0.0));
        }
    return f;
}

// The books every case starts from: a customer, a vendor and a warehouse on
// every machine, invoices numbered on A.
template <class Base>
class StockCosts : public Base {
  protected:
    void SetUp() override {
        Base::SetUp();
        if (this->HasFatalFailure()) return;
        this->OpenNumberSequence();
        year_ = this->Today().substr(0, 4);
        this->Create(this->A(), "/customers", {{"name", "Cost buyer"}});
        this->Create(this->A(), "/vendors", {{"name", "Cost seller"}});
        this->Create(this->A(), "/warehouses", {{"name", "Main"}});
        this->Settle();
    }

    std::string Day(int month, int day) const {
        char buf[16];
        std::snprintf(buf, sizeof buf, "%s-%02d-%02d", year_.c_str(), month, day);
        return buf;
    }
    int64_t Id(Machine& m, const std::string& table, const std::string& name) {
        return this->SqlInt(m, "SELECT coalesce(max(id), 0) FROM " + table + " WHERE name = '" + name + "'");
    }
    int64_t Account(Machine& m, const std::string& type) {
        return this->SqlInt(m, "SELECT id FROM accounts WHERE type = '" + type + "' ORDER BY id LIMIT 1");
    }
    int64_t Untaxed(Machine& m) {
        return this->SqlInt(m, "SELECT id FROM taxes WHERE totalrate = 0 ORDER BY id LIMIT 1");
    }

    // A new inventory item on A; the caller's runs take it elsewhere.
    void NewItem(const std::string& name) {
        Machine& a = this->A();
        this->Create(a, "/items",
                     {{"name", name},
                      {"type", "I"},
                      {"sales_account_id", Account(a, "ISR")},
                      {"purchase_account_id", Account(a, "ISE")},
                      {"inventory_account_id", Account(a, "ISE")}});
    }

    json Row(Machine& m, const std::string& item, double quantity, double price, const std::string& type) {
        return {{"description", item},
                {"price", price},
                {"quantity", quantity},
                {"tax_id", Untaxed(m)},
                {"item_id", Id(m, "items", item)},
                {"account_id", Account(m, type)}};
    }
    // A confirmed purchase and a confirmed sale of the item on the machine.
    void Buy(Machine& m, const std::string& item, const std::string& date, double quantity, double price) {
        const int64_t id = this->Create(m, "/purchaseinvoices",
                                        {{"number", "V-" + item},
                                         {"vendor_id", Id(m, "contacts", "Cost seller")},
                                         {"warehouse_id", Id(m, "warehouses", "Main")},
                                         {"date", date},
                                         {"duedate", date},
                                         {"rows", {Row(m, item, quantity, price, "ISE")}}});
        auto a = m.Put("/purchaseinvoices/open/" + std::to_string(id), json::object());
        ASSERT_EQ(a.api_status(), 0) << m.name << ": " << a.body;
    }
    void Sell(Machine& m, const std::string& item, const std::string& date, double quantity) {
        const int64_t id = this->Create(m, "/invoices",
                                        {{"number", "draft"},
                                         {"customer_id", Id(m, "contacts", "Cost buyer")},
                                         {"warehouse_id", Id(m, "warehouses", "Main")},
                                         {"date", date},
                                         {"duedate", date},
                                         {"rows", {Row(m, item, quantity, 80, "ISR")}}});
        auto a = m.Put("/invoices/open/" + std::to_string(id), json::object());
        ASSERT_EQ(a.api_status(), 0) << m.name << ": " << a.body;
    }

    // The period of the reports: the cases' autumn, one year.
    std::string Period() const { return "date_start=" + year_ + "-01-01&date_end=" + year_ + "-12-31"; }
    Figures FiguresOn(Machine& m, const std::string& item) {
        auto cogs = m.Get("/costofgoods?" + Period());
        auto stock = m.Get("/inventoryreport?date=" + year_ + "-12-31");
        EXPECT_EQ(cogs.api_status(), 0) << cogs.body;
        EXPECT_EQ(stock.api_status(), 0) << stock.body;
        return FiguresOf(item, cogs.result(), stock.result());
    }
    // The item's movement report without this machine's ids and numbers.
    json MovementOn(Machine& m, const std::string& item) {
        auto a = m.Get("/inventorymovement?" + Period() + "&item_id=" + std::to_string(Id(m, "items", item)));
        EXPECT_EQ(a.api_status(), 0) << a.body;
        json r = a.result().is_array() && !a.result().empty() ? a.result()[0] : json();
        if (!r.is_object()) return r;
        r.erase("item_id");
        for (auto& d : r["documents"])
            for (const char* k : {"doc_id", "contact_id", "number"}) d.erase(k);
        return r;
    }
    // Every movement of the item as it must be alike on every machine: its
    // place in the ledger's order, warehouse, quantity, cost, what outs took
    // of it, and the layer it was costed against.
    std::vector<std::string> CostsOn(Machine& m, const std::string& item) {
        std::vector<std::string> out;
        api::AppScope bound(m.api->app());
        auto r = models::GetTolvaDB()->Database->read([&](db::Conn& c) -> db::Status {
            return db::query_each(
                c,
                "SELECT m.date || '|' || m.cost_key || '|' || m.cost_seq || '|' || w.name || '|' || "
                "printf('%.6f|%.2f|%.6f|%d|', m.quantity, m.price, m.quantity_out, m.covered) || "
                "coalesce((SELECT l.date || '|' || l.cost_key || '|' || l.cost_seq FROM stock_movements l "
                "WHERE l.id = m.layer_id), '') FROM stock_movements m JOIN warehouses w ON w.id = "
                "m.warehouse_id "
                "JOIN items i ON i.id = m.item_id WHERE m.deleted IS NULL AND i.name = ?",
                [&](const db::Statement& row) { out.push_back(row.text(0)); }, item);
        });
        EXPECT_TRUE(r) << r.error();
        std::sort(out.begin(), out.end());
        return out;
    }

    std::string year_;
};

class SyncStockCostsE2E : public StockCosts<SyncTest> {
  protected:
    // C adds the account (its first run takes what the service holds) and
    // gets a token of the administrator.
    void StartC() {
        StartMachine(c_);
        if (HasFatalFailure()) return;
        ASSERT_TRUE(Run(c_));
        c_.admin_id = SqlInt(c_, "SELECT id FROM users WHERE username = 'admin' AND deleted IS NULL");
        api::AppScope bound(c_.api->app());
        const json claims = {
            {"user", "admin"},
            {"userID", c_.admin_id},
            {"userKey", SqlText(c_, "SELECT token_key FROM users WHERE id = " + std::to_string(c_.admin_id))},
            {"account", kAccount},
            {"exp", helpers::UnixNow() + 3600}};
        auto t = models::SignJWT(claims);
        ASSERT_TRUE(t) << t.error();
        c_.token = *t;
    }
    Machine& M(char name) { return name == 'A' ? A() : name == 'B' ? B() : c_; }
    std::vector<Machine*> Machines() {
        std::vector<Machine*> out{&A(), &B()};
        if (c_.api) out.push_back(&c_);
        return out;
    }
    // One run of each machine in `order`, then rounds of all until every
    // machine holds what the others made.
    void RunsIn(const std::string& order) {
        for (char name : order) {
            auto r = Run(M(name));
            ASSERT_TRUE(r) << name << ": " << r.error();
        }
        SettleAll();
    }
    void SettleAll() {
        for (int round = 0; round < 2; ++round) {
            for (Machine* m : Machines()) {
                auto r = Run(*m);
                ASSERT_TRUE(r) << m->name << ": " << r.error();
            }
            NextSecond();
        }
    }

    // Every machine: the figures wanted, and the same movements and movement
    // report as A; nothing of the ledger waits to go up.
    void AlikeEverywhere(const std::string& item, const Figures& wanted) {
        const auto costs = CostsOn(A(), item);
        const json movement = MovementOn(A(), item);
        EXPECT_FALSE(costs.empty());
        for (Machine* m : Machines()) {
            SCOPED_TRACE(m->name);
            EXPECT_EQ(FiguresOn(*m, item), wanted);
            EXPECT_EQ(CostsOn(*m, item), costs);
            EXPECT_EQ(MovementOn(*m, item), movement);
            EXPECT_EQ(SqlInt(*m, "SELECT count(*) FROM stock_movements WHERE revision > acked_revision"), 0);
        }
        EXPECT_EQ(Differences(), "");
    }
};

// A buys 100 at 50 on 1 November and sells 3 that day; then B buys 60 at
// 55.55 on 2 November and sells 20 on the 3rd before either runs, and A sells
// 15 on the 3rd. First in, first out by date, every sale takes A's layer:
// 38 x 50 = 1,900.00 of cost of goods sold; 62 x 50 + 60 x 55.55 = 6,433.00
// in stock. So on every machine, whichever ran first.
TEST_F(SyncStockCostsE2E, SalesLearntInAnyOrderCostTheSameOnEveryMachine) {
    for (const std::string order : {"AB", "BA", "ABC", "ACB", "BAC", "BCA", "CAB", "CBA"}) {
        SCOPED_TRACE("runs " + order);
        if (order.size() == 3 && !c_.api) {
            ASSERT_NO_FATAL_FAILURE(StartC());
        }
        const std::string item = "Crate " + order;
        NewItem(item);
        ASSERT_NO_FATAL_FAILURE(SettleAll());
        ASSERT_NO_FATAL_FAILURE(Buy(A(), item, Day(11, 1), 100, 50));
        ASSERT_NO_FATAL_FAILURE(Sell(A(), item, Day(11, 1), 3));
        ASSERT_NO_FATAL_FAILURE(SettleAll());

        ASSERT_NO_FATAL_FAILURE(Buy(B(), item, Day(11, 2), 60, 55.55));
        ASSERT_NO_FATAL_FAILURE(Sell(B(), item, Day(11, 3), 20));
        ASSERT_NO_FATAL_FAILURE(Sell(A(), item, Day(11, 3), 15));
        ASSERT_NO_FATAL_FAILURE(RunsIn(order));
        AlikeEverywhere(item, {190000, 643300, 122});
    }
}

// A purchase dated before sales the machines hold already, made on C while B
// buys and A sells: A buys 10 at 50 on 5 November and sells 8 on the 10th, B
// sells 6 on the 12th (2 of A's layer, 4 waiting); then C enters 5 at 40 of 1
// November, B buys 20 at 60 on the 11th and A sells 1 on the 15th. By hand:
// A's 8 take C's 5 at 40 and 3 at 50 (350.00), B's 6 take 6 at 50 (300.00),
// A's last 1 at 50: 700.00 sold, 20 at 60 = 1,200.00 in stock.
TEST_F(SyncStockCostsE2E, ALatePurchaseCostsTheLaterSalesAgainOnEveryMachine) {
    ASSERT_NO_FATAL_FAILURE(StartC());
    for (const std::string order : {"ABC", "ACB", "BAC", "BCA", "CAB", "CBA"}) {
        SCOPED_TRACE("runs " + order);
        const std::string item = "Bolt " + order;
        NewItem(item);
        ASSERT_NO_FATAL_FAILURE(SettleAll());
        ASSERT_NO_FATAL_FAILURE(Buy(A(), item, Day(11, 5), 10, 50));
        ASSERT_NO_FATAL_FAILURE(Sell(A(), item, Day(11, 10), 8));
        ASSERT_NO_FATAL_FAILURE(SettleAll());
        ASSERT_NO_FATAL_FAILURE(Sell(B(), item, Day(11, 12), 6));
        ASSERT_NO_FATAL_FAILURE(SettleAll());

        ASSERT_NO_FATAL_FAILURE(Buy(c_, item, Day(11, 1), 5, 40));
        ASSERT_NO_FATAL_FAILURE(Buy(B(), item, Day(11, 11), 20, 60));
        ASSERT_NO_FATAL_FAILURE(Sell(A(), item, Day(11, 15), 1));
        ASSERT_NO_FATAL_FAILURE(RunsIn(order));
        AlikeEverywhere(item, {70000, 120000, 20});
    }
}

// A page of sales dated among the receiver's own costs each movement once,
// from the page's earliest sale on, not once per sale received: A buys 2
// units a day for 26 days at 11, 12, ... 36, then sells 1 on each odd day
// while B sells 1 on each even day; every sale received moves every later
// sale of B to another layer. By hand, day d's sale takes the unit d of the
// layers: 2 x (11 + ... + 23) = 442.00 sold, 2 x (24 + ... + 36) = 780.00 left.
TEST_F(SyncStockCostsE2E, APageOfEarlierSalesCostsEachMovementOnce) {
    const std::string item = "Nail";
    NewItem(item);
    ASSERT_NO_FATAL_FAILURE(SettleAll());
    for (int day = 1; day <= 26; ++day) ASSERT_NO_FATAL_FAILURE(Buy(A(), item, Day(11, day), 2, 10 + day));
    ASSERT_NO_FATAL_FAILURE(SettleAll());
    for (int day = 1; day <= 26; ++day)
        ASSERT_NO_FATAL_FAILURE(Sell(day % 2 ? A() : B(), item, Day(11, day), 1));
    ASSERT_TRUE(Run(A()));

    Sql(B(), "CREATE TABLE cost_writes (movement integer)");
    Sql(B(),
        "CREATE TRIGGER cost_written AFTER UPDATE ON stock_movements BEGIN INSERT INTO cost_writes "
        "VALUES (NEW.id); END");
    ASSERT_TRUE(Run(B()));
    EXPECT_EQ(SqlInt(B(), "SELECT count(*) FROM invoices WHERE deleted IS NULL AND status = 'O'"), 26);
    EXPECT_LE(SqlInt(B(),
                     "SELECT coalesce(max(n), 0) FROM (SELECT count(*) AS n FROM cost_writes GROUP BY "
                     "movement)"),
              2);
    EXPECT_GT(SqlInt(B(), "SELECT count(*) FROM cost_writes"), 0);
    Sql(B(), "DROP TRIGGER cost_written");
    ASSERT_NO_FATAL_FAILURE(SettleAll());
    AlikeEverywhere(item, {44200, 78000, 26});
}

// The same sales with the real program as a third machine, killed at a step
// of the run that brings them, then started again: it ends with the same
// costs as the others.
class SyncStockCostsKilledE2E : public StockCosts<ProgramTest>,
                                public testing::WithParamInterface<const char*> {
  protected:
    Figures OnProgram(const std::string& item) {
        auto cogs = Call("GET", "/costofgoods?" + Period());
        auto stock = Call("GET", "/inventoryreport?date=" + year_ + "-12-31");
        EXPECT_EQ(cogs.api_status(), 0) << cogs.body.substr(0, 300);
        EXPECT_EQ(stock.api_status(), 0) << stock.body.substr(0, 300);
        return FiguresOf(item, cogs.result(), stock.result());
    }
};

TEST_P(SyncStockCostsKilledE2E, AKilledRunLeavesTheSameCosts) {
    const std::string item = "Crate";
    NewItem(item);
    ASSERT_NO_FATAL_FAILURE(Buy(A(), item, Day(11, 1), 100, 50));
    ASSERT_NO_FATAL_FAILURE(Sell(A(), item, Day(11, 1), 3));
    ASSERT_NO_FATAL_FAILURE(Settle());
    ASSERT_NO_FATAL_FAILURE(StartProgram());
    ASSERT_TRUE(LoginAndRun());
    EXPECT_EQ(OnProgram(item), (Figures{15000, 485000, 97}));

    ASSERT_NO_FATAL_FAILURE(Buy(B(), item, Day(11, 2), 60, 55.55));
    ASSERT_NO_FATAL_FAILURE(Sell(B(), item, Day(11, 3), 20));
    ASSERT_NO_FATAL_FAILURE(Sell(A(), item, Day(11, 3), 15));
    ASSERT_NO_FATAL_FAILURE(Settle());

    ASSERT_NO_FATAL_FAILURE(Kill());
    ASSERT_NO_FATAL_FAILURE(StartProgram({std::string("TOLVA_SYNC_KILL_AT=") + GetParam()}));
    ASSERT_NO_FATAL_FAILURE(LoginUntilKilled());
    ASSERT_NO_FATAL_FAILURE(StartProgram());
    ASSERT_TRUE(LoginAndRun());
    ASSERT_TRUE(LoginAndRun());
    const Figures wanted{190000, 643300, 122};
    EXPECT_EQ(OnProgram(item), wanted);
    for (Machine* m : {&A(), &B()}) EXPECT_EQ(FiguresOn(*m, item), wanted) << m->name;
}

INSTANTIATE_TEST_SUITE_P(KillPoints, SyncStockCostsKilledE2E,
                         testing::Values("page:PurchaseInvoice", "page:Invoice", "answer:Invoice"),
                         [](const testing::TestParamInfo<const char*>& info) {
                             std::string name = info.param;
                             for (char& ch : name)
                                 if (ch == ':') ch = '_';
                             return name;
                         });

}  // namespace stock_costs
}  // namespace tolva::test
