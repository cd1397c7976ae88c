// Edge cases across the inventory, purchase, sales and report routes:
// search texts taken literally, and malformed bodies and query values
// answered with an error envelope rather than a crash or a server error.
#include <string>
#include <vector>

#include "tests/inventory/inventory_fixture.h"

namespace tolva::test {
namespace {

using nlohmann::json;

// Sends awkward search texts, bodies and query values through the API and checks how they are
// answered. One test looks for a single waybill with wildcard characters in the query. The other
// crosses a list of routes with two lists of bodies, those that must be refused and those that
// need only be answered, first by POST and then by PUT, and ends with malformed reads.
// ExpectAnswered holds the checks that the writes and the reads share.
class ReviewInventoryTest : public InventoryTest {};

// In a SQL LIKE pattern an unescaped _ stands for one character and % for any run of them, so
// either would find W1. Finding W1 by its own text first shows that the date range and the row are
// right, so the empty results below can only come from the search text.
TEST_F(ReviewInventoryTest, WaybillSearchTakesWildcardsLiterally) {
    const int64_t bolt = AddItem("Bolt");
    const int64_t a = AddWarehouse("A"), b = AddWarehouse("B");
    const json body = {{"date", "2024-02-01"},
                       {"from_warehouse_id", a},
                       {"to_warehouse_id", b},
                       {"rows", {{{"item_id", bolt}, {"quantity", 1}}}}};
    ASSERT_EQ(Post("/waybills", body).api_status(), 0);
    // Set directly, so that the search does not depend on the number the route gave the waybill.
    Sql("UPDATE waybills SET number = 'W1'");
    const std::string search = "/waybills?date_start=2024-02-01&date_end=2024-02-28&q=";
    EXPECT_EQ(Get(search + "W1").result().size(), 1u);
    EXPECT_EQ(Get(search + "%5F").result().size(), 0u);  // _
    EXPECT_EQ(Get(search + "%25").result().size(), 0u);  // %
    // Taken as a pattern, W_ would match W1.
    EXPECT_EQ(Get(search + "W%5F").result().size(), 0u);
}

// Every answer is an envelope under a status below 500.
void ExpectAnswered(const Answer& a, const std::string& what) {
    // These are EXPECT checks, so one bad answer is reported with its route and body and the
    // remaining combinations still run.
    EXPECT_GT(a.status, 0) << what << ": " << a.transport_error;
    EXPECT_LT(a.status, 500) << what << ": " << a.body;
    EXPECT_NE(a.api_status(), -1) << what << ": " << a.body;
}

TEST_F(ReviewInventoryTest, MalformedBodiesAreRefused) {
    AddWarehouse("Main");
    const std::vector<std::string> writes = {
        "/warehouses",     "/waybills",          "/stocktaking",       "/fixedassets",
        "/paymentmethods", "/bankaccounts",      "/cashregisters",     "/settlements",
        "/expensereports", "/purchaseinvoices",  "/invoices",          "/items",
    };
    // Kept apart from the writes because they take only the POST round; the PUT round below
    // addresses a stored record by id.
    const std::vector<std::string> calculations = {"/expensereports/calculate", "/purchaseinvoices/calculate",
                                                   "/invoices/calculate"};
    // Refused by every route: no JSON, or a value of the wrong kind.
    const std::vector<std::string> refused = {
        "{",
        "\"text\"",
        "12",
        "{\"rows\": \"x\"}",
        "{\"rows\": {\"item_id\": 1}}",
        "{\"rows\": [1, 2]}",
        "{\"name\": [], \"date\": {}}",
        "{\"id\": \"x\", \"rows\": [{\"item_id\": \"x\", \"quantity\": \"many\"}]}",
    };
    // Answered one way or another, never with a crash.
    const std::vector<std::string> answered = {
        "null",
        "[]",
        "{}",
        "{\"rows\": null}",
        "{\"rows\": [null]}",
        "{\"rows\": [{}]}",
        "{\"rows\": [{\"item_id\": null, \"quantity\": null, \"price\": null}]}",
        "{\"date\": null, \"name\": null, \"from_warehouse_id\": null, \"warehouse_id\": null}",
        "{\"id\": -1, \"from_warehouse_id\": 9223372036854775807, \"to_warehouse_id\": -9223372036854775807}",
        "{\"rows\": [{\"item_id\": 1, \"quantity\": 1e308, \"price\": -1e308, \"tax_id\": 1e300}]}",
        "{\"currency_rate\": 1e308, \"amortization\": 1e30, \"purchase_price\": 1e300}",
    };
    // 12 writes and 3 calculations make 15 routes, each posted 8 refused and 11 answered bodies:
    // 285 requests.
    std::vector<std::string> routes = writes;
    routes.insert(routes.end(), calculations.begin(), calculations.end());
    for (const auto& route : routes) {
        for (const auto& body : refused) {
            auto a = api().post(route, body, admin_token_);
            ExpectAnswered(a, "POST " + route + " " + body);
            // ExpectAnswered rules out only -1, so a body accepted with status 0 would pass it; a
            // refusal needs a positive status.
            EXPECT_GT(a.api_status(), 0) << "POST " << route << " " << body << ": " << a.body;
        }
        // No refusal is asked for here, since a route may accept an empty or null body.
        for (const auto& body : answered) ExpectAnswered(api().post(route, body, admin_token_), route + body);
    }
    // Runs after the posts, so the updates may meet rows that accepted bodies left behind.
    for (const auto& route : writes) {
        for (const auto& body : refused) {
            auto a = api().put(route + "/1", body, admin_token_);
            ExpectAnswered(a, "PUT " + route + " " + body);
            EXPECT_GT(a.api_status(), 0) << "PUT " << route << " " << body << ": " << a.body;
        }
        for (const auto& body : answered)
            ExpectAnswered(api().put(route + "/1", body, admin_token_), "PUT " + route + body);
    }
    // Query values of the wrong kind on the reports and lists.
    const std::vector<std::string> reads = {
        "/inventoryreport?date=2024-13-45&warehouse_id=abc",
        "/inventoryreport?warehouse_id=99999999999999999999",
        "/inventorymovement?date_start=x&item_id=-1",
        "/inventorymovement?item_id=1e99&warehouse_id=-5",
        "/costofgoods?date_end=2024-02-30&item_id=%27",
        "/costofgoods?item_id=99999999999999999999999",
        "/generalledger?account_id=abc&date_start=2024-01-01",
        "/generalledger?account_id=-1",
        "/generaljournal?date_start=2024-99-01",
        "/waybills?date_start=2024-02-01&status=%27&q=%5C",
        "/expensereports?status=%27%20OR%201%3D1",
        "/purchaseinvoices?vendor_id=abc&q=%25",
        "/invoices?customer_id=-1&q=%5F",
        "/items?page=-99999999999999999999&q=%25",
        "/stocktaking/prepare?warehouse_id=abc&productgroup_id=%27",
    };
    // Only the envelope is checked, so a route may either refuse a bad value or ignore it.
    for (const auto& path : reads) ExpectAnswered(Get(path), path);
    // The server still answers.
    EXPECT_EQ(Get("/warehouses").api_status(), 0);
}

}  // namespace
}  // namespace tolva::test
