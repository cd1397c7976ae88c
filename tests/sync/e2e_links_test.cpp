// A link cleared on one machine is cleared on the other: a link points to a
// record the service knows (a record waits for its linked record to go up
// first), so an empty link received means "points nowhere".
#include <gtest/gtest.h>

#include <string>

#include "tests/support/sync_fixture.h"

namespace {

using tolva::test::Machine;
using tolva::test::SyncTest;

// Links are compared by the UUID of the row they point to, since a row's id is looked up on each
// machine rather than carried over from another. The tests write most rows straight into a
// machine's tables, let the machines exchange them with Settle() or single runs, and then read the
// other machines' tables.
class SyncLinksE2E : public SyncTest {
  protected:
    // The UUID of the row a link of B's row points to ("" when none).
    std::string LinkOnB(const std::string& table, const std::string& column, const std::string& uuid,
                        const std::string& target) {
        // max() over no rows still returns one row holding NULL, which coalesce turns into -1, so
        // a record that never arrived stays distinct from an empty link, which is 0. A link column
        // holding NULL also reads as -1, so a cleared link has to be stored as 0 to pass.
        const int64_t id = SqlInt(B(), "SELECT coalesce(max(" + column + "), -1) FROM " + table +
                                           " WHERE uuid = '" + uuid + "'");
        if (id == -1) return "<no row>";
        if (id == 0) return "";
        // The count doesn't look at `deleted`, so a target that is only marked deleted is still
        // found. A link left pointing to it comes back as its UUID and not as "", which is what
        // lets the last phase of the test below notice a link that was not cleared.
        const int64_t n = SqlInt(B(), "SELECT count(*) FROM " + target + " WHERE id = " + std::to_string(id));
        if (n == 0) return "<missing>";
        // Only the UUIDs t-1 to t-9 are recognised, so a new case needs a single digit from that
        // range. A link to some other existing row ends as "<another>".
        for (int k = 1; k <= 9; ++k) {
            const std::string t = "t-" + std::to_string(k);
            if (SqlInt(B(), "SELECT count(*) FROM " + target + " WHERE uuid = '" + t + "' AND id = " +
                                std::to_string(id)) > 0)
                return t;
        }
        return "<another>";
    }
};

// Each case goes through the same steps: the link arrives on B, is emptied on A, is set again, and
// is lost because A deletes the target. All the cases share each Settle(), so the loops are split
// around it: one makes the change on A for every case, and the next checks B.
TEST_F(SyncLinksE2E, EveryLinkClearedOnAIsClearedOnB) {
    struct Case {
        const char* name;
        // The digit after t- in make_target must equal the one after r- in make_row, because the
        // loops derive one UUID from the other. The % stands for the target's id on A, known only
        // once the target is inserted. Accounts and product groups serve both as rows and as
        // targets, and the two prefixes keep those apart.
        std::string table, column, target, make_target, make_row;
    };
    const Case cases[] = {
        {"an employee's department", "staffs", "department_id", "departments",
         "INSERT INTO departments (name, uuid) VALUES ('Dept', 't-1')",
         "INSERT INTO staffs (first_name, last_name, uuid, department_id) VALUES ('Ann', 'L', 'r-1', %)"},
        {"an employee's location", "staffs", "location_id", "locations",
         "INSERT INTO locations (name, uuid) VALUES ('Office', 't-2')",
         "INSERT INTO staffs (first_name, last_name, uuid, location_id) VALUES ('Bob', 'L', 'r-2', %)"},
        {"an item's product group", "items", "product_group_id", "product_groups",
         "INSERT INTO product_groups (name, uuid) VALUES ('Tools', 't-3')",
         "INSERT INTO items (name, uuid, product_group_id) VALUES ('Hammer', 'r-3', %)"},
        {"a product group's warehouse", "product_groups", "warehouse_id", "warehouses",
         "INSERT INTO warehouses (name, uuid) VALUES ('Depot', 't-6')",
         "INSERT INTO product_groups (name, uuid, warehouse_id) VALUES ('Nails', 'r-6', %)"},
        {"an account's parent", "accounts", "parent", "accounts",
         "INSERT INTO accounts (code, name, type, uuid) VALUES ('1991', 'Parent', 'BSA', 't-7')",
         "INSERT INTO accounts (code, name, type, uuid, parent) VALUES ('1992', 'Child', 'BSA', 'r-7', %)"},
        {"a settlement's account", "settlements", "account_id", "accounts",
         "INSERT INTO accounts (code, name, type, uuid) VALUES ('1993', 'Clearing', 'BSA', 't-8')",
         "INSERT INTO settlements (name, uuid, account_id) VALUES ('Card', 'r-8', %)"},
        {"a contact's account", "contacts", "account_receivable_id", "accounts",
         "INSERT INTO accounts (code, name, type, uuid) VALUES ('1994', 'Receivable 2', 'BSA', 't-9')",
         "INSERT INTO contacts (name, uuid, account_receivable_id) VALUES ('Client', 'r-9', %)"},
    };
    for (const Case& c : cases) {
        Sql(A(), c.make_target);
        // Takes the one character after 'r- in the statement: 'r-3' gives "3", and so the target
        // t-3. A two-digit number would be cut to its first digit.
        const std::string target_uuid = "t-" + c.make_row.substr(c.make_row.find("'r-") + 3, 1);
        const int64_t target = SqlInt(A(), "SELECT id FROM " + c.target + " WHERE uuid = '" + target_uuid + "'");
        std::string row = c.make_row;
        // Puts the id in place of the first %: with a target id of 12, the hammer's values become
        // ('Hammer', 'r-3', 12).
        row.replace(row.find('%'), 1, std::to_string(target));
        Sql(A(), row);
    }
    Settle();
    // A fatal assertion inside a helper leaves only that helper, so the test has to ask and stop
    // by itself. Otherwise the checks below would run on machines that never finished exchanging.
    if (HasFatalFailure()) return;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string uuid = "r-" + c.make_row.substr(c.make_row.find("'r-") + 3, 1);
        const std::string target_uuid = "t-" + uuid.substr(2);
        EXPECT_EQ(LinkOnB(c.table, c.column, uuid, c.target), target_uuid) << "the link arrives";
        // The link is emptied with 0, the value LinkOnB reads as "points nowhere".
        Sql(A(), "UPDATE " + c.table + " SET " + c.column + " = 0 WHERE uuid = '" + uuid + "'");
    }
    Settle();
    if (HasFatalFailure()) return;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string uuid = "r-" + c.make_row.substr(c.make_row.find("'r-") + 3, 1);
        EXPECT_EQ(LinkOnB(c.table, c.column, uuid, c.target), "") << "cleared on B too";
    }
    EXPECT_EQ(Differences(), "");

    // Linked again, to the same records, which A then deletes.
    for (const Case& c : cases) {
        const std::string uuid = "r-" + c.make_row.substr(c.make_row.find("'r-") + 3, 1);
        // The id is looked up again by UUID within the statement, as the first loop didn't keep
        // the ids it inserted.
        Sql(A(), "UPDATE " + c.table + " SET " + c.column + " = (SELECT id FROM " + c.target + " WHERE uuid = 't-" +
                     uuid.substr(2) + "') WHERE uuid = '" + uuid + "'");
    }
    Settle();
    if (HasFatalFailure()) return;
    for (const Case& c : cases) {
        const std::string uuid = "r-" + c.make_row.substr(c.make_row.find("'r-") + 3, 1);
        SCOPED_TRACE(c.name);
        EXPECT_EQ(LinkOnB(c.table, c.column, uuid, c.target), "t-" + uuid.substr(2));
        // The deletion only marks the target's row. The check that follows comes before any
        // exchange, so the empty link it finds on A is the work of the deletion itself and not of
        // something received.
        Sql(A(), "UPDATE " + c.target + " SET deleted = '2026-01-01T00:00:00Z' WHERE uuid = 't-" + uuid.substr(2) +
                     "'");
        EXPECT_EQ(SqlInt(A(), "SELECT " + c.column + " FROM " + c.table + " WHERE uuid = '" + uuid + "'"), 0)
            << "the deletion clears the link here";
    }
    Settle();
    if (HasFatalFailure()) return;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string uuid = "r-" + c.make_row.substr(c.make_row.find("'r-") + 3, 1);
        EXPECT_EQ(LinkOnB(c.table, c.column, uuid, c.target), "") << "and on B";
    }
    EXPECT_EQ(Differences(), "");
}

// A payment's cash register cleared and a bank account picked on A: B
// confirms it, and both machines post it to the bank's account.
TEST_F(SyncLinksE2E, APaymentMovedFromCashToBankIsPostedToTheBankOnBoth) {
    Sql(A(), "INSERT INTO accounts (name, code, type, uuid) VALUES ('Bank', '1010', 'ASSET', 'acc-bank')");
    Sql(A(), "INSERT INTO bank_accounts (name, account_id, uuid) VALUES ('Main', (SELECT id FROM accounts WHERE "
             "uuid = 'acc-bank'), 'bank-main')");
    Sql(A(), "INSERT INTO contacts (name, uuid) VALUES ('Buyer', 'buyer')");
    Sql(A(), "INSERT INTO invoices (number, customer_id, date, status, total, uuid) VALUES ('S-1', (SELECT id "
             "FROM contacts WHERE uuid = 'buyer'), date('now'), 'O', 112, 'inv-1')");
    // The payment starts on the first cash register that isn't deleted, for the invoice's full
    // total of 112, and is exchanged in that state. B therefore holds a filled cash register link
    // that the later edit has to empty.
    Sql(A(), "INSERT INTO payments (uuid, contact_id, date, cash_register_id, amount, type, invoice_id, "
             "payment_account_id, status) VALUES ('pay-1', (SELECT id FROM contacts WHERE uuid = 'buyer'), "
             "date('now'), (SELECT id FROM cash_registers WHERE deleted IS NULL ORDER BY id LIMIT 1), 112, 'I', "
             "(SELECT id FROM invoices WHERE uuid = 'inv-1'), (SELECT account_id FROM default_accounts WHERE "
             "class = 'INVOICE'), 'D')");
    Settle();
    if (HasFatalFailure()) return;
    // One edit empties a link and fills another. If B ignored the empty one, it would hold both
    // the cash register and the bank account, which the check after the exchange rules out.
    Sql(A(), "UPDATE payments SET cash_register_id = 0, bank_account_id = (SELECT id FROM bank_accounts WHERE "
             "uuid = 'bank-main') WHERE uuid = 'pay-1'");
    Settle();
    if (HasFatalFailure()) return;
    EXPECT_EQ(SqlInt(B(), "SELECT cash_register_id FROM payments WHERE uuid = 'pay-1'"), 0);
    // The route takes the id the payment has on B, so it is looked up there by UUID.
    const int64_t payment = SqlInt(B(), "SELECT id FROM payments WHERE uuid = 'pay-1'");
    auto confirmed = B().Put("/payments/confirm/" + std::to_string(payment), nlohmann::json::object());
    ASSERT_EQ(confirmed.api_status(), 0) << confirmed.body;
    Settle();
    if (HasFatalFailure()) return;
    for (Machine* m : {&A(), &B()}) {
        SCOPED_TRACE(m->name);
        // Exactly one row must match: 0 would mean that the 112 was not debited to the bank's
        // account, 2 that it was posted twice.
        EXPECT_EQ(SqlInt(*m, "SELECT count(*) FROM journal_entries e JOIN journal_entry_accounts r ON "
                             "r.journal_entry_id = e.id JOIN accounts a ON a.id = r.account_id WHERE e.payment_id = "
                             "(SELECT id FROM payments WHERE uuid = 'pay-1') AND e.deleted IS NULL AND a.uuid = "
                             "'acc-bank' AND r.debit = 112"),
                  1)
            << "posted to the bank";
    }
}

// Three machines: A deletes a department; C receives the deletion, then edits
// the employee who was in it; B, which last ran before the deletion, receives
// both. The link B clears on receipt is no change of B's own: B's stale copy
// of the employee never goes up, and C's edit ends on every machine.
TEST_F(SyncLinksE2E, ADeletionReceivedNeverSendsAStaleCopyOverAnotherMachinesEdit) {
    StartMachine(c_);
    if (HasFatalFailure()) return;
    Sql(A(), "INSERT INTO departments (name, uuid) VALUES ('Sales', 'dep-1')");
    Sql(A(),
        "INSERT INTO staffs (first_name, last_name, uuid, department_id) VALUES ('Ann', 'Before', 'emp-1', "
        "(SELECT id FROM departments WHERE uuid = 'dep-1'))");
    // A runs first, so its rows are already on the service when B and C run, and one run each is
    // enough to receive them.
    for (Machine* m : {&A(), &B(), &c_}) ASSERT_TRUE(Run(*m)) << m->name;
    for (Machine* m : {&B(), &c_})
        ASSERT_EQ(SqlInt(*m,
                         "SELECT count(*) FROM staffs s JOIN departments d ON d.id = s.department_id WHERE "
                         "s.uuid = 'emp-1' AND d.uuid = 'dep-1'"),
                  1)
            << m->name << ": the link arrives";

    const int64_t department = SqlInt(A(), "SELECT id FROM departments WHERE uuid = 'dep-1'");
    auto deleted = A().Del("/department/" + std::to_string(department));
    ASSERT_EQ(deleted.api_status(), 0) << deleted.body;
    ASSERT_TRUE(Run(A()));
    // B is left out on purpose here: it must still hold the employee as 'Before', linked to the
    // department, when C's edit goes up.
    ASSERT_TRUE(Run(c_));
    EXPECT_EQ(SqlInt(c_, "SELECT department_id FROM staffs WHERE uuid = 'emp-1'"), 0);
    Sql(c_, "UPDATE staffs SET last_name = 'Edited on C' WHERE uuid = 'emp-1'");
    ASSERT_TRUE(Run(c_));
    // B's first run since the deletion meets both the deletion and C's edit. If clearing the link
    // counted as a change of B's, B would have its old 'Before' row to send.
    ASSERT_TRUE(Run(B()));
    // Another turn for every machine, with A once more at the end, so that a stale row sent by B
    // in this round would still reach A and fail the checks below.
    for (Machine* m : {&A(), &c_, &B(), &A()}) ASSERT_TRUE(Run(*m)) << m->name;

    for (Machine* m : {&A(), &B(), &c_}) {
        SCOPED_TRACE(m->name);
        EXPECT_EQ(SqlInt(*m,
                         "SELECT count(*) FROM staffs WHERE uuid = 'emp-1' AND last_name = 'Edited on C' AND "
                         "department_id = 0 AND deleted IS NULL"),
                  1);
        EXPECT_EQ(SqlInt(*m, "SELECT count(*) FROM departments WHERE uuid = 'dep-1' AND deleted IS NULL"), 0);
    }
    EXPECT_EQ(Differences(), "");
    EXPECT_TRUE(Content(A()) == Content(c_)) << "C holds what A holds";
}

// Three machines hold a department. B puts a new employee in it and runs; A,
// not having received the employee, deletes the department and runs. The
// employee reaches every machine with the link empty: A and C know the
// department is gone (its deletion came down to them), so it is never coming.
TEST_F(SyncLinksE2E, ARecordLinkingToARecordDeletedElsewhereArrivesWithTheLinkCleared) {
    StartMachine(c_);
    if (HasFatalFailure()) return;
    Sql(A(), "INSERT INTO departments (name, uuid) VALUES ('Works', 'dep-2')");
    for (Machine* m : {&A(), &B(), &c_}) ASSERT_TRUE(Run(*m)) << m->name;
    ASSERT_EQ(SqlInt(c_, "SELECT count(*) FROM departments WHERE uuid = 'dep-2'"), 1);

    Sql(B(),
        "INSERT INTO staffs (first_name, last_name, uuid, department_id) VALUES ('Bea', 'New', 'emp-2', "
        "(SELECT id FROM departments WHERE uuid = 'dep-2'))");
    // The employee goes up while the department still exists, so the service holds a link that A's
    // deletion then leaves without a target.
    ASSERT_TRUE(Run(B()));
    const int64_t department = SqlInt(A(), "SELECT id FROM departments WHERE uuid = 'dep-2'");
    auto deleted = A().Del("/department/" + std::to_string(department));
    ASSERT_EQ(deleted.api_status(), 0) << deleted.body;
    // A sends the deletion in this run and has not yet received the employee, so A's own deletion
    // had no such row to clear. The link has to be emptied when the employee arrives.
    ASSERT_TRUE(Run(A()));
    // C meets the employee and the deletion in a single run, while B, which made the link,
    // receives only the deletion. The second turns of C and B give anything sent in between a
    // chance to arrive.
    for (Machine* m : {&c_, &B(), &A(), &c_, &B()}) ASSERT_TRUE(Run(*m)) << m->name;

    for (Machine* m : {&A(), &B(), &c_}) {
        SCOPED_TRACE(m->name);
        EXPECT_EQ(SqlInt(*m,
                         "SELECT count(*) FROM staffs WHERE uuid = 'emp-2' AND last_name = 'New' AND "
                         "department_id = 0 AND deleted IS NULL"),
                  1);
        // Clearing the link on receipt must not leave the row waiting to be sent: a revision above
        // the acknowledged one would mean that the machine took it for an edit of its own.
        EXPECT_EQ(SqlInt(*m, "SELECT count(*) FROM staffs WHERE revision > acked_revision"), 0);
    }
    EXPECT_EQ(Differences(), "");
    EXPECT_TRUE(Content(A()) == Content(c_)) << "C holds what A holds";
}

}  // namespace
