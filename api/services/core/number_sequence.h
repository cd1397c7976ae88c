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
// one writer at a time) and a confirmation that rolls back takes none.
// GetNumberBySequenceID is the read-only look (pre-checks before a draft is
// stored, answers of the routes).
#pragma once

#include <cstdint>
#include <expected>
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

// Takes the next number of sequence `id` for a document dated `date` and
// advances the counter by one, both inside the caller's write transaction
// (`c` is the connection of Database::write). The answer's Number is the
// document's number. On an error nothing was advanced; the caller returns
// an error from its write callback, which rolls its transaction back.
std::expected<NumberSequence, NumberError> TakeNumber(db::Conn& c, int64_t id, std::string_view date);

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
