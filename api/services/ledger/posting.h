// The posting gate and the contract every document posts through.
//
// A document confirms inside its one write transaction and posts on that
// transaction's connection, so that a later failure of the document (stock,
// numbering) rolls the entry back with everything else:
//
//   auto r = db->write([&](db::Conn& c) -> db::Status {
//       ... check the document's status, take its number ...
//       JournalEntry e;
//       e.Date = invoice.Date;
//       e.Name = "Invoice " + invoice.Number;
//       e.Status = kEntryConfirmed;
//       e.Username = invoice.Username;
//       e.InvoiceID = invoice.ID;
//       e.Accounts = {{.AccountID = receivable.ID, .Debit = total},
//                     {.AccountID = sales.ID, .Credit = net}, ...};
//       if (auto p = PostJournalEntry(c, e); !p) return p;  // the gate's message, nothing stored
//       ... move stock ...
//       return {};
//   });
//
// The gate only reads (accounts, accounting years) through the connection it
// is given, so it may also run on its own in a read.
#pragma once

#include <array>
#include <expected>
#include <string>
#include <string_view>

#include "api/db/sqlite.h"
#include "api/services/ledger/journal_entry_record.h"

namespace tolva::services {

// The posting validation; the first failing rule is the answer:
//   "Date is mandatory"; the date parse error (a valid date is normalised);
//   "Journal entry must have minimum two accounts included";
//   for each row in order: the amount check of its debit, then of its credit
//   (helpers::CheckAmount: finite and at most 1e12 either way),
//   "Journal entry account has zero debit and credit" (zero once rounded to cents),
//   "Journal entry account has both debit and credit values",
//   "Unknown account ID #<id>" (another read error as its own text);
//   the debit and credit sums, each rounded to cents, unequal:
//   "Journal entry debits and credits do not match";
//   no active accounting year covering the date: "No active accounting year found".
// A read that fails answers its own error, never one of these refusals.
// Rounds each row's debit and credit to cents (half away from zero) and
// copies the account's name and code into it. Where the rounded rows miss
// the balance that the sums kept, the largest row (by amount, the first of
// equals) takes the difference; should that row fall to zero or change side,
// the entry is refused as not matching.
db::Status ValidateJournalEntry(db::Conn& c, JournalEntry& entry);

// Whether a document's confirmation made the entry (an invoice's, a
// receipt's, a purchase invoice's, an expense report's or a payment's): it is
// derived on every machine from the document as it stands there, never sent,
// and named by its document (its UUID is made from the document's).
bool IsDerivedEntry(const JournalEntry& entry);

// Inserts the entry and its rows (new UUID, the rows' entry id set, amounts
// rounded to cents); no validation. For callers that validated already. An
// entry a document made is written as derived (sync/derived.h).
db::Status InsertJournalEntry(db::Conn& c, JournalEntry& entry);

// What a document calls: the gate, then each row's Sorting set to its index
// (unless `keep_sorting`), then the insert, all on the caller's connection.
// A refusal of the gate writes nothing; on any error the caller returns it
// from its write callback, which rolls the whole document back.
db::Status PostJournalEntry(db::Conn& c, JournalEntry& entry, bool keep_sorting = false);

// Reads one entry with its rows ordered by Sorting; nullopt when it does not exist.
db::Result<std::optional<JournalEntry>> FindJournalEntry(db::Conn& c, int64_t id);

// Removes an entry and its rows: rows always for good; the entry saved once
// more and soft-deleted when it was synchronised (ServerID above 0), else
// removed for good. An entry a document made goes as derived.
db::Status RemoveJournalEntry(db::Conn& c, JournalEntry& entry);

// --- deleting an entry that a source document posted --------------------------------
//
// Deleting a posted entry takes its source document back (an invoice to draft,
// a payment to draft, an opening balance removed). The services of the source
// documents say how, each for its own link, in one start-up list
// (services/source_reversals.h); the deletion runs the steps
// in this order, each when the entry carries its link, inside the deletion's
// one transaction, then removes the entry. An error rolls everything back and
// is answered as it is.
enum class SourceReversalStep {
    Invoice,          // InvoiceID above 0 (the invoice's own entry or a payment's)
    PurchaseInvoice,  // PurchaseInvoiceID above 0
    SalesReceipt,     // SalesReceiptID above 0
    PaymentAlone,     // PaymentID above 0 while InvoiceID and PurchaseInvoiceID are 0
    OpeningBalance,   // OpeningBalanceID above 0
};
using SourceReversal = db::Status (*)(db::Conn& c, const JournalEntry& entry);

// The reversal of every step: each application has one table, filled as its
// API starts (InstallSourceReversals) and only read afterwards.
struct SourceReversals {
    std::array<SourceReversal, static_cast<size_t>(SourceReversalStep::OpeningBalance) + 1> steps{};
};
// The current application's reversal of one step; nullptr when it has none.
SourceReversal GetSourceReversal(SourceReversalStep step);

}  // namespace tolva::services
