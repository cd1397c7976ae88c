// Confirming an expense report: inside one write transaction the user's next
// expense-report number is taken, the report moves from draft to confirmed
// and one entry is posted (the credit account the user names first, then the
// expense and input-tax debits). Unconfirming takes the entry back; only
// drafts are deleted.
#include <charconv>

#include "api/helpers/cents.h"
#include "api/helpers/money.h"
#include "api/services/auth/users.h"
#include "api/services/core/number_sequence.h"
#include "api/services/ledger/accounts.h"
#include "api/services/ledger/posting.h"
#include "api/services/purchases/expense_report_internal.h"

namespace tolva::services::expense_detail {
namespace {

// The route whose entity the confirmation's rights are asked on.
struct ExpenseReportRoute {
    static constexpr std::string_view path = "/expensereports";
};

db::Status checkRight(crud::Call& call, std::string_view letter) {
    return crud::Right<ExpenseReportRoute>(call.acc, letter);
}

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

db::Result<ExpenseReport> Confirm(crud::Call& call) {
    TRY(checkRight(call, "C"));
    const int64_t credit_id = queryID(call.req, "credit_account_id");
    const std::string label = call.req.query_value("label");
    const Users* me = RequestUser(call.req);
    if (!me) return crud::Fail("Missing authentication token");
    Users user;
    user.ID = me->ID;
    TRY(GetByID(call.c, user));
    // Taken inside this transaction: a refusal below rolls the counter back.
    auto taken = TakeNumber(call.c, user.ExpenseReportSequenseID, "");
    if (!taken) return std::unexpected(taken.error().error);
    auto credit = GetAccountByID(call.c, credit_id);
    if (!credit) return crud::Fail("Account not found");

    auto rep = TRY(LoadFull(call.c, PathID(call.req), false));
    TRY(MoveStatus(call.c, rep.ID, kExpenseDraft, kExpenseConfirmed, "Expense report is already confirmed"));
    rep.Status = kExpenseConfirmed;
    rep.Username = user.Username;
    rep.Number = taken->Number;

    JournalEntry entry;
    entry.Date = rep.Date;
    entry.Name = (label.empty() ? std::string("Expense Report") : label) + " #" + rep.Number;
    entry.Status = kEntryConfirmed;
    entry.ExpenseReportID = rep.ID;
    entry.Username = user.Username;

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
        const Accounts purchase = TRY(accounts.get(call.c, row.Tax.PurchaseAccountID));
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
        {.AccountID = credit->ID, .Name = credit->Name, .Code = credit->Code, .Credit = rep.Total});
    for (auto& line : debits.lines()) entry.Accounts.push_back(std::move(line));
    TRY(PostJournalEntry(call.c, entry));
    TRY(db::update(call.c, rep));
    return rep;
}

db::Result<ExpenseReport> Unconfirm(crud::Call& call) {
    TRY(checkRight(call, "U"));
    auto rep = TRY(crud::Load<ExpenseReport>(call.c, PathID(call.req)));
    TRY(MoveStatus(call.c, rep.ID, kExpenseConfirmed, kExpenseDraft, "Expense report is not confirmed"));
    rep.Status = kExpenseDraft;
    auto entries = TRY(db::select<JournalEntry>(call.c, "expense_report_id = ?", rep.ID));
    for (auto& e : entries) TRY(RemoveJournalEntry(call.c, e));
    TRY(db::update(call.c, rep));
    return rep;
}

db::Status Remove(crud::Call& call) {
    auto rep = TRY(crud::Load<ExpenseReport>(call.c, PathID(call.req)));
    if (rep.Status == kExpenseConfirmed) return crud::Fail("Confirmed expense report can not be deleted");
    TRY(crud::RemoveRows(call.c, &ExpenseReportRow::ExpenseReportID, rep.ID));
    if (rep.Sync.ServerID > 0) {
        TRY(db::update(call.c, rep));
        TRY(db::soft_delete<ExpenseReport>(call.c, rep.ID));
        return {};
    }
    // Entries that an earlier unconfirmation left soft-deleted go with it.
    TRY(db::exec(call.c,
                 "DELETE FROM journal_entry_accounts WHERE journal_entry_id IN "
                 "(SELECT id FROM journal_entries WHERE expense_report_id = ?)",
                 rep.ID));
    TRY(db::exec(call.c, "DELETE FROM journal_entries WHERE expense_report_id = ?", rep.ID));
    TRY(db::hard_delete<ExpenseReport>(call.c, rep.ID));
    return {};
}

}  // namespace tolva::services::expense_detail
