// What payments make on every machine (payment_derived.h): the paid status of
// their documents and each confirmed payment's journal entry, both computed
// from the rows this machine holds and written under Derive.
#include "api/services/purchases/payment_derived.h"

#include <algorithm>
#include <set>
#include <tuple>

#include "api/db/orm.h"
#include "api/helpers/log.h"
#include "api/helpers/money.h"
#include "api/helpers/uuid.h"
#include "api/services/crud.h"
#include "api/services/ledger/default_accounts.h"
#include "api/services/ledger/posting.h"
#include "api/services/purchases/payment_checks.h"
#include "api/services/purchases/payments_internal.h"
#include "api/services/sync/derived.h"

namespace tolva::services {
namespace {

using payments::DocumentKind;

// What the entry's identity is taken from, beside the payment's UUID.
constexpr std::string_view kEntryOf = "journal entry of payment";

// --- the paid status ------------------------------------------------------------------------

db::Status derivePaid(db::Conn& c, DocumentKind kind, int64_t id) {
    if (id <= 0) return {};
    const bool purchase = kind == DocumentKind::PurchaseInvoice;
    auto doc = TRY(payments::ReadDocument(c, kind, id));
    if (!doc.found || (doc.status != "O" && doc.status != "P")) return {};
    auto confirmed = TRY(db::select<Payments>(
        c, std::string(purchase ? "purchase_invoice_id" : "invoice_id") + " = ? AND status = 'C'", id));
    // Summed in one order whatever the order the payments arrived in.
    std::sort(confirmed.begin(), confirmed.end(), [](const Payments& a, const Payments& b) {
        return a.Amount + a.ExtWtAmount < b.Amount + b.ExtWtAmount;
    });
    const bool paid = !confirmed.empty() && isDocumentPaidFully(confirmed, doc.payable).has_value();
    const std::string status = paid ? "P" : "O";
    if (doc.status == status) return {};
    return Derive(c, [&]() -> db::Status {
        TRY(db::exec(c,
                     std::string("UPDATE ") + (purchase ? "purchase_invoices" : "invoices") +
                         " SET status = ? WHERE id = ?",
                     status, id));
        return {};
    });
}

// --- the entry of a payment -----------------------------------------------------------------

JournalEntryAccounts line(int64_t account, double debit, double credit) {
    return {.AccountID = account, .Debit = debit, .Credit = credit};
}

// The money line of a document's payment joins a line of its account on its
// side (added in whole cents), else comes last.
void addMerged(JournalEntry& e, int64_t money, double debit, double credit) {
    bool merged = false;
    for (auto& l : e.Accounts) {
        if (l.AccountID != money) continue;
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

db::Result<int64_t> defaultAccount(db::Conn& c, std::string_view cls) {
    return TRY(GetDefaultAccountByClass(c, cls)).ID;
}

// Confirmed alone: the sides follow the payment's type, against its own
// counter account.
db::Status ownLines(db::Conn& c, const Payments& p, JournalEntry& e) {
    const int64_t money = TRY(PaymentMoneyAccount(c, p));
    const int64_t withholding = p.ExtWtID > 0 ? TRY(defaultAccount(c, "EXT_WITHHOLDING")) : 0;
    const double settled = helpers::AddCents(p.Amount, p.ExtWtAmount);
    if (p.Type != "O") {
        e.Accounts.push_back(line(money, p.Amount, 0));
        if (p.ExtWtID > 0) e.Accounts.push_back(line(withholding, p.ExtWtAmount, 0));
        e.Accounts.push_back(line(p.PaymentAccountID, 0, settled));
    } else {
        e.Accounts.push_back(line(money, 0, helpers::AddCents(p.Amount, p.ServiceFee)));
        if (p.ExtWtID > 0) e.Accounts.push_back(line(withholding, 0, p.ExtWtAmount));
        if (p.ServiceFee > 0)
            e.Accounts.push_back(line(TRY(defaultAccount(c, "BANK_SERVICE_FEE")), p.ServiceFee, 0));
        e.Accounts.push_back(line(p.PaymentAccountID, settled, 0));
    }
    if (p.PurchaseInvoiceID > 0) e.PurchaseInvoiceID = p.PurchaseInvoiceID;
    if (p.InvoiceID > 0) e.InvoiceID = p.InvoiceID;
    return {};
}

// Confirmed with its document's payments: the sides follow the sign of the
// document's total, against the default account of its class; a sales
// invoice's payment posts no service fee.
db::Status documentLines(db::Conn& c, const Payments& p, JournalEntry& e) {
    const bool purchase = p.PurchaseInvoiceID > 0;
    const int64_t doc_id = purchase ? p.PurchaseInvoiceID : p.InvoiceID;
    const auto doc = TRY(
        payments::ReadDocument(c, purchase ? DocumentKind::PurchaseInvoice : DocumentKind::Invoice, doc_id));
    const int64_t counter = TRY(defaultAccount(c, purchase ? "PURCHASE_INVOICE" : "INVOICE"));
    const int64_t money = TRY(PaymentMoneyAccount(c, p));
    const bool positive = doc.total > 0;
    auto side = [&](double amount, bool debit_when_positive) {
        const bool debit = positive == debit_when_positive;
        return std::pair{debit ? amount : 0.0, debit ? 0.0 : amount};
    };
    const double settled = helpers::AddCents(p.Amount, p.ExtWtAmount);
    auto push = [&](int64_t account, std::pair<double, double> dc) {
        e.Accounts.push_back(line(account, dc.first, dc.second));
    };
    if (purchase) {
        e.PurchaseInvoiceID = doc_id;
        push(counter, side(settled, true));
        if (p.ExtWtID > 0) push(TRY(defaultAccount(c, "EXT_WITHHOLDING")), side(p.ExtWtAmount, false));
        if (p.ServiceFee > 0) push(TRY(defaultAccount(c, "BANK_SERVICE_FEE")), side(p.ServiceFee, true));
        auto [md, mc] = side(helpers::AddCents(p.Amount, p.ServiceFee), false);
        addMerged(e, money, md, mc);
    } else {
        e.InvoiceID = doc_id;
        push(counter, side(settled, false));
        if (p.ExtWtID > 0) push(TRY(defaultAccount(c, "EXT_WITHHOLDING")), side(p.ExtWtAmount, true));
        auto [md, mc] = side(p.Amount, true);
        addMerged(e, money, md, mc);
    }
    return {};
}

// The name a confirmation gave when the payment does not say it (confirmed
// before the name was kept).
db::Result<std::string> defaultName(db::Conn& c, const Payments& p) {
    if (p.PurchaseInvoiceID > 0 || p.InvoiceID > 0) {
        const bool purchase = p.PurchaseInvoiceID > 0;
        const auto doc =
            TRY(payments::ReadDocument(c, purchase ? DocumentKind::PurchaseInvoice : DocumentKind::Invoice,
                                       purchase ? p.PurchaseInvoiceID : p.InvoiceID));
        return std::string(purchase ? "Purchase Invoice #" : "Invoice #") + doc.number + " payment";
    }
    return "Payment #" + p.ReferenceNumber;
}

// Each line rounded to cents and named as its account is, a deleted one too.
db::Status nameLines(db::Conn& c, JournalEntry& e) {
    for (auto& l : e.Accounts) {
        l.Debit = helpers::RoundTwoDecimal(l.Debit);
        l.Credit = helpers::RoundTwoDecimal(l.Credit);
        auto named = TRY(db::query_one<std::tuple<std::string, std::string>>(
            c, "SELECT COALESCE(name, ''), COALESCE(code, '') FROM accounts WHERE id = ?", l.AccountID));
        if (named) std::tie(l.Name, l.Code) = *named;
    }
    return {};
}

// The entry of a confirmed payment as its confirmation makes it.
db::Result<JournalEntry> buildEntry(db::Conn& c, const Payments& p, EntryGate gate) {
    JournalEntry e;
    e.Date = p.Date;
    e.Name = p.EntryName.empty() ? TRY(defaultName(c, p)) : p.EntryName;
    e.Status = kEntryConfirmed;
    e.PaymentID = p.ID;
    e.Username = p.Username;
    if (p.Posting == "D" && (p.InvoiceID > 0 || p.PurchaseInvoiceID > 0))
        TRY(documentLines(c, p, e));
    else
        TRY(ownLines(c, p, e));
    if (gate == EntryGate::Confirming)
        TRY(ValidateJournalEntry(c, e));
    else
        TRY(nameLines(c, e));
    for (size_t i = 0; i < e.Accounts.size(); ++i) e.Accounts[i].Sorting = static_cast<int64_t>(i);
    return e;
}

// Whether a stored entry is the one wanted: the same identity, heading and
// lines (the lines' account names are a copy taken when it was made).
bool sameEntry(const JournalEntry& have, const std::vector<JournalEntryAccounts>& rows,
               const JournalEntry& want, const std::string& uuid) {
    if (have.Sync.UUID != uuid || have.Name != want.Name || have.Date != want.Date ||
        have.Username != want.Username || have.Status != want.Status || have.Notes != want.Notes ||
        have.InvoiceID != want.InvoiceID || have.PurchaseInvoiceID != want.PurchaseInvoiceID ||
        have.SalesReceiptID != 0 || have.OpeningBalanceID != 0 || have.ExpenseReportID != 0 ||
        rows.size() != want.Accounts.size())
        return false;
    for (size_t i = 0; i < rows.size(); ++i) {
        const auto &a = rows[i], &b = want.Accounts[i];
        if (a.AccountID != b.AccountID || a.Sorting != b.Sorting ||
            helpers::ToCents(a.Debit) != helpers::ToCents(b.Debit) ||
            helpers::ToCents(a.Credit) != helpers::ToCents(b.Credit))
            return false;
    }
    return true;
}

// Removed for good with its lines: it never went up, and what another
// machine holds of it is that machine's own derivation.
db::Status removeEntry(db::Conn& c, int64_t entry_id) {
    TRY(db::exec(c, "DELETE FROM journal_entry_accounts WHERE journal_entry_id = ?", entry_id));
    TRY(db::exec(c, "DELETE FROM journal_entries WHERE id = ?", entry_id));
    return {};
}

}  // namespace

db::Status DeriveInvoicePaid(db::Conn& c, int64_t invoice_id) {
    return derivePaid(c, DocumentKind::Invoice, invoice_id);
}

db::Status DerivePurchaseInvoicePaid(db::Conn& c, int64_t purchase_invoice_id) {
    return derivePaid(c, DocumentKind::PurchaseInvoice, purchase_invoice_id);
}

db::Status DerivePaymentEntry(db::Conn& c, int64_t id, EntryGate gate) {
    auto p = TRY(db::find<Payments>(c, id));
    if (p && p->SalesReceiptID > 0) return {};
    auto entries = TRY(db::select<JournalEntry>(c, "payment_id = ? ORDER BY id", id));
    if (!p || p->Status != "C") {
        if (entries.empty()) return {};
        return Derive(c, [&]() -> db::Status {
            for (const auto& e : entries) TRY(removeEntry(c, e.ID));
            return {};
        });
    }
    JournalEntry want = TRY(buildEntry(c, *p, gate));
    const std::string uuid =
        p->Sync.UUID.empty() ? std::string() : helpers::DerivedUUID(kEntryOf, p->Sync.UUID);
    // A payment confirmed before its posting was kept keeps the entry it has.
    const bool recorded = !p->EntryName.empty();
    int64_t keep = 0;
    for (const auto& e : entries) {
        if (!recorded) {
            keep = e.ID;
            break;
        }
        auto rows = TRY(crud::LoadRows(c, &JournalEntryAccounts::JournalEntryID, e.ID, "sorting, id"));
        if (sameEntry(e, rows, want, uuid)) {
            keep = e.ID;
            break;
        }
    }
    return Derive(c, [&]() -> db::Status {
        for (const auto& e : entries)
            if (e.ID != keep) TRY(removeEntry(c, e.ID));
        if (keep > 0) return {};
        TRY(InsertJournalEntry(c, want));
        if (!uuid.empty())
            TRY(db::exec(c, "UPDATE journal_entries SET uuid = ? WHERE id = ?", uuid, want.ID));
        return {};
    });
}

db::Status TakePaymentBack(db::Conn& c, int64_t id) {
    auto p = TRY(db::find<Payments>(c, id));
    if (!p) return {};
    TRY(db::exec(c,
                 "UPDATE payments SET status = 'D', entry_name = '', posting = '', edited = ? WHERE id = ?",
                 db::now_unix(), id));
    TRY(DeriveInvoicePaid(c, p->InvoiceID));
    return DerivePurchaseInvoicePaid(c, p->PurchaseInvoiceID);
}

db::Status DeriveAfterPayments(db::Conn& c, std::span<const int64_t> ids) {
    std::set<int64_t> invoices, purchases;
    for (const int64_t id : ids) {
        // The documents the payment names now, and those its entries named
        // (a removed payment is known by its entry alone).
        auto named = TRY(db::query<std::tuple<int64_t, int64_t>>(
            c,
            "SELECT COALESCE(invoice_id, 0), COALESCE(purchase_invoice_id, 0) FROM payments WHERE id = ?1 "
            "UNION ALL SELECT COALESCE(invoice_id, 0), COALESCE(purchase_invoice_id, 0) "
            "FROM journal_entries WHERE payment_id = ?1",
            id));
        for (const auto& [invoice, purchase] : named) {
            if (invoice > 0) invoices.insert(invoice);
            if (purchase > 0) purchases.insert(purchase);
        }
        // An entry this machine cannot make (a default account missing
        // here) does not hold the page: the payment is stored, and its
        // entry follows when the payment is derived again.
        if (auto r = DerivePaymentEntry(c, id, EntryGate::Received); !r) {
            if (r.error().kind != db::Error::Kind::Refusal) return r;
            helpers::PrintErrorf("Payment #%v: its journal entry cannot be made here: %s", id,
                                 helpers::Outside(r.error().text));
        }
    }
    for (const int64_t id : invoices) TRY(DeriveInvoicePaid(c, id));
    for (const int64_t id : purchases) TRY(DerivePurchaseInvoicePaid(c, id));
    return {};
}

db::Status DeriveAfterInvoices(db::Conn& c, std::span<const int64_t> ids) {
    for (const int64_t id : ids) TRY(DeriveInvoicePaid(c, id));
    return {};
}

db::Status DeriveAfterPurchaseInvoices(db::Conn& c, std::span<const int64_t> ids) {
    for (const int64_t id : ids) TRY(DerivePurchaseInvoicePaid(c, id));
    return {};
}

db::Result<int64_t> PaymentMoneyAccount(db::Conn& c, const Payments& p) {
    const std::pair<int64_t, std::string_view> means[] = {
        {p.SettlementID, "SELECT account_id FROM settlements WHERE id = ?"},
        {p.CashRegisterID, "SELECT account_id FROM cash_registers WHERE id = ?"},
        {p.BankAccountID, "SELECT account_id FROM bank_accounts WHERE id = ?"},
    };
    for (const auto& [id, sql] : means) {
        if (id < 1) continue;
        auto account = TRY(db::query_one<int64_t>(c, sql, id));
        return account.value_or(0);
    }
    return 0;
}

}  // namespace tolva::services
