// The posting gate, the insert of an entry with its rows, and the lookup of
// the current application's source reversals.
#include "api/services/ledger/posting.h"

#include "api/services/sync/derived.h"

#include <cstdlib>

#include "api/app.h"
#include "api/helpers/dates.h"
#include "api/helpers/money.h"
#include "api/services/crud.h"
#include "api/services/ledger/accounts.h"
#include "api/services/ledger/accounting_years_record.h"

namespace tolva::services {

namespace {

// Cents of the line on its side: a debit counts positive, a credit negative.
int64_t signedCents(const JournalEntryAccounts& row) {
    return helpers::ToCents(row.Debit) - helpers::ToCents(row.Credit);
}

// Lines rounded one by one can miss the balance that their unrounded sums
// kept (two debits of 0.125 round to 0.26 against a credit of 0.25): the largest line takes
// the difference of `unbalanced` cents (debits less credits). A line that
// would fall to zero or change its side cannot take it.
std::expected<void, std::string> rebalance(std::vector<JournalEntryAccounts>& rows, int64_t unbalanced) {
    auto largest = rows.begin();
    for (auto it = rows.begin(); it != rows.end(); ++it)
        if (std::llabs(signedCents(*it)) > std::llabs(signedCents(*largest))) largest = it;
    const int64_t before = signedCents(*largest);
    const int64_t after = before - unbalanced;
    if (after == 0 || (after > 0) != (before > 0))
        return crud::Fail("Journal entry debits and credits do not match");
    double& amount = largest->Debit != 0 ? largest->Debit : largest->Credit;
    amount = helpers::FromCents(largest->Debit != 0 ? after : -after);
    return {};
}

void roundLine(JournalEntryAccounts& row) {
    row.Debit = helpers::RoundTwoDecimal(row.Debit);
    row.Credit = helpers::RoundTwoDecimal(row.Credit);
}

}  // namespace

db::Status ValidateJournalEntry(db::Conn& c, JournalEntry& entry) {
    if (entry.Date.empty()) return crud::Fail("Date is mandatory");
    entry.Date = TRY(helpers::GetISO8601Date(entry.Date));
    if (entry.Accounts.size() < 2) return crud::Fail("Journal entry must have minimum two accounts included");

    // The entry balances when its sums, each rounded to cents, agree; every
    // line is then written in whole cents.
    double debit = 0, credit = 0;
    int64_t unbalanced = 0;
    for (auto& row : entry.Accounts) {
        TRY(helpers::CheckAmount("debit", row.Debit));
        TRY(helpers::CheckAmount("credit", row.Credit));
        debit += row.Debit;
        credit += row.Credit;
        const bool both = row.Debit > 0 && row.Credit > 0;
        roundLine(row);
        if (row.Debit == 0 && row.Credit == 0)
            return crud::Fail("Journal entry account has zero debit and credit");
        if (both) return crud::Fail("Journal entry account has both debit and credit values");
        // Archived accounts and group accounts may be posted to; removed ones not.
        auto account = TRY(FindAccount(c, row.AccountID));
        if (!account) return crud::Fail("Unknown account ID #" + std::to_string(row.AccountID));
        row.Name = account->Name;
        row.Code = account->Code;
        unbalanced += signedCents(row);
    }
    if (helpers::RoundTwoDecimal(debit) != helpers::RoundTwoDecimal(credit))
        return crud::Fail("Journal entry debits and credits do not match");
    if (unbalanced != 0) TRY(rebalance(entry.Accounts, unbalanced));
    if (!TRY(AccountingYears::IsActiveExist(c, entry.Date)))
        return crud::Fail("No active accounting year found");
    return {};
}

// Rows are always new: an id sent with a row never moves another entry's row.
// The gate rounded the lines already; rounding again here only keeps an
// unvalidated caller from writing fractions of a cent.
bool IsDerivedEntry(const JournalEntry& e) {
    return e.InvoiceID > 0 || e.SalesReceiptID > 0 || e.PurchaseInvoiceID > 0 || e.ExpenseReportID > 0 ||
           e.PaymentID > 0;
}

namespace {

// The UUID of the entry a document made: the document's own, behind its kind,
// so that the entry is the same one on every machine that derives it.
db::Result<std::string> derivedUuid(db::Conn& c, const JournalEntry& e) {
    struct Source {
        int64_t id;
        std::string_view table, kind;
    };
    const Source sources[] = {{e.PaymentID, "payments", "pay"},
                              {e.InvoiceID, "invoices", "inv"},
                              {e.SalesReceiptID, "sales_receipts", "rcp"},
                              {e.PurchaseInvoiceID, "purchase_invoices", "pin"},
                              {e.ExpenseReportID, "expense_reports", "exp"}};
    for (const auto& s : sources) {
        if (s.id <= 0) continue;
        auto uuid = TRY(db::query_one<std::string>(
            c, "SELECT uuid FROM " + db::quote_ident(s.table) + " WHERE id = ?", s.id));
        if (!uuid || uuid->empty()) return std::string();
        return std::string(s.kind) + "-" + *uuid;
    }
    return std::string();
}

db::Status insertEntry(db::Conn& c, JournalEntry& entry) {
    TRY(db::insert(c, entry));
    for (auto& row : entry.Accounts) {
        roundLine(row);
        row.ID = 0;
        row.JournalEntryID = entry.ID;
        TRY(db::insert(c, row));
    }
    return {};
}

}  // namespace

db::Status InsertJournalEntry(db::Conn& c, JournalEntry& entry) {
    if (!IsDerivedEntry(entry)) return insertEntry(c, entry);
    return Derive(c, [&]() -> db::Status {
        const std::string uuid = TRY(derivedUuid(c, entry));
        TRY(insertEntry(c, entry));
        if (uuid.empty()) return {};
        // An entry of the document that another version left (removed here,
        // kept as a tombstone) gives its name up.
        TRY(db::exec(c, "UPDATE journal_entries SET uuid = uuid || '-' || id WHERE uuid = ? AND id <> ?", uuid,
                     entry.ID));
        TRY(db::exec(c, "UPDATE journal_entries SET uuid = ? WHERE id = ?", uuid, entry.ID));
        entry.Sync.UUID = uuid;
        return {};
    });
}

db::Status PostJournalEntry(db::Conn& c, JournalEntry& entry, bool keep_sorting) {
    TRY(ValidateJournalEntry(c, entry));
    if (!keep_sorting)
        for (size_t i = 0; i < entry.Accounts.size(); ++i)
            entry.Accounts[i].Sorting = static_cast<int64_t>(i);
    return InsertJournalEntry(c, entry);
}

db::Result<std::optional<JournalEntry>> FindJournalEntry(db::Conn& c, int64_t id) {
    auto entry = TRY(db::find<JournalEntry>(c, id));
    if (entry)
        entry->Accounts = TRY(crud::LoadRows(c, &JournalEntryAccounts::JournalEntryID, id, "sorting, id"));
    return entry;
}

SourceReversal GetSourceReversal(SourceReversalStep step) {
    return api::CurrentApp().state<SourceReversals>().steps[static_cast<size_t>(step)];
}

}  // namespace tolva::services
