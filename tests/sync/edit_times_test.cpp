// Every write that changes a synchronised row sets its edit time, so that the
// change goes up with the next run and no received version undoes it: the
// writes that services make beside the record layer, and a watch over the
// source for a new statement of that kind that forgets it.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "api/services/entity_registry.h"
#include "tests/sync/hooks_fixture.h"

namespace edit_times_test {

using nlohmann::json;
using tolva::services::Sync;

class EditTimesTest : public tolva::test::HooksTest {
  protected:
    void SetUp() override {
        HooksTest::SetUp();
        if (HasFatalFailure()) return;
        admin_id_ = AddUser("admin", 1);
        admin_token_ = TokenFor(admin_id_, "admin");
    }
};

// Each write beside the record layer, on rows that went up long before (the
// services' watermarks lie past their edit times): afterwards each changed
// row carries the write's time and goes up with the next read.
TEST_F(EditTimesTest, WritesBesideTheRecordLayerSetTheEditTime) {
    struct Case {
        const char* name;
        std::vector<std::string> setup;
        std::string request;                  // DELETE path
        std::string service, table, changed;  // the row that must go up (a condition)
    };
    const Case cases[] = {
        {"a product group's deletion unlinks its items",
         {"INSERT INTO product_groups (id, name, server_id, uuid, edited) VALUES (1, 'Tools', 10, 'g-1', 5)",
          "INSERT INTO items (id, name, product_group_id, server_id, uuid, edited) "
          "VALUES (1, 'Hammer', 1, 20, 'i-1', 5)"},
         "/productgroup/1",
         "Item",
         "items",
         "id = 1 AND product_group_id = 0"},
        {"a draft invoice's deletion deletes its payments",
         {"INSERT INTO invoices (id, number, status, server_id, uuid, edited) VALUES (1, 'D-1', 'D', 30, "
          "'v-1', "
          "5)",
          "INSERT INTO payments (id, invoice_id, amount, status, server_id, uuid, edited) "
          "VALUES (1, 1, 10, 'D', 40, 'p-1', 5)"},
         "/invoices/1",
         "Payments",
         "payments",
         "id = 1 AND deleted IS NOT NULL"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& sql : c.setup) Sql(sql);
        Sql("INSERT INTO configurations (name, value) VALUES ('" + c.service + "-local-time', '100')");
        Sync before = NewSync();
        ASSERT_TRUE(Up(c.service, before).empty()) << "nothing pending before the write";
        SetNow(kNow + 50);
        auto answer = Del(c.request);
        ASSERT_EQ(answer.api_status(), 0) << answer.body;
        EXPECT_EQ(SqlInt("SELECT count(*) FROM " + c.table + " WHERE " + c.changed +
                         " AND edited = " + std::to_string(kNow + 50)),
                  1);
        Sync after = NewSync();
        json up = Up(c.service, after);
        ASSERT_EQ(up.size(), 1u) << up.dump();
        SetNow(kNow);
    }
}

// A statement written as SQL text that changes a synchronised table names
// its edit time: a new one that forgets it fails here. (Statements whose
// table is not written out cannot be seen; the record layer and the
// synchronisation's own writes of marks and ids are not edits.)
TEST(EditTimesSource, EveryUpdateOfASynchronisedTableSetsItsEditTime) {
    // The source tree the build folder (the tests' working folder) was configured from.
    std::string root;
    if (const char* dir = std::getenv("TOLVA_SOURCE_DIR")) root = dir;
    const char* build = std::getenv("TOLVA_BUILD_DIR");
    std::ifstream cache(std::string(build ? build : ".") + "/CMakeCache.txt");
    const std::string key = "CMAKE_HOME_DIRECTORY:INTERNAL=";
    for (std::string line; root.empty() && std::getline(cache, line);)
        if (line.starts_with(key)) root = line.substr(key.size());
    ASSERT_FALSE(root.empty());
    std::set<std::string> synchronised;
    for (const auto& e : tolva::services::Entities())
        if (e.sync > 0 && !e.table.empty()) synchronised.insert(std::string(e.table));
    std::string missing;
    int seen = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root + "/api")) {
        const std::string path = entry.path().string();
        if (entry.path().extension() != ".cpp" && entry.path().extension() != ".h") continue;
        if (path.find("/api/db/") != std::string::npos || path.find("/services/sync/") != std::string::npos)
            continue;
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        const std::string source = text.str();
        for (size_t at = source.find("UPDATE "); at != std::string::npos;
             at = source.find("UPDATE ", at + 1)) {
            // The table: a name written out, quoted or not.
            size_t name = at + 7;
            while (name < source.size() && (source[name] == '"' || source[name] == '\\')) ++name;
            size_t name_end = name;
            while (name_end < source.size() &&
                   (std::islower(static_cast<unsigned char>(source[name_end])) || source[name_end] == '_'))
                ++name_end;
            if (!synchronised.contains(source.substr(name, name_end - name))) continue;
            ++seen;
            // The statement runs to the end of the C++ statement that holds it.
            const size_t end = source.find(';', at);
            const std::string statement =
                source.substr(at, end == std::string::npos ? std::string::npos : end - at);
            if (statement.find("edited") == std::string::npos)
                missing += path.substr(root.size()) + ": " + statement.substr(0, 80) + "\n";
        }
    }
    EXPECT_GT(seen, 5);
    EXPECT_EQ(missing, "");
}

}  // namespace edit_times_test
