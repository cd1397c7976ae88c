// Customers and vendors through the real API: labels, the family set by the
// route, the field rules, the list's filter and order, the contacts' own
// accounts, the delete guard, the picker, and the chart's delete beside
// contacts.
#include "api/helpers/nlohmann_json.h"
//
#include <gtest/gtest.h>

#include "tests/sales/sales_fixture.h"

namespace tolva::test {
namespace {

using json = nlohmann::json;

// The tests call the contact routes as a client would, then check the answer and often the tables
// behind it through SqlInt and SqlText. The class adds nothing to SalesTest. Absolute counts, such
// as one contact after a single AddContact, hold because a test starts with no contacts, so rows
// added to the fixture's setup would break them.
class ContactsTest : public SalesTest {};

// The labels come out in the order of the list, so comparing the result checks order as well as
// membership. An empty list gives an empty vector.
std::vector<std::string> Labels(const json& list) {
    std::vector<std::string> out;
    for (const auto& k : list) out.push_back(k["label"]);
    return out;
}

TEST_F(ContactsTest, LabelsFollowTheNamesAndTheRouteSetsTheFamily) {
    struct Case {
        json body;
        const char* label;
    };
    // A label is the name, or "first last", or both joined by " | ". The first case also sends a
    // label of its own, which must lose to the computed one.
    const Case cases[] = {
        {{{"name", "Acme"}, {"label", "sent label"}}, "Acme"},
        {{{"firstname", "Ana"}, {"lastname", "Tamm"}}, "Ana Tamm"},
        {{{"name", "Acme"}, {"firstname", "Ana"}, {"lastname", "Tamm"}}, "Acme | Ana Tamm"},
    };
    for (const auto& c : cases) {
        auto a = Post("/customers", c.body);
        ASSERT_EQ(a.api_status(), 0) << a.body;
        EXPECT_EQ(a.result()["label"], c.label);
        // Reads the contact back by its id, so that the label is checked as stored and not just as
        // echoed in the create's answer.
        EXPECT_EQ(Get("/customers/" + std::to_string(a.result()["id"].get<int64_t>())).result()["label"],
                  c.label);
    }

    // The route decides the side, whatever the body says.
    auto v = Post("/vendors", {{"name", "Supplier"}, {"is_customer", 1}, {"is_vendor", 0}});
    ASSERT_EQ(v.api_status(), 0) << v.body;
    EXPECT_EQ(v.result()["is_customer"], 0);
    EXPECT_EQ(v.result()["is_vendor"], 1);
    std::string path = "/customers/" + std::to_string(v.result()["id"].get<int64_t>());
    // Writing the vendor through the customers' route moves it to that family, although the body
    // still says is_vendor. The two searches below check the move from both sides: gone from one
    // list, present in the other.
    auto u = Put(path, {{"name", "Supplier"}, {"is_vendor", 1}});
    ASSERT_EQ(u.api_status(), 0) << u.body;
    EXPECT_EQ(u.result()["is_customer"], 1);
    EXPECT_EQ(u.result()["is_vendor"], 0);
    EXPECT_EQ(Get("/vendors?q=Supplier").result(), json::array());
    EXPECT_EQ(Labels(Get("/customers?q=Supplier").result()), std::vector<std::string>{"Supplier"});
    // Any contact is answered by id through either family.
    EXPECT_EQ(Get("/vendors/" + std::to_string(u.result()["id"].get<int64_t>())).result()["name"],
              "Supplier");
    EXPECT_EQ(Get("/vendors/999").error_reason(), "record not found");
    // A PUT on an unknown id is refused; it does not create the contact.
    EXPECT_EQ(Put("/vendors/999", {{"name", "X"}}).error_reason(), "record not found");
}

TEST_F(ContactsTest, FieldRulesRefuseAndStoreNothing) {
    // The target of the PUTs below. At the end it must be the single row and still be named
    // "Kept", which shows that neither the refused creates nor the refused updates left a trace.
    int64_t id = AddContact("/customers", {{"name", "Kept"}});
    struct Case {
        json body;
        const char* message;
    };
    // A first name and a last name are needed together, even when a company name is present:
    // "Acme" with just "Tamm" is refused. The id 99999 serves as an account that does not exist.
    const Case cases[] = {
        {json::object(), "Name, firstname or lastname is mandatory"},
        {{{"firstname", "Ana"}}, "Firstname requires also lastname"},
        {{{"name", "Acme"}, {"lastname", "Tamm"}}, "Lastname requires also firstname"},
        {{{"name", "Acme"}, {"account_receivable_id", 99999}}, "Receivables account not found"},
        {{{"name", "Acme"}, {"account_payable_id", 99999}}, "Payables account not found"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Post("/customers", c.body).error_reason(), c.message) << c.body;
        EXPECT_EQ(Put("/customers/" + std::to_string(id), c.body).error_reason(), c.message) << c.body;
    }
    // The body is sent as raw text with a number where the name should be a string. The test asks
    // for some error reason and does not fix its wording.
    EXPECT_NE(api().post("/customers", "{\"name\": 5}", admin_token_).error_reason(), "");
    EXPECT_EQ(SqlInt("SELECT count(*) FROM contacts"), 1);
    EXPECT_EQ(SqlText("SELECT name FROM contacts"), "Kept");
}

TEST_F(ContactsTest, ListKeepsItsFamilyFiltersLiterallyAndOrdersByDisplayName) {
    int64_t ee = SqlInt("SELECT id FROM countries WHERE code = 'EE'");
    // Account 41 is the default for INVOICE, which is why the code read back further down is
    // compared with DefaultCode("INVOICE").
    AddContact("/customers", {{"name", "Bananas"}, {"country_id", ee}, {"account_receivable_id", 41}});
    AddContact("/customers", {{"firstname", "Anna"}, {"lastname", "Berg"}});
    AddContact("/customers", {{"name", "Zeta"}, {"firstname", "Ivan"}, {"lastname", "Kask"}});
    AddContact("/customers", {{"name", "Oslo"}});
    AddContact("/customers", {{"name", "100% Juice"}});
    AddContact("/vendors", {{"name", "Andes"}});

    // The order is that of the labels, not of creation: Bananas was made first and comes third.
    // Anna Berg, who has no company name, is sorted among the companies by her own name.
    EXPECT_EQ(Labels(Get("/customers").result()),
              (std::vector<std::string>{"100% Juice", "Anna Berg", "Bananas", "Oslo", "Zeta | Ivan Kask"}));
    // The text matches anywhere in the names and in either case: "an" is found in Anna, Bananas
    // and Ivan. The vendor Andes would match too but belongs to the other family.
    EXPECT_EQ(Labels(Get("/customers?q=an").result()),
              (std::vector<std::string>{"Anna Berg", "Bananas", "Zeta | Ivan Kask"}));
    EXPECT_EQ(Labels(Get("/vendors?q=an").result()), std::vector<std::string>{"Andes"});
    // The text is found as written: % and _ are no wildcards, a quote is a letter.
    EXPECT_EQ(Labels(Get("/customers?q=%25").result()), std::vector<std::string>{"100% Juice"});
    // The last two decode to a single quote and to a' OR 1=1 --. No customer's name holds these
    // texts, so each search must succeed with an empty list.
    for (const char* q : {"_", "%27", "a%27%20OR%201=1%20--"}) {
        auto none = Get(std::string("/customers?q=") + q);
        ASSERT_EQ(none.api_status(), 0) << none.body;
        EXPECT_EQ(none.result(), json::array()) << q;
    }

    // The list and the single read carry the country and the accounts.
    auto listed = Get("/customers?q=Bananas").result()[0];
    auto one = Get("/customers/" + std::to_string(listed["id"].get<int64_t>())).result();
    for (const auto& k : {listed, one}) {
        EXPECT_EQ(k["country"]["code"], "EE");
        EXPECT_EQ(k["account_receivable"]["code"], DefaultCode("INVOICE"));
        // A contact without a payable account still carries the account_payable object, with id 0,
        // so a reader of the answer finds the same shape either way.
        EXPECT_EQ(k["account_payable"]["id"], 0);
    }
}

TEST_F(ContactsTest, AddAccountGivesEachContactItsOwnNumberedAccounts) {
    const std::string rec = DefaultCode("INVOICE"), pay = DefaultCode("PURCHASE_INVOICE");
    ASSERT_FALSE(rec.empty());
    auto account = [&](int64_t id) { return Get("/accounts/" + std::to_string(id)).result(); };
    // Uses EXPECT and not ASSERT because a failing ASSERT returns without a value, which does not
    // compile in a lambda that returns the contact.
    auto create = [&](const json& body) {
        auto a = Post("/customers?addaccount=1", body);
        EXPECT_EQ(a.api_status(), 0) << a.body;
        return a.result();
    };

    auto first =
        create({{"name", "Acme"}, {"account_receivable_label", "sales"}, {"account_payable_label", "buys"}});
    auto r = account(first["account_receivable_id"]);
    auto p = account(first["account_payable_id"]);
    // An own account's code is the default account's code, the user's server id, "-" and a running
    // number. Here the server id is 0 and no such account exists yet, hence "0-1" after the
    // default code.
    EXPECT_EQ(r["code"], rec + "0-1");
    EXPECT_EQ(r["name"], "Acme sales");
    EXPECT_EQ(p["code"], pay + "0-1");
    EXPECT_EQ(p["name"], "Acme buys");
    // Beside the default account: same parent and type.
    auto def = account(41);
    EXPECT_EQ(r["parentID"], def["parentID"]);
    EXPECT_EQ(r["type"], def["type"]);
    EXPECT_EQ(first["label"], "Acme");

    // Codes that do not split in two at "-" do not count.
    Sql("INSERT INTO accounts (name, code, type) VALUES ('x', '" + rec + "0-x', 'BSL'), ('y', '" + rec +
        "0-7-9', 'BSL')");
    // The next number is still 2: of the codes with this prefix just Acme's 1 counts, since "0-x"
    // ends in no number and "0-7-9" has three parts.
    auto second = create({{"firstname", "Ana"}, {"lastname", "Tamm"}});
    EXPECT_EQ(account(second["account_receivable_id"])["code"], rec + "0-2");
    // The account's name is the contact's display name, a space and the sent label. No label was
    // sent here, so the text ends in the space.
    EXPECT_EQ(account(second["account_receivable_id"])["name"], "Ana Tamm ");

    // Only "1" asks for accounts.
    int64_t accounts = SqlInt("SELECT count(*) FROM accounts");
    // With any of these values the contact itself is still created, but its receivable account id
    // stays 0 and the count of accounts does not move.
    for (const char* value : {"true", "yes", "0", ""}) {
        auto a = Post(std::string("/customers?addaccount=") + value, {{"name", "Plain"}});
        ASSERT_EQ(a.api_status(), 0) << a.body;
        EXPECT_EQ(a.result()["account_receivable_id"], 0);
    }
    EXPECT_EQ(SqlInt("SELECT count(*) FROM accounts"), accounts);

    // The numbers are the user's own, by the user's server id.
    Sql("UPDATE users SET server_id = 7 WHERE id = " + std::to_string(admin_id_));
    // No account has the prefix with 7 yet, so both numbers start again at 1, although the
    // receivable series under 0 has already reached 2.
    auto third = create({{"name", "Seven"}});
    EXPECT_EQ(account(third["account_receivable_id"])["code"], rec + "7-1");
    EXPECT_EQ(account(third["account_payable_id"])["code"], pay + "7-1");
}

TEST_F(ContactsTest, AddAccountWithoutDefaultAccountStoresNothing) {
    struct Case {
        const char* breaks;
        const char* message;
    };
    // A default can fail by having no row or by pointing at an account that does not exist. In the
    // payable case the receivable default is intact, so the unchanged count of accounts also shows
    // that no receivable account is left behind.
    const Case cases[] = {
        {"DELETE FROM default_accounts WHERE class = 'INVOICE'", "Default account receivable not found"},
        {"UPDATE default_accounts SET account_id = 99999 WHERE class = 'INVOICE'",
         "Default account receivable not found"},
        {"DELETE FROM default_accounts WHERE class = 'PURCHASE_INVOICE'",
         "Default account payable not found"},
    };
    int64_t accounts = SqlInt("SELECT count(*) FROM accounts");
    for (const auto& c : cases) {
        Sql(c.breaks);
        EXPECT_EQ(Post("/vendors?addaccount=1", {{"name", "Acme"}}).error_reason(), c.message) << c.breaks;
        EXPECT_EQ(SqlInt("SELECT count(*) FROM contacts"), 0);
        EXPECT_EQ(SqlInt("SELECT count(*) FROM accounts"), accounts);
        // Puts both defaults back, so that the next case breaks just one thing. Both rows are
        // deleted first because the cases leave different ones behind, and the insert would
        // otherwise double the survivor.
        Sql("DELETE FROM default_accounts WHERE class IN ('INVOICE', 'PURCHASE_INVOICE')");
        Sql("INSERT INTO default_accounts (class, account_id) VALUES ('INVOICE', 41), ('PURCHASE_INVOICE', "
            "64)");
    }
    // A contact without accounts needs no default.
    Sql("DELETE FROM default_accounts");
    EXPECT_EQ(Post("/vendors", {{"name", "Acme"}}).api_status(), 0);
}

TEST_F(ContactsTest, DeleteRefusesContactsThatDocumentsNameAndRemovesTheOthers) {
    struct Use {
        const char* table;
        const char* column;
        const char* message;
    };
    // The table and the column in it that names a contact, with the refusal expected while a live
    // row there does so.
    const Use uses[] = {
        {"invoices", "customer_id", "Customer is used in invoice(s)"},
        {"sales_receipts", "customer_id", "Customer is used in sales receipt(s)"},
        {"payments", "contact_id", "Customer is used in payment(s)"},
        {"purchase_invoices", "vendor_id", "Vendor is used in purchase invoice(s)"},
    };
    // Without the document tables nothing names a contact.
    int64_t plain = AddContact("/customers", {{"name", "Plain"}});
    // This contact was never synchronised, so its row is really removed, unlike that of the
    // synchronised contact at the end. It must run before the document tables are created.
    ASSERT_EQ(Del("/customers/" + std::to_string(plain)).result(), "");
    EXPECT_EQ(SqlInt("SELECT count(*) FROM contacts WHERE id = " + std::to_string(plain)), 0);

    // All four tables exist before the first delete, so each contact is checked against the full
    // set while just one table names it.
    for (const auto& u : uses) DocumentTable(u.table, u.column);
    for (const auto& u : uses) {
        // The texts are the same whichever family the contact is in.
        int64_t id = AddContact("/vendors", {{"name", u.table}});
        std::string k = std::to_string(id);
        Sql(std::string("INSERT INTO ") + u.table + " (" + u.column + ") VALUES (" + k + ")");
        EXPECT_EQ(Del("/vendors/" + k).error_reason(), u.message);
        EXPECT_EQ(Del("/customers/" + k).error_reason(), u.message);
        EXPECT_EQ(SqlInt("SELECT count(*) FROM contacts WHERE id = " + k), 1);
        // A deleted document names nobody.
        Sql(std::string("UPDATE ") + u.table + " SET deleted = '2024-01-01T00:00:00Z'");
        // The update above has no WHERE, but the table holds the one row inserted in this pass.
        // With its deleted time set, the same delete that was just refused goes through.
        EXPECT_EQ(Del("/vendors/" + k).result(), "") << u.table;
    }

    // A synchronised contact is soft-deleted, so that its deletion travels.
    int64_t synced = AddContact("/customers", {{"name", "Synced"}});
    // A server id other than 0 makes the contact count as synchronised. The delete then keeps the
    // row and fills its deleted column.
    Sql("UPDATE contacts SET server_id = 5 WHERE id = " + std::to_string(synced));
    ASSERT_EQ(Del("/customers/" + std::to_string(synced)).result(), "");
    EXPECT_EQ(
        SqlInt("SELECT count(*) FROM contacts WHERE deleted IS NOT NULL AND id = " + std::to_string(synced)),
        1);
    EXPECT_EQ(Get("/customers").result(), json::array());
    // To the API a soft-deleted contact is the same as a missing one, for reading as well as for a
    // second delete.
    EXPECT_EQ(Get("/customers/" + std::to_string(synced)).error_reason(), "record not found");
    EXPECT_EQ(Del("/customers/" + std::to_string(synced)).error_reason(), "record not found");
}

TEST_F(ContactsTest, RightsOfTheRouteGateEveryHandler) {
    int64_t id = AddContact("/customers", {{"name", "Acme"}});
    // The viewer may read contacts but not change them. The other user has a right too, but for
    // accounts, which must open none of the contact routes.
    std::string viewer = TokenFor(AddUser("viewer", 0, R"({"Contact":"VX"})"), "viewer");
    std::string none = TokenFor(AddUser("none", 0, R"({"Accounts":"VX"})"), "none");
    std::string one = "/customers/" + std::to_string(id);
    const std::pair<const char*, std::string> writes[] = {
        {"POST", "/customers"}, {"POST", "/vendors"}, {"PUT", one}, {"DELETE", one}};
    // The body is a valid contact, so the refusal comes from the rights and not from the field
    // rules.
    for (const auto& [method, path] : writes) {
        auto a = api().request(method, path, R"({"name":"B"})", {{"Authorization", "Bearer " + viewer}});
        EXPECT_EQ(a.error_reason(), "Unauthorized access") << method << " " << path;
    }
    EXPECT_EQ(Upload("/customers/import", Workbook({{"Name"}, {"B"}}), viewer).error_reason(),
              "Unauthorized access");
    // The same token can list customers, which shows that the refusals above concern writing and
    // not the login.
    EXPECT_EQ(api().get("/customers", viewer).result().size(), 1u);
    for (const char* path : {"/customers", "/vendors", "/contact"})
        EXPECT_EQ(api().get(path, none).error_reason(), "Unauthorized access") << path;
    EXPECT_EQ(SqlInt("SELECT count(*) FROM contacts"), 1);
}

TEST_F(ContactsTest, PickerListsVendorsThenCustomersThenEmployeesToWhoMayReadThem) {
    // Customers and vendors are created in turn, so the grouping expected below cannot come from
    // the order of creation.
    int64_t c1 = AddContact("/customers", {{"name", "Cust One"}});
    int64_t v1 = AddContact("/vendors", {{"firstname", "Vera"}, {"lastname", "Vend"}});
    int64_t c2 =
        AddContact("/customers", {{"name", "Cust Two"}, {"firstname", "Carl"}, {"lastname", "Tamm"}});
    int64_t v2 = AddContact("/vendors", {{"name", "Vend Two"}});
    Sql("INSERT INTO staffs (first_name, last_name, middle_name, employee_id) VALUES "
        "('Eve', 'Emp', '', 'E-1'), ('Tom', 'Tamm', 'Middle', 'E-7')");
    int64_t e1 = SqlInt("SELECT id FROM staffs WHERE employee_id = 'E-1'");
    int64_t e2 = SqlInt("SELECT id FROM staffs WHERE employee_id = 'E-7'");

    using Entry = std::tuple<int64_t, std::string, std::string>;
    auto entries = [](const Answer& a) {
        EXPECT_EQ(a.api_status(), 0) << a.body;
        std::vector<Entry> out;
        for (const auto& e : a.result()) out.emplace_back(e["id"], e["type"], e["name"]);
        return out;
    };
    auto all = Get("/contact");
    // Within a group the entries stand as they were created: Vera Vend precedes Vend Two, which
    // sorting by the shown name would reverse. An employee's middle name is not part of the shown
    // name.
    EXPECT_EQ(entries(all), (std::vector<Entry>{{v1, "VENDOR", "Vera Vend"},
                                                {v2, "VENDOR", "Vend Two"},
                                                {c1, "CUSTOMER", "Cust One"},
                                                {c2, "CUSTOMER", "Cust Two | Carl Tamm"},
                                                {e1, "EMPLOYEE", "Eve Emp"},
                                                {e2, "EMPLOYEE", "Tom Tamm"}}));
    // Each entry carries its whole record.
    EXPECT_EQ(all.result()[0]["contact"]["label"], "Vera Vend");
    EXPECT_EQ(all.result()[5]["contact"]["employee_id"], "E-7");

    EXPECT_EQ(entries(Get("/contact?q=Tamm")),
              (std::vector<Entry>{{c2, "CUSTOMER", "Cust Two | Carl Tamm"}, {e2, "EMPLOYEE", "Tom Tamm"}}));
    EXPECT_EQ(entries(Get("/contact?q=E-1")), (std::vector<Entry>{{e1, "EMPLOYEE", "Eve Emp"}}));
    // The search also looks at fields that the entry's name does not show: the employee id in the
    // line above and the middle name here.
    EXPECT_EQ(entries(Get("/contact?q=Middle")), (std::vector<Entry>{{e2, "EMPLOYEE", "Tom Tamm"}}));
    EXPECT_EQ(Get("/contact?q=%25%25").result(), json::array());

    // Employees' records (pay, bank account) only for who may list employees.
    std::string contacts_only = TokenFor(AddUser("sales", 0, R"({"Contact":"VX"})"), "sales");
    std::string with_staff = TokenFor(AddUser("hr", 0, R"({"Contact":"VX","Staff":"VX"})"), "hr");
    // Without the right to staff the picker is shortened, not refused: two vendors and two
    // customers remain. With that right the two employees follow.
    EXPECT_EQ(api().get("/contact", contacts_only).result().size(), 4u);
    EXPECT_EQ(api().get("/contact", with_staff).result().size(), 6u);
}

TEST_F(ContactsTest, PickerPagesRunFromContactsIntoEmployees) {
    // Rows 1 to 30 become vendors and 31 to 130 customers. Vendors come first, so index 29 below
    // is the last vendor and index 30 the first customer.
    Sql("INSERT INTO contacts (name, is_customer, is_vendor) WITH RECURSIVE n(i) AS "
        "(SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 130) SELECT 'C' || i, i > 30, i <= 30 FROM n");
    Sql("INSERT INTO staffs (first_name, last_name) WITH RECURSIVE n(i) AS "
        "(SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 150) SELECT 'E' || i, 'L' FROM n");
    auto whole = Get("/contact").result();
    ASSERT_EQ(whole.size(), 280u);
    EXPECT_EQ(whole[29]["type"], "VENDOR");
    EXPECT_EQ(whole[30]["type"], "CUSTOMER");

    json paged = json::array();
    // Pages hold 100 of the 280 entries: 30 vendors and 70 customers, then 30 customers and 70
    // employees, then the last 80 employees, then nothing. The second page is the one that crosses
    // from one table into the other.
    const size_t sizes[] = {100, 100, 80, 0};
    for (int page = 1; page <= 4; ++page) {
        auto a = Get("/contact?page=" + std::to_string(page));
        ASSERT_EQ(a.api_status(), 0) << a.body;
        EXPECT_EQ(a.result().size(), sizes[page - 1]) << "page " << page;
        for (const auto& e : a.result()) paged.push_back(e);
    }
    // The joined pages must equal the list read without a page, so no entry is lost, repeated or
    // moved where contacts give way to employees.
    EXPECT_EQ(paged, whole);
    // A page that is not a whole number from 1 up is the first.
    for (const char* p : {"0", "-3", "x", "1.5"})
        EXPECT_EQ(Get(std::string("/contact?page=") + p).result(), Get("/contact?page=1").result()) << p;
    // The number is too large for 64 bits but is still a whole number, so it counts as a page past
    // the end and does not fall back to the first.
    EXPECT_EQ(Get("/contact?page=99999999999999999999").result(), json::array());
    // A filtered page counts the matches only.
    auto c13 = Get("/contact?q=C13&page=1").result();
    // C13 is a vendor and C130 a customer, so the matches keep the order of the groups. The
    // contacts stop at 130, and employees' names begin with E.
    ASSERT_EQ(c13.size(), 2u);
    EXPECT_EQ(c13[0]["name"], "C13");
    EXPECT_EQ(c13[1]["name"], "C130");
}

// The chart's delete now that contacts exist: an account that a contact
// names is archived; once no live contact names it, it is removed.
TEST_F(ContactsTest, AccountsThatContactsNameAreArchivedOthersRemoved) {
    auto k = Post("/customers?addaccount=1", {{"name", "Acme"}}).result();
    int64_t id = k["id"], receivable = k["account_receivable_id"];
    std::string path = "/accounts/" + std::to_string(receivable);
    auto archived = Del(path);
    ASSERT_EQ(archived.api_status(), 0) << archived.body;
    // Archiving answers with the account's record and keeps the row, while a real removal answers
    // with an empty text, as for the group below.
    EXPECT_EQ(archived.result()["is_archived"], 1);
    EXPECT_EQ(SqlInt("SELECT count(*) FROM accounts WHERE id = " + std::to_string(receivable)), 1);

    // An unused group goes and its sub-accounts move up to its parent.
    auto group = Post("/accounts", {{"name", "Group"}, {"code", "9100"}, {"type", "BSL"}});
    ASSERT_EQ(group.api_status(), 0) << group.body;
    int64_t group_id = SqlInt("SELECT id FROM accounts WHERE code = '9100'");
    ASSERT_EQ(Post("/accounts", {{"name", "Sub"}, {"code", "9110"}, {"parentID", group_id}}).api_status(), 0);
    EXPECT_EQ(Del("/accounts/" + std::to_string(group_id)).result(), "");
    EXPECT_EQ(SqlInt("SELECT count(*) FROM accounts WHERE id = " + std::to_string(group_id)), 0);
    // The group was created without a parent, so its sub-account moves up to the top level, where
    // parent is 0.
    EXPECT_EQ(SqlInt("SELECT parent FROM accounts WHERE code = '9110'"), 0);

    // A soft-deleted contact names nothing.
    Sql("UPDATE contacts SET server_id = 3 WHERE id = " + std::to_string(id));
    // The server id set above makes this a soft delete: the contact's row stays in the table but
    // no longer protects the account. The delete that archived the account before now removes it,
    // so being archived is no obstacle.
    ASSERT_EQ(Del("/customers/" + std::to_string(id)).result(), "");
    EXPECT_EQ(Del(path).result(), "");
    EXPECT_EQ(SqlInt("SELECT count(*) FROM accounts WHERE id = " + std::to_string(receivable)), 0);
}

}  // namespace
}  // namespace tolva::test
