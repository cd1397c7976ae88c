// Document number sequences: a counter with a number range, a validity period
// and a prefix that may carry the date tokens [m], [y] and [Y].
//
// Taking a number (every numbered document does it this way): inside the one
// write transaction that confirms the document,
//
//   auto w = h->Database->write([&](db::Conn& c) -> db::Status {
//       ...store the document as confirmed...
//       auto taken = services::TakeNumber(c, user.InvoiceSequenceID, invoice.Date);
//       if (!taken) return std::unexpected(taken.error().kind == services::NumberFailure::NotSet
//                                              ? db::Error("Number sequence is not set")
//                                              : taken.error().error);
//       invoice.Number = taken->Number;
//       ...save the invoice, post, move stock...
//   });
//
// TakeNumber reads the counter and advances it in that transaction, so two
// confirmations on one sequence never get the same number (the database has
// one writer at a time) and a confirmation that rolls back takes none. The
// number is never one the confirmed documents held here already carry (see
// NextAfterUsed below).
// GetNumberBySequenceID is the read-only look (pre-checks before a draft is
// stored, answers of the routes).
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "api/db/database.h"
#include "api/db/record.h"

namespace tolva::api {
class Router;
}  // namespace tolva::api

namespace tolva::services {

struct NumberSequence {
    int64_t ID = 0;
    std::string SequenceDate;  // the document date a number is asked for; empty: today (not stored)
    std::string Name;
    int64_t NumberStart = 0;
    int64_t NumberEnd = 0;
    std::string StartDate;  // first day of validity, YYYY-MM-DD
    std::string EndDate;    // last day of validity
    std::string Prefix;     // may hold [m], [y], [Y]
    int64_t LeadingZeros = 0;
    int64_t CurrentNumber = 0;  // the number the next document receives
    std::string Number;         // the formatted next number (not stored)
    bool IsValid = false;       // may number a document of the date (not stored)
    db::SyncFields Sync;

    // GET/POST /numbersequence, GET/PUT/DELETE /numbersequence/{id},
    // GET /numbersequence/{type}: the caller's sequence for a document type.
    void Handler(api::Router& r);
};

// Fills Number and IsValid for the record's SequenceDate (today when it is
// not a date), replacing the tokens of its Prefix as Number does.
void FillNumber(NumberSequence& seq);

// The prefix with its first [m], first [y] and first [Y] replaced from the
// date, then the counter padded with zeros to `leading_zeros` digits.
std::string FormatSequenceNumber(std::string_view prefix, int64_t number, int64_t leading_zeros,
                                 std::string_view date);

// The sequence `id` with Number and IsValid for `date` (empty: today); the
// read error ("record not found") when there is no such live sequence. Reads
// through the caller's connection, in a read or a write transaction.
db::Result<NumberSequence> GetNumberBySequenceID(db::Conn& c, int64_t id, std::string_view date);

enum class NumberFailure {
    NotSet,    // the sequence cannot be read (none set, deleted, read error); error is the read error
    NotValid,  // the sequence may not number a document of that date; "Number sequence is not valid"
    Database,  // advancing failed; error is the database error
};
struct NumberError {
    NumberFailure kind = NumberFailure::NotSet;
    db::Error error;
};

// Takes the next number of sequence `id` for a document dated `date` (the
// stored counter; NextAfterUsed when a document here carries that number
// already) and sets the counter one above it, a derived write, both inside
// the caller's write transaction
// (`c` is the connection of Database::write). The answer's Number is the
// document's number. On an error nothing was advanced; the caller returns
// an error from its write callback, which rolls its transaction back.
std::expected<NumberSequence, NumberError> TakeNumber(db::Conn& c, int64_t id, std::string_view date);

// The numbers the documents held here carry. A sequence's counter may arrive
// stale from another machine that numbers for the same user, so the counter
// is raised to 1 + the highest number of the sequence a confirmed document
// here carries after the sequence's own edit and after every received page
// of the numbered documents and of the sequences. A confirmation takes the
// stored counter, a look-up whatever the size of the books; should a
// document here carry that number all the same (a reference typed by hand,
// a user now numbering from another sequence that writes the same numbers,
// a file of an earlier version), it takes one above them all. Those raises
// and a confirmation's advance are derived (sync/derived.h): what the
// documents make never goes up as an edit of the sequence; a user's edit
// still does.
//
// A number is the sequence's when it reads as the sequence writes one: the
// stored prefix with each token's digits, then the counter padded as
// `leading_zeros` pads it, within number_start..number_end; and when its
// document is a confirmed one of a kind some user numbers from the sequence,
// dated within the sequence's validity. A number typed by hand that reads so
// cannot be told from one the sequence gave.

// The counter in `number` when it reads as a number of `seq`, whose Prefix
// is the stored one (tokens unreplaced); nullopt otherwise.
std::optional<int64_t> CounterIn(const NumberSequence& seq, std::string_view number);

// 1 + the highest counter of the stored sequence `seq` that the confirmed
// documents held here carry; 0 when they carry none.
db::Result<int64_t> NextAfterUsed(db::Conn& c, const NumberSequence& seq);

// Whether a confirmed document held here carries `number` as a number of
// the stored sequence `seq`: one look-up per kind a user numbers from it.
db::Result<bool> NumberHeld(db::Conn& c, const NumberSequence& seq, std::string_view number);

// Raises the counter of sequence `id` to NextAfterUsed; nothing for a
// sequence that is not live. Under Derive: the caller's transaction.
db::Status RaiseToUsed(db::Conn& c, int64_t id);

// After a confirmed document carrying `number`, dated `date`, went back to a
// draft here: a sequence whose counter no document here explains any more
// (it stands above NextAfterUsed) becomes this machine's change and goes
// up, so that a machine that never received the document does not give its
// number again.
db::Status KeepCounterAfterTakeBack(db::Conn& c, std::string_view number, std::string_view date);

// What a received page makes of the counters: the sequences the page
// stored, and the documents of each numbered kind (their local ids).
db::Status DeriveReceivedSequences(db::Conn& c, std::span<const int64_t> ids);
db::Status DeriveNumbersOfInvoices(db::Conn& c, std::span<const int64_t> ids);
db::Status DeriveNumbersOfSalesReceipts(db::Conn& c, std::span<const int64_t> ids);
db::Status DeriveNumbersOfPayments(db::Conn& c, std::span<const int64_t> ids);
db::Status DeriveNumbersOfExpenseReports(db::Conn& c, std::span<const int64_t> ids);
db::Status DeriveNumbersOfWaybills(db::Conn& c, std::span<const int64_t> ids);

// The first live sequence (by id) whose validity covers today; ID 0 when none.
db::Result<NumberSequence> GetActiveSequence(db::Conn& c);

// Setup status "wizard_numbersequence": SUCCESS while a live sequence exists,
// else ERROR; nothing when the sequences cannot be read.
void CheckNumberSequenceStatus(db::Database& database);

}  // namespace tolva::services

template <>
struct tolva::db::Table<tolva::services::NumberSequence> {
    using S = tolva::services::NumberSequence;
    static constexpr std::string_view name = "number_sequences";
    static constexpr auto fields =
        db::Fields{field("id", &S::ID, "integer primary key autoincrement"),
                   field("name", &S::Name, "varchar(30)"),
                   field("number_start", &S::NumberStart, "integer"),
                   field("number_end", &S::NumberEnd, "integer"),
                   field("start_date", &S::StartDate, "varchar(10)"),
                   field("end_date", &S::EndDate, "varchar(10)"),
                   field("prefix", &S::Prefix, "varchar(10)"),
                   field("leading_zeros", &S::LeadingZeros, "integer"),
                   field("current_number", &S::CurrentNumber, "integer"),
                   field("number", &S::Number).json_only(),
                   field("is_valid", &S::IsValid).json_only(),
                   sync_fields(&S::Sync, {SyncField::Added, SyncField::UUID, SyncField::Edited,
                                          SyncField::ServerID, SyncField::LocalID, SyncField::SyncTime,
                                          SyncField::Deleted, SyncField::IsDeleted})};
};
TOLVA_STORED_RECORD_EXTERN(tolva::services::NumberSequence);
