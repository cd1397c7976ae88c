// A deletion clears the links a user may leave empty on every machine, and
// that clearing is no change of the linking row's own: the deleting machine
// sends no stale copy of it, so another machine's edit of the row, made
// before or after the deletion, ends on both machines with the link empty.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/sync_fixture.h"

namespace {

using tolva::test::Machine;
using tolva::test::SyncTest;

// A link a user may leave empty: the linking row (UUID r-<n>), the record it
// names (UUID t-<n>) and the edit B makes of the row.
struct Case {
    const char* name;
    std::string table, column, target, make_target, make_row, edit, edited;
};

const Case kCases[] = {
    {"an employee's department", "staffs", "department_id", "departments",
     "INSERT INTO departments (name, uuid) VALUES ('Dept', 't-1')",
     "INSERT INTO staffs (first_name, last_name, uuid, department_id) VALUES ('Ann', 'Old', 'r-1', %)",
     "last_name = 'New'", "last_name = 'New'"},
    {"an employee's location", "staffs", "location_id", "locations",
     "INSERT INTO locations (name, uuid) VALUES ('Office', 't-2')",
     "INSERT INTO staffs (first_name, last_name, uuid, location_id) VALUES ('Bob', 'Old', 'r-2', %)",
     "last_name = 'New'", "last_name = 'New'"},
    {"an item's product group", "items", "product_group_id", "product_groups",
     "INSERT INTO product_groups (name, uuid) VALUES ('Tools', 't-3')",
     "INSERT INTO items (name, price, uuid, product_group_id) VALUES ('Hammer', 100, 'r-3', %)",
     "price = 250", "price = 250"},
    {"a product group's warehouse", "product_groups", "warehouse_id", "warehouses",
     "INSERT INTO warehouses (name, uuid) VALUES ('Depot', 't-4')",
     "INSERT INTO product_groups (name, uuid, warehouse_id) VALUES ('Nails', 'r-4', %)", "name = 'Screws'",
     "name = 'Screws'"},
    {"an account's parent", "accounts", "parent", "accounts",
     "INSERT INTO accounts (code, name, type, uuid) VALUES ('1991', 'Parent', 'BSA', 't-5')",
     "INSERT INTO accounts (code, name, type, uuid, parent) VALUES ('1992', 'Child', 'BSA', 'r-5', %)",
     "name = 'Child renamed'", "name = 'Child renamed'"},
    {"a settlement's account", "settlements", "account_id", "accounts",
     "INSERT INTO accounts (code, name, type, uuid) VALUES ('1993', 'Clearing', 'BSA', 't-6')",
     "INSERT INTO settlements (name, uuid, account_id) VALUES ('Card', 'r-6', %)", "name = 'Card 2'",
     "name = 'Card 2'"},
    {"a contact's receivable account", "contacts", "account_receivable_id", "accounts",
     "INSERT INTO accounts (code, name, type, uuid) VALUES ('1994', 'Receivable 2', 'BSA', 't-7')",
     "INSERT INTO contacts (name, uuid, account_receivable_id) VALUES ('Client', 'r-7', %)",
     "name = 'Client Ltd'", "name = 'Client Ltd'"},
    {"a contact's payable account", "contacts", "account_payable_id", "accounts",
     "INSERT INTO accounts (code, name, type, uuid) VALUES ('1995', 'Payable 2', 'BSL', 't-8')",
     "INSERT INTO contacts (name, uuid, account_payable_id) VALUES ('Supplier', 'r-8', %)",
     "name = 'Supplier Ltd'", "name = 'Supplier Ltd'"},
};

std::string Row(const Case& c) {
    return "r-" + c.make_row.substr(c.make_row.find("'r-") + 3, 1);
}
std::string Target(const Case& c) {
    return "t-" + Row(c).substr(2);
}

class SyncDeletedLinksE2E : public SyncTest {
  protected:
    // Every case's record and linking row, made on A and held by both.
    void Hold() {
        for (const Case& c : kCases) {
            Sql(A(), c.make_target);
            std::string row = c.make_row;
            row.replace(row.find('%'), 1,
                        "(SELECT id FROM " + c.target + " WHERE uuid = '" + Target(c) + "')");
            Sql(A(), row);
        }
        Settle();
    }
    void EditOnB() {
        for (const Case& c : kCases)
            Sql(B(), "UPDATE " + c.table + " SET " + c.edit + " WHERE uuid = '" + Row(c) + "'");
    }
    // A deletes every case's record: the links clear, and no linking row is
    // pending for it.
    void DeleteOnA() {
        for (const Case& c : kCases) {
            SCOPED_TRACE(c.name);
            Sql(A(), "UPDATE " + c.target + " SET deleted = '2026-01-01T00:00:00Z' WHERE uuid = '" +
                         Target(c) + "'");
            EXPECT_EQ(
                SqlInt(A(), "SELECT " + c.column + " FROM " + c.table + " WHERE uuid = '" + Row(c) + "'"), 0);
            EXPECT_EQ(SqlInt(A(), "SELECT count(*) FROM " + c.table + " WHERE uuid = '" + Row(c) +
                                      "' AND revision > acked_revision"),
                      0)
                << "the cleared link is no change of A's own";
        }
    }
    void Expect() {
        for (Machine* m : {&A(), &B()})
            for (const Case& c : kCases) {
                SCOPED_TRACE(m->name + ": " + c.name);
                EXPECT_EQ(SqlInt(*m, "SELECT count(*) FROM " + c.table + " WHERE uuid = '" + Row(c) +
                                         "' AND " + c.edited + " AND " + c.column + " = 0"),
                          1)
                    << "B's edit holds, the link is empty";
            }
        EXPECT_EQ(Differences(), "");
    }
};

// B edits, runs; A, not run since, deletes and runs.
TEST_F(SyncDeletedLinksE2E, AnEditMadeBeforeTheDeletionIsKept) {
    Hold();
    if (HasFatalFailure()) return;
    EditOnB();
    ASSERT_TRUE(Run(B()));
    DeleteOnA();
    for (Machine* m : {&A(), &B(), &A()}) ASSERT_TRUE(Run(*m)) << m->name;
    Settle();
    Expect();
}

// A deletes and runs; B, not run since, edits the rows still linked and runs.
TEST_F(SyncDeletedLinksE2E, AnEditMadeAfterTheDeletionIsKept) {
    Hold();
    if (HasFatalFailure()) return;
    DeleteOnA();
    ASSERT_TRUE(Run(A()));
    EditOnB();
    for (Machine* m : {&B(), &A(), &B()}) ASSERT_TRUE(Run(*m)) << m->name;
    Settle();
    Expect();
}

}  // namespace
