// A draft is the user's unfinished work: a deletion made on another machine
// never changes what it names. B's drafts name records A deletes; whether
// the drafts went up before the deletion came down or after, every run
// succeeds, each draft keeps naming the deleted record on both machines, its
// read shows it, and confirming it on either machine is refused naming the
// record; nothing of it posts.
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/sync_fixture.h"

namespace tolva::test {
namespace {

using nlohmann::json;

std::string Str(int64_t v) {
    return std::to_string(v);
}

// A document kind: its table, a draft of it on B over the records of one
// case, and its confirmation on a machine.
struct Kind {
    // Key that `Case::kind` is matched against in `kindOf`, so the spelling here and in the case
    // table must agree exactly.
    const char* name;
    const char* table;
    // Builds the JSON that is posted for the draft. Records are asked for by short keys such as
    // "cus" or "whf" and come back as local ids, so the same builder serves all cases of its kind.
    std::function<json(const std::function<int64_t(const std::string&)>& id)> body;
    const char* path;                                                  // where the draft is made
    // The string is split by `Confirm` at its first space. It may hold "{cash}", which stays
    // unresolved here because this function gets only the document's id and not the machine.
    std::function<std::string(int64_t id, const json& body)> confirm;  // "PUT path" or "GET path"
};

// A link of a draft: the document kind, the column that holds it (in the
// document, or in its rows when `rows_table` is set), the record's table and
// UUID prefix, and how the refusal names it.
struct Case {
    // Must equal the `name` of one `Kind`.
    const char* kind;
    // `uuid` is only the prefix: the case's number is appended to reach the record. `refusal` must
    // contain "<n>", since `Check` replaces what `find` returns without testing for a miss.
    std::string rows_table, column, target, uuid, refusal;
};

// Fixture for both orders of draft and deletion. A case's position in the table is its number, and
// that number ties together its records on A, its draft on B and the expected refusal text.
class SyncDraftLinksE2E : public SyncTest {
  protected:
    // The records of case `n`, made on A: customer, vendor, item, two
    // warehouses, employee, account, bank account and cash register.
    void Records(int n) {
        // The number goes into names, codes and UUIDs, so a case has records of its own and
        // deleting one of them cannot touch another case's draft. Case 3, for example, gets vendor
        // "Seller 3" with UUID "ven-3".
        const std::string k = Str(n);
        Sql(A(),
            "INSERT INTO contacts (name, is_customer, uuid) VALUES ('Acme " + k + "', 1, 'cus-" + k + "')");
        Sql(A(),
            "INSERT INTO contacts (name, is_vendor, uuid) VALUES ('Seller " + k + "', 1, 'ven-" + k + "')");
        Sql(A(),
            "INSERT INTO items (name, type, sales_account_id, purchase_account_id, inventory_account_id, "
            "uuid) "
            "VALUES ('Crate " +
                k +
                "', 'I', (SELECT id FROM accounts WHERE type = 'ISR' ORDER BY id LIMIT 1), "
                "(SELECT id FROM accounts WHERE type = 'ISE' ORDER BY id LIMIT 1), (SELECT id FROM accounts "
                "WHERE type = 'ISE' ORDER BY id LIMIT 1), 'itm-" +
                k + "')");
        Sql(A(), "INSERT INTO warehouses (name, uuid) VALUES ('From " + k + "', 'whf-" + k + "')");
        Sql(A(), "INSERT INTO warehouses (name, uuid) VALUES ('To " + k + "', 'wht-" + k + "')");
        Sql(A(), "INSERT INTO staffs (first_name, last_name, uuid) VALUES ('Ann', 'Cruz " + k + "', 'stf-" +
                     k + "')");
        // The code is "69" followed by the number: 690 for case 0, 6915 for case 15.
        Sql(A(), "INSERT INTO accounts (code, name, type, uuid) VALUES ('69" + k + "', 'Supplies " + k +
                     "', 'ISE', 'acc-" + k + "')");
        // This and the cash register below look up "acc-cash", so that account must be inserted
        // before this method runs; otherwise the subquery yields NULL for their account.
        Sql(A(), "INSERT INTO bank_accounts (name, account_id, uuid) VALUES ('Bank " + k +
                     "', (SELECT id FROM accounts WHERE uuid = 'acc-cash'), 'bnk-" + k + "')");
        Sql(A(), "INSERT INTO cash_registers (name, account_id, uuid) VALUES ('Till " + k +
                     "', (SELECT id FROM accounts WHERE uuid = 'acc-cash'), 'reg-" + k + "')");
    }

    // A sales or purchase invoice of `party` on warehouse "whf", one row of
    // item "itm" booked on account `account`.
    template <class Id>
    static json Invoice(const std::string& date, const std::pair<const char*, int64_t>& party,
                        const std::string& number, const Id& id, const std::string& account) {
        // The triple braces make `rows` an array holding one object, which is why the refusals for
        // invoice lines speak of "Row #1".
        return json{{"number", number},
                    {party.first, party.second},
                    {"date", date},
                    {"duedate", date},
                    {"warehouse_id", id("whf")},
                    {"rows",
                     {{{"description", "Crates"},
                       {"price", 10},
                       {"quantity", 2},
                       {"tax_id", id("tax")},
                       {"item_id", id("itm")},
                       {"account_id", id(account)}}}}};
    }

    std::vector<Kind> Kinds() {
        // The local copy lets the `[=]` lambdas below capture the string itself rather than reach
        // `today_` through `this`.
        const std::string date = today_;
        return {
            {"invoice", "invoices",
             [=](const auto& id) {
                 return Invoice(date, {"customer_id", id("cus")}, "draft", id, "isr");
             },
             "/invoices", [](int64_t id, const json&) { return "PUT /invoices/open/" + Str(id); }},
            {"purchase invoice", "purchase_invoices",
             [=](const auto& id) {
                 // The number is derived from the vendor's id, and as cases have different vendors
                 // their purchase invoices get different numbers: vendor id 7 gives "V-7".
                 return Invoice(date, {"vendor_id", id("ven")}, "V-" + Str(id("ven")), id, "acc");
             },
             "/purchaseinvoices",
             [](int64_t id, const json&) { return "PUT /purchaseinvoices/open/" + Str(id); }},
            {"expense report", "expense_reports",
             [=](const auto& id) {
                 // The employee sits on the document and the vendor on its row, so one body serves
                 // both the document-level and the row-level case.
                 return json{{"number", "E-1"},
                             {"staff_id", id("stf")},
                             {"date", date},
                             {"currency_rate", 1},
                             {"rows",
                              {{{"vendor_id", id("ven")},
                                {"number", "R-1"},
                                {"account_id", id("acc")},
                                {"tax_id", id("tax")},
                                {"price", 50}}}}};
             },
             "/expensereports",
             [](int64_t id, const json&) {
                 // The placeholder is filled in by `Confirm` with the account's id on the machine
                 // being asked, as the two databases may number it differently.
                 return "GET /expensereports/confirm/" + Str(id) + "?credit_account_id={cash}";
             }},
            {"stocktaking", "stocktakings",
             [=](const auto& id) {
                 return json{
                     {"date", date},
                     {"number", "C-1"},
                     {"warehouse_id", id("whf")},
                     {"rows", {{{"item_id", id("itm")}, {"current", 0}, {"counted", 2}, {"price", 3}}}}};
             },
             "/stocktaking", [](int64_t id, const json&) { return "GET /stocktaking/confirm/" + Str(id); }},
            {"waybill", "waybills",
             [=](const auto& id) {
                 // Both warehouses belong to the case, so deleting one leaves the other valid and
                 // the refusal has to name the right side.
                 return json{{"date", date},
                             {"from_warehouse_id", id("whf")},
                             {"to_warehouse_id", id("wht")},
                             {"rows", {{{"item_id", id("itm")}, {"quantity", 1}}}}};
             },
             "/waybills", [](int64_t id, const json&) { return "PUT /waybills/" + Str(id) + "?confirm=1"; }},
            {"payment", "payments",
             [=](const auto& id) {
                 json p{{"contact_id", id("cus")},
                        {"amount", 50},
                        {"date", date},
                        {"type", "I"},
                        {"payment_account_id", id("acc")}};
                 // A payment names either a register or a bank account, not both. The lookup
                 // answers 0 for "reg" unless the case is about the register, so the other payment
                 // case takes the bank account.
                 if (id("reg") > 0)
                     p["cash_register_id"] = id("reg");
                 else
                     p["bank_account_id"] = id("bnk");
                 return p;
             },
             "/payments", [](int64_t id, const json&) { return "PUT /payments/confirm/" + Str(id); }},
            {"journal entry", "journal_entries",
             [=](const auto& id) {
                 // The two lines balance at 55.55. The case's own account is on the second line,
                 // hence "Row #2" in its refusal.
                 return json{{"date", date},
                             {"name", "Manual"},
                             {"accounts",
                              {{{"account_id", id("cash")}, {"debit", 55.55}, {"credit", 0}},
                               {{"account_id", id("acc")}, {"debit", 0}, {"credit", 55.55}}}}};
             },
             "/journalentries",
             [](int64_t id, const json&) { return "PUT /journalentries/confirm/" + Str(id); }},
        };
    }

    // The machine's answer to a confirmation "METHOD path" (a waybill's
    // confirming save sends its body again).
    Answer Confirm(Machine& m, const std::string& call, const json& body) {
        // "GET /stocktaking/confirm/5" becomes "/stocktaking/confirm/5"; the method is read from
        // the full call further down.
        std::string path = call.substr(call.find(' ') + 1);
        if (auto at = path.find("{cash}"); at != std::string::npos)
            path.replace(at, 6, Str(SqlInt(m, "SELECT id FROM accounts WHERE uuid = 'acc-cash'")));
        if (call.starts_with("GET ")) return m.Get(path);
        // Only the waybill's path carries "confirm=1", so only it sends the draft's body; the
        // other PUT calls send an empty object.
        return m.Put(path, path.find("confirm=1") != std::string::npos ? body : json::object());
    }

    // `drafts_first` chooses which side syncs first after the drafts are made; the records, the
    // drafts and the final checks are the same for both orders.
    void Check(bool drafts_first);

    // Read once when the fixture is built, so all documents of a test share one date.
    const std::string today_ = Today();
};

void SyncDraftLinksE2E::Check(bool drafts_first) {
    // One line per link under test. The index is the case number used in names and UUIDs, and
    // "<n>" stands for it in the refusal. Cases of one kind share a body builder and differ in
    // which record gets deleted.
    const Case cases[] = {
        {"invoice", "", "customer_id", "contacts", "cus", "Customer \"Acme <n>\" was deleted"},
        {"invoice", "invoice_rows", "item_id", "items", "itm", "Row #1: Item \"Crate <n>\" was deleted"},
        {"invoice", "", "warehouse_id", "warehouses", "whf", "Warehouse \"From <n>\" was deleted"},
        {"purchase invoice", "", "vendor_id", "contacts", "ven", "Vendor \"Seller <n>\" was deleted"},
        {"purchase invoice", "", "warehouse_id", "warehouses", "whf", "Warehouse \"From <n>\" was deleted"},
        {"purchase invoice", "purchase_invoice_rows", "account_id", "accounts", "acc",
         "Row #1: Account \"Supplies <n>\" was deleted"},
        {"expense report", "", "staff_id", "staffs", "stf", "Employee \"Ann Cruz <n>\" was deleted"},
        {"expense report", "expense_report_rows", "vendor_id", "contacts", "ven",
         "Row #1: Vendor \"Seller <n>\" was deleted"},
        {"stocktaking", "", "warehouse_id", "warehouses", "whf", "Warehouse \"From <n>\" was deleted"},
        {"stocktaking", "stocktaking_rows", "item_id", "items", "itm",
         "Row #1: Item \"Crate <n>\" was deleted"},
        {"waybill", "", "from_warehouse_id", "warehouses", "whf", "From warehouse \"From <n>\" was deleted"},
        {"waybill", "", "to_warehouse_id", "warehouses", "wht", "To warehouse \"To <n>\" was deleted"},
        {"waybill", "waybill_rows", "item_id", "items", "itm", "Row #1: Item \"Crate <n>\" was deleted"},
        {"payment", "", "bank_account_id", "bank_accounts", "bnk", "Bank account \"Bank <n>\" was deleted"},
        {"payment", "", "cash_register_id", "cash_registers", "reg",
         "Cash register \"Till <n>\" was deleted"},
        {"journal entry", "journal_entry_accounts", "account_id", "accounts", "acc",
         "Row #2: Account \"Supplies <n>\" was deleted"},
    };
    // `kindOf` returns references into this vector, so it has to outlive them and stay unchanged.
    const std::vector<Kind> kinds = Kinds();
    auto kindOf = [&](const std::string& name) -> const Kind& {
        for (const auto& k : kinds)
            if (name == k.name) return k;
        // An unknown name marks the test failed but does not stop it, so the first kind is
        // returned to keep the reference valid.
        ADD_FAILURE() << name;
        return kinds.front();
    };
    // Comes before `Records`, whose bank accounts and cash registers look this account up by UUID.
    Sql(A(), "INSERT INTO accounts (code, name, type, uuid) VALUES ('1901', 'Cash box', 'BSA', 'acc-cash')");
    // An expense report takes its number before its links are checked.
    Sql(A(),
        "INSERT INTO number_sequences (name, number_start, number_end, start_date, end_date, prefix, "
        "leading_zeros, current_number) VALUES ('EXP', 1, 100000, '2000-01-01', '2100-12-31', 'EXP-', 0, 1)");
    Sql(A(),
        "UPDATE users SET expense_report_sequense_id = (SELECT max(id) FROM number_sequences WHERE name = "
        "'EXP') WHERE id = " +
            Str(A().admin_id));
    const int n_cases = static_cast<int>(std::size(cases));
    for (int n = 0; n < n_cases; ++n) Records(n);
    // The drafts below find their records on B by UUID, so what was made on A has to arrive there
    // first.
    Settle();
    // A fatal assertion inside a helper returns only from that helper, so the failure has to be
    // tested here to stop `Check` as well.
    if (HasFatalFailure()) return;

    // B's draft of each case, over that case's records.
    std::vector<int64_t> drafts;  // B's ids
    // Filled in step with `drafts`, both indexed by case number. A failed post returns from
    // `Check`, so the two cannot drift apart.
    std::vector<json> bodies;
    for (int n = 0; n < n_cases; ++n) {
        const Case& c = cases[n];
        const Kind& k = kindOf(c.kind);
        SCOPED_TRACE(std::string(c.kind) + " " + c.column);
        // Turns a body's key into an id on B. "tax", "isr" and "cash" are shared by all cases; the
        // remaining keys lead to the case's own records.
        auto id = [&](const std::string& what) -> int64_t {
            if (what == "tax") return SqlInt(B(), "SELECT id FROM taxes ORDER BY id LIMIT 1");
            if (what == "isr")
                return SqlInt(B(), "SELECT id FROM accounts WHERE type = 'ISR' ORDER BY id LIMIT 1");
            if (what == "cash") return SqlInt(B(), "SELECT id FROM accounts WHERE uuid = 'acc-cash'");
            // Zero tells the payment body to use the bank account instead.
            if (what == "reg" && c.uuid != "reg") return 0;
            // Keys not listed fall through to "cash_registers", so a new key needs a branch of its
            // own here.
            const std::string table = what == "cus" || what == "ven"   ? "contacts"
                                      : what == "itm"                  ? "items"
                                      : what == "whf" || what == "wht" ? "warehouses"
                                      : what == "stf"                  ? "staffs"
                                      : what == "acc"                  ? "accounts"
                                      : what == "bnk"                  ? "bank_accounts"
                                                                       : "cash_registers";
            // In case 1, "itm" looks up UUID "itm-1".
            return SqlInt(B(), "SELECT id FROM " + table + " WHERE uuid = '" + what + "-" + Str(n) + "'");
        };
        const json body = k.body(id);
        auto made = B().Post(k.path, body);
        ASSERT_EQ(made.api_status(), 0) << made.body;
        // The id is read straight after the post, while the new draft is still the newest row of
        // its table.
        drafts.push_back(SqlInt(B(), "SELECT max(id) FROM " + std::string(k.table)));
        bodies.push_back(body);
    }

    // Sets the `deleted` column and keeps the row, so the record's name is still there to be
    // shown. One record goes per case: case 1 loses "itm-1" but keeps "cus-1" and "whf-1".
    auto deleteOnA = [&] {
        for (int n = 0; n < n_cases; ++n)
            Sql(A(), "UPDATE " + cases[n].target + " SET deleted = '2026-01-01T00:00:00Z' WHERE uuid = '" +
                         cases[n].uuid + "-" + Str(n) + "'");
    };
    if (drafts_first) {
        // B sends the drafts and A fetches them, so A already holds them when it deletes the
        // records they name.
        ASSERT_TRUE(Run(B()));
        ASSERT_TRUE(Run(A()));
        deleteOnA();
        ASSERT_TRUE(Run(A()));
        ASSERT_TRUE(Run(B()));
    } else {
        // The deletion leaves A before B has synced its drafts, so B's run has to deal with both
        // at once, and A then receives drafts naming records it has already deleted.
        deleteOnA();
        ASSERT_TRUE(Run(A()));
        ASSERT_TRUE(Run(B()));
        ASSERT_TRUE(Run(A()));
    }
    Settle();
    if (HasFatalFailure()) return;

    for (Machine* m : {&B(), &A()}) {
        // Baselines taken per machine before any confirmation is tried, and compared after the
        // last one to show that the refusals posted nothing.
        const int64_t entries = SqlInt(*m, "SELECT count(*) FROM journal_entries WHERE status = 'C'");
        const int64_t movements = SqlInt(*m, "SELECT count(*) FROM stock_movements");
        for (int n = 0; n < n_cases; ++n) {
            const Case& c = cases[n];
            const Kind& k = kindOf(c.kind);
            SCOPED_TRACE(m->name + ": " + c.kind + " " + c.column + (drafts_first ? ", drafts first" : ""));
            // Some documents have no UUID: A's copy is found by server id.
            const int64_t on_b = drafts[static_cast<size_t>(n)];
            // Local ids may differ between the machines, so the server's id, read on B, is the
            // bridge to A's copy.
            const int64_t server =
                SqlInt(B(), "SELECT server_id FROM " + std::string(k.table) + " WHERE id = " + Str(on_b));
            // `coalesce` turns a missing copy into 0, which the assertion below reports.
            const int64_t doc = m == &B()
                                    ? on_b
                                    : SqlInt(*m, "SELECT coalesce(max(id), 0) FROM " + std::string(k.table) +
                                                     " WHERE server_id = " + Str(server));
            ASSERT_GT(doc, 0) << "the draft is on the machine";
            // The draft still names the record, which is there, deleted.
            // A row's document column: its table's name less the "s".
            const std::string table = k.table;
            // "invoices" gives "invoice_id" and "purchase_invoices" gives "purchase_invoice_id".
            // "journal_entries" is spelled out because cutting its last letter would give
            // "journal_entrie_id".
            const std::string parent =
                table == "journal_entries" ? "journal_entry_id" : table.substr(0, table.size() - 1) + "_id";
            // `max` reduces the rows to one value. It matters only for the journal entry, whose
            // two rows name different accounts: the comparison holds when the case's account has a
            // higher id than the cash account, which is inserted first on A.
            const std::string link = c.rows_table.empty()
                                         ? "SELECT " + c.column + " FROM " + table + " WHERE id = " + Str(doc)
                                         : "SELECT max(" + c.column + ") FROM " + c.rows_table + " WHERE " +
                                               parent + " = " + Str(doc);
            // Both sides are ids on the same machine. The `deleted IS NOT NULL` condition makes
            // this fail too if the deletion never reached the machine.
            EXPECT_EQ(SqlInt(*m, link), SqlInt(*m, "SELECT id FROM " + c.target + " WHERE uuid = '" + c.uuid +
                                                       "-" + Str(n) + "' AND deleted IS NOT NULL"));
            std::string refusal = c.refusal;
            // For case 1 the text becomes: Row #1: Item "Crate 1" was deleted.
            refusal.replace(refusal.find("<n>"), 3, Str(n));
            // Its read names the deleted record as the refusal does.
            auto read = m->Get(std::string(k.path) + "/" + Str(doc));
            ASSERT_EQ(read.api_status(), 0) << read.body;
            // The empty-array default turns an absent field into a size mismatch below.
            const json shown = read.result().value("deleted_links", json::array());
            // Exactly one, because the draft's other records are still in place. Being fatal, it
            // also guards the `shown[0]` reads.
            ASSERT_EQ(shown.size(), 1u) << read.result_text();
            EXPECT_EQ(shown[0].value("field", ""), c.column);
            EXPECT_EQ(shown[0].value("text", ""), refusal);
            // A waybill confirms only by a save, whose body names B's records.
            if (m == &A() && std::string(c.kind) == "waybill") continue;
            // Holds B's ids, which is harmless on A: the calls that remain there do not send it.
            const json& body = bodies[static_cast<size_t>(n)];
            auto a = Confirm(*m, k.confirm(doc, body), body);
            EXPECT_EQ(a.error_reason(), refusal);
            // Looks at the document itself: after the refusal it must not have moved to any of
            // these statuses.
            EXPECT_EQ(SqlInt(*m, "SELECT count(*) FROM " + std::string(k.table) + " WHERE id = " + Str(doc) +
                                     " AND status IN ('C', 'O', 'P')"),
                      0);
        }
        EXPECT_EQ(SqlInt(*m, "SELECT count(*) FROM journal_entries WHERE status = 'C'"), entries);
        EXPECT_EQ(SqlInt(*m, "SELECT count(*) FROM stock_movements"), movements);
    }
    // Run after the refused confirmations, so a change one of them left on a single machine would
    // count as well.
    EXPECT_EQ(Differences(), "");
}

// A holds the drafts before it deletes the records they name.
TEST_F(SyncDraftLinksE2E, DraftsThatWentUpBeforeTheDeletionKeepTheirLinks) {
    Check(true);
}

// A deletes first and only afterwards receives drafts that name the deleted records.
TEST_F(SyncDraftLinksE2E, DraftsThatGoUpAfterTheDeletionKeepTheirLinks) {
    Check(false);
}

}  // namespace
}  // namespace tolva::test
