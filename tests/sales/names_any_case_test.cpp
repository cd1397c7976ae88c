// Names as people write them: the searches of customers, the contact picker,
// items, the item picker and the chart of accounts find a name typed in
// capitals, or in another Unicode form, in every alphabet; and the texts the
// system composes from names (a contact's label, the names of its own
// accounts) never refuse names that fit their own bound.
#include "api/helpers/nlohmann_json.h"
//
#include <gtest/gtest.h>

#include "tests/sales/sales_fixture.h"
#include "tests/support/name_cases.h"

namespace tolva::test {
namespace {

using json = nlohmann::json;

class NamesTest : public SalesTest {};

// How many entries of a list answer carry `name` under `key`.
size_t Named(const json& list, const std::string& key, const std::string& name) {
    size_t n = 0;
    for (const auto& e : list) n += e.contains(key) && e[key] == name ? 1 : 0;
    return n;
}

TEST_F(NamesTest, SearchesFindNamesInAnyCase) {
    for (const auto& c : NameCases()) {
        ASSERT_GT(AddContact("/customers", {{"name", c.stored}}), 0);
        Sql("INSERT INTO items (name, sku, type) VALUES ('" + c.stored + "', '', 'P')");
        Sql("INSERT INTO accounts (name, code, type, parent) VALUES ('" + c.stored + "', '9" +
            std::to_string(SqlInt("SELECT count(*) FROM items")) + "', 'ISR', 0)");
    }
    for (const auto& c : NameCases()) {
        SCOPED_TRACE(c.typed);
        const std::string q = QueryValue(c.typed);
        auto customers = Get("/customers?q=" + q);
        ASSERT_EQ(customers.api_status(), 0) << customers.body;
        EXPECT_EQ(customers.result().size(), 1u) << customers.body;
        EXPECT_EQ(Named(customers.result(), "name", c.stored), 1u);
        EXPECT_EQ(Named(Get("/contact?q=" + q).result(), "name", c.stored), 1u);
        auto items = Get("/items?q=" + q);
        ASSERT_EQ(items.api_status(), 0) << items.body;
        EXPECT_EQ(Named(items.result(), "name", c.stored), 1u) << items.body;
        EXPECT_EQ(Named(Get("/item?q=" + q).result(), "name", c.stored), 1u);
        EXPECT_EQ(Named(Get("/accounts?q=" + q).result(), "name", c.stored), 1u);
    }
    // What differs by more than letter case is not found.
    EXPECT_EQ(Get("/customers?q=" + QueryValue("PARANAQUE")).result(), json::array());
}

// Names at their bound, in characters of two bytes, through POST, PUT and
// the contact's own accounts: the label (name | first last) and the
// accounts' names (name and label) are composed and stored whole.
TEST_F(NamesTest, TextsComposedFromNamesAtTheirBoundAreStoredWhole) {
    auto chars = [](const std::string& one, size_t n) {
        std::string s;
        for (size_t i = 0; i < n; ++i) s += one;
        return s;
    };
    const std::string name = chars("ñ", 255), first = chars("Õ", 255), last = chars("ž", 255),
                      label = chars("ä", 255);
    auto a = Post("/customers?addaccount=1", {{"name", name},
                                              {"firstname", first},
                                              {"lastname", last},
                                              {"account_receivable_label", label},
                                              {"account_payable_label", label}});
    ASSERT_EQ(a.api_status(), 0) << a.body.substr(0, 300);
    const std::string path = "/customers/" + std::to_string(a.result()["id"].get<int64_t>());
    json k = Get(path).result();
    EXPECT_EQ(k["label"], name + " | " + first + " " + last);
    EXPECT_EQ(k["account_receivable"]["name"], name + " " + label);
    EXPECT_EQ(k["account_payable"]["name"], name + " " + label);

    k["notes"] = "Pays on the 15th";
    auto b = Put(path, k);
    ASSERT_EQ(b.api_status(), 0) << b.body.substr(0, 300);
    EXPECT_EQ(Get(path).result()["notes"], "Pays on the 15th");

    // A name one character beyond its bound is still refused, naming it.
    EXPECT_EQ(Post("/customers", {{"name", name + "x"}}).error_reason(),
              "name is too long (at most 255 characters)");
}

// A customer whose 400-character name was stored before the bounds existed
// can still be edited: its label is rebuilt from it.
TEST_F(NamesTest, ACustomerWithAnOldLongNameCanBeEdited) {
    const int64_t id =
        AddContact("/customers", {{"name", "Acme"}, {"firstname", "Ana"}, {"lastname", "Tamm"}});
    ASSERT_GT(id, 0);
    const std::string old_name(400, 'o');
    Sql("UPDATE contacts SET name = '" + old_name + "' WHERE id = " + std::to_string(id));
    const std::string path = "/customers/" + std::to_string(id);
    json k = Get(path).result();
    k["phone"] = "+372 5555 1234";
    auto a = Put(path, k);
    ASSERT_EQ(a.api_status(), 0) << a.body.substr(0, 300);
    k = Get(path).result();
    EXPECT_EQ(k["name"], old_name);
    EXPECT_EQ(k["phone"], "+372 5555 1234");
    EXPECT_EQ(k["label"], old_name + " | Ana Tamm");
}

}  // namespace
}  // namespace tolva::test
