// Confirming payments: one payment, or every draft payment of an open sales
// invoice or purchase invoice. Each runs in one write transaction that tests
// the statuses, takes receipt numbers, posts and saves, so concurrent
// confirmations never post a payment twice nor share a number.
#include "api/helpers/json_members.h"
#include "api/helpers/money.h"
#include "api/models/token.h"
#include "api/services/auth/users.h"
#include "api/services/core/number_sequence.h"
#include "api/services/crud.h"
#include "api/services/document.h"
#include "api/services/ledger/accounts.h"
#include "api/services/ledger/default_accounts.h"
#include "api/services/ledger/posting.h"
#include "api/services/purchases/means_record.h"
#include "api/services/purchases/payment_checks.h"
#include "api/services/purchases/payments_internal.h"
#include "api/services/purchases/purchase_invoice_record.h"
#include "api/services/sales/invoice_record.h"
#include "api/services/sales/sales_receipt_confirm.h"

namespace tolva::services {
namespace payments {
namespace {

// The ledger account of the payment's means: the settlement account first,
// then the cash register, then the bank account.
db::Result<Accounts> moneyAccount(db::Conn& c, const Payments& p) {
    int64_t account = 0;
    if (p.SettlementID >= 1)
        account = TRY(crud::Load<Settlements>(c, p.SettlementID, "Settlement does not exist")).AccountID;
    else if (p.CashRegisterID >= 1)
        account =
            TRY(crud::Load<CashRegisters>(c, p.CashRegisterID, "Cash register does not exist")).AccountID;
    else if (p.BankAccountID >= 1)
        account = TRY(crud::Load<BankAccounts>(c, p.BankAccountID, "Bank account does not exist")).AccountID;
    Accounts a;
    if (auto found = TRY(db::find<Accounts>(c, account))) a = std::move(*found);
    a.ID = account;
    return a;
}

JournalEntryAccounts line(const Accounts& a, double debit, double credit) {
    return {.AccountID = a.ID, .Name = a.Name, .Code = a.Code, .Debit = debit, .Credit = credit};
}

// The money line of a document confirmation joins a line of its account on
// its side (added in whole cents), else comes last.
void addMerged(JournalEntry& e, const Accounts& money, double debit, double credit) {
    bool merged = false;
    for (auto& l : e.Accounts) {
        if (l.AccountID != money.ID) continue;
        if (debit > 0 && l.Debit > 0) {
            l.Debit = helpers::AddCents(l.Debit, debit);
            merged = true;
        } else if (credit > 0 && l.Credit > 0) {
            l.Credit = helpers::AddCents(l.Credit, credit);
            merged = true;
        }
    }
    if (!merged) e.Accounts.push_back(line(money, debit, credit));
}

JournalEntry newEntry(const Payments& p, const std::string& name, const std::string& username) {
    JournalEntry e;
    e.Date = p.Date;
    e.Name = name;
    e.Status = kEntryConfirmed;
    e.PaymentID = p.ID;
    e.Username = username;
    return e;
}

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
// The contact of a document it settles may have been deleted since: the
// payment is taken in the name the document holds, which is set.
db::Status checkLinks(db::Conn& c, const Payments& p) {
    auto links = document::LinksOf(p);
    if (!TRY(SettlesDocumentOf(c, p))) return document::CheckLinks(c, links, 0, kPaymentRequired);
    std::erase_if(links, [](const document::Link& l) { return l.key == "contact_id"; });
    std::vector<document::Required> required;
    for (const auto& r : kPaymentRequired)
        if (r.key != "contact_id") required.push_back(r);
    return document::CheckLinks(c, links, 0, required);
}

db::Status saveConfirmed(db::Conn& c, Payments& p, const std::string& username) {
    p.Status = "C";
    p.Username = username;
    TRY(db::update(c, p));
    return {};
}

}  // namespace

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
    Accounts withholding, fee;
    if (p.ExtWtID >= 1) {
        if (p.ExtWtAmount == 0) return crud::Fail("Extended withholding tax amount is 0");
        withholding = TRY(GetDefaultAccountByClass(c, "EXT_WITHHOLDING"));
    }
    if (p.ServiceFee > 0) fee = TRY(GetDefaultAccountByClass(c, "BANK_SERVICE_FEE"));

    if (p.Type == "I" && p.CashRegisterID > 0 && user.ReceiptSequenceID > 0 && p.ReferenceNumber.empty())
        TRY(takeReceiptNumber(c, user.ReceiptSequenceID, p));

    const auto money = TRY(moneyAccount(c, p));
    Accounts counter;
    if (p.PaymentAccountID > 0)
        if (auto found = TRY(db::find<Accounts>(c, p.PaymentAccountID))) counter = std::move(*found);
    counter.ID = p.PaymentAccountID;

    auto e = newEntry(p, "Payment #" + p.ReferenceNumber, username);
    const double settled = helpers::AddCents(p.Amount, p.ExtWtAmount);
    if (p.Type != "O") {
        e.Accounts.push_back(line(money, p.Amount, 0));
        if (p.ExtWtID > 0) e.Accounts.push_back(line(withholding, p.ExtWtAmount, 0));
        e.Accounts.push_back(line(counter, 0, settled));
    } else {
        e.Accounts.push_back(line(money, 0, helpers::AddCents(p.Amount, p.ServiceFee)));
        if (p.ExtWtID > 0) e.Accounts.push_back(line(withholding, 0, p.ExtWtAmount));
        if (p.ServiceFee > 0) e.Accounts.push_back(line(fee, p.ServiceFee, 0));
        e.Accounts.push_back(line(counter, settled, 0));
    }
    TRY(ValidateJournalEntry(c, e));

    // The document is paid when this payment completes it.
    auto settle = [&](DocumentKind kind, std::string_view column, const char* table,
                      const std::string& prefix) -> db::Status {
        const int64_t doc_id = kind == DocumentKind::Invoice ? p.InvoiceID : p.PurchaseInvoiceID;
        auto doc = TRY(ReadDocument(c, kind, doc_id));
        if (!doc.found) return crud::Fail(crud::kRecordNotFound);
        e.Name = labelled(label, doc.number, prefix + doc.number + " payment");
        auto paid = TRY(DocumentPayments(c, column, doc_id));
        std::erase_if(paid, [&](const Payments& o) { return o.Status != "C" || o.ID == p.ID; });
        if (isFinalDocumentPayment(paid, doc.payable, p))
            TRY(db::exec(c, std::string("UPDATE ") + table + " SET status = 'P', edited = ? WHERE id = ?",
                         db::now_unix(), doc_id));
        return {};
    };
    if (p.PurchaseInvoiceID > 0) {
        e.PurchaseInvoiceID = p.PurchaseInvoiceID;
        TRY(settle(DocumentKind::PurchaseInvoice, "purchase_invoice_id", "purchase_invoices",
                   "Purchase Invoice #"));
    }
    if (p.InvoiceID > 0) {
        e.InvoiceID = p.InvoiceID;
        TRY(settle(DocumentKind::Invoice, "invoice_id", "invoices", "Invoice #"));
    }
    TRY(saveConfirmed(c, p, username));
    for (size_t i = 0; i < e.Accounts.size(); ++i) e.Accounts[i].Sorting = static_cast<int64_t>(i);
    TRY(InsertJournalEntry(c, e));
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
    const auto counter = TRY(GetDefaultAccountByClass(c, purchase ? "PURCHASE_INVOICE" : "INVOICE"));
    // Debit and credit of a line by the document's side: `forward` on the
    // side of a document above 0.
    const bool positive = doc.total > 0;
    auto side = [&](double amount, bool debit_when_positive) {
        const bool debit = positive == debit_when_positive;
        return std::pair{debit ? amount : 0.0, debit ? 0.0 : amount};
    };
    for (auto& p : payments) {
        Accounts withholding, fee;
        if (p.ExtWtID > 0) withholding = TRY(GetDefaultAccountByClass(c, "EXT_WITHHOLDING"));
        if (purchase && p.ServiceFee > 0) fee = TRY(GetDefaultAccountByClass(c, "BANK_SERVICE_FEE"));
        if (p.Status != "D") continue;
        TRY(checkLinks(c, p));
        auto e = newEntry(p, name, token.User);
        const double settled = helpers::AddCents(p.Amount, p.ExtWtAmount);
        const auto money = TRY(moneyAccount(c, p));
        if (purchase) {
            e.PurchaseInvoiceID = id;
            auto [d, cr] = side(settled, true);
            e.Accounts.push_back(line(counter, d, cr));
            if (p.ExtWtID > 0) {
                auto [wd, wc] = side(p.ExtWtAmount, false);
                e.Accounts.push_back(line(withholding, wd, wc));
            }
            if (p.ServiceFee > 0) {
                auto [fd, fc] = side(p.ServiceFee, true);
                e.Accounts.push_back(line(fee, fd, fc));
            }
            auto [md, mc] = side(helpers::AddCents(p.Amount, p.ServiceFee), false);
            addMerged(e, money, md, mc);
        } else {
            e.InvoiceID = id;
            auto [d, cr] = side(settled, false);
            e.Accounts.push_back(line(counter, d, cr));
            if (p.ExtWtID > 0) {
                auto [wd, wc] = side(p.ExtWtAmount, true);
                e.Accounts.push_back(line(withholding, wd, wc));
            }
            auto [md, mc] = side(p.Amount, true);
            addMerged(e, money, md, mc);
        }
        TRY(PostJournalEntry(c, e));
        if (!purchase && p.CashRegisterID > 0 && user.ReceiptSequenceID > 0 && p.ReferenceNumber.empty())
            TRY(takeReceiptNumber(c, user.ReceiptSequenceID, p));
    }
    if (isDocumentPaidFully(payments, doc.payable))
        TRY(db::exec(c,
                     std::string("UPDATE ") + (purchase ? "purchase_invoices" : "invoices") +
                         " SET status = 'P', username = ?, edited = ? WHERE id = ?",
                     token.User, db::now_unix(), id));
    for (auto& p : payments) TRY(saveConfirmed(c, p, token.User));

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
