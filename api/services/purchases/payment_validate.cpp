// The validation of a payment and the reads of the document it settles. The
// amounts of a document always come from the database, never from a client.
#include <cmath>

#include "api/db/orm.h"
#include "api/helpers/dates.h"
#include "api/helpers/money.h"
#include "api/services/document.h"
#include "api/services/ledger/accounts_record.h"
#include "api/services/purchases/extended_wh_tax_record.h"
#include "api/services/purchases/means_record.h"
#include "api/services/purchases/payment_checks.h"
#include "api/services/purchases/payments_internal.h"
#include "api/services/sales/contact_record.h"

namespace tolva::services {
namespace payments {
namespace {

using Status = db::Status;

// Copies the text into the error string, so the view need not outlive the call.
Status fail(std::string_view message) {
    return std::unexpected(std::string(message));
}

// A referenced record does not exist when no live row has the id or the
// lookup fails.
template <class T>
bool exists(db::Conn& c, int64_t id) {
    auto found = db::find<T>(c, id);
    // Two layers are tested: the outer says that the read worked, the inner that a row came back.
    return found && *found;
}

// The same test for a table known only by name. The name is quoted into the SQL because a
// placeholder can stand only for a value; the id is bound.
bool rowExists(db::Conn& c, std::string_view table, int64_t id) {
    auto found = db::query_one<int64_t>(
        c, "SELECT id FROM " + db::quote_ident(table) + " WHERE id = ? AND " TOLVA_LIVE_ROW, id);
    return found && *found;
}

// A record the payment names under `key` that is still there but deleted
// (here or by a received deletion) is refused by name, as the confirmation
// refuses it ("Bank account \"BDO\" was deleted"); an id that names nothing
// is left to the rule that called.
Status refuseDeleted(db::Conn& c, const Payments& p, std::string_view key) {
    return document::CheckSavedLink(c, p, key);
}

// Whole cents make comparisons exact where doubles are not: 19.99 * 100 falls just under 1999,
// which truncation would turn into 1998, while rounding gives 1999.
long long cents(double v) {
    return std::llround(v * 100);
}

// Rules 18 to 20 for one document: it must be open (a receipt: a draft), a
// payment against its direction only on a credit document, and, when
// `unpaid_message` is set, this payment must fit in what is still unpaid.
Status checkDocument(db::Conn& c, const Payments& p, DocumentKind kind, int64_t id, bool reversed,
                     std::string_view missing, std::string_view open_status, std::string_view column,
                     std::string_view unpaid_message) {
    auto doc = ReadDocument(c, kind, id);
    // A failed read, an absent document, a wrong status and a wrong direction all answer with the
    // same message. A total of 0 is not a credit, so a reversed payment on it is refused.
    if (!doc || !doc->found || doc->status != open_status || (reversed && !(doc->total < 0)))
        return fail(missing);
    // An empty message means the caller weighs the amounts itself, as createPayments does for its
    // whole list.
    if (unpaid_message.empty()) return {};
    // Drafts count as well as confirmed payments. Leaving out p.ID keeps an update from counting
    // its own stored row beside its new amount; a new payment has ID 0, which excludes nothing.
    auto others = db::query_one<double>(c,
                                        "SELECT COALESCE(sum(amount + extwt_amount), 0) FROM payments "
                                        "WHERE " +
                                            std::string(column) + " = ? AND id <> ? AND " TOLVA_LIVE_ROW,
                                        id, p.ID);
    if (!others) return std::unexpected(others.error());
    const double s = others->value_or(0);
    // With 1000 payable and 600 in other payments, 400 is unpaid: an amount of 350 with 50
    // withheld just fits, one cent more is refused. For a reversed payment a payable of -200
    // counts as 200.
    const double unpaid = helpers::RoundTwoDecimal((reversed ? std::fabs(doc->payable) : doc->payable) - s);
    const double part = helpers::RoundTwoDecimal(p.Amount + p.ExtWtAmount);
    if (cents(part) > cents(unpaid)) return fail(unpaid_message);
    return {};
}

// Rules run in a fixed order and the first broken one is answered. `one_transaction` stops before
// the document rules; `unpaid` decides whether each document's remaining amount is checked. The
// payment is not const because its date is rewritten.
Status validate(db::Conn& c, Payments& p, bool one_transaction, bool unpaid) {
    if (p.ContactID == 0 && p.EmployeeID == 0) return fail("Contact is mandatory");
    if (p.ContactID > 0 && !exists<Contact>(c, p.ContactID)) {
        // Asked only once the contact is found not to be live. A read error is passed on here, not
        // taken as a no.
        auto own = SettlesDocumentOf(c, p);
        if (!own) return std::unexpected(own.error());
        if (!*own) {
            // Success here only means that no deleted record explains the gap, so the general
            // refusal must still follow. The same pair of steps serves the other links below.
            if (auto ok = refuseDeleted(c, p, "contact_id"); !ok) return ok;
            return fail("Customer or vendor does not exist");
        }
    }
    if (p.EmployeeID > 0 && !rowExists(c, "staffs", p.EmployeeID)) {
        if (auto ok = refuseDeleted(c, p, "employee_id"); !ok) return ok;
        return fail("Employee does not exist");
    }
    if (p.Date.empty()) return fail("Date is mandatory");
    auto date = helpers::GetISO8601Date(p.Date);
    if (!date) return std::unexpected(date.error());
    // The normalised date replaces what the client sent, so the caller must store this same object
    // after validating.
    p.Date = *date;
    if (p.BankAccountID == 0 && p.CashRegisterID == 0 && p.SettlementID == 0)
        return fail("Payment method is mandatory");
    // An id of 0 means that this means of payment is not named, so its lookup is skipped.
    if (p.CashRegisterID > 0 && !exists<CashRegisters>(c, p.CashRegisterID)) {
        if (auto ok = refuseDeleted(c, p, "cash_register_id"); !ok) return ok;
        return fail("Cash register does not exist");
    }
    if (p.BankAccountID > 0 && !exists<BankAccounts>(c, p.BankAccountID)) {
        if (auto ok = refuseDeleted(c, p, "bank_account_id"); !ok) return ok;
        return fail("Bank account does not exist");
    }
    if (p.SettlementID > 0 && !exists<Settlements>(c, p.SettlementID)) {
        if (auto ok = refuseDeleted(c, p, "settlement_id"); !ok) return ok;
        return fail("Settlement does not exist");
    }
    if (p.PaymentAccountID > 0 && !exists<Accounts>(c, p.PaymentAccountID)) {
        if (auto ok = refuseDeleted(c, p, "payment_account_id"); !ok) return ok;
        return fail("Payment account does not exist");
    }
    // Outside numbers are finite and bounded before any rule weighs them.
    for (auto [name, value] : {std::pair<std::string_view, double>{"amount", p.Amount},
                               {"extwt_amount", p.ExtWtAmount},
                               {"extwt_rate", p.ExtWtRate},
                               {"service_fee", p.ServiceFee},
                               {"currency_rate", p.CurrencyRate}})
        if (auto ok = helpers::CheckAmount(name, value); !ok) return ok;
    // Must stay after the finite check: NaN compares unequal to 0 and would pass this rule and the
    // fee rules below.
    if (p.Amount == 0) return fail("Amount is mandatory");
    if (p.ExtWtID >= 1 && p.ExtWtAmount == 0) return fail("Missing the tax amount");
    if (p.ServiceFee < 0) return fail("Service fee can't be negative");
    if (p.ServiceFee > 0 && p.CashRegisterID > 0) return fail("Cash payment cannot have service fee");
    if (p.ServiceFee > 0 && p.SettlementID > 0) return fail("Settlement cannot have service fee");
    // Skips the choice of document, its status and amount, and the lookup of the withholding tax
    // at the end.
    if (one_transaction) return {};

    const bool inv = p.InvoiceID > 0, rec = p.SalesReceiptID > 0, pur = p.PurchaseInvoiceID > 0;
    // A counter account lets a payment stand without a document. Any document named beside it is
    // still checked below.
    if (p.PaymentAccountID == 0) {
        if (!inv && !rec && !pur) return fail("Missing invoice ID or receipt ID or purchase invoice ID");
        // Tested before the pairs, since all three together would also match the first pair and
        // get its narrower message.
        if (inv && rec && pur) return fail("Invoice ID and receipt ID and purchase ID are all in request");
        if (inv && rec) return fail("Invoice ID and receipt ID are both in request");
        if (pur && rec) return fail("Purchase invoice ID and receipt ID are both in request");
        if (pur && inv) return fail("Purchase invoice ID and invoice ID are both in request");
    }
    // Any type other than "O" counts as incoming. Outgoing is the reversed direction for an
    // invoice or a receipt: on an invoice totalling -120 it is accepted, on one of 120 refused.
    const bool outgoing = p.Type == "O";
    if (inv)
        if (auto ok = checkDocument(c, p, DocumentKind::Invoice, p.InvoiceID, outgoing,
                                    "Invoice does not exist", "O", "invoice_id",
                                    unpaid ? "Payment amount exceeds document unpaid amount" : "");
            !ok)
            return ok;
    // A receipt is payable while still a draft, so the status asked for is "D", unlike the "O" of
    // both invoice kinds.
    if (rec)
        if (auto ok = checkDocument(c, p, DocumentKind::SalesReceipt, p.SalesReceiptID, outgoing,
                                    "Receipt does not exist", "D", "receipt_id",
                                    unpaid ? "Payment amount does not equal document total" : "");
            !ok)
            return ok;
    // The direction flips here: paying a vendor is outgoing, so an incoming payment is the
    // reversed one.
    if (pur)
        if (auto ok = checkDocument(c, p, DocumentKind::PurchaseInvoice, p.PurchaseInvoiceID, !outgoing,
                                    "Purchase invoice does not exist", "O", "purchase_invoice_id",
                                    unpaid ? "Payment amount exceeds document unpaid amount" : "");
            !ok)
            return ok;
    if (p.ExtWtID > 0 && !exists<ExtendedWhTax>(c, p.ExtWtID)) {
        if (auto ok = refuseDeleted(c, p, "extwt_id"); !ok) return ok;
        return fail("Extended withholding tax does not exist");
    }
    return {};
}

}  // namespace

// For a list, checking payments singly would miss their sum: with 100 unpaid, two new ones of 60
// each fit alone but not together. The caller must compare the whole list with the payable.
db::Status ValidateWithoutUnpaid(db::Conn& c, Payments& p) {
    return validate(c, p, false, false);
}

// Looks through the named documents in turn and stops at the first that belongs to the contact;
// one match is enough. Without a contact the answer is no, and no query runs.
db::Result<bool> SettlesDocumentOf(db::Conn& c, const Payments& p) {
    if (p.ContactID <= 0) return false;
    struct Settled {
        int64_t id;
        std::string_view sql;
    };
    // Each statement binds the document id first and the contact second, the order the loop passes
    // them in.
    const Settled docs[] = {
        {p.InvoiceID, "SELECT 1 FROM invoices WHERE id = ? AND customer_id = ? AND " TOLVA_LIVE_ROW},
        {p.PurchaseInvoiceID,
         "SELECT 1 FROM purchase_invoices WHERE id = ? AND vendor_id = ? AND " TOLVA_LIVE_ROW},
        {p.SalesReceiptID,
         "SELECT 1 FROM sales_receipts WHERE id = ? AND customer_id = ? AND " TOLVA_LIVE_ROW},
    };
    for (const auto& d : docs) {
        if (d.id <= 0) continue;
        auto found = db::query_one<int64_t>(c, std::string(d.sql), d.id, p.ContactID);
        // A failed query ends the search as an error, so it cannot pass for a document of someone
        // else.
        if (!found) return std::unexpected(found.error());
        if (*found) return true;
    }
    return false;
}

db::Result<DocumentAmount> ReadDocument(db::Conn& c, DocumentKind kind, int64_t id) {
    // Indexed by the enum's value, so the names must keep the order of DocumentKind; a kind added
    // there needs its table here.
    static constexpr std::string_view tables[] = {"invoices", "purchase_invoices", "sales_receipts"};
    const std::string_view table = tables[static_cast<int>(kind)];
    DocumentAmount doc;
    // No id, like no live row below, is a normal answer with `found` false; only a failed read is
    // an error. Callers must test both.
    if (id <= 0) return doc;
    auto row = db::query_one<std::tuple<std::string, std::string, double>>(
        c,
        "SELECT COALESCE(number, ''), COALESCE(status, ''), COALESCE(total, 0) FROM " +
            db::quote_ident(table) + " WHERE id = ? AND " TOLVA_LIVE_ROW,
        id);
    if (!row) return std::unexpected(row.error());
    if (!*row) return doc;
    doc.found = true;
    // The COALESCEs in the query let NULL columns land in these plain strings and this double, as
    // empty text or 0.
    std::tie(doc.number, doc.status, doc.total) = **row;
    doc.payable = doc.total;
    if (kind == DocumentKind::PurchaseInvoice) {
        // The rows' withholding is kept back from the vendor: the invoice's
        // payable is the total less it, on either side of zero.
        auto w = db::query_one<double>(c,
                                       "SELECT COALESCE(sum(extwt_amount), 0) FROM purchase_invoice_rows "
                                       "WHERE purchase_invoice_id = ?",
                                       id);
        if (!w) return std::unexpected(w.error());
        const double withheld = w->value_or(0);
        // A total of 1000 with 50 withheld leaves 950 payable, and a credit of -1000 leaves -950:
        // the withholding moves both towards zero.
        doc.payable = helpers::RoundTwoDecimal(doc.total < 0 ? doc.total + withheld : doc.total - withheld);
    }
    return doc;
}

}  // namespace payments

// Full validation for a single payment, unpaid amount included. p.ID must be set beforehand, as
// updateDraft does, or the stored row would count against its own replacement.
db::Status ValidatePayment(db::Conn& c, Payments& p, bool one_transaction) {
    return payments::validate(c, p, one_transaction, true);
}

}  // namespace tolva::services
