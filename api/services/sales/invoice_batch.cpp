/*
 * Loads a batch of invoices with a few statements instead of separate reads per invoice.
 * ReadInvoiceBatch selects the invoices, payments and journal entries by the same padded id list,
 * then the entry lines in chunks. Payments and entries are grouped by invoice ID, which is how the
 * batch's accessors look them up.
 */
#include "api/services/sales/invoice_batch.h"

#include <algorithm>
#include <string>
#include <unordered_map>

#include "api/db/orm.h"
#include "api/db/try.h"

namespace tolva::services::invoices_detail {

struct InvoiceBatch::Groups {
    std::unordered_map<int64_t, std::vector<InvoicePayment>> payments;
    std::unordered_map<int64_t, std::vector<JournalEntry>> entries;
};

namespace {

// "(?,?,...)" with kBatch marks.
const std::string& batchMarks() {
    static const std::string marks = [] {
        std::string s = "(";
        for (size_t i = 0; i < kBatch; ++i) s += i ? ",?" : "?";
        return s + ")";
    }();
    return marks;
}

// kBatch ids from `ids` (at most kBatch of them), the rest -1.
db::Values batchArgs(std::span<const int64_t> ids) {
    db::Values args(ids.begin(), ids.end());
    // Three ids become those three followed by 97 times -1, matching the marks of the statement;
    // ids beyond kBatch would be cut off here.
    args.resize(kBatch, int64_t{-1});
    return args;
}

template <class T, class K>
std::unordered_map<int64_t, std::vector<T>> groupBy(std::vector<T>&& all, K T::*key) {
    std::unordered_map<int64_t, std::vector<T>> out;
    // Appending keeps the order of the query, so each group stays sorted as the SQL sorted it.
    for (auto& e : all) out[static_cast<int64_t>(e.*key)].push_back(std::move(e));
    return out;
}

template <class T>
const std::vector<T>& of(const std::unordered_map<int64_t, std::vector<T>>& groups, int64_t id) {
    // Static, so the reference returned for an id without a group stays valid after the call.
    static const std::vector<T> none;
    auto it = groups.find(id);
    return it == groups.end() ? none : it->second;
}

}  // namespace

// The special members are defined here because unique_ptr needs the complete Groups to destroy it,
// and the header only declares that type.
InvoiceBatch::InvoiceBatch() : groups_(std::make_unique<Groups>()) {}
InvoiceBatch::InvoiceBatch(InvoiceBatch&&) noexcept = default;
InvoiceBatch& InvoiceBatch::operator=(InvoiceBatch&&) noexcept = default;
InvoiceBatch::~InvoiceBatch() = default;

const std::vector<InvoicePayment>& InvoiceBatch::payments(int64_t id) const {
    return of(groups_->payments, id);
}
const std::vector<JournalEntry>& InvoiceBatch::entries(int64_t id) const {
    return of(groups_->entries, id);
}

db::Result<InvoiceBatch> ReadInvoiceBatch(db::Conn& c, std::span<const int64_t> ids) {
    const std::string& in = batchMarks();
    const db::Values args = batchArgs(ids);
    InvoiceBatch b;
    auto found = TRY(db::select<Invoice>(c, "id IN " + in, args));
    std::unordered_map<int64_t, size_t> at;
    for (size_t i = 0; i < found.size(); ++i) at[found[i].ID] = i;
    // IN promises no order, so the list order is restored from ids; an id that found no invoice is
    // skipped.
    for (int64_t id : ids)
        if (auto it = at.find(id); it != at.end()) b.invoices.push_back(std::move(found[it->second]));
    b.groups_->payments = groupBy(
        TRY(db::query<InvoicePayment>(
            c, "SELECT * FROM payments WHERE invoice_id IN " + in + " AND " TOLVA_LIVE_ROW " ORDER BY id",
            args)),
        &InvoicePayment::InvoiceID);
    auto entries = TRY(db::select<JournalEntry>(c, "invoice_id IN " + in + " ORDER BY id", args));
    std::unordered_map<int64_t, size_t> entry_at;
    for (size_t i = 0; i < entries.size(); ++i) entry_at[entries[i].ID] = i;
    std::vector<int64_t> entry_ids;
    for (const auto& e : entries) entry_ids.push_back(e.ID);
    // A hundred invoices can have more entries than one statement binds: 250 entries are read in
    // chunks of 100, 100 and 50, the last padded with -1.
    for (size_t from = 0; from < entry_ids.size(); from += kBatch) {
        auto part =
            std::span<const int64_t>(entry_ids).subspan(from, std::min(kBatch, entry_ids.size() - from));
        auto lines = TRY(db::select<JournalEntryAccounts>(
            c, "journal_entry_id IN " + in + " ORDER BY sorting, id", batchArgs(part)));
        for (auto& line : lines) entries[entry_at[line.JournalEntryID]].Accounts.push_back(std::move(line));
    }
    // Grouping moves the entries away, so their lines have to be attached before it, while the
    // positions in entry_at still hold.
    b.groups_->entries = groupBy(std::move(entries), &JournalEntry::InvoiceID);
    return b;
}

}  // namespace tolva::services::invoices_detail
