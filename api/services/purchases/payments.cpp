// Payments: the routes, and the writes of drafts (one payment, the payments
// of one document together), their deletion and the single read. The
// confirmation is in payment_confirm.cpp, the lists in payment_lists.cpp.
#include <cmath>
#include <unordered_map>

#include "api/helpers/money.h"
#include "api/models/token.h"
#include "api/services/crud.h"
#include "api/services/document_read.h"
#include "api/services/ledger/default_accounts.h"
#include "api/services/ledger/posting.h"
#include "api/services/purchases/payment_checks.h"
#include "api/services/purchases/payment_derived.h"
#include "api/services/purchases/payments_internal.h"
#include "api/services/source_reversals.h"

namespace tolva::services {

void PaymentConfirmRoutes(api::Router& r);
void PaymentListRoutes(api::Router& r);

namespace payments {

// The body of POST /payments/multiple.
struct MultiPayments {
    int64_t PurchaseInvoiceID = 0;
    int64_t InvoiceID = 0;
    int64_t ReceiptID = 0;
    double DocumentTotal = 0;  // as the client knows it; the stored total decides
    std::vector<::tolva::services::Payments> Payments;
};

}  // namespace payments
}  // namespace tolva::services

template <>
struct tolva::db::Table<tolva::services::payments::MultiPayments> {
    using M = tolva::services::payments::MultiPayments;
    static constexpr auto fields =
        std::tuple{field("purchase_inv_id", &M::PurchaseInvoiceID), field("invoice_id", &M::InvoiceID),
                   field("receipt_id", &M::ReceiptID), field("document_total", &M::DocumentTotal),
                   field("payments", &M::Payments)};
};

namespace tolva::services {
namespace payments {
namespace {

constexpr std::string_view kNotDraftUpdate = "Confirmed payments cannot be changed";
constexpr std::string_view kNotDraftDelete = "Confirmed payments cannot be deleted";

struct PaymentsResource {
    static constexpr std::string_view path = "/payments";
};

// What a write takes from a body: joined records, computed values and how a
// confirmation posted it are neither stored nor echoed.
void dropJoined(Payments& p) {
    p.Contact = p.Employee = p.Invoice = p.PruchaseInvoice = p.SalesReceipt = {};
    p.CashRegister = p.BankAccount = p.Settlement = p.PaymentAccount = {};
    p.TotalAmount = 0;
    p.EntryName.clear();
    p.Posting.clear();
    if (std::isfinite(p.ExtWtAmount)) p.ExtWtAmount = helpers::RoundTwoDecimal(p.ExtWtAmount);
}

db::Result<Payments> createDraft(db::Conn& c, Payments p, const std::string& user) {
    p.ID = 0;
    TRY(ValidatePayment(c, p, false));
    p.Status = "D";
    p.Username = user;
    p.Sync = {};
    TRY(db::insert(c, p));
    return p;
}

db::Result<Payments> updateDraft(db::Conn& c, Payments p, int64_t id, const std::string& user) {
    auto stored = TRY(crud::Load<Payments>(c, id));
    if (stored.Status == "C") return crud::Fail(kNotDraftUpdate);
    p.ID = id;
    p.Status = "D";
    TRY(ValidatePayment(c, p, false));
    p.Username = user;
    p.Sync = stored.Sync;
    TRY(db::update(c, p));
    return p;
}

// Create and update store the draft in one transaction; with confirm=1 it is
// then confirmed in a second one, and only the confirmation's failure is
// answered (the draft stays).
db::Result<Payments> save(crud::Session& s) {
    const auto token = TRY(models::GetToken(s.req));
    auto decoded = TRY(crud::Decode<Payments>(s.req));
    dropJoined(decoded);
    const std::string user = models::GetUserFromContext(s.req);
    const int64_t id = PathID(s.req);
    auto saved = TRY(s.database().write([&](db::Conn& c) {
        return s.action == crud::Action::Create ? createDraft(c, std::move(decoded), user)
                                                : updateDraft(c, std::move(decoded), id, user);
    }));
    if (s.req.query_value("confirm") != "1") return saved;
    return s.database().write(
        [&](db::Conn& c) { return ConfirmOne(c, saved.ID, static_cast<int64_t>(token.UserID), user, ""); });
}

// POST /payments/multiple: the payments of one document stored together.
// The list is checked as a whole, with the document's other stored payments,
// against the document's amount as stored; a payment of the list that is
// stored already must be one of this document's.
db::Result<std::vector<Payments>> createPayments(crud::Call& call) {
    auto& c = call.c;
    auto batch = TRY(crud::Decode<MultiPayments>(call.req));
    DocumentKind kind;
    std::string_view column;
    int64_t doc_id;
    if (batch.PurchaseInvoiceID > 0) {
        kind = DocumentKind::PurchaseInvoice, column = "purchase_invoice_id",
        doc_id = batch.PurchaseInvoiceID;
    } else if (batch.InvoiceID > 0) {
        kind = DocumentKind::Invoice, column = "invoice_id", doc_id = batch.InvoiceID;
    } else if (batch.ReceiptID > 0) {
        kind = DocumentKind::SalesReceipt, column = "receipt_id", doc_id = batch.ReceiptID;
    } else {
        return crud::Fail("Missing invoice ID or receipt ID or purchase invoice ID");
    }
    auto stored = TRY(DocumentPayments(c, column, doc_id));
    std::unordered_map<int64_t, size_t> at;
    for (size_t i = 0; i < stored.size(); ++i) at[stored[i].ID] = i;

    const std::string user = models::GetUserFromContext(call.req);
    std::vector<Payments> writes;
    for (auto& p : batch.Payments) {
        dropJoined(p);
        p.InvoiceID = kind == DocumentKind::Invoice ? doc_id : 0;
        p.PurchaseInvoiceID = kind == DocumentKind::PurchaseInvoice ? doc_id : 0;
        p.SalesReceiptID = kind == DocumentKind::SalesReceipt ? doc_id : 0;
        if (p.ID < 0) p.ID = 0;
        if (p.ID > 0) {
            auto it = at.find(p.ID);
            if (it == at.end()) return crud::Fail("Payment does not belong to this document");
            if (stored[it->second].Status == "C" || p.Status == "C") continue;
            p.Sync = stored[it->second].Sync;
        } else {
            if (p.Status == "C") continue;
            p.Sync = {};
        }
        TRY(ValidateWithoutUnpaid(c, p));
        writes.push_back(std::move(p));
    }
    // The document's payments as they will stand, against its stored amount.
    std::vector<Payments> after;
    for (const auto& s : stored)
        if (std::none_of(writes.begin(), writes.end(), [&](const Payments& p) { return p.ID == s.ID; }))
            after.push_back(s);
    after.insert(after.end(), writes.begin(), writes.end());
    auto doc = TRY(ReadDocument(c, kind, doc_id));
    TRY(isDocumentOverpaid(after, doc.payable));

    const auto counter = TRY(
        GetDefaultAccountByClass(c, kind == DocumentKind::PurchaseInvoice ? "PURCHASE_INVOICE" : "INVOICE"));
    for (auto& p : writes) {
        p.Username = user;
        p.Status = "D";
        p.PaymentAccountID = counter.ID;
        if (p.ID == 0)
            TRY(db::insert(c, p));
        else
            TRY(db::update(c, p));
    }
    return DocumentPayments(c, column, doc_id);
}

db::Result<document::Shown<Payments>> getPayment(crud::Call& call) {
    auto p = TRY(crud::Load<Payments>(call.c, PathID(call.req)));
    TRY(ShapePayment(call.c, p, true));
    document::Shown<Payments> out{std::move(p), {}};
    if (out.doc.Status != "D") return out;
    const auto checked = TRY(LinksToConfirm(call.c, out.doc));
    TRY(document::FindDeletedLinks(call.c, checked.links, 0, out.deleted_links));
    return out;
}

db::Status removePayment(crud::Call& call) {
    auto p = TRY(crud::Load<Payments>(call.c, PathID(call.req)));
    TRY(crud::CheckRights<PaymentsResource>(call));
    if (p.Status == "C") return crud::Fail(kNotDraftDelete);
    p.Username = models::GetUserFromContext(call.req);
    TRY(crud::Remove(call.c, p));
    TRY(DeriveInvoicePaid(call.c, p.InvoiceID));
    return DerivePurchaseInvoicePaid(call.c, p.PurchaseInvoiceID);
}

// Deleting the entry of a payment that settles no invoice sets the payment
// back to draft.
db::Status reverseFromEntry(db::Conn& c, const JournalEntry& entry) {
    auto p = TRY(crud::Load<Payments>(c, entry.PaymentID));
    const bool numbered = p.Status == "C" && p.CashRegisterID > 0 && p.SalesReceiptID == 0;
    TRY(TakePaymentBack(c, p.ID));
    if (numbered) TRY(document::NumberTakenBack(c, p.ReferenceNumber, p.Date));
    return {};
}

}  // namespace
}  // namespace payments

void Payments::Handler(api::Router& r) {
    using crud::Action;
    using payments::PaymentsResource;
    PaymentListRoutes(r);
    crud::Route<PaymentsResource, Action::Create, payments::save>(r, "POST", "/payments");
    crud::Route<PaymentsResource, Action::Create, payments::createPayments>(r, "POST", "/payments/multiple");
    PaymentConfirmRoutes(r);
    crud::Route<PaymentsResource, Action::Get, payments::getPayment>(r, "GET", "/payments/{id:[0-9]+}",
                                                                     api::Effect::Reads);
    crud::Route<PaymentsResource, Action::Update, payments::save>(r, "PUT", "/payments/{id:[0-9]+}");
    crud::Route<PaymentsResource, Action::Delete, payments::removePayment>(r, "DELETE",
                                                                           "/payments/{id:[0-9]+}");
}

SourceReversal PaymentReversal() {
    return &payments::reverseFromEntry;
}

}  // namespace tolva::services
