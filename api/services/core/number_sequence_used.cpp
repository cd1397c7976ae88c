// The numbers the documents held here carry, and the counters they raise
// (see number_sequence.h).
#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "api/db/orm.h"
#include "api/db/try.h"
#include "api/helpers/dates.h"
#include "api/services/core/number_sequence.h"
#include "api/services/sync/derived.h"

namespace tolva::services {

namespace {

// A kind of document that takes its numbers from a sequence: the users'
// column naming that sequence, the column its number stands in, and which of
// its rows a confirmation numbered (a draft holds whatever number the client
// sent).
struct NumberedKind {
    std::string_view sequence_of;
    std::string_view table;
    std::string_view number;
    std::string_view numbered;
    std::string_view number_index;  // the index of the number column
};

constexpr NumberedKind kInvoices{"invoice_sequence_id", "invoices", "number", "\"status\" <> 'D'",
                                 "idx_invoices_number"};
constexpr NumberedKind kSalesReceipts{"receipt_sequence_id", "sales_receipts", "number", "\"status\" <> 'D'",
                                      "idx_sales_receipts_number"};
// A cash payment confirmed without a reference takes a receipt number; a sales
// receipt's own payments are numbered with the receipt.
constexpr NumberedKind kCashPayments{
    "receipt_sequence_id", "payments", "reference_no",
    "\"status\" = 'C' AND \"cash_register_id\" > 0 AND coalesce(\"receipt_id\", 0) = 0",
    "idx_payments_reference"};
constexpr NumberedKind kExpenseReports{"expense_report_sequense_id", "expense_reports", "number",
                                       "\"status\" <> 'D'", "idx_expense_reports_number"};
constexpr NumberedKind kWaybills{"waybill_sequence_id", "waybills", "number", "\"status\" <> 'D'",
                                 "idx_waybills_number"};
constexpr const NumberedKind* kKinds[] = {&kInvoices, &kSalesReceipts, &kCashPayments, &kExpenseReports,
                                          &kWaybills};

// At most this many ids bound in one statement.
constexpr size_t kIdsPerStatement = 500;

std::string column(std::string_view name) {
    return db::quote_ident(name);
}

// The days a sequence numbers, as bounds of the document dates' texts (a
// date followed by a time still falls on its day); nullopt when the sequence
// has no readable validity, and so numbers nothing.
struct Days {
    std::string from, to;
};
std::optional<Days> daysOf(const NumberSequence& seq) {
    if (!helpers::ParseDate(seq.StartDate) || !helpers::ParseDate(seq.EndDate)) return std::nullopt;
    return Days{seq.StartDate, seq.EndDate + "~"};
}

bool within(const Days& days, std::string_view date) {
    return date >= days.from && date <= days.to;
}

// Which kinds (by their place in kKinds) a live user numbers from sequence
// `id`: one read of the users for them all.
db::Result<std::array<bool, std::size(kKinds)>> kindsNumberedFrom(db::Conn& c, int64_t id) {
    static const std::string sql = [] {
        std::string out = "SELECT ";
        for (size_t i = 0; i < std::size(kKinds); ++i)
            out +=
                std::string(i ? ", " : "") + "coalesce(max(" + column(kKinds[i]->sequence_of) + " = ?1), 0)";
        return out + " FROM \"users\" WHERE " TOLVA_LIVE_ROW;
    }();
    auto st = TRY(c.cached(sql));
    TRY(st->bind(1, id));
    std::array<bool, std::size(kKinds)> out{};
    if (!TRY(st->step())) return out;
    for (size_t i = 0; i < out.size(); ++i) out[i] = st->int64(static_cast<int>(i)) != 0;
    return out;
}

// The number after `n`; the last a counter holds stays (it numbers nothing more).
int64_t after(int64_t n) {
    return n == INT64_MAX ? n : n + 1;
}

db::Status raise(db::Conn& c, int64_t id, int64_t to) {
    TRY(db::exec(c,
                 "UPDATE \"number_sequences\" SET \"current_number\" = ? "
                 "WHERE \"id\" = ? AND \"current_number\" < ? AND " TOLVA_LIVE_ROW,
                 to, id, to));
    return {};
}

struct Carried {
    std::string number, date;
};

// The numbers the received documents `ids` of a kind carry, confirmed and live.
db::Result<std::vector<Carried>> carriedBy(db::Conn& c, const NumberedKind& kind,
                                           std::span<const int64_t> ids) {
    std::vector<Carried> out;
    for (size_t from = 0; from < ids.size(); from += kIdsPerStatement) {
        const auto part = ids.subspan(from, std::min(kIdsPerStatement, ids.size() - from));
        std::string marks;
        for (size_t i = 0; i < part.size(); ++i) marks += i ? ",?" : "?";
        auto st = TRY(c.prepare("SELECT " + column(kind.number) + ", \"date\" FROM " + column(kind.table) +
                                " WHERE \"id\" IN (" + marks + ") AND " TOLVA_LIVE_ROW " AND " +
                                std::string(kind.numbered)));
        for (size_t i = 0; i < part.size(); ++i) TRY(st.bind(static_cast<int>(i) + 1, part[i]));
        while (TRY(st.step())) out.push_back({st.text(0), st.text(1)});
    }
    return out;
}

// Raises the counters of the sequences that number the kind to above the
// numbers the received documents `ids` carry.
db::Status deriveFrom(db::Conn& c, const NumberedKind& kind, std::span<const int64_t> ids) {
    const std::vector<Carried> carried = TRY(carriedBy(c, kind, ids));
    if (carried.empty()) return {};
    const auto sequences = TRY(db::query<int64_t>(c, "SELECT DISTINCT " + column(kind.sequence_of) +
                                                         " FROM \"users\" WHERE " TOLVA_LIVE_ROW " AND " +
                                                         column(kind.sequence_of) + " > 0"));
    for (int64_t id : sequences) {
        auto seq = TRY(db::find<NumberSequence>(c, id));
        if (!seq) continue;
        const auto days = daysOf(*seq);
        if (!days) continue;
        int64_t next = 0;
        for (const auto& doc : carried)
            if (within(*days, doc.date))
                if (auto n = CounterIn(*seq, doc.number)) next = std::max(next, after(*n));
        if (next > seq->CurrentNumber) TRY(raise(c, id, next));
    }
    return {};
}

}  // namespace

db::Result<int64_t> NextAfterUsed(db::Conn& c, const NumberSequence& seq) {
    const auto days = daysOf(seq);
    if (!days) return 0;
    int64_t next = 0;
    const auto numbered = TRY(kindsNumberedFrom(c, seq.ID));
    for (size_t k = 0; k < std::size(kKinds); ++k) {
        if (!numbered[k]) continue;
        const NumberedKind* kind = kKinds[k];
        // The kind's documents of the sequence's days, by the date index.
        auto st = TRY(c.cached("SELECT " + column(kind->number) + " FROM " + column(kind->table) + " WHERE " +
                               TOLVA_LIVE_ROW " AND " + std::string(kind->numbered) +
                               " AND \"date\" >= ? AND \"date\" <= ?"));
        TRY(st->bind(1, days->from));
        TRY(st->bind(2, days->to));
        while (TRY(st->step()))
            if (auto n = CounterIn(seq, st->text_view(0))) next = std::max(next, after(*n));
    }
    return next;
}

db::Result<bool> NumberHeld(db::Conn& c, const NumberSequence& seq, std::string_view number) {
    const auto days = daysOf(seq);
    if (!days || !CounterIn(seq, number)) return false;
    const auto numbered = TRY(kindsNumberedFrom(c, seq.ID));
    for (size_t k = 0; k < std::size(kKinds); ++k) {
        if (!numbered[k]) continue;
        const NumberedKind* kind = kKinds[k];
        // One look-up in the number's index, whatever the statistics say of
        // the date's.
        auto held = TRY(db::query_one<int64_t>(
            c,
            "SELECT 1 FROM " + column(kind->table) + " INDEXED BY " + column(kind->number_index) + " WHERE " +
                column(kind->number) + " = ? AND " TOLVA_LIVE_ROW " AND " + std::string(kind->numbered) +
                " AND \"date\" >= ? AND \"date\" <= ? LIMIT 1",
            number, days->from, days->to));
        if (held) return true;
    }
    return false;
}

db::Status RaiseToUsed(db::Conn& c, int64_t id) {
    auto seq = TRY(db::find<NumberSequence>(c, id));
    if (!seq) return {};
    const int64_t next = TRY(NextAfterUsed(c, *seq));
    if (next > seq->CurrentNumber) TRY(raise(c, id, next));
    return {};
}

db::Status KeepCounterAfterTakeBack(db::Conn& c, std::string_view number, std::string_view date) {
    if (number.empty()) return {};
    for (const auto& seq : TRY(db::select<NumberSequence>(c))) {
        const auto days = daysOf(seq);
        if (!days || !within(*days, date) || !CounterIn(seq, number)) continue;
        if (seq.CurrentNumber <= TRY(NextAfterUsed(c, seq))) continue;
        TRY(db::exec(c, "UPDATE \"number_sequences\" SET \"edited\" = ? WHERE \"id\" = ?", db::now_unix(),
                     seq.ID));
        TRY(MarkOwnChange(c, "number_sequences", seq.ID));
    }
    return {};
}

db::Status DeriveReceivedSequences(db::Conn& c, std::span<const int64_t> ids) {
    for (int64_t id : ids) TRY(RaiseToUsed(c, id));
    return {};
}

db::Status DeriveNumbersOfInvoices(db::Conn& c, std::span<const int64_t> ids) {
    return deriveFrom(c, kInvoices, ids);
}
db::Status DeriveNumbersOfSalesReceipts(db::Conn& c, std::span<const int64_t> ids) {
    return deriveFrom(c, kSalesReceipts, ids);
}
db::Status DeriveNumbersOfPayments(db::Conn& c, std::span<const int64_t> ids) {
    return deriveFrom(c, kCashPayments, ids);
}
db::Status DeriveNumbersOfExpenseReports(db::Conn& c, std::span<const int64_t> ids) {
    return deriveFrom(c, kExpenseReports, ids);
}
db::Status DeriveNumbersOfWaybills(db::Conn& c, std::span<const int64_t> ids) {
    return deriveFrom(c, kWaybills, ids);
}

}  // namespace tolva::services
