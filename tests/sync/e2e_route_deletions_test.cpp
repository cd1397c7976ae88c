// Every record type that other rows name (a draft payroll run among them),
// deleted through its route on a machine that has not run, with the other
// machine's edit of a row naming it made before, during and after the
// deletion: the edit survives on both machines and on the service, the link
// ends cleared (a sub-account's moved up to the deleted account's parent),
// and both machines end equal. The deletion's effect on the naming rows is
// its triggers' alone: the deleting machine sends no stale copy of them.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>

#include "tests/support/sync_fixture.h"

namespace {

using nlohmann::json;
using tolva::test::Machine;
using tolva::test::SyncTest;

struct Entity {
    std::string path, table, find;  // its route, table, and the condition finding it by name
    json body;                      // what A posts
};

struct Case {
    const char* name;
    Entity target, row;
    std::string link, column;  // the row's link: its JSON key and its column
    bool linked_by_edit;       // a live row naming the record stops its deletion: B's edit makes the link
    std::string edit_key;      // B's edit of the row: the member, its value, and the same in SQL
    json edit_value;
    std::string edited_sql;
    std::string service;     // the row's service on the stand-in
    std::string link_after;  // where the link ends: the record found by this, or empty
};

const Case kCases[] = {
    {"an employee's department (salary raised)",
     {"/department", "departments", "name = 'Works'", {{"name", "Works"}}},
     {"/staff",
      "staffs",
      "last_name = 'Santos'",
      {{"firstname", "Ana"},
       {"lastname", "Santos"},
       {"hired_date", "2024-01-15"},
       {"salary_type", "M"},
       {"salary", 20000},
       {"workdays_in_week", 5},
       {"workhours_in_day", 8}}},
     "department_id",
     "department_id",
     false,
     "salary",
     45000,
     "salary = 45000",
     "Staff",
     ""},
    {"an employee's location (last name changed)",
     {"/location", "locations", "name = 'Harbour'", {{"name", "Harbour"}}},
     {"/staff",
      "staffs",
      "first_name = 'Ben'",
      {{"firstname", "Ben"}, {"lastname", "Reyes"}, {"hired_date", "2024-01-15"}, {"salary_type", "M"}}},
     "location_id",
     "location_id",
     false,
     "lastname",
     "Reyes-Cruz",
     "last_name = 'Reyes-Cruz'",
     "Staff",
     ""},
    {"an item's product group (price changed)",
     {"/productgroup", "product_groups", "name = 'Fasteners'", {{"name", "Fasteners"}}},
     {"/items", "items", "name = 'Bolt'", {{"name", "Bolt"}, {"type", "S"}, {"price", 100}}},
     "productgroup_id",
     "product_group_id",
     false,
     "price",
     250,
     "price = 250",
     "Item",
     ""},
    {"a sub-account's parent (renamed; moves up)",
     {"/accounts", "accounts", "code = '1992'", {{"name", "Middle"}, {"code", "1992"}}},
     {"/accounts", "accounts", "code = '1993'", {{"name", "Leaf"}, {"code", "1993"}}},
     "parentID",
     "parent",
     false,
     "name",
     "Leaf renamed",
     "name = 'Leaf renamed'",
     "Accounts",
     "SELECT id FROM accounts WHERE code = '1991'"},
    {"a product group's warehouse (linked and renamed)",
     {"/warehouses", "warehouses", "name = 'Annex'", {{"name", "Annex"}}},
     {"/productgroup",
      "product_groups",
      "description = 'linked'",
      {{"name", "Nails"}, {"description", "linked"}}},
     "warehouse_id",
     "warehouse_id",
     true,
     "name",
     "Screws",
     "name = 'Screws'",
     "ProductGroup",
     ""},
    {"a contact's receivable account (linked and renamed)",
     {"/accounts",
      "accounts",
      "code = '1994'",
      {{"name", "Receivable 2"}, {"code", "1994"}, {"type", "BSL"}}},
     {"/customers", "contacts", "reg_no = 'R-7'", {{"name", "Client"}, {"regno", "R-7"}}},
     "account_receivable_id",
     "account_receivable_id",
     true,
     "name",
     "Client Ltd",
     "name = 'Client Ltd'",
     "Contact",
     ""},
};

class SyncRouteDeletionsE2E : public SyncTest {
  protected:
    int64_t Id(Machine& m, const Entity& e) {
        return SqlInt(m, "SELECT id FROM " + e.table + " WHERE " + e.find);
    }
    void Post(Machine& m, const std::string& path, const json& body) {
        auto a = m.Post(path, body);
        ASSERT_EQ(a.api_status(), 0) << m.name << " POST " << path << ": " << a.body;
    }
    // Every case's record and the row naming it, made on A through the
    // routes and held by both machines.
    void Hold() {
        Post(A(), "/accounts", {{"name", "Top"}, {"code", "1991"}, {"type", "BSL"}});
        const int64_t top = SqlInt(A(), "SELECT id FROM accounts WHERE code = '1991'");
        for (const Case& c : kCases) {
            SCOPED_TRACE(c.name);
            json target = c.target.body;
            if (c.target.path == "/accounts" && c.link == "parentID") target["parentID"] = top;
            Post(A(), c.target.path, target);
            json row = c.row.body;
            if (row.value("type", "") == "S") {
                row["sales_account_id"] = SqlInt(A(), "SELECT id FROM accounts WHERE type = 'ISR' LIMIT 1");
                row["purchase_account_id"] =
                    SqlInt(A(), "SELECT id FROM accounts WHERE type = 'ISE' LIMIT 1");
            }
            if (!c.linked_by_edit) row[c.link] = Id(A(), c.target);
            Post(A(), c.row.path, row);
            if (HasFatalFailure()) return;
        }
        // A draft payroll run takes an employee's absence of its period.
        Post(A(), "/staff",
             {{"firstname", "Pia"},
              {"lastname", "Payroll"},
              {"hired_date", "2024-01-15"},
              {"salary_type", "M"},
              {"salary", 30000},
              {"workdays_in_week", 5},
              {"workhours_in_day", 8}});
        const int64_t staff = SqlInt(A(), "SELECT id FROM staffs WHERE last_name = 'Payroll'");
        Post(A(), "/absences",
             {{"staff_id", staff}, {"date", "2024-03-05"}, {"type", "A"}, {"leave", ""}, {"time", 8}});
        Post(A(), "/payroll",
             {{"date_start", "2024-03-01"}, {"date_end", "2024-03-15"}, {"employees", {staff}}});
        if (HasFatalFailure()) return;
        ASSERT_EQ(SqlInt(A(), "SELECT count(*) FROM absences a JOIN payrolls p ON p.id = a.payroll_id"), 1)
            << "the run takes the absence";
        Settle();
    }
    int64_t Absence(Machine& m) { return SqlInt(m, "SELECT id FROM absences WHERE date = '2024-03-05'"); }
    // B's edit of every row through its route, as its own read shows it.
    void EditOnB() {
        for (const Case& c : kCases) {
            SCOPED_TRACE(c.name);
            const std::string path = c.row.path + "/" + std::to_string(Id(B(), c.row));
            auto read = B().Get(path);
            ASSERT_EQ(read.api_status(), 0) << read.body;
            json rec = read.result();
            rec[c.edit_key] = c.edit_value;
            if (c.linked_by_edit) rec[c.link] = Id(B(), c.target);
            auto put = B().Put(path, rec);
            ASSERT_EQ(put.api_status(), 0) << put.body;
        }
        const std::string path = "/absences/" + std::to_string(Absence(B()));
        auto read = B().Get(path);
        ASSERT_EQ(read.api_status(), 0) << read.body;
        json rec = read.result();
        rec["time"] = 4;
        auto put = B().Put(path, rec);
        ASSERT_EQ(put.api_status(), 0) << put.body;
    }
    // A deletes every case's record through its route: the links clear (or
    // move up) by the deletion's triggers, and no naming row is pending.
    void DeleteOnA() {
        for (const Case& c : kCases) {
            SCOPED_TRACE(c.name);
            auto d = A().Del(c.target.path + "/" + std::to_string(Id(A(), c.target)));
            ASSERT_EQ(d.api_status(), 0) << d.body;
            ASSERT_EQ(SqlInt(A(), "SELECT count(*) FROM " + c.target.table + " WHERE " + c.target.find +
                                      " AND deleted IS NULL"),
                      0)
                << "deleted, not archived";
            EXPECT_EQ(SqlInt(A(), "SELECT " + c.column + " = " + LinkAfter(c) + " FROM " + c.row.table +
                                      " WHERE " + c.row.find),
                      1);
            EXPECT_EQ(SqlInt(A(), "SELECT count(*) FROM " + c.row.table + " WHERE " + c.row.find +
                                      " AND revision > acked_revision"),
                      0)
                << "the cleared link is no change of A's own";
        }
        SCOPED_TRACE("a time record's payroll run");
        auto d = A().Del("/payroll/" + std::to_string(SqlInt(A(), "SELECT max(id) FROM payrolls")));
        ASSERT_EQ(d.api_status(), 0) << d.body;
        EXPECT_EQ(
            SqlInt(A(), "SELECT count(*) FROM absences WHERE payroll_id = 0 AND revision = acked_revision"),
            1)
            << "freed, and no change of A's own";
    }
    static std::string LinkAfter(const Case& c) {
        return c.link_after.empty() ? "0" : "(" + c.link_after + ")";
    }
    // Live records of the service on the stand-in whose member `key` is `value`.
    int64_t OnService(const std::string& service, const std::string& key, const json& value) {
        sqlite3* db = nullptr;
        const std::string file = root_ + "/data/sync/" + kAccount + ".sqlite";
        int64_t n = -1;
        if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
            sqlite3_stmt* st = nullptr;
            if (sqlite3_prepare_v2(db, "SELECT body FROM records WHERE service = ? AND deleted = 0", -1, &st,
                                   nullptr) == SQLITE_OK &&
                sqlite3_bind_text(st, 1, service.c_str(), -1, SQLITE_TRANSIENT) == SQLITE_OK) {
                n = 0;
                while (sqlite3_step(st) == SQLITE_ROW) {
                    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
                    const json body = json::parse(text ? text : "", nullptr, false);
                    // Numbers compare as numbers: 250 may be kept as 250.0.
                    if (body.is_object() && body.contains(key) &&
                        (body[key] == value || (body[key].is_number() && value.is_number() &&
                                                body[key].get<double>() == value.get<double>())))
                        ++n;
                }
            }
            sqlite3_finalize(st);
        }
        sqlite3_close(db);
        return n;
    }
    void Expect() {
        for (Machine* m : {&A(), &B()})
            for (const Case& c : kCases) {
                SCOPED_TRACE(m->name + ": " + c.name);
                EXPECT_EQ(SqlInt(*m, "SELECT count(*) FROM " + c.row.table + " WHERE " + c.row.find +
                                         " AND " + c.edited_sql + " AND " + c.column + " = " + LinkAfter(c) +
                                         " AND deleted IS NULL"),
                          1)
                    << "B's edit holds, the link is " << (c.link_after.empty() ? "empty" : "moved up");
                EXPECT_EQ(SqlInt(*m, "SELECT count(*) FROM " + c.target.table + " WHERE " + c.target.find +
                                         " AND deleted IS NULL"),
                          0);
            }
        for (const Case& c : kCases) {
            EXPECT_EQ(OnService(c.service, c.edit_key, c.edit_value), 1) << c.name << ": on the service";
            // B keeps the record deleted (or none) at the time A deleted it.
            const std::string when =
                "SELECT coalesce((SELECT CAST(strftime('%s', deleted) AS INTEGER) FROM " + c.target.table +
                " WHERE " + c.target.find + "), 0)";
            const int64_t on_a = SqlInt(A(), when), on_b = SqlInt(B(), when);
            EXPECT_GT(on_a, 0) << c.name;
            if (on_b != 0) {
                EXPECT_EQ(on_b, on_a) << c.name << ": the deletion's own time";
            }
        }
        for (Machine* m : {&A(), &B()}) {
            SCOPED_TRACE(m->name + ": a time record's payroll run");
            EXPECT_EQ(SqlInt(*m, "SELECT count(*) FROM absences WHERE CAST(time AS REAL) = 4"), 1);
            EXPECT_EQ(SqlInt(*m, "SELECT payroll_id FROM absences WHERE date = '2024-03-05'"), 0);
            EXPECT_EQ(SqlInt(*m, "SELECT count(*) FROM payrolls WHERE deleted IS NULL"), 0);
        }
        EXPECT_EQ(OnService("Absences", "time", 4), 1) << "a time record's payroll run: on the service";
        EXPECT_EQ(Differences(), "");
    }
};

// B edits and runs; A, not run since, deletes and runs.
TEST_F(SyncRouteDeletionsE2E, AnEditMadeBeforeTheDeletionSurvives) {
    Hold();
    if (HasFatalFailure()) return;
    EditOnB();
    ASSERT_TRUE(Run(B()));
    DeleteOnA();
    if (HasFatalFailure()) return;
    for (Machine* m : {&A(), &B(), &A()}) ASSERT_TRUE(Run(*m)) << m->name;
    Settle();
    Expect();
}

// A deletes; B edits, neither having run: B's edit reaches the service first.
TEST_F(SyncRouteDeletionsE2E, AnEditMadeWhileTheDeletionIsUnsentSurvives) {
    Hold();
    if (HasFatalFailure()) return;
    DeleteOnA();
    if (HasFatalFailure()) return;
    EditOnB();
    for (Machine* m : {&B(), &A(), &B()}) ASSERT_TRUE(Run(*m)) << m->name;
    Settle();
    Expect();
}

// A deletes and runs; B, not run since, edits the row still naming the
// record and runs.
TEST_F(SyncRouteDeletionsE2E, AnEditMadeAfterTheDeletionSurvives) {
    Hold();
    if (HasFatalFailure()) return;
    DeleteOnA();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(Run(A()));
    EditOnB();
    for (Machine* m : {&B(), &A(), &B()}) ASSERT_TRUE(Run(*m)) << m->name;
    Settle();
    Expect();
}

}  // namespace
