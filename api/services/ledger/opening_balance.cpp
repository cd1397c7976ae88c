// Opening balances: POST /openingbalance stores the record and its one
// confirmed journal entry in one transaction; deleting that entry removes
// the record (the reversal registered here).
#include <unordered_map>

#include "api/access/access.h"
#include "api/db/orm.h"
#include "api/helpers/dates.h"
#include "api/helpers/money.h"
#include "api/models/api_result.h"
#include "api/router.h"
#include "api/services/ledger/accounts.h"
#include "api/services/request.h"
#include "api/services/ledger/opening_balance_record.h"
#include "api/services/ledger/posting.h"

namespace tolva::services {
namespace {

using models::APIResult;

std::unexpected<std::string> fail(const char* message) {
    return std::unexpected(std::string(message));
}

struct AccountsData {
    std::string Name, Code;
};

// Every row names an existing account (the first unknown one is answered)
// and takes its name and code.
db::Status filterOpeningBalanceAccounts(db::Conn& c, OpeningBalance& ob) {
    std::unordered_map<int64_t, AccountsData> accounts;
    auto read = db::query_each(c, "SELECT id, name, code FROM accounts WHERE deleted IS NULL",
                               [&](const db::Statement& row) {
                                   accounts[row.int64(0)] = AccountsData{row.text(1), row.text(2)};
                               });
    if (!read) return read;
    for (auto& row : ob.Accounts) {
        auto it = accounts.find(row.AccountID);
        if (it == accounts.end())
            return std::unexpected("Account with id " + std::to_string(row.AccountID) + " is invalid");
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
        if (auto a = helpers::CheckAmount("debit", row.Debit); !a) return a;
        if (auto a = helpers::CheckAmount("credit", row.Credit); !a) return a;
        auto group = IsSubAccountsExist(c, row.AccountID);
        if (!group) return std::unexpected(group.error());
        if (*group) return fail("Only child accounts are allowed to use");
        if (row.Debit > 0 && row.Debit == row.Credit)
            return fail("Debit and credit can't be equal on same account");
        if (row.Debit > 0 && row.Credit > 0)
            return fail("Debit and credit can't be both greater than 0 on same account");
        debit += row.Debit;
        credit += row.Credit;
    }
    if (helpers::RoundTwoDecimal(debit) != helpers::RoundTwoDecimal(credit))
        return fail("Total debit and total credit to not match");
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

void create(api::Request& req, api::Response& w) {
    auto h = RequestDatabase(req, w);
    if (!h) return;
    auto acc = access::ForRequest(req);
    acc.SetEntityNameManually("OpeningBalance");
    if (auto e = acc.HasAccess("A"); !e) return APIResult{}.SetError(w, e.error());
    OpeningBalance ob;
    if (auto d = json::decode(req.body, ob); !d) return APIResult{}.SetError(w, d.error());
    if (ob.BalanceDate.empty()) return APIResult{}.SetError(w, "Open balance date can't be empty");
    auto date = helpers::GetISO8601Date(ob.BalanceDate);
    if (!date) return APIResult{}.SetError(w, date.error());
    ob.BalanceDate = std::move(*date);
    if (ob.Name.empty()) ob.Name = "Opening balance " + ob.BalanceDate;
    ob.ID = 0;
    ob.Sync = {};
    auto saved = h->Database->write([&](db::Conn& c) -> db::Status {
        if (auto f = filterOpeningBalanceAccounts(c, ob); !f) return f;
        if (auto r = checkRows(c, ob); !r) return r;
        if (auto s = db::insert(c, ob); !s) return s;
        JournalEntry e = entryOf(ob);
        return PostJournalEntry(c, e, /*keep_sorting=*/true);
    });
    if (!saved) return APIResult{}.SetError(w, saved.error());
    APIResult{}.SetSuccess(w, std::string());
}

// Deleting the entry of an opening balance removes the balance.
db::Status reverseOpeningBalance(db::Conn& c, const JournalEntry& entry) {
    auto found = db::find<OpeningBalance>(c, entry.OpeningBalanceID);
    if (!found) return std::unexpected(found.error());
    if (!*found) return fail("record not found");
    OpeningBalance& ob = **found;
    if (ob.Sync.ServerID > 0) {
        if (auto s = db::update(c, ob); !s) return s;
        if (auto d = db::soft_delete<OpeningBalance>(c, ob.ID); !d) return std::unexpected(d.error());
        return {};
    }
    if (auto d = db::hard_delete<OpeningBalance>(c, ob.ID); !d) return std::unexpected(d.error());
    return {};
}

}  // namespace

void OpeningBalance::Handler(api::Router& r) {
    r.post("/openingbalance", create);
    RegisterSourceReversal(SourceReversalStep::OpeningBalance, reverseOpeningBalance);
}

}  // namespace tolva::services
