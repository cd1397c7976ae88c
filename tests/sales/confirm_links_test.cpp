// Confirming a document re-checks the records it posts through: a draft
// saved while its warehouse, item, customer, vendor, employee, account or
// means of payment was live is refused, naming the link, once that record is
// deleted here or by a deletion received from another machine; with live
// links the same drafts confirm.
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "tests/sales/invoice_fixture.h"

namespace tolva::test {
namespace {

using nlohmann::json;

std::string LinkStr(int64_t v) {
    return std::to_string(v);
}

// Fresh records of every kind a document links to, so that a deletion of one
// case touches no other case.
struct DocLinks {
    int64_t warehouse = 0, to_warehouse = 0, item = 0, customer = 0, vendor = 0, staff = 0, account = 0,
            register_ = 0, bank = 0;
};

// One kind of document: its draft over a set of links, how it is confirmed,
// the table its status is read from and the status a confirmation gives.
struct LinkKind {
    const char* name;
    std::function<int64_t(const DocLinks&)> draft;
    std::function<Answer(int64_t id, const DocLinks&)> confirm;
    const char* table;
    const char* confirmed;
};

class ConfirmLinksTest : public InvoiceTest {
  protected:
    void SetUp() override {
        InvoiceTest::SetUp();
        if (HasFatalFailure()) return;
        till_ = Account("Till", "1911", "BSA");
        auto sequence = [&](const std::string& name, const std::string& column) {
            Sql("INSERT INTO number_sequences (name, number_start, number_end, start_date, end_date, prefix, "
                "leading_zeros, current_number) VALUES ('" +
                name + "', 1, 100000, '" + Day("01-01") + "', '" + Day("12-31") + "', '" + name +
                "-', 0, 1)");
            Sql("UPDATE users SET " + column +
                " = (SELECT max(id) FROM number_sequences) WHERE id = " + LinkStr(admin_id_));
        };
        sequence("RCP", "receipt_sequence_id");
        sequence("EXP", "expense_report_sequense_id");
        sequence("WB", "waybill_sequence_id");
    }

    using Links = DocLinks;
    Links Fresh() {
        ++fresh_;
        const std::string n = LinkStr(fresh_);
        auto insert = [&](const std::string& sql, const std::string& table) {
            Sql(sql);
            return SqlInt("SELECT max(id) FROM " + table);
        };
        Links l;
        l.warehouse = insert("INSERT INTO warehouses (name) VALUES ('From " + n + "')", "warehouses");
        l.to_warehouse = insert("INSERT INTO warehouses (name) VALUES ('To " + n + "')", "warehouses");
        l.item =
            insert("INSERT INTO items (name, type, purchase_account_id, inventory_account_id) VALUES ('Nut " +
                       n + "', 'I', " + LinkStr(cost_) + ", " + LinkStr(stock_account_) + ")",
                   "items");
        l.customer =
            insert("INSERT INTO contacts (name, is_customer) VALUES ('Buyer " + n + "', 1)", "contacts");
        l.vendor =
            insert("INSERT INTO contacts (name, is_vendor) VALUES ('Seller " + n + "', 1)", "contacts");
        l.staff =
            insert("INSERT INTO staffs (first_name, last_name) VALUES ('Ann', 'Cruz " + n + "')", "staffs");
        l.account = Account("Supplies " + n, "69" + n, "ISE");
        l.register_ = insert(
            "INSERT INTO cash_registers (name, account_id) VALUES ('Till " + n + "', " + LinkStr(till_) + ")",
            "cash_registers");
        l.bank = insert(
            "INSERT INTO bank_accounts (name, account_id) VALUES ('Bank " + n + "', " + LinkStr(till_) + ")",
            "bank_accounts");
        return l;
    }

    // A stored draft; its id (0 when refused, the failure reported).
    int64_t Draft(const std::string& path, const json& body, const std::string& table) {
        auto a = Post(path, body);
        EXPECT_EQ(a.api_status(), 0) << path << ": " << a.body;
        return a.api_status() == 0 ? SqlInt("SELECT max(id) FROM " + table) : 0;
    }

    // The name a refusal gives the record: a person's first and last names.
    std::string Named(const std::string& table, int64_t id) {
        const std::string name = table == "staffs" ? "first_name || ' ' || last_name" : "name";
        return SqlText("SELECT " + name + " FROM " + table + " WHERE id = " + LinkStr(id));
    }

    // Every kind of document, its drafts dated the 10th of March.
    std::vector<LinkKind> Kinds() {
        const std::string date = Day("03-10");
        auto row = [this](const DocLinks& l) {
            return json{{"description", "Row"}, {"price", 100},      {"quantity", 1},
                        {"tax_id", tax12_},     {"item_id", l.item}, {"account_id", l.account}};
        };
        return {
            {"purchase invoice",
             [=, this](const DocLinks& l) {
                 return Draft("/purchaseinvoices",
                              {{"number", "P-" + LinkStr(++number_)},
                               {"vendor_id", l.vendor},
                               {"date", date},
                               {"duedate", date},
                               {"warehouse_id", l.warehouse},
                               {"rows", {row(l)}}},
                              "purchase_invoices");
             },
             [=, this](int64_t id, const Links&) {
                 return Put("/purchaseinvoices/open/" + LinkStr(id), json::object());
             },
             "purchase_invoices", "O"},
            {"invoice",
             [=, this](const DocLinks& l) {
                 json body = Body({row(l)});
                 body["customer_id"] = l.customer;
                 body["warehouse_id"] = l.warehouse;
                 return Draft("/invoices", body, "invoices");
             },
             [=, this](int64_t id, const Links&) {
                 return Put("/invoices/open/" + LinkStr(id), json::object());
             },
             "invoices", "O"},
            {"sales receipt",
             [=, this](const DocLinks& l) {
                 json r = row(l);
                 r["tax_id"] = tax0_;
                 return Draft("/salesreceipt",
                              {{"number", "draft"},
                               {"customer_id", l.customer},
                               {"warehouse_id", l.warehouse},
                               {"date", date},
                               {"rows", {r}},
                               {"payments",
                                {{{"contact_id", l.customer},
                                  {"cash_register_id", l.register_},
                                  {"amount", 60},
                                  {"date", date}},
                                 {{"contact_id", l.customer},
                                  {"bank_account_id", l.bank},
                                  {"amount", 40},
                                  {"date", date}}}}},
                              "sales_receipts");
             },
             [=, this](int64_t id, const Links&) {
                 return Put("/salesreceipt/confirm/" + LinkStr(id), json::object());
             },
             "sales_receipts", "P"},
            {"expense report",
             [=, this](const DocLinks& l) {
                 return Draft("/expensereports",
                              {{"number", "E-1"},
                               {"staff_id", l.staff},
                               {"date", date},
                               {"currency_rate", 1},
                               {"rows",
                                {{{"vendor_id", l.vendor},
                                  {"number", "R-1"},
                                  {"account_id", l.account},
                                  {"tax_id", tax12_},
                                  {"price", 50}}}}},
                              "expense_reports");
             },
             [=, this](int64_t id, const Links&) {
                 return Get("/expensereports/confirm/" + LinkStr(id) +
                            "?credit_account_id=" + LinkStr(cash_));
             },
             "expense_reports", "C"},
            {"stocktaking",
             [=, this](const DocLinks& l) {
                 return Draft(
                     "/stocktaking",
                     {{"date", date},
                      {"number", "C-1"},
                      {"warehouse_id", l.warehouse},
                      {"rows", {{{"item_id", l.item}, {"current", 0}, {"counted", 2}, {"price", 3}}}}},
                     "stocktakings");
             },
             [=, this](int64_t id, const Links&) { return Get("/stocktaking/confirm/" + LinkStr(id)); },
             "stocktakings", "C"},
            {"payment",
             [=, this](const DocLinks& l) {
                 return Draft("/payments",
                              {{"contact_id", l.customer},
                               {"bank_account_id", l.bank},
                               {"amount", 50},
                               {"date", date},
                               {"type", "I"},
                               {"payment_account_id", l.account}},
                              "payments");
             },
             [=, this](int64_t id, const Links&) {
                 return Put("/payments/confirm/" + LinkStr(id), json::object());
             },
             "payments", "C"},
            {"journal entry",
             [=, this](const DocLinks& l) {
                 return Draft("/journalentries",
                              {{"date", date},
                               {"name", "Manual"},
                               {"accounts",
                                {{{"account_id", cash_}, {"debit", 10}, {"credit", 0}},
                                 {{"account_id", l.account}, {"debit", 0}, {"credit", 10}}}}},
                              "journal_entries");
             },
             [=, this](int64_t id, const Links&) {
                 return Put("/journalentries/confirm/" + LinkStr(id), json::object());
             },
             "journal_entries", "C"},
            // A waybill confirms only as it is saved, whose checks come first.
            {"waybill",
             [=, this](const DocLinks& l) {
                 return Draft("/waybills",
                              {{"date", date},
                               {"from_warehouse_id", l.warehouse},
                               {"to_warehouse_id", l.to_warehouse},
                               {"rows", {{{"item_id", l.item}, {"quantity", 1}}}}},
                              "waybills");
             },
             [=, this](int64_t id, const DocLinks& l) {
                 return Put("/waybills/" + LinkStr(id) + "?confirm=1",
                            {{"date", date},
                             {"from_warehouse_id", l.warehouse},
                             {"to_warehouse_id", l.to_warehouse},
                             {"rows", {{{"item_id", l.item}, {"quantity", 1}}}}});
             },
             "waybills", "C"},
        };
    }

    int64_t till_ = 0;
    int fresh_ = 0, number_ = 0;
};

// A link of one kind deleted before the confirmation, and the refusal.
struct LinkCase {
    const char* kind;
    const char* table;  // the linked record's table
    int64_t DocLinks::*link;
    std::string refusal;         // "<name>" stands for the deleted record's name
    const char* field;           // the link's key, in the document or its row
    const char* part = nullptr;  // the document's list holding it beside its rows
};

// Every link a document posts through, each deleted in turn.
std::vector<LinkCase> DeletionCases() {
    using L = DocLinks;
    return {
        {"purchase invoice", "warehouses", &L::warehouse, "Warehouse <name> was deleted", "warehouse_id"},
        {"purchase invoice", "contacts", &L::vendor, "Vendor <name> was deleted", "vendor_id"},
        {"purchase invoice", "items", &L::item, "Row #1: Item <name> was deleted", "item_id"},
        {"purchase invoice", "accounts", &L::account, "Row #1: Account <name> was deleted", "account_id"},
        {"invoice", "warehouses", &L::warehouse, "Warehouse <name> was deleted", "warehouse_id"},
        {"invoice", "contacts", &L::customer, "Customer <name> was deleted", "customer_id"},
        {"invoice", "items", &L::item, "Row #1: Item <name> was deleted", "item_id"},
        {"sales receipt", "warehouses", &L::warehouse, "Warehouse <name> was deleted", "warehouse_id"},
        {"sales receipt", "contacts", &L::customer, "Customer <name> was deleted", "customer_id"},
        {"sales receipt", "items", &L::item, "Row #1: Item <name> was deleted", "item_id"},
        {"sales receipt", "cash_registers", &L::register_, "Cash register <name> was deleted",
         "cash_register_id", "payments"},
        {"sales receipt", "bank_accounts", &L::bank, "Bank account <name> was deleted", "bank_account_id",
         "payments"},
        {"expense report", "staffs", &L::staff, "Employee <name> was deleted", "staff_id"},
        {"expense report", "contacts", &L::vendor, "Row #1: Vendor <name> was deleted", "vendor_id"},
        {"expense report", "accounts", &L::account, "Row #1: Account <name> was deleted", "account_id"},
        {"stocktaking", "warehouses", &L::warehouse, "Warehouse <name> was deleted", "warehouse_id"},
        {"stocktaking", "items", &L::item, "Row #1: Item <name> was deleted", "item_id"},
        {"payment", "contacts", &L::customer, "Contact <name> was deleted", "contact_id"},
        {"payment", "accounts", &L::account, "Payment account <name> was deleted", "payment_account_id"},
        {"payment", "bank_accounts", &L::bank, "Bank account <name> was deleted", "bank_account_id"},
        {"journal entry", "accounts", &L::account, "Row #2: Account <name> was deleted", "account_id"},
        {"waybill", "warehouses", &L::warehouse, "From warehouse <name> was deleted", "from_warehouse_id"},
        {"waybill", "warehouses", &L::to_warehouse, "To warehouse <name> was deleted", "to_warehouse_id"},
        {"waybill", "items", &L::item, "Row #1: Item <name> was deleted", "item_id"},
    };
}

TEST_F(ConfirmLinksTest, ADeletedLinkIsNamedAndTheDraftStays) {
    const std::vector<LinkKind> kinds = Kinds();
    const std::vector<LinkCase> cases = DeletionCases();
    auto kindOf = [&](const std::string& name) -> const LinkKind& {
        for (const auto& k : kinds)
            if (k.name == name) return k;
        ADD_FAILURE() << name;
        return kinds.front();
    };
    auto status = [&](const LinkKind& k, int64_t id) {
        return SqlText("SELECT status FROM " + std::string(k.table) + " WHERE id = " + LinkStr(id));
    };
    const int64_t entries = SqlInt("SELECT count(*) FROM journal_entries WHERE status = 'C'");
    const int64_t movements = SqlInt("SELECT count(*) FROM stock_movements");
    for (bool gone_for_good : {true, false}) {
        for (const auto& c : cases) {
            const LinkKind& k = kindOf(c.kind);
            const Links l = Fresh();
            const int64_t target = l.*(c.link);
            SCOPED_TRACE(std::string(c.kind) + ", " + c.table + " #" + LinkStr(target) +
                         (gone_for_good ? ", gone for good" : ", deleted"));
            const int64_t id = k.draft(l);
            ASSERT_GT(id, 0);
            // A deletion marks the record deleted, and the refusal names it;
            // a record removed for good (synchronisation off, or an older
            // database that received the deletion) is named by its id, by a
            // waybill's save that confirms too.
            std::string name;
            if (gone_for_good) {
                Sql("DELETE FROM " + std::string(c.table) + " WHERE id = " + LinkStr(target));
                name = "#" + LinkStr(target);
            } else {
                name = "\"" + Named(c.table, target) + "\"";
                Sql("UPDATE " + std::string(c.table) +
                    " SET deleted = '2024-01-01T00:00:00Z' WHERE id = " + LinkStr(target));
            }
            std::string refusal = c.refusal;
            if (auto at = refusal.find("<name>"); at != std::string::npos) refusal.replace(at, 6, name);
            EXPECT_EQ(k.confirm(id, l).error_reason(), refusal);
            EXPECT_NE(status(k, id), k.confirmed);
        }
    }
    // Nothing of the refused confirmations stays.
    EXPECT_EQ(SqlInt("SELECT count(*) FROM journal_entries WHERE status = 'C'"), entries);
    EXPECT_EQ(SqlInt("SELECT count(*) FROM stock_movements"), movements);

    // With every link live each kind confirms.
    for (const auto& k : kinds) {
        SCOPED_TRACE(k.name);
        const Links l = Fresh();
        const int64_t id = k.draft(l);
        ASSERT_GT(id, 0);
        auto a = k.confirm(id, l);
        EXPECT_EQ(a.api_status(), 0) << a.body;
        EXPECT_EQ(status(k, id), k.confirmed);
    }
    // The purchase invoice's stock entered its own warehouse.
    EXPECT_GT(SqlInt("SELECT count(*) FROM stock_movements m JOIN warehouses w ON w.id = m.warehouse_id "
                     "WHERE m.purchase_invoice_id > 0 AND w.deleted IS NULL"),
              0);
}

// A draft's single read names each link whose record is deleted, with the
// text its confirmation is refused with, after the document's own members; a
// live draft and a confirmed document carry no such key. The read saved back
// as it is, with a live record picked instead, confirms.
TEST_F(ConfirmLinksTest, ADraftReadNamesItsDeletedLinks) {
    const std::vector<LinkKind> kinds = Kinds();
    // Each kind's single read, which is also the path its draft is saved to.
    const std::map<std::string, std::string> paths = {
        {"purchase invoice", "/purchaseinvoices/"}, {"invoice", "/invoices/"},
        {"sales receipt", "/salesreceipt/"},        {"expense report", "/expensereports/"},
        {"stocktaking", "/stocktaking/"},           {"payment", "/payments/"},
        {"journal entry", "/journalentries/"},      {"waybill", "/waybills/"}};
    for (const auto& c : DeletionCases()) {
        const LinkKind* k = nullptr;
        for (const auto& each : kinds)
            if (std::string(each.name) == c.kind) k = &each;
        ASSERT_NE(k, nullptr) << c.kind;
        const std::string path = paths.at(c.kind);
        const Links l = Fresh();
        const int64_t target = l.*(c.link);
        SCOPED_TRACE(std::string(c.kind) + ", " + c.field + " #" + LinkStr(target));
        const int64_t id = k->draft(l);
        ASSERT_GT(id, 0);
        const std::string one = path + LinkStr(id);
        auto live = Get(one);
        ASSERT_EQ(live.api_status(), 0) << live.body;
        EXPECT_FALSE(live.result().contains("deleted_links")) << live.result_text();

        std::string refusal = c.refusal;
        const std::string quoted = "\"" + Named(c.table, target) + "\"";
        refusal.replace(refusal.find("<name>"), 6, quoted);
        Sql("UPDATE " + std::string(c.table) +
            " SET deleted = '2024-01-01T00:00:00Z' WHERE id = " + LinkStr(target));
        const int64_t row = refusal.starts_with("Row #") ? std::stoll(refusal.substr(5)) : 0;
        auto read = Get(one);
        ASSERT_EQ(read.api_status(), 0) << read.body;
        json listed = json::array({{{"field", c.field}, {"row", row}, {"id", target}, {"text", refusal}}});
        // A receipt's payments name its customer too, once for them all.
        if (c.kind == std::string("sales receipt") && c.field == std::string("customer_id"))
            listed.push_back({{"field", "contact_id"},
                              {"row", 0},
                              {"id", target},
                              {"text", "Contact " + quoted + " was deleted"}});
        EXPECT_EQ(read.result().value("deleted_links", json()), listed);
        const auto ordered = nlohmann::ordered_json::parse(read.result_text());
        EXPECT_EQ(std::prev(ordered.end()).key(), "deleted_links");
        // Saved back as read, the draft is refused as its confirmation is (a
        // payment's own save is its service's, tested there).
        if (c.kind != std::string("payment")) {
            EXPECT_EQ(Put(one, read.result()).error_reason(), refusal);
        }
        EXPECT_EQ(k->confirm(id, l).error_reason(), refusal);

        // A stocktaking counted one warehouse and keeps it on every save.
        if (c.kind == std::string("stocktaking") && row == 0) continue;
        // The user picks a live record in the read and saves it back whole.
        const Links other = Fresh();
        Links picked = l;
        picked.*(c.link) = other.*(c.link);
        json body = read.result();
        if (c.part) {
            for (auto& p : body[c.part])
                if (p.value(c.field, int64_t{0}) == target) p[c.field] = picked.*(c.link);
        } else {
            json& holder =
                row == 0 ? body : body[c.kind == std::string("journal entry") ? "accounts" : "rows"][row - 1];
            holder[c.field] = picked.*(c.link);
        }
        // A receipt's payment is the customer's too.
        if (c.kind == std::string("sales receipt"))
            for (auto& p : body["payments"]) p["contact_id"] = picked.customer;
        auto saved = Put(one, body);
        ASSERT_EQ(saved.api_status(), 0) << saved.body;
        EXPECT_FALSE(Get(one).result().contains("deleted_links"));
        auto confirmed = k->confirm(id, picked);
        ASSERT_EQ(confirmed.api_status(), 0) << confirmed.body;
        // A confirmed document's read names nothing, whatever is deleted since.
        Sql("UPDATE " + std::string(c.table) +
            " SET deleted = '2024-01-01T00:00:00Z' WHERE id = " + LinkStr(picked.*(c.link)));
        auto after = Get(one);
        ASSERT_EQ(after.api_status(), 0) << after.body;
        EXPECT_FALSE(after.result().contains("deleted_links")) << after.result_text();
    }
}

}  // namespace
}  // namespace tolva::test

namespace tolva::test {
namespace {

// A required link of 0, however the draft came to hold it (a received copy
// that named a record this machine never held), is refused as a save
// refuses it, and nothing is posted.
TEST_F(ConfirmLinksTest, ARequiredLinkOfZeroIsRefused) {
    struct Case {
        const char* kind;
        std::string emptied;  // the statement that empties the link of the draft {id}
        std::string refusal;
    };
    // Every link of every document's table of what its confirmation needs
    // (a waybill confirms only by a save, whose rules refuse an empty one).
    const Case cases[] = {
        {"invoice", "UPDATE invoices SET customer_id = 0 WHERE id = {id}", "Customer is mandatory"},
        {"invoice", "UPDATE invoice_rows SET tax_id = 0 WHERE invoice_id = {id}",
         "Invoice row tax is mandatory"},
        {"invoice", "UPDATE invoice_rows SET item_id = 0 WHERE invoice_id = {id}", "ItemID is mandatory"},
        {"invoice", "UPDATE invoice_rows SET account_id = 0 WHERE invoice_id = {id}",
         "AccountID is mandatory"},
        {"purchase invoice", "UPDATE purchase_invoices SET vendor_id = 0 WHERE id = {id}",
         "Vendor is mandatory"},
        {"purchase invoice", "UPDATE purchase_invoice_rows SET tax_id = 0 WHERE purchase_invoice_id = {id}",
         "Purchase invoice row tax is mandatory"},
        {"purchase invoice",
         "UPDATE purchase_invoice_rows SET account_id = 0 WHERE purchase_invoice_id = {id}",
         "Account is mandatory"},
        {"purchase invoice", "UPDATE purchase_invoice_rows SET item_id = 0 WHERE purchase_invoice_id = {id}",
         "Item is mandatory"},
        {"sales receipt", "UPDATE sales_receipts SET customer_id = 0 WHERE id = {id}",
         "Customer is mandatory"},
        {"sales receipt", "UPDATE sales_receipt_rows SET account_id = 0 WHERE sales_receipt_id = {id}",
         "AccountID is mandatory"},
        {"sales receipt", "UPDATE sales_receipt_rows SET item_id = 0 WHERE sales_receipt_id = {id}",
         "Item is mandatory"},
        {"sales receipt", "UPDATE sales_receipt_rows SET tax_id = 0 WHERE sales_receipt_id = {id}",
         "Tax is mandatory"},
        // Its payments are part of it.
        {"sales receipt", "UPDATE payments SET contact_id = 0 WHERE receipt_id = {id}",
         "Contact is mandatory"},
        {"sales receipt",
         "UPDATE payments SET cash_register_id = 0, bank_account_id = 0 WHERE receipt_id = {id}",
         "Payment method is mandatory"},
        {"expense report", "UPDATE expense_reports SET staff_id = 0 WHERE id = {id}", "Entity is mandatory"},
        {"expense report", "UPDATE expense_report_rows SET tax_id = 0 WHERE expense_report_id = {id}",
         "Expense row tax is mandatory"},
        {"expense report", "UPDATE expense_report_rows SET account_id = 0 WHERE expense_report_id = {id}",
         "AccountID is mandatory"},
        {"expense report", "UPDATE expense_report_rows SET vendor_id = 0 WHERE expense_report_id = {id}",
         "VendorID is mandatory"},
        // Warehouses are kept, so a count names one.
        {"stocktaking", "UPDATE stocktakings SET warehouse_id = 0 WHERE id = {id}", "Select the warehouse"},
        {"stocktaking", "UPDATE stocktaking_rows SET item_id = 0 WHERE stocktaking_id = {id}",
         "Invalid item"},
        {"payment", "UPDATE payments SET contact_id = 0, employee_id = 0 WHERE id = {id}",
         "Contact is mandatory"},
        {"payment", "UPDATE payments SET bank_account_id = 0 WHERE id = {id}", "Payment method is mandatory"},
        {"journal entry", "UPDATE journal_entry_accounts SET account_id = 0 WHERE journal_entry_id = {id}",
         "Unknown account ID #0"},
    };
    const std::vector<LinkKind> kinds = Kinds();
    const int64_t entries = SqlInt("SELECT count(*) FROM journal_entries WHERE status = 'C'");
    const int64_t movements = SqlInt("SELECT count(*) FROM stock_movements");
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.kind) + ": " + c.emptied);
        const LinkKind* k = nullptr;
        for (const auto& each : kinds)
            if (std::string(each.name) == c.kind) k = &each;
        ASSERT_NE(k, nullptr);
        const DocLinks l = Fresh();
        const int64_t id = k->draft(l);
        ASSERT_GT(id, 0);
        std::string sql = c.emptied;
        sql.replace(sql.find("{id}"), 4, LinkStr(id));
        Sql(sql);
        EXPECT_EQ(k->confirm(id, l).error_reason(), c.refusal);
        EXPECT_NE(SqlText("SELECT status FROM " + std::string(k->table) + " WHERE id = " + LinkStr(id)),
                  k->confirmed);
    }
    EXPECT_EQ(SqlInt("SELECT count(*) FROM journal_entries WHERE status = 'C'"), entries);
    EXPECT_EQ(SqlInt("SELECT count(*) FROM stock_movements"), movements);

    // A payment of an employee names no contact, and confirms.
    {
        const DocLinks l = Fresh();
        const int64_t id = Draft("/payments",
                                 {{"employee_id", l.staff},
                                  {"bank_account_id", l.bank},
                                  {"amount", 50},
                                  {"date", Day("03-10")},
                                  {"type", "O"},
                                  {"payment_account_id", l.account}},
                                 "payments");
        ASSERT_GT(id, 0);
        auto a = Put("/payments/confirm/" + LinkStr(id), json::object());
        EXPECT_EQ(a.api_status(), 0) << a.body;
    }
    // Where no warehouse is kept (every one deleted) a count names none, and
    // confirms.
    Sql("UPDATE warehouses SET deleted = '2024-01-01T00:00:00Z'");
    const int64_t count =
        Draft("/stocktaking",
              {{"date", Day("03-10")},
               {"number", "C-2"},
               {"rows", {{{"item_id", stock_item_}, {"current", 0}, {"counted", 1}, {"price", 2}}}}},
              "stocktakings");
    ASSERT_GT(count, 0);
    auto a = Get("/stocktaking/confirm/" + LinkStr(count));
    EXPECT_EQ(a.api_status(), 0) << a.body;
    EXPECT_EQ(SqlText("SELECT status FROM stocktakings WHERE id = " + LinkStr(count)), "C");
}

}  // namespace
}  // namespace tolva::test
