// The number of live employees the list answers from: kept by triggers
// beside the employees, it must stay the rows' own count through every path
// that writes them (the routes, the import, a received synchronisation page,
// statements by hand, a table rebuild of a migration), and the list's pages
// must follow it, for all employees and for the current ones only.
#include <gtest/gtest.h>

#include "api/db/orm.h"
#include "api/helpers/dates.h"
#include "api/helpers/nlohmann_json.h"
#include "api/models/db.h"
#include "api/services/provisioning/install.h"
#include "api/services/staff/staff_count.h"
#include "api/services/sync/hooks.h"
#include "api/services/sync/sync.h"
#include "tests/staff/staff_fixture.h"

namespace tolva::test {
namespace {

using json = nlohmann::json;

class StaffCountTest : public StaffTest {
  protected:
    int64_t Counted() { return SqlInt("SELECT count(*) FROM staffs WHERE deleted IS NULL"); }
    int64_t Live() {
        auto n = database().read([](db::Conn& c) { return services::LiveStaffCount(c); });
        EXPECT_TRUE(n) << n.error().text;
        return n.value_or(-1);
    }
    int64_t Pages(const std::string& filter) {
        auto a = Get("/staff?employee_id=0&" + filter);
        EXPECT_EQ(a.api_status(), 0) << a.body;
        return a.json["total_pages"].get<int64_t>();
    }
    // The kept row itself, the list's answer from it and the rows agree.
    void Agree(const std::string& context) {
        const int64_t n = Counted();
        EXPECT_EQ(SqlInt("SELECT live FROM staff_counts"), n) << context;
        EXPECT_EQ(Live(), n) << context;
        EXPECT_EQ(Pages("include_resigned=1"), std::max<int64_t>(1, (n + 99) / 100)) << context;
    }
    // A received page of Staff records, written as a run writes it.
    void Receive(const json& page) {
        services::Sync sync;
        sync.DB = models::GetTolvaDB();
        services::SyncExchange ex;
        // The local rows went up before.
        Sql("UPDATE staffs SET acked_revision = revision, sent_revision = revision");
        ex.LocalTimestamp = db::now_unix() - 1;
        auto text = sync.parseServerResult("Staff", page, ex);
        ASSERT_TRUE(text) << text.error();
        auto written = services::HooksOf("Staff")->WriteSyncData(*text, sync, ex);
        ASSERT_TRUE(written) << written.error().text;
        EXPECT_EQ(*written, services::PageOutcome::Whole);
    }
    // Inserts `n` employees by hand, hired on `hired`.
    void Insert(int n, const std::string& hired) {
        Sql("INSERT INTO staffs (first_name, last_name, hired_date, salary_type) WITH RECURSIVE k(i) AS "
            "(SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < " +
            std::to_string(n) + ") SELECT 'Hand', 'Made ' || i, '" + hired + "', 'M' FROM k");
    }
};

TEST_F(StaffCountTest, TheKeptCountFollowsEveryWritePath) {
    Agree("empty");
    // By hand: 98 live rows and a soft-deleted one, which does not count.
    Insert(98, "2020-01-01");
    Sql("INSERT INTO staffs (first_name, last_name, hired_date, salary_type, deleted) VALUES ('Old', 'Gone', "
        "'2020-01-01', 'M', '2024-01-01T00:00:00Z')");
    Agree("inserted by hand");
    EXPECT_EQ(Counted(), 98);

    // The routes: creations across the page boundary, an edit, a delete of
    // an employee never synchronised (gone) and of a synchronised one (soft).
    const int64_t a = Add("/staff", Employee("Ann", "Route"));
    const int64_t b = Add("/staff", Employee("Ben", "Route"));
    Agree("created to 100");
    EXPECT_EQ(Pages("include_resigned=1"), 1);
    const int64_t c = Add("/staff", Employee("Cid", "Route"));
    Agree("created to 101");
    EXPECT_EQ(Pages("include_resigned=1"), 2);
    EXPECT_EQ(Put("/staff/" + std::to_string(a), Employee("Ann", "Edited")).api_status(), 0);
    Agree("edited");
    EXPECT_EQ(Del("/staff/" + std::to_string(b)).api_status(), 0);
    EXPECT_EQ(SqlInt("SELECT count(*) FROM staffs WHERE id = " + std::to_string(b)), 0);
    Agree("deleted");
    Sql("UPDATE staffs SET server_id = 77 WHERE id = " + std::to_string(c));
    EXPECT_EQ(Del("/staff/" + std::to_string(c)).api_status(), 0);
    EXPECT_EQ(SqlInt("SELECT count(*) FROM staffs WHERE deleted IS NOT NULL AND id = " + std::to_string(c)),
              1);
    Agree("soft-deleted");
    EXPECT_EQ(Counted(), 99);

    // Restored by hand, soft-deleted by hand, a soft-deleted row removed and
    // an update that leaves the deletion as it is.
    Sql("UPDATE staffs SET deleted = NULL WHERE id = " + std::to_string(c));
    Agree("restored");
    Sql("UPDATE staffs SET deleted = '2025-02-01T00:00:00Z' WHERE id = " + std::to_string(c));
    Agree("soft-deleted by hand");
    Sql("UPDATE staffs SET deleted = '2025-03-01T00:00:00Z', position = 'x' WHERE deleted IS NOT NULL");
    Sql("DELETE FROM staffs WHERE last_name = 'Gone'");
    Agree("soft-deleted rows edited and removed");
    EXPECT_EQ(Counted(), 99);

    // The import: two new employees and one update by code.
    Sql("UPDATE staffs SET employee_id = 'E-A' WHERE id = " + std::to_string(a));
    auto row = [](const std::string& last, const std::string& code) {
        std::vector<std::string> r(34);
        r[0] = last;
        r[1] = "First";
        r[10] = "2024-03-01";
        r[12] = "M";
        r[26] = code;
        return r;
    };
    auto imported = Upload("/staff/import", Workbook({std::vector<std::string>(34, "head"), row("New1", "E-N1"),
                                                      row("New2", "E-N2"), row("Again", "E-A")}));
    ASSERT_EQ(imported.api_status(), 0) << imported.body;
    EXPECT_EQ(imported.result()["records_success"], 3) << imported.body;
    Agree("imported");
    EXPECT_EQ(Counted(), 101);

    // A received page: a new employee, an update, a deletion of a live one.
    Sql("INSERT INTO staffs (first_name, last_name, hired_date, salary_type, uuid, server_id, edited) VALUES "
        "('Syn', 'One', '2020-01-01', 'M', 's-301', 301, 5), ('Syn', 'Two', '2020-01-01', 'M', 's-302', 302, "
        "5)");
    Agree("synchronised rows by hand");
    Receive(json::array({
        {{"id", 401}, {"UUID", "s-401"}, {"firstname", "Ray"}, {"lastname", "Sent"}, {"hired_date", "2021-01-01"},
         {"salary_type", "M"}, {"Edited", 50}},
        {{"id", 301}, {"UUID", "s-301"}, {"firstname", "Syn"}, {"lastname", "Renamed"},
         {"hired_date", "2020-01-01"}, {"salary_type", "M"}, {"Edited", 51}},
        {{"id", 302}, {"UUID", "s-302"}, {"is_deleted", 1}, {"Edited", 52}},
    }));
    EXPECT_EQ(SqlInt("SELECT count(*) FROM staffs WHERE uuid = 's-401' AND deleted IS NULL"), 1);
    EXPECT_EQ(SqlInt("SELECT count(*) FROM staffs WHERE last_name = 'Renamed'"), 1);
    EXPECT_EQ(SqlInt("SELECT count(*) FROM staffs WHERE uuid = 's-302' AND deleted IS NULL"), 0);
    Agree("received");
    EXPECT_EQ(Counted(), 103);

    // A migration's table rebuild keeps the triggers, and so the count.
    ASSERT_TRUE(database().write([](db::Conn& conn) -> db::Status {
        auto r = db::retype_column(conn, "staffs", "position", "varchar(31)");
        if (!r) return std::unexpected(r.error());
        EXPECT_TRUE(*r);
        return {};
    }));
    Insert(2, "2022-01-01");
    Agree("after a table rebuild");
    EXPECT_EQ(Counted(), 105);
}

// Without its table or a trigger the rows are counted instead, and the next
// opening makes everything again with the rows' count.
TEST_F(StaffCountTest, AMissingPieceIsCountedAndMadeAgain) {
    Insert(5, "2020-01-01");
    Sql("DROP TRIGGER staff_counts_v1_insert");
    Insert(3, "2020-01-01");
    EXPECT_EQ(Live(), 8);
    EXPECT_EQ(SqlInt("SELECT live FROM staff_counts"), 5) << "no trigger: the kept row is behind";
    ASSERT_TRUE(services::InstallServices(database()));
    Agree("made again");
    ASSERT_TRUE(database().write([](db::Conn& c) { return services::DropStaffCount(c); }));
    EXPECT_EQ(Live(), 8);
    EXPECT_EQ(Pages("include_resigned=1"), 1);
    ASSERT_TRUE(services::InstallServices(database()));
    Insert(1, "2020-01-01");
    Agree("made again after a drop");
}

// Current employees: the kept count less those released before today. A
// release today, an empty one and none at all keep an employee current.
TEST_F(StaffCountTest, CurrentEmployeesAreTheKeptCountLessTheReleased) {
    const std::string today = helpers::GetCurrentDate();
    Insert(96, "2020-01-01");
    Sql("INSERT INTO staffs (first_name, last_name, hired_date, salary_type, released_date) VALUES "
        "('R', 'Today', '2020-01-01', 'M', '" +
        today +
        "'), ('R', 'Empty', '2020-01-01', 'M', ''), ('R', 'Null', '2020-01-01', 'M', NULL), "
        "('R', 'Later', '2020-01-01', 'M', '2999-01-01'), ('R', 'Before', '2020-01-01', 'M', '2001-01-01')");
    Sql("INSERT INTO staffs (first_name, last_name, hired_date, salary_type, released_date, deleted) VALUES "
        "('R', 'Deleted', '2020-01-01', 'M', '2001-01-01', '2024-01-01T00:00:00Z')");
    Agree("101 live");
    EXPECT_EQ(Pages("include_resigned=0"), 1) << "101 live, one released before today";
    Sql("UPDATE staffs SET released_date = '' WHERE last_name = 'Before'");
    EXPECT_EQ(Pages("include_resigned=0"), 2);
    Sql("UPDATE staffs SET released_date = '2001-01-01' WHERE last_name IN ('Before', 'Null')");
    EXPECT_EQ(Pages("include_resigned=0"), 1);
    EXPECT_EQ(Get("/staff?employee_id=0&include_resigned=0&page=1").result().size(), 99u);

    // The released are read from their own index, not from every employee.
    std::string plan;
    ASSERT_TRUE(database().read([&](db::Conn& c) {
        return db::query_each(
            c,
            "EXPLAIN QUERY PLAN " +
                db::count_text("\"staffs\"", "released_date < ? AND released_date <> ''", true),
            [&](const db::Statement& r) { plan += r.text(3) + "; "; }, today);
    }));
    EXPECT_NE(plan.find("idx_staffs_released"), std::string::npos) << plan;
}

}  // namespace
}  // namespace tolva::test
