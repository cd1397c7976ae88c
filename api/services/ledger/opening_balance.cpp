// Opening balances: POST /openingbalance stores the record and its one
// confirmed journal entry in one transaction; deleting that entry removes
// the record (the reversal registered here).
#include <unordered_map>

#include "api/helpers/dates.h"
#include "api/helpers/money.h"
#include "api/services/crud.h"
#include "api/services/ledger/accounts.h"
#include "api/services/ledger/opening_balance_record.h"
#include "api/services/ledger/posting.h"
#include "api/services/source_reversals.h"

namespace tolva::services {
namespace {

struct AccountsData {
    std::string Name, Code;
};

// Every row names an existing account (the first unknown one is answered)
// and takes its name and code.
db::Status filterOpeningBalanceAccounts(db::Conn& c, OpeningBalance& ob) {
    std::unordered_map<int64_t, AccountsData> accounts;
    TRY(db::query_each(c, "SELECT id, name, code FROM accounts WHERE " TOLVA_LIVE_ROW,
                       [&](const db::Statement& row) {
                           accounts[row.int64(0)] = AccountsData{row.text(1), row.text(2)};
                       }));
    for (auto& row : ob.Accounts) {
        auto it = accounts.find(row.AccountID);
        if (it == accounts.end())
            return crud::Fail("Account with id " + std::to_string(row.AccountID) + " is invalid");
        row.Name = it->second.Name;
        row.Code = it->second.Code;
    }
    return {};
}

// Amounts in range, leaf accounts only, one side per row, and the sums equal once rounded to
// cents, as the posting gate compares them.
db::Status checkRows(db::Conn& c, const OpeningBalance& ob) {
    double debit = 0, credit = 0;
    for (const auto& row : ob.Accounts) {
        TRY(helpers::CheckAmount("debit", row.Debit));
        TRY(helpers::CheckAmount("credit", row.Credit));
        if (TRY(IsSubAccountsExist(c, row.AccountID)))
            return crud::Fail("Only child accounts are allowed to use");
        if (row.Debit > 0 && row.Debit == row.Credit)
            return crud::Fail("Debit and credit can't be equal on same account");
        if (row.Debit > 0 && row.Credit > 0)
            return crud::Fail("Debit and credit can't be both greater than 0 on same account");
        debit += row.Debit;
        credit += row.Credit;
    }
    if (helpers::RoundTwoDecimal(debit) != helpers::RoundTwoDecimal(credit))
        return crud::Fail("Total debit and total credit to not match");
    return {};
}

// The confirmed entry of the balance: rows with an amount above 0, in
// request order, every Sorting 0, no user name.
JournalEntry entryOf(const OpeningBalance& ob) {
    JournalEntry e;
    e.Date = ob.BalanceDate;
    e.Name = ob.Name;
    e.OpeningBalanceID = ob.ID;
    e.Status = kEntryConfirmed;
    for (const auto& row : ob.Accounts) {
        if (row.Debit <= 0 && row.Credit <= 0) continue;
        JournalEntryAccounts r;
        r.AccountID = row.AccountID;
        r.Name = row.Name;
        r.Code = row.Code;
        r.Debit = row.Debit;
        r.Credit = row.Credit;
        e.Accounts.push_back(std::move(r));
    }
    return e;
}

// Storing needs A on OpeningBalance; there is no other route.
struct OpeningBalanceResource {
    static constexpr std::string_view path = "/openingbalance";
    static constexpr unsigned checks_rights = crud::Create;
};

db::Status store(crud::Call& call) {
    auto ob = TRY(crud::Decode<OpeningBalance>(call.req));
    if (ob.BalanceDate.empty()) return crud::Fail("Open balance date can't be empty");
    ob.BalanceDate = TRY(helpers::GetISO8601Date(ob.BalanceDate));
    if (ob.Name.empty()) ob.Name = "Opening balance " + ob.BalanceDate;
    ob.ID = 0;
    ob.Sync = {};
    TRY(filterOpeningBalanceAccounts(call.c, ob));
    TRY(checkRows(call.c, ob));
    TRY(db::insert(call.c, ob));
    JournalEntry e = entryOf(ob);
    return PostJournalEntry(call.c, e, /*keep_sorting=*/true);
}

// Deleting the entry of an opening balance removes the balance.
db::Status reverseOpeningBalance(db::Conn& c, const JournalEntry& entry) {
    auto ob = TRY(crud::Load<OpeningBalance>(c, entry.OpeningBalanceID));
    return crud::Remove(c, ob);
}

}  // namespace

void OpeningBalance::Handler(api::Router& r) {
    crud::Route<OpeningBalanceResource, crud::Action::Create, store>(r, "POST", "/openingbalance");
}

SourceReversal OpeningBalanceReversal() {
    return &reverseOpeningBalance;
}

}  // namespace tolva::services
