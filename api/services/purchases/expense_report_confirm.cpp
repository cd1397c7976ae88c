// The rules of confirming an expense report, run by the document template
// inside one write transaction: the user's next expense-report number (taken
// before the status test) and one entry (the credit account the user names
// first, then the expense and input-tax debits). Unconfirming takes the
// entry back; a delete takes what an earlier unconfirmation left.
#include <charconv>

#include "api/helpers/cents.h"
#include "api/helpers/money.h"
#include "api/services/auth/users.h"
#include "api/services/derived_postings.h"
#include "api/services/purchases/document_derivations.h"
#include "api/services/document.h"
#include "api/services/ledger/accounts.h"
#include "api/services/ledger/posting.h"
#include "api/services/purchases/expense_report_internal.h"

namespace tolva::services::expense_detail {
namespace {

// The first value of a query parameter as a whole number; 0 when it is
// missing or not one.
int64_t queryID(const api::Request& req, const char* key) {
    std::string s = req.query_value(key);
    int64_t v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    return ec == std::errc() && end == s.data() + s.size() ? v : 0;
}

// One debit line per ledger account code, in the order first met.
class DebitLines {
  public:
    JournalEntryAccounts* find(const std::string& code) {
        auto it = at_.find(code);
        return it == at_.end() ? nullptr : &lines_[it->second];
    }
    void open(int64_t account_id, const Accounts& a, double debit) {
        at_.emplace(a.Code, lines_.size());
        lines_.push_back({.AccountID = account_id, .Name = a.Name, .Code = a.Code, .Debit = debit});
    }
    std::vector<JournalEntryAccounts>& lines() { return lines_; }

  private:
    std::unordered_map<std::string, size_t> at_;
    std::vector<JournalEntryAccounts> lines_;
};

}  // namespace

db::Status TakeReportNumber(crud::Call& call, ExpenseReport& rep) {
    const int64_t user = TRY(document::CallerID(call.req));
    // Asked for today's date, whatever the report's.
    rep.Number = TRY(document::TakeNumber(call.c, user, document::Sequence::ExpenseReport, "", ""));
    return {};
}

namespace {

// The report's entry: the credit account first, then the expense and
// input-tax debits; sets the report's totals from its rows.
db::Result<JournalEntry> buildEntry(db::Conn& c, ExpenseReport& rep, const Accounts& credit,
                                    const std::string& label) {
    JournalEntry entry;
    entry.Date = rep.Date;
    entry.Name = (label.empty() ? std::string("Expense Report") : label) + " #" + rep.Number;
    entry.Status = kEntryConfirmed;
    entry.ExpenseReportID = rep.ID;
    entry.Username = rep.Username;

    // Every row's net and tax in whole cents, so that the credit of the
    // total meets the debits exactly.
    Refs<Accounts> accounts;
    DebitLines debits;
    helpers::Cents net, taxes;
    for (const auto& row : rep.Rows) {
        const double price = helpers::RoundTwoDecimal(row.Price);
        if (auto* line = debits.find(row.Account.Code))
            line->Debit = helpers::AddCents(line->Debit, price);
        else
            debits.open(row.AccountID, row.Account, price);
        const double tax = helpers::GetPriceData(row.Price, row.Tax.TotalRate).vat;  // set by LoadFull
        const Accounts purchase = TRY(accounts.get(c, row.Tax.PurchaseAccountID));
        if (auto* line = debits.find(purchase.Code))
            line->Debit = helpers::AddCents(line->Debit, tax);
        else if (tax > 0)
            debits.open(row.Tax.PurchaseAccountID, purchase, tax);
        net.add(price);
        taxes.add(tax);
    }
    rep.Subtotal = net.value();
    rep.TaxTotal = taxes.value();
    rep.Total = (net + taxes).value();

    entry.Accounts.push_back(
        {.AccountID = credit.ID, .Name = credit.Name, .Code = credit.Code, .Credit = rep.Total});
    for (auto& line : debits.lines()) entry.Accounts.push_back(std::move(line));
    return entry;
}

}  // namespace

db::Status PostReport(crud::Call& call, ExpenseReport& rep) {
    auto credit = GetAccountByID(call.c, queryID(call.req, "credit_account_id"));
    if (!credit) return crud::Fail("Account not found");
    rep.Username = document::UserName(call.req);
    rep.CreditAccountID = credit->ID;
    rep.EntryLabel = call.req.query_value("label");
    JournalEntry entry = TRY(buildEntry(call.c, rep, *credit, rep.EntryLabel));
    return PostJournalEntry(call.c, entry);
}

db::Status ReverseReport(crud::Call& call, const ExpenseReport& rep) {
    auto entries = TRY(db::select<JournalEntry>(call.c, "expense_report_id = ?", rep.ID));
    for (auto& e : entries) TRY(RemoveJournalEntry(call.c, e));
    return {};
}

db::Status RemoveReportLinks(crud::Call& call, const ExpenseReport& rep) {
    // A synchronised report is soft-deleted and keeps them.
    if (rep.Sync.ServerID > 0) return {};
    // An entry the service holds stays a tombstone even when the report has
    // no server id yet (entries go up before reports, so a report deleted
    // while its exchange runs has none): its deletion must still go up, or
    // the service keeps it live and sends it back.
    auto live = TRY(db::select<JournalEntry>(call.c, "expense_report_id = ?", rep.ID));
    for (auto& e : live) TRY(RemoveJournalEntry(call.c, e));
    TRY(db::exec(call.c,
                 "DELETE FROM journal_entry_accounts WHERE journal_entry_id IN "
                 "(SELECT id FROM journal_entries WHERE expense_report_id = ? AND IFNULL(server_id, 0) <= 0)",
                 rep.ID));
    TRY(db::exec(call.c,
                 "DELETE FROM journal_entries WHERE expense_report_id = ? AND IFNULL(server_id, 0) <= 0",
                 rep.ID));
    return {};
}

}  // namespace tolva::services::expense_detail

namespace tolva::services {

db::Status DeriveExpenseReportPostings(db::Conn& c, std::span<const int64_t> ids) {
    using namespace expense_detail;
    for (const int64_t id : ids)
        TRY(DeriveOne(c, "ExpenseReport", id, [&]() -> db::Status {
            auto held = TRY(DerivedEntriesOf(c, "expense_report_id", id));
            auto stored = TRY(db::find<ExpenseReport>(c, id));
            if (!stored || stored->Status != kExpenseConfirmed) return RemoveDerived(c, held, {});
            // Confirmed by an earlier version, which kept no credit account:
            // its entry stays as it came.
            if (stored->CreditAccountID <= 0) return {};
            ExpenseReport rep = TRY(LoadFull(c, id, false));
            const Accounts credit = TRY(GetAccountByID(c, rep.CreditAccountID));
            JournalEntry wanted = TRY(buildEntry(c, rep, credit, rep.EntryLabel));
            return KeepOrPost(c, held, std::move(wanted), std::nullopt);
        }));
    return {};
}

}  // namespace tolva::services
