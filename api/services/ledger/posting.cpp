// The posting gate, the insert of an entry with its rows, and the registry of
// source reversals.
#include "api/services/ledger/posting.h"

#include <array>
#include <atomic>

#include "api/db/orm.h"
#include "api/helpers/dates.h"
#include "api/helpers/money.h"
#include "api/services/ledger/accounting_years_record.h"

namespace tolva::services {
namespace {

std::unexpected<std::string> fail(const char* message) {
    return std::unexpected(std::string(message));
}

}  // namespace

std::expected<void, std::string> ValidateJournalEntry(db::Conn& c, JournalEntry& entry) {
    if (entry.Date.empty()) return fail("Date is mandatory");
    auto date = helpers::GetISO8601Date(entry.Date);
    if (!date) return std::unexpected(date.error());
    entry.Date = std::move(*date);
    if (entry.Accounts.size() < 2) return fail("Journal entry must have minimum two accounts included");

    double debit = 0, credit = 0;
    for (auto& row : entry.Accounts) {
        if (auto a = helpers::CheckAmount("debit", row.Debit); !a) return a;
        if (auto a = helpers::CheckAmount("credit", row.Credit); !a) return a;
        if (row.Debit == 0 && row.Credit == 0) return fail("Journal entry account has zero debit and credit");
        if (row.Debit > 0 && row.Credit > 0)
            return fail("Journal entry account has both debit and credit values");
        // Archived accounts and group accounts may be posted to; removed ones not.
        auto account = db::find<Accounts>(c, row.AccountID);
        if (!account) return std::unexpected(account.error());
        if (!*account) return std::unexpected("Unknown account ID #" + std::to_string(row.AccountID));
        row.Name = (*account)->Name;
        row.Code = (*account)->Code;
        debit += row.Debit;
        credit += row.Credit;
    }
    if (helpers::RoundTwoDecimal(debit) != helpers::RoundTwoDecimal(credit))
        return fail("Journal entry debits and credits do not match");
    if (!AccountingYears::IsActiveExist(c, entry.Date)) return fail("No active accounting year found");
    return {};
}

db::Status InsertJournalEntry(db::Conn& c, JournalEntry& entry) {
    if (auto s = db::insert(c, entry); !s) return s;
    for (auto& row : entry.Accounts) {
        // Rows are always new: an id sent with a row never moves another
        // entry's row.
        row.ID = 0;
        row.JournalEntryID = entry.ID;
        if (auto s = db::insert(c, row); !s) return s;
    }
    return {};
}

std::expected<void, std::string> PostJournalEntry(db::Conn& c, JournalEntry& entry, bool keep_sorting) {
    if (auto v = ValidateJournalEntry(c, entry); !v) return v;
    if (!keep_sorting)
        for (size_t i = 0; i < entry.Accounts.size(); ++i)
            entry.Accounts[i].Sorting = static_cast<int64_t>(i);
    return InsertJournalEntry(c, entry);
}

db::Result<std::optional<JournalEntry>> FindJournalEntry(db::Conn& c, int64_t id) {
    auto entry = db::find<JournalEntry>(c, id);
    if (!entry || !*entry) return entry;
    auto rows = db::select<JournalEntryAccounts>(c, "journal_entry_id = ? ORDER BY sorting, id", id);
    if (!rows) return std::unexpected(rows.error());
    (*entry)->Accounts = std::move(*rows);
    return entry;
}

db::Status RemoveJournalEntry(db::Conn& c, JournalEntry& entry) {
    if (auto r = db::hard_delete_where<JournalEntryAccounts>(c, "journal_entry_id = ?", entry.ID); !r)
        return std::unexpected(r.error());
    if (entry.Sync.ServerID > 0) {
        // Saved once more so that the synchronisation carries the deletion.
        if (auto s = db::update(c, entry); !s) return s;
        if (auto d = db::soft_delete<JournalEntry>(c, entry.ID); !d) return std::unexpected(d.error());
        return {};
    }
    if (auto d = db::hard_delete<JournalEntry>(c, entry.ID); !d) return std::unexpected(d.error());
    return {};
}

namespace {

constexpr size_t kSteps = static_cast<size_t>(SourceReversalStep::OpeningBalance) + 1;

std::array<std::atomic<SourceReversal>, kSteps>& reversals() {
    static std::array<std::atomic<SourceReversal>, kSteps> table{};
    return table;
}

}  // namespace

void RegisterSourceReversal(SourceReversalStep step, SourceReversal reversal) {
    reversals()[static_cast<size_t>(step)].store(reversal);
}

SourceReversal GetSourceReversal(SourceReversalStep step) {
    return reversals()[static_cast<size_t>(step)].load();
}

}  // namespace tolva::services
