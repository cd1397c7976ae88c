// What payments make on every machine from the payments it holds, never sent:
// the paid status of the invoices and purchase invoices they settle, and the
// journal entry of each confirmed payment. Each is derived again after every
// local write that changes its sources and after every received page of
// payments or of the documents (sync/derived.cpp), and writes under Derive
// only what differs, so a machine that lacks another's payment never sends
// its stale opinion of a document, and one confirmation made on two machines
// posts once.
#pragma once

#include <cstdint>
#include <span>

#include "api/db/sqlite.h"

namespace tolva::services {

struct Payments;

// The ledger account of the payment's means: the settlement account first,
// then the cash register, then the bank account; a means deleted since
// (here or on another machine) still names its account, so a confirmed
// payment posts alike everywhere. None gives 0, which the posting gate
// refuses.
db::Result<int64_t> PaymentMoneyAccount(db::Conn& c, const Payments& p);

// An open (O) invoice or purchase invoice is paid (P) when its confirmed,
// live payments (each Amount + ExtWtAmount) reach its payable exactly, to the
// cent (the purchase invoice's payable is its total less the rows'
// withholding; a credit document's by its size); a paid one whose payments no
// longer reach it is open again. A draft, a deleted document and a sales
// receipt are left alone.
db::Status DeriveInvoicePaid(db::Conn& c, int64_t invoice_id);
db::Status DerivePurchaseInvoicePaid(db::Conn& c, int64_t purchase_invoice_id);

// How the journal entry of a payment is made.
enum class EntryGate {
    // The confirmation on this machine: the posting gate decides, and its
    // refusal is answered.
    Confirming,
    // A payment confirmed elsewhere, whose gate passed there: its entry is
    // made as it stands, without the gate's refusals of this machine's state
    // (an accounting year closed since, an account deleted since).
    Received,
};

// Gives payment `id` exactly one journal entry while it is confirmed and live,
// as its confirmation made it (posting.h), and none otherwise; an entry that
// no longer matches the payment is made again. A sales receipt's payment
// posts with its receipt and is left alone. The entry is made under Derive
// with an identity of its own taken from the payment's, so that it is the same
// record on every machine; removing it never takes the payment back (that is
// the user's deletion of the entry).
db::Status DerivePaymentEntry(db::Conn& c, int64_t id, EntryGate gate);

// Takes confirmed payment `id` back to draft, as deleting its journal entry
// does: a change of the payment's own, which goes up; the paid status of its
// documents follows. The entry is the caller's to remove. A payment not here
// (or deleted) is left alone.
db::Status TakePaymentBack(db::Conn& c, int64_t id);

// The derivations after a received page (sync/derived.cpp): `ids` are the
// local ids of the page's rows, a removed row's included.
//  - Payments: each payment's entry; then the paid status of every document
//    that the payments name now or that their entries named before.
//  - Invoice, PurchaseInvoice: the paid status of each document (a received
//    copy carries the sender's status).
db::Status DeriveAfterPayments(db::Conn& c, std::span<const int64_t> ids);
db::Status DeriveAfterInvoices(db::Conn& c, std::span<const int64_t> ids);
db::Status DeriveAfterPurchaseInvoices(db::Conn& c, std::span<const int64_t> ids);

}  // namespace tolva::services
