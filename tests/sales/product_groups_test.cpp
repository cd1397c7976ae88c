// Product groups through the API: groups with and without a warehouse, and
// deletion, which detaches the group's items in its own transaction.
#include <string>
#include <vector>

#include "api/db/orm.h"
#include "api/services/inventory/warehouses_record.h"
#include "tests/sales/reference_fixture.h"

namespace tolva::test {
namespace {

using nlohmann::json;

class ProductGroupsTest : public ReferenceDataTest {
  protected:
    // The warehouses of the inventory chapter, with one warehouse.
    int64_t AddWarehouse(const std::string& name) {
        services::Warehouses w;
        w.Name = name;
        auto r = database().write([&](db::Conn& c) -> db::Status {
            if (auto m = db::migrate<services::Warehouses>(c); !m) return std::unexpected(m.error());
            return db::insert(c, w);
        });
        EXPECT_TRUE(r) << r.error();
        return w.ID;
    }
    // Items with the columns this service touches.
    void AddItem(int64_t group, bool deleted = false) {
        Sql("CREATE TABLE IF NOT EXISTS items (id integer primary key, name text, product_group_id integer, "
            "edited integer, deleted datetime)");
        Sql("INSERT INTO items (name, product_group_id, edited, deleted) VALUES ('item', " +
            std::to_string(group) + ", 1000, " + (deleted ? "'2024-01-01T00:00:00Z'" : "NULL") + ")");
    }
    int64_t Create(const json& body) {
        auto a = Post("/productgroup", body);
        EXPECT_EQ(a.api_status(), 0) << a.body;
        return a.api_status() == 0 ? a.result()["id"].get<int64_t>() : 0;
    }
};

TEST_F(ProductGroupsTest, WithoutAWarehouse) {
    EXPECT_EQ(Get("/productgroup").result(), json::array());
    EXPECT_EQ(Post("/productgroup", {{"description", "x"}}).error_reason(), "Product group name is required");
    // Before the inventory chapter there is no warehouse to name.
    EXPECT_EQ(Post("/productgroup", {{"name", "Tools"}, {"warehouse_id", 3}}).error_reason(),
              "Warehouse is invalid");
    EXPECT_EQ(SqlInt("SELECT count(*) FROM product_groups"), 0);

    auto a = Post("/productgroup", {{"name", "Tools"}, {"description", "Hand tools"}, {"warehouse_id", 0}});
    ASSERT_EQ(a.api_status(), 0) << a.body;
    EXPECT_EQ(a.result()["warehouse"]["id"], 0);
    EXPECT_EQ(a.result()["warehouse"]["name"], "");
    int64_t tools = a.result()["id"];
    Create({{"name", "Food"}});
    auto list = Get("/productgroup");
    ASSERT_EQ(list.result().size(), 2u);
    EXPECT_EQ(list.result()[0]["name"], "Food");  // by name
    EXPECT_EQ(list.result()[1]["warehouse"]["id"], 0);
    EXPECT_EQ(Get("/productgroup/" + std::to_string(tools)).result()["description"], "Hand tools");
    EXPECT_EQ(Get("/productgroup/999").error_reason(), "Product group not found");
    EXPECT_EQ(Del("/productgroup/999").error_reason(), "record not found");
    EXPECT_EQ(Put("/productgroup/" + std::to_string(tools), {{"name", ""}}).error_reason(),
              "Product group name is required");
}

TEST_F(ProductGroupsTest, WithAWarehouse) {
    int64_t store = AddWarehouse("Main store");
    int64_t gone = AddWarehouse("Closed");
    Sql("UPDATE warehouses SET deleted = '2024-01-01T00:00:00Z' WHERE id = " + std::to_string(gone));

    auto a = Post("/productgroup", {{"name", "Tools"}, {"warehouse_id", store}});
    ASSERT_EQ(a.api_status(), 0) << a.body;
    EXPECT_EQ(a.result()["warehouse"]["name"], "Main store");
    int64_t id = a.result()["id"];
    std::string path = "/productgroup/" + std::to_string(id);
    EXPECT_EQ(Post("/productgroup", {{"name", "Old"}, {"warehouse_id", gone}}).error_reason(),
              "Warehouse is invalid");
    EXPECT_EQ(Put(path, {{"name", "Tools"}, {"warehouse_id", 999}}).error_reason(), "Warehouse is invalid");
    Create({{"name", "Apples"}});

    auto list = Get("/productgroup");
    ASSERT_EQ(list.result().size(), 2u);
    EXPECT_EQ(list.result()[0]["warehouse"]["id"], 0);
    EXPECT_EQ(list.result()[1]["warehouse"]["id"], store);
    EXPECT_EQ(list.result()[1]["warehouse"]["name"], "Main store");
    // A read by id names the warehouse without its record.
    auto got = Get(path).result();
    EXPECT_EQ(got["warehouse_id"], store);
    EXPECT_EQ(got["warehouse"]["id"], 0);

    // Update answers the warehouse it checked; a warehouse sent in the body is
    // never taken for the stored one.
    auto u = Put(
        path, {{"name", "Tools"}, {"warehouse_id", store}, {"warehouse", {{"id", 55}, {"name", "Forged"}}}});
    ASSERT_EQ(u.api_status(), 0) << u.body;
    EXPECT_EQ(u.result()["warehouse"]["name"], "Main store");
    auto cleared = Put(path, {{"name", "Tools"}, {"warehouse_id", 0}, {"warehouse", {{"id", 55}}}});
    ASSERT_EQ(cleared.api_status(), 0) << cleared.body;
    EXPECT_EQ(cleared.result()["warehouse"]["id"], 0);
}

TEST_F(ProductGroupsTest, DeletionDetachesTheItems) {
    int64_t tools = Create({{"name", "Tools"}});
    int64_t food = Create({{"name", "Food"}});
    for (int i = 0; i < 3; ++i) AddItem(tools);
    AddItem(tools, true);  // soft-deleted items lose the group too
    AddItem(food);

    // Without D on the group nothing changes.
    std::string viewer = UserToken("viewer", R"({"ProductGroup":"VXAXEX"})", {"accountingadmin"});
    std::string path = "/productgroup/" + std::to_string(tools);
    EXPECT_EQ(Call("DELETE", path, "", viewer).error_reason(), "Access is denied. Please check user rights");
    EXPECT_EQ(SqlInt("SELECT count(*) FROM items WHERE product_group_id = " + std::to_string(tools)), 4);

    // A deletion that fails after the detaching leaves every item as it was.
    Sql("CREATE TRIGGER keep_groups BEFORE DELETE ON product_groups BEGIN SELECT RAISE(ABORT, 'kept'); END");
    EXPECT_EQ(Del(path).error_reason(), "kept");
    EXPECT_EQ(SqlInt("SELECT count(*) FROM items WHERE product_group_id = " + std::to_string(tools)), 4);
    Sql("DROP TRIGGER keep_groups");

    auto d = Del(path);
    ASSERT_EQ(d.api_status(), 0) << d.body;
    EXPECT_EQ(d.result(), "");
    EXPECT_EQ(SqlInt("SELECT count(*) FROM items WHERE product_group_id = 0"), 4);
    EXPECT_EQ(SqlInt("SELECT count(*) FROM items WHERE product_group_id = " + std::to_string(food)), 1);
    // The detached items carry the deletion's time, so that the change goes
    // up; the others keep theirs.
    EXPECT_EQ(SqlInt("SELECT count(*) FROM items WHERE product_group_id = 0 AND edited = 1000"), 0);
    EXPECT_EQ(SqlInt("SELECT count(*) FROM items WHERE product_group_id = " + std::to_string(food) +
                     " AND edited = 1000"),
              1);
    EXPECT_EQ(SqlInt("SELECT count(*) FROM items WHERE name <> 'item'"), 0);
    auto list = Get("/productgroup");
    ASSERT_EQ(list.result().size(), 1u);
    EXPECT_EQ(list.result()[0]["name"], "Food");

    // A synchronised group stays as a deleted row.
    Sql("UPDATE product_groups SET server_id = 2");
    ASSERT_EQ(Del("/productgroup/" + std::to_string(food)).api_status(), 0);
    EXPECT_EQ(SqlInt("SELECT count(*) FROM product_groups WHERE deleted IS NOT NULL"), 1);
    EXPECT_EQ(SqlInt("SELECT count(*) FROM items WHERE product_group_id <> 0"), 0);
}

TEST_F(ProductGroupsTest, DeletionBeforeTheItemsTableExists) {
    int64_t id = Create({{"name", "Tools"}});
    auto d = Del("/productgroup/" + std::to_string(id));
    EXPECT_EQ(d.api_status(), 0) << d.body;
    EXPECT_EQ(SqlInt("SELECT count(*) FROM product_groups"), 0);
}

}  // namespace
}  // namespace tolva::test
