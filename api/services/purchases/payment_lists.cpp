// The reads of payments: the payments of a period, the documents still open
// for payment, and the joins that answers carry.
#include <cmath>
#include <unordered_map>

#include "api/helpers/cents.h"
#include "api/helpers/dates.h"
#include "api/helpers/money.h"
#include "api/services/crud.h"
#include "api/services/ledger/accounts_record.h"
#include "api/services/ledger/default_accounts.h"
#include "api/services/purchases/means_record.h"
#include "api/services/purchases/payments_internal.h"
#include "api/services/purchases/purchase_invoice_record.h"
#include "api/services/ref_cache.h"
#include "api/services/sales/contact_record.h"
#include "api/services/sales/invoice_record.h"

namespace tolva::services {
namespace payments {
namespace {

// What a payment names is shown though it was deleted since (FindNamed):
// what the books hold stays named.
template <class T>
db::Result<json::RawJson> recordJson(db::Conn& c, int64_t id) {
    // An id of zero or below means the payment names no such record, so the answer is an empty
    // RawJson without a query. A record that is not found gives the same.
    if (id <= 0) return json::RawJson{};
    auto found = TRY(FindNamed<T>(c, id));
    if (!found) return json::RawJson{};
    return json::RawJson{TRY(json::encode(*found))};
}

// Kept apart from recordJson because AddLabel has to run between the read and the encoding; a
// label added later would be missing from the JSON.
db::Result<json::RawJson> contactJson(db::Conn& c, int64_t id) {
    if (id <= 0) return json::RawJson{};
    auto found = TRY(FindNamed<Contact>(c, id));
    if (!found) return json::RawJson{};
    AddLabel(*found);
    return json::RawJson{TRY(json::encode(*found))};
}

// A means of payment; in full, with its payment method and currency.
constexpr RowJoin kMeansJoins[] = {{"payment_method", "paymentmethod_id", "payment_methods"},
                                   {"currency", "currency_id", "currencies"}};

db::Result<json::RawJson> meansJson(db::Conn& c, std::string_view table, int64_t id, bool full) {
    if (!full) return RowJson(c, table, id);
    return RowJson(c, table, id, kMeansJoins);
}

}  // namespace

// Writes a row of any table as a JSON object keyed by its column names, choosing the JSON type
// from the type of each stored value. The nested call for a join passes no joins of its own, so
// nesting ends one level down. A missing row gives empty text, not "null", and callers test for
// that.
db::Result<json::RawJson> RowJson(db::Conn& c, std::string_view table, int64_t id,
                                  std::span<const RowJoin> joins) {
    if (id <= 0) return json::RawJson{};
    json::Writer w;
    // Entries start at 0, so a join whose column is null or not in the table stays at 0, and the
    // nested RowJson then returns at once with empty text.
    std::vector<int64_t> joined(joins.size());  // the id each join's column holds
    bool found = false;
    // The table name cannot be bound as a parameter, so it is quoted into the SQL; the id is
    // bound. The callback opens the object and leaves it open, since the joins are still to be
    // added.
    TRY(db::query_each(
        c, "SELECT * FROM " + db::quote_ident(table) + " WHERE id = ?",
        [&](const db::Statement& st) {
            found = true;
            w.begin_object();
            for (int i = 0; i < st.column_count(); ++i) {
                const std::string_view name = st.column_name(i);
                w.key(name);
                switch (st.column_type(i)) {
                    case db::ColumnType::Integer:
                        w.integer(st.int64(i));
                        // Join ids are picked up while the columns pass by, which saves a second
                        // read of the row. Only integer values are looked at.
                        for (size_t j = 0; j < joins.size(); ++j)
                            if (name == joins[j].column) joined[j] = st.int64(i);
                        break;
                    case db::ColumnType::Real:
                        w.number(st.real(i));
                        break;
                    case db::ColumnType::Null:
                        w.null();
                        break;
                    default:
                        w.string(st.text_view(i));
                }
            }
        },
        id));
    // Must come before any further writing: without a row the callback never ran, so no object is
    // open to take the keys below.
    if (!found) return json::RawJson{};
    for (size_t j = 0; j < joins.size(); ++j) {
        w.key(joins[j].key);
        auto nested = TRY(RowJson(c, joins[j].table, joined[j]));
        w.raw(nested.text.empty() ? "null" : nested.text);
    }
    w.end_object();
    return json::RawJson{w.take()};
}

// The column name goes into the SQL as it stands, so it must be a fixed name from the code and
// never request input. There is no condition on status: draft payments are returned along with
// confirmed ones.
db::Result<std::vector<Payments>> DocumentPayments(db::Conn& c, std::string_view column, int64_t id) {
    return db::select<Payments>(c, std::string(column) + " = ? ORDER BY id", id);
}

// Fills the joined fields of a payment in place. The short form stops after the payment account;
// the full form adds the remaining records and nests method and currency in each means. An error
// returns at once and leaves the later fields unfilled.
db::Status ShapePayment(db::Conn& c, Payments& p, bool full) {
    // Added in whole cents, so 0.10 and 0.20 make 30 cents and come back as 0.30, without the
    // stray digits of a sum of doubles.
    p.TotalAmount = (helpers::Cents::Of(p.Amount) + helpers::Cents::Of(p.ExtWtAmount)).value();
    p.Contact = TRY(contactJson(c, p.ContactID));
    p.BankAccount = TRY(meansJson(c, "bank_accounts", p.BankAccountID, full));
    p.CashRegister = TRY(meansJson(c, "cash_registers", p.CashRegisterID, full));
    p.Settlement = TRY(meansJson(c, "settlements", p.SettlementID, full));
    p.PaymentAccount = TRY(recordJson<Accounts>(c, p.PaymentAccountID));
    if (!full) return {};
    p.Employee = TRY(RowJson(c, "staffs", p.EmployeeID));
    p.Invoice = TRY(recordJson<Invoice>(c, p.InvoiceID));
    p.PruchaseInvoice = TRY(recordJson<PurchaseInvoice>(c, p.PurchaseInvoiceID));
    p.SalesReceipt = TRY(RowJson(c, "sales_receipts", p.SalesReceiptID));
    return {};
}

namespace {

struct PaymentsResource {
    static constexpr std::string_view path = "/payments";
};

// The fallback is returned unconverted, so it must already have the form that the date column is
// compared with.
db::Result<std::string> dateParam(const api::Request& req, std::string_view name, std::string fallback) {
    std::string v = req.query_value(name);
    if (v.empty()) return fallback;
    return helpers::GetISO8601Date(v);
}

// The JSON of the records of one kind that a list's payments name, each read
// and encoded once: the payments of a period name the same few means again
// and again.
template <class T>
class NamedJson {
  public:
    db::Result<json::RawJson> of(db::Conn& c, int64_t id) {
        if (id <= 0) return json::RawJson{};
        auto it = known_.find(id);
        // A failed read returns before anything is stored, so errors are not remembered. An empty
        // result is stored, and a record that was not found is not looked up again.
        if (it == known_.end()) it = known_.emplace(id, TRY(recordJson<T>(c, id))).first;
        return it->second;
    }

  private:
    // Lives only as long as one call of list, so it needs no invalidation when a record changes.
    std::unordered_map<int64_t, json::RawJson> known_;
};

// GET /payments and /payments/received: every payment dated in the period,
// its means each as the record reads it, without the records it names in turn.
db::Result<std::vector<Payments>> list(crud::Call& call) {
    const auto start = TRY(dateParam(call.req, "date_start", helpers::GetFirstDayOfCurrentMonth()));
    const auto end = TRY(dateParam(call.req, "date_end", helpers::GetCurrentDate()));
    // Both bounds are included: without parameters, a request on the 15th covers the 1st to the
    // 15th, and a payment dated later needs an explicit date_end.
    auto out = TRY(db::select<Payments>(call.c, "date >= ? AND date <= ?", start, end));
    NamedJson<BankAccounts> banks;
    NamedJson<CashRegisters> registers;
    NamedJson<Settlements> settlements;
    for (auto& p : out) {
        p.TotalAmount = 0;
        // Contacts do not go through NamedJson, because its recordJson would leave out the label
        // that contactJson adds.
        p.Contact = TRY(contactJson(call.c, p.ContactID));
        p.BankAccount = TRY(banks.of(call.c, p.BankAccountID));
        p.CashRegister = TRY(registers.of(call.c, p.CashRegisterID));
        p.Settlement = TRY(settlements.of(call.c, p.SettlementID));
    }
    return out;
}

// One entry of the open-document lists.
struct Open {
    Accounts DefaultAccount;
    std::optional<json::RawJson> PurchaseInvoice;  // exactly one of the three is set
    std::optional<json::RawJson> Invoice;
    std::optional<json::RawJson> SalesReceipt;
};

// What the payments settle: Amount + ExtWtAmount over all of them, in cents.
template <class P>
helpers::Cents settledBy(const std::vector<P>& payments) {
    // A template because the payments come as Payments for purchase invoices and receipts, but as
    // InvoicePayment for sales invoices.
    helpers::Cents s;
    for (const auto& p : payments) s.add(p.Amount).add(p.ExtWtAmount);
    return s;
}

// The unpaid part of a document, or nothing when it is paid.
std::optional<double> unpaidOf(double total, const helpers::Cents& settled) {
    // The size of the total is compared, so credit documents work alike: a total of -100 with 30
    // paid and 10 withheld has 40 settled and 60 unpaid.
    const helpers::Cents amount = helpers::Cents::Of(std::fabs(total));
    // Overpaid documents and those with a total of zero also end here, so a returned amount is
    // always above zero.
    if (settled >= amount) return std::nullopt;
    return (amount - settled).value();
}

// The three groups of a list; `out` true for money going out.
db::Result<std::vector<Open>> openDocuments(crud::Call& call, bool out) {
    auto& c = call.c;
    std::vector<Open> entries;
    // Purchase invoices: outgoing above 0, incoming the credit ones.
    {
        auto docs = TRY(db::select<PurchaseInvoice>(
            c, out ? "status = ? AND total > 0" : "status = ? AND total < 0", "O"));
        // Read once for the whole group and before the loop, so a failure here ends the entire
        // answer even when the group has no documents.
        const auto account = TRY(GetDefaultAccountByClass(c, "PURCHASE_INVOICE"));
        for (auto& d : docs) {
            d.Payments = TRY(DocumentPayments(c, "purchase_invoice_id", d.ID));
            auto unpaid = unpaidOf(d.Total, settledBy(d.Payments));
            if (!unpaid) continue;
            d.UnpaidAmount = *unpaid;
            d.Vendor = TRY(contactJson(c, d.VendorID));
            // Encoding comes last because it takes a snapshot: payments, unpaid amount and vendor
            // must already be set on the document.
            entries.push_back(
                {.DefaultAccount = account, .PurchaseInvoice = json::RawJson{TRY(json::encode(d))}});
        }
    }
    // Sales invoices: outgoing the credit ones, incoming above 0.
    {
        auto docs = TRY(db::select<services::Invoice>(
            c, out ? "status = ? AND total < 0" : "status = ? AND total > 0", "O"));
        const auto account = TRY(GetDefaultAccountByClass(c, "INVOICE"));
        for (auto& d : docs) {
            // The SQL is written out in full here, so it has to state the live-row condition and
            // the order itself.
            d.Payments = TRY(db::query<InvoicePayment>(
                c, "SELECT * FROM payments WHERE invoice_id = ? AND " TOLVA_LIVE_ROW " ORDER BY id", d.ID));
            auto unpaid = unpaidOf(d.Total, settledBy(d.Payments));
            if (!unpaid) continue;
            d.UnpaidAmount = *unpaid;
            // A customer that is not found leaves the invoice in the list, with its Customer field
            // untouched.
            if (auto k = TRY(FindNamed<Contact>(c, d.CustomerID))) {
                AddLabel(*k);
                d.Customer = std::move(*k);
            }
            entries.push_back({.DefaultAccount = account, .Invoice = json::RawJson{TRY(json::encode(d))}});
        }
    }
    // Draft sales receipts, read by their columns (another service owns them).
    {
        // Id, total and customer id, in the order of the SELECT below; the two must change
        // together.
        std::vector<std::tuple<int64_t, double, int64_t>> docs;
        docs = TRY(db::query<std::tuple<int64_t, double, int64_t>>(
            c,
            std::string("SELECT id, total, customer_id FROM sales_receipts WHERE " TOLVA_LIVE_ROW " AND ") +
                (out ? "status = ? AND total < 0" : "status = ? AND total > 0") + " ORDER BY id",
            "D"));
        const auto account = TRY(GetDefaultAccountByClass(c, "SALE"));
        for (const auto& [id, total, customer] : docs) {
            auto paid = TRY(DocumentPayments(c, "receipt_id", id));
            auto unpaid = unpaidOf(total, settledBy(paid));
            if (!unpaid) continue;
            auto text = TRY(RowJson(c, "sales_receipts", id)).text;
            // Guards the pop_back below, which is undefined on an empty string.
            if (text.empty()) continue;
            text.pop_back();  // the closing brace: the answer's fields follow
            json::Writer w;
            w.begin_object();
            w.key("unpaid_amount");
            w.number(*unpaid);
            w.key("payments");
            w.raw(TRY(json::encode(paid)));
            w.key("customer");
            auto k = TRY(contactJson(c, customer));
            w.raw(k.text.empty() ? "null" : k.text);
            w.end_object();
            // Joins two objects into one by dropping the first one's closing brace and the second
            // one's opening brace: {"id":7} and {"unpaid_amount":60} become
            // {"id":7,"unpaid_amount":60}. The comma is valid because the row always has at least
            // its id column.
            text += "," + w.take().substr(1);
            entries.push_back({.DefaultAccount = account, .SalesReceipt = json::RawJson{std::move(text)}});
        }
    }
    return entries;
}

// A thin wrapper, as the route takes its handler as a template argument and calls it with the Call
// alone; the direction has to be fixed here.
db::Result<std::vector<Open>> outgoing(crud::Call& call) {
    return openDocuments(call, true);
}
db::Result<std::vector<Open>> incoming(crud::Call& call) {
    return openDocuments(call, false);
}

}  // namespace
}  // namespace payments
}  // namespace tolva::services

// Has to stand outside tolva::services, and before PaymentListRoutes, which brings the handlers
// returning Open into use.
template <>
struct tolva::db::Table<tolva::services::payments::Open> {
    using O = tolva::services::payments::Open;
    static constexpr auto fields = std::tuple{field("default_account", &O::DefaultAccount),
                                              field("purchase_invoice", &O::PurchaseInvoice).omitempty(),
                                              field("invoice", &O::Invoice).omitempty(),
                                              field("sales_receipt", &O::SalesReceipt).omitempty()};
};

namespace tolva::services {

void PaymentListRoutes(api::Router& r) {
    using crud::Action;
    using payments::PaymentsResource;
    // Both paths run the same handler, so /payments/received returns payments of either direction,
    // not just incoming ones.
    crud::Route<PaymentsResource, Action::List, payments::list>(r, "GET", "/payments", api::Effect::Reads);
    crud::Route<PaymentsResource, Action::List, payments::list>(r, "GET", "/payments/received",
                                                                api::Effect::Reads);
    crud::Route<PaymentsResource, Action::List, payments::outgoing>(r, "GET", "/payments/outgoing",
                                                                    api::Effect::Reads);
    crud::Route<PaymentsResource, Action::List, payments::incoming>(r, "GET", "/payments/incoming",
                                                                    api::Effect::Reads);
}

}  // namespace tolva::services
