// Records that another machine wrote reach a second machine whole, whatever
// the length of their texts, with the records that refer to them; a record
// that still cannot be stored fails its service's exchange visibly, and the
// records that refer to it wait for it.
#include <string>

#include "api/app.h"
#include "api/helpers/notifications.h"
#include "tests/support/sync_fixture.h"

namespace tolva::test {
namespace {

// 60 characters, 64 bytes.
constexpr const char* kLongCompany = "Lõuna-Eesti Metsa- ja Puidutööstuse Osaühing, Tartu filiaal.";
// 81 characters.
constexpr const char* kLongCustomer =
    "San Miguel Food and Beverage Distribution Corporation, Northern Luzon Region Inc.";

class SyncReceivedE2E : public SyncTest {
  protected:
    SyncReceivedE2E() { company_name_ = kLongCompany; }

    static std::string Quoted(const std::string& text) { return "'" + text + "'"; }
    // Inserts a row into A's table as a user's write would leave it: new, edited now.
    void Insert(const std::string& table, const std::string& columns, const std::string& values) {
        Sql(A(), "INSERT INTO " + table + " (" + columns + ", added, edited) VALUES (" + values +
                     ", strftime('%s', 'now'), strftime('%s', 'now'))");
    }
    // Whether B's row of `table` with `uuid` refers, through `column`, to B's
    // row of `target` with `target_uuid`.
    int64_t Refers(const std::string& table, const std::string& uuid, const std::string& column,
                   const std::string& target, const std::string& target_uuid) {
        return SqlInt(B(), "SELECT count(*) FROM " + table + " r JOIN " + target + " t ON t.id = r." +
                               column + " WHERE r.uuid = '" + uuid + "' AND t.uuid = '" + target_uuid + "'");
    }
    std::string Notice(Machine& m, const std::string& id) {
        api::AppScope bound(m.api->app());
        auto all = helpers::NotificationsSnapshot();
        auto it = all.find(id);
        return it == all.end() ? "" : it->second.Message;
    }
};

// The company row too: the account's registered name has 60 characters.
TEST_F(SyncReceivedE2E, LongTextsWrittenElsewhereArriveWholeWithWhatRefersToThem) {
    for (Machine* m : {&A(), &B()}) {
        EXPECT_EQ(SqlInt(*m, "SELECT count(*) FROM companies WHERE name = " + Quoted(kLongCompany)), 1)
            << m->name;
        EXPECT_EQ(SqlInt(*m, "SELECT count(*) FROM account_setup WHERE step = 'complete'"), 1) << m->name;
    }
    const std::string email = std::string(288, 'a') + "@example.com";  // 300 characters
    Insert("contacts", "name, is_customer, uuid", Quoted(kLongCustomer) + ", 1, 'c-long'");
    Insert("contacts", "name, email, is_vendor, uuid",
           Quoted(kLongCompany) + ", " + Quoted(email) + ", 1, 'v-long'");
    Insert("staffs", "first_name, email, uuid", "'Ana', " + Quoted(email) + ", 's-long'");
    Insert("invoices", "number, customer_id, uuid",
           "'R-1', (SELECT id FROM contacts WHERE uuid = 'c-long'), 'i-ref'");
    Insert("purchase_invoices", "number, vendor_id, uuid",
           "'PI-2026-06-01-1234567', (SELECT id FROM contacts WHERE uuid = 'v-long'), 'p-ref'");
    Insert("absences", "staff_id, uuid", "(SELECT id FROM staffs WHERE uuid = 's-long'), 'a-ref'");
    ASSERT_TRUE(Run(A()));
    auto b = Run(B());
    ASSERT_TRUE(b) << b.error();

    EXPECT_EQ(SqlInt(B(), "SELECT count(*) FROM contacts WHERE uuid = 'c-long' AND name = " +
                              Quoted(kLongCustomer)),
              1);
    EXPECT_EQ(SqlInt(B(), "SELECT count(*) FROM contacts WHERE uuid = 'v-long' AND name = " +
                              Quoted(kLongCompany) + " AND email = " + Quoted(email)),
              1);
    EXPECT_EQ(SqlInt(B(), "SELECT count(*) FROM staffs WHERE uuid = 's-long' AND email = " + Quoted(email)),
              1);
    EXPECT_EQ(Refers("invoices", "i-ref", "customer_id", "contacts", "c-long"), 1);
    EXPECT_EQ(Refers("purchase_invoices", "p-ref", "vendor_id", "contacts", "v-long"), 1);
    EXPECT_EQ(Refers("absences", "a-ref", "staff_id", "staffs", "s-long"), 1);

    // Nothing is left to fetch: an idle run asks only for the information.
    ResetStandin();
    ASSERT_TRUE(Run(B()));
    EXPECT_EQ(Stats()["total"], 1) << Stats().dump();
}

// A record B cannot store fails B's exchange of its service, which says which
// record and why; the invoice that refers to it waits, and both arrive once
// the record can be stored.
TEST_F(SyncReceivedE2E, ARecordThatCannotBeStoredFailsItsServiceAndItsReferrersWait) {
    Sql(B(),
        "CREATE TRIGGER no_room BEFORE INSERT ON contacts WHEN NEW.uuid = 'c-refused' "
        "BEGIN SELECT RAISE(ABORT, 'no room for it'); END");
    Insert("contacts", "name, is_customer, uuid", "'Refused Trading', 1, 'c-refused'");
    Insert("invoices", "number, customer_id, uuid",
           "'R-2', (SELECT id FROM contacts WHERE uuid = 'c-refused'), 'i-wait'");
    ASSERT_TRUE(Run(A()));
    const int64_t server_id = SqlInt(A(), "SELECT server_id FROM contacts WHERE uuid = 'c-refused'");
    ASSERT_GT(server_id, 0);

    auto failed = Run(B());
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "Sync failed for Contact");
    const std::string notice = Notice(B(), "sync_failed");
    EXPECT_NE(
        notice.find("Contact: record server id " + std::to_string(server_id) + ", UUID c-refused refused"),
        std::string::npos)
        << notice;
    EXPECT_NE(notice.find("no room for it"), std::string::npos) << notice;
    EXPECT_EQ(SqlInt(B(), "SELECT count(*) FROM invoices WHERE uuid = 'i-wait'"), 0);
    // Still refused: fetched again, failed again, nothing stored with a 0.
    EXPECT_FALSE(Run(B()));
    EXPECT_EQ(SqlInt(B(), "SELECT count(*) FROM invoices WHERE uuid = 'i-wait'"), 0);

    Sql(B(), "DROP TRIGGER no_room");
    auto stored = Run(B());
    ASSERT_TRUE(stored) << stored.error();
    EXPECT_EQ(Notice(B(), "sync_failed"), "");
    EXPECT_EQ(Refers("invoices", "i-wait", "customer_id", "contacts", "c-refused"), 1);
    ResetStandin();
    ASSERT_TRUE(Run(B()));
    EXPECT_EQ(Stats()["total"], 1) << Stats().dump();
}

}  // namespace
}  // namespace tolva::test
