// Confirming payments: one payment, or every draft payment of an open sales
// invoice or purchase invoice. Each runs in one write transaction that tests
// the statuses, takes receipt numbers and saves the payments with how they
// post; their entries and the document's paid status are then derived from
// them (payment_derived.h), as every machine that receives them derives
// them, so concurrent confirmations never post a payment twice nor share a
// number.
#include "api/helpers/json_members.h"
#include "api/models/token.h"
#include "api/services/auth/users.h"
#include "api/services/core/number_sequence.h"
#include "api/services/crud.h"
#include "api/services/document.h"
#include "api/services/ledger/default_accounts.h"
#include "api/services/purchases/payment_checks.h"
#include "api/services/purchases/payment_derived.h"
#include "api/services/purchases/payments_internal.h"
#include "api/services/purchases/purchase_invoice_record.h"
#include "api/services/sales/invoice_record.h"
#include "api/services/sales/sales_receipt_confirm.h"

namespace tolva::services {
namespace payments {
namespace {

// A receipt number of the user's sequence for the payment's date, advanced at once.
db::Status takeReceiptNumber(db::Conn& c, int64_t sequence, Payments& p) {
    auto taken = TakeNumber(c, sequence, p.Date);
    if (!taken) {
        if (taken.error().kind == NumberFailure::NotValid) return crud::Fail("Number sequence is not valid");
        return std::unexpected(taken.error().error);
    }
    p.ReferenceNumber = taken->Number;
    return {};
}

db::Result<Users> userOf(db::Conn& c, int64_t user_id) {
    return crud::Load<Users>(c, user_id);
}

// The entry's name from a label: the first "#" followed by the document's number.
std::string labelled(const std::string& label, const std::string& number, const std::string& fallback) {
    if (label.empty()) return fallback;
    auto at = label.find('#');
    if (at == std::string::npos) return label;
    return label.substr(0, at + 1) + number + label.substr(at + 1);
}

// What a draft payment posts through is still there: its links name live
// records (a deleted means of payment is named), and none it needs is empty.
db::Status checkLinks(db::Conn& c, const Payments& p) {
    const auto checked = TRY(LinksToConfirm(c, p));
    return document::CheckLinks(c, checked.links, 0, checked.required);
}

db::Status saveConfirmed(db::Conn& c, Payments& p, const std::string& username) {
    p.Status = "C";
    p.Username = username;
    TRY(db::update(c, p));
    return {};
}

}  // namespace

db::Result<ConfirmLinks> LinksToConfirm(db::Conn& c, const Payments& p) {
    ConfirmLinks out{document::LinksOf(p), {std::begin(kPaymentRequired), std::end(kPaymentRequired)}};
    // A receipt's payments are its own and checked whole with it.
    if (p.SalesReceiptID > 0 || !TRY(SettlesDocumentOf(c, p))) return out;
    std::erase_if(out.links, [](const document::Link& l) { return l.key == "contact_id"; });
    std::erase_if(out.required, [](const document::Required& r) { return r.key == "contact_id"; });
    return out;
}

db::Result<Payments> ConfirmOne(db::Conn& c, int64_t id, int64_t user_id, const std::string& username,
                                const std::string& label) {
    auto user = TRY(userOf(c, user_id));
    auto p = TRY(crud::Load<Payments>(c, id));
    if (p.Status == "C") return crud::Fail("Payment already confirmed");
    // A receipt's payment is confirmed by its receipt's confirmation, which
    // answers for the receipt and what it names.
    if (p.SalesReceiptID > 0) {
        TRY(ConfirmSalesReceiptIn(c, p.SalesReceiptID, user_id));
        return crud::Load<Payments>(c, id);
    }
    TRY(checkLinks(c, p));
    if (p.ExtWtID >= 1) {
        if (p.ExtWtAmount == 0) return crud::Fail("Extended withholding tax amount is 0");
        TRY(GetDefaultAccountByClass(c, "EXT_WITHHOLDING"));
    }
    // Asked of an incoming payment too, though only an outgoing one posts a fee.
    if (p.ServiceFee > 0) TRY(GetDefaultAccountByClass(c, "BANK_SERVICE_FEE"));

    if (p.Type == "I" && p.CashRegisterID > 0 && user.ReceiptSequenceID > 0 && p.ReferenceNumber.empty())
        TRY(takeReceiptNumber(c, user.ReceiptSequenceID, p));

    // The entry's name: the label's, or the document's number, else the
    // payment's own.
    p.EntryName = "Payment #" + p.ReferenceNumber;
    auto named = [&](DocumentKind kind, int64_t doc_id, const std::string& prefix) -> db::Status {
        auto doc = TRY(ReadDocument(c, kind, doc_id));
        if (!doc.found) return crud::Fail(crud::kRecordNotFound);
        p.EntryName = labelled(label, doc.number, prefix + doc.number + " payment");
        return {};
    };
    if (p.PurchaseInvoiceID > 0)
        TRY(named(DocumentKind::PurchaseInvoice, p.PurchaseInvoiceID, "Purchase Invoice #"));
    if (p.InvoiceID > 0) TRY(named(DocumentKind::Invoice, p.InvoiceID, "Invoice #"));
    p.Posting = "P";
    TRY(saveConfirmed(c, p, username));
    // The entry and the document's paid status follow the payment as it now
    // stands, as on every machine that receives it.
    TRY(DerivePaymentEntry(c, p.ID, EntryGate::Confirming));
    TRY(DerivePurchaseInvoicePaid(c, p.PurchaseInvoiceID));
    TRY(DeriveInvoicePaid(c, p.InvoiceID));
    TRY(ShapePayment(c, p, false));
    return p;
}

namespace {

// The body's `label`: a text as it is, another JSON value as its JSON text.
std::string labelOf(const api::Request& req) {
    return json::member_text(req.body, "label");
}

struct PaymentsResource {
    static constexpr std::string_view path = "/payments";
};

db::Result<Payments> confirmPayment(crud::Call& call) {
    auto token = TRY(models::GetToken(call.req));
    return ConfirmOne(call.c, PathID(call.req), static_cast<int64_t>(token.UserID), token.User,
                      labelOf(call.req));
}

// The payments of a document confirmed together; `purchase` picks the
// purchase invoice's posting, else the sales invoice's.
db::Result<std::vector<Payments>> confirmDocument(crud::Call& call, bool purchase) {
    auto token = TRY(models::GetToken(call.req));
    auto& c = call.c;
    auto user = TRY(userOf(c, static_cast<int64_t>(token.UserID)));
    const int64_t id = PathID(call.req);
    const auto kind = purchase ? DocumentKind::PurchaseInvoice : DocumentKind::Invoice;
    const std::string_view column = purchase ? "purchase_invoice_id" : "invoice_id";
    auto payments = TRY(DocumentPayments(c, column, id));
    auto doc = TRY(ReadDocument(c, kind, id));
    if (!doc.found) return crud::Fail(purchase ? "Purchase invoice not found" : "Invoice not found");
    const std::string label = labelOf(call.req);
    const std::string name =
        !label.empty() ? label : (purchase ? "Purchase Invoice #" : "Invoice #") + doc.number + " payment";
    if (doc.status != "O")
        return crud::Fail(purchase ? "Purchase invoice is not in open status"
                                   : "Invoice is not in open status");
    TRY(GetDefaultAccountByClass(c, purchase ? "PURCHASE_INVOICE" : "INVOICE"));
    std::vector<bool> drafts;
    for (auto& p : payments) {
        // Asked of every payment, as the posting of each reads them.
        if (p.ExtWtID > 0) TRY(GetDefaultAccountByClass(c, "EXT_WITHHOLDING"));
        if (purchase && p.ServiceFee > 0) TRY(GetDefaultAccountByClass(c, "BANK_SERVICE_FEE"));
        drafts.push_back(p.Status == "D");
        if (p.Status != "D") continue;
        TRY(checkLinks(c, p));
        p.EntryName = name;
        p.Posting = "D";
        if (!purchase && p.CashRegisterID > 0 && user.ReceiptSequenceID > 0 && p.ReferenceNumber.empty())
            TRY(takeReceiptNumber(c, user.ReceiptSequenceID, p));
    }
    for (auto& p : payments) TRY(saveConfirmed(c, p, token.User));
    // Each entry follows its payment as it now stands (one confirmed before
    // is saved again by this user); the gate decides for the new ones only.
    for (size_t i = 0; i < payments.size(); ++i)
        TRY(DerivePaymentEntry(c, payments[i].ID, drafts[i] ? EntryGate::Confirming : EntryGate::Received));
    TRY(purchase ? DerivePurchaseInvoicePaid(c, id) : DeriveInvoicePaid(c, id));

    // The answer: every payment with the document as it now stands.
    json::RawJson document;
    if (purchase) {
        auto inv = TRY(crud::Load<PurchaseInvoice>(c, id));
        document.text = TRY(json::encode(inv));
    } else {
        auto inv = TRY(crud::Load<Invoice>(c, id));
        document.text = TRY(json::encode(inv));
    }
    auto out = TRY(DocumentPayments(c, column, id));
    for (auto& p : out) {
        TRY(ShapePayment(c, p, false));
        (purchase ? p.PruchaseInvoice : p.Invoice) = document;
    }
    return out;
}

db::Result<std::vector<Payments>> confirmInvoicePayments(crud::Call& call) {
    return confirmDocument(call, false);
}
db::Result<std::vector<Payments>> confirmPurchaseInvoicePayments(crud::Call& call) {
    return confirmDocument(call, true);
}

}  // namespace
}  // namespace payments

void PaymentConfirmRoutes(api::Router& r) {
    using crud::Action;
    using payments::PaymentsResource;
    crud::Route<PaymentsResource, Action::Update, payments::confirmPayment>(r, "PUT",
                                                                            "/payments/confirm/{id:[0-9]+}");
    crud::Route<PaymentsResource, Action::Update, payments::confirmInvoicePayments>(
        r, "PUT", "/payments/confirm/invoice/{id:[0-9]+}");
    crud::Route<PaymentsResource, Action::Update, payments::confirmPurchaseInvoicePayments>(
        r, "PUT", "/payments/confirm/purchaseinvoice/{id:[0-9]+}");
}

}  // namespace tolva::services
