// The chart of accounts service: routes under /accounts.
#include "api/services/ledger/accounts.h"

#include <unordered_set>

#include "api/services/crud.h"
#include "api/services/ledger/accounts_internal.h"

namespace tolva::services {
namespace {

std::string upper(std::string s) {
    for (char& ch : s)
        if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
    return s;
}

// On the type as sent: no cash-flow type without a cash-flow line, and the
// side of an income-statement account follows from its type.
void normaliseCashFlow(Accounts& a) {
    if (a.CashFlowStatementsID == 0) {
        a.CashFlowType.clear();
        return;
    }
    if (a.CashFlowStatementsID > 0 && !a.CashFlowType.empty()) {
        if (a.Type == kAccountTypeRevenues)
            a.CashFlowType = "C";
        else if (a.Type == kAccountTypeExpenses)
            a.CashFlowType = "D";
    }
}

// True when `id` is met walking up the parent chain from `start`. The walk
// stops at the top, at a missing account and on a cycle in stored data.
db::Result<bool> isAboveOrSelf(db::Conn& c, int64_t id, int64_t start) {
    std::unordered_set<int64_t> seen;
    for (int64_t cur = start; cur > 0 && seen.insert(cur).second;) {
        if (cur == id) return true;
        auto parent = TRY(
            db::query_one<int64_t>(c, "SELECT parent FROM accounts WHERE id = ? AND " TOLVA_LIVE_ROW, cur));
        if (!parent) break;
        cur = *parent;
    }
    return false;
}

// A balance-sheet account never names an income-statement line: the
// statements would count it twice, and the login's repair clears such links.
db::Status noIncomeLineOnBalanceSheet(const Accounts& a) {
    if (a.IncStateID > 0 && (a.Type == "BSL" || a.Type == "BSR"))
        return crud::Fail("Balance sheet account can't have an income statement line");
    return {};
}

// The rules of create and update; the first failing one answers. A
// sub-account takes its parent's type.
db::Status rules(db::Conn& c, Accounts& a) {
    if (a.Name.empty()) return crud::Fail("Account name is mandatory");
    if (a.Code.empty()) return crud::Fail("Account code is mandatory");
    if (a.Parent == 0 && !IsAccountType(a.Type))
        return crud::Fail(
            "Parent account requires type (BS(LR) - balance sheet account | IS - income statement account)");
    if (a.Parent > 0) {
        const std::string_view invalid = "Parent account is invalid";
        auto parent = TRY(db::find<Accounts>(c, a.Parent));
        if (!parent || a.ID == a.Parent) return crud::Fail(invalid);
        // Never beneath one of its own sub-accounts.
        if (a.ID > 0 && TRY(isAboveOrSelf(c, a.ID, parent->Parent))) return crud::Fail(invalid);
        a.Type = parent->Type;
        if (!IsAccountType(a.Type)) return crud::Fail("Parent account type is empty or invalid");
    }
    if (!a.DefaultBalance.empty() && a.DefaultBalance != "D" && a.DefaultBalance != "C")
        return crud::Fail("Default balance is invalid (must be empty, D - debit, C - credit)");
    if (a.IncStateID > 0 && !TRY(db::find<IS>(c, a.IncStateID)))
        return crud::Fail("Invalid incoming statement");
    if (a.CashFlowStatementsID > 0) {
        if (!TRY(db::find<CashFlowStatements>(c, a.CashFlowStatementsID)))
            return crud::Fail("Invalid cashflow statement");
        if (a.CashFlowType != "C" && a.CashFlowType != "D" && a.CashFlowType != "DC")
            return crud::Fail("Missing cashflow debit and/or credit");
    }
    return {};
}

// Journal rows of any entry, or a contact's receivable or payable account.
db::Result<bool> isUsed(db::Conn& c, int64_t id) {
    auto rows = TRY(
        db::query_one<int64_t>(c, "SELECT count(*) FROM journal_entry_accounts WHERE account_id = ?", id));
    if (rows.value_or(0) > 0) return true;
    auto contacts = TRY(db::query_one<int64_t>(c,
                                               "SELECT count(*) FROM contacts WHERE " TOLVA_LIVE_ROW " AND "
                                               "(account_receivable_id = ? OR account_payable_id = ?)",
                                               id, id));
    return contacts.value_or(0) > 0;
}

// The answer of the list, and of create and update: the request's query.
db::Result<std::vector<Accounts>> listFor(crud::Call& call) {
    return accounts_detail::ListAccounts(call.c, call.req.query_value("q"), call.req.query_value("type"));
}

struct AccountResource {
    using Record = Accounts;
    static constexpr std::string_view path = "/accounts";
    static constexpr std::string_view not_found = "Account not found";
    static constexpr bool checks_rights = true;

    static db::Result<std::vector<Accounts>> list(crud::Call& call) { return listFor(call); }

    // One account names its parent in short form and its income-statement
    // line; either is left empty when it no longer exists.
    static db::Status complete(crud::Call& call, Accounts& a) {
        if (a.Parent > 0)
            if (auto p = TRY(db::find<Accounts>(call.c, a.Parent)))
                a.ParentAccount = IncState{p->ID, p->Name, p->Parent, p->Code, p->Type};
        if (a.IncStateID > 0)
            if (auto line = TRY(db::find<IS>(call.c, a.IncStateID))) a.IncState = std::move(*line);
        return {};
    }

    static void prepare(crud::Call&, Accounts& a) {
        a.Type = upper(a.Type);
        a.Protected = 0;
        normaliseCashFlow(a);
    }
    static db::Status validate(crud::Call& call, Accounts& a) { return rules(call.c, a); }

    // A protected account keeps everything but its name, code and line; what
    // is stored never gives a balance-sheet account a line.
    static db::Status before_write(crud::Call& call, Accounts& a) {
        if (call.action != crud::Action::Update) return noIncomeLineOnBalanceSheet(a);
        auto stored = TRY(crud::Load<Accounts>(call.c, a.ID));
        if (stored.Protected != 1) return noIncomeLineOnBalanceSheet(a);
        if (!a.Name.empty()) stored.Name = a.Name;
        if (!a.Code.empty()) stored.Code = a.Code;
        if (a.IncStateID != 0) stored.IncStateID = a.IncStateID;
        a = std::move(stored);
        return noIncomeLineOnBalanceSheet(a);
    }

    static db::Result<std::vector<Accounts>> answer(crud::Call& call, const Accounts&) {
        return listFor(call);
    }

    // An account in use is archived and answered; one that is not is
    // removed and the answer is empty. Its direct sub-accounts move up one
    // level by the deletion's own triggers, as on every machine receiving it.
    static db::Result<std::optional<Accounts>> remove(crud::Call& call) {
        auto a = TRY(crud::Load<Accounts>(call.c, PathID(call.req), "Account is invalid"));
        if (a.Protected == 1) return crud::Fail("Protected account can't be deleted.");
        TRY(crud::CheckRights<AccountResource>(call));
        if (TRY(isUsed(call.c, a.ID))) {
            a.IsArchived = 1;
            TRY(db::update(call.c, a));
            return a;
        }
        TRY(crud::Remove(call.c, a));
        return std::nullopt;
    }
};

db::Result<Accounts> unarchive(crud::Call& call) {
    auto a = TRY(crud::Load<Accounts>(call.c, PathID(call.req), "Account is invalid"));
    a.IsArchived = 0;
    TRY(db::update(call.c, a));
    return a;
}

}  // namespace

void Accounts::Handler(api::Router& r) {
    crud::Routes<AccountResource>(r);
    crud::Route<AccountResource, crud::Action::Update, unarchive>(r, "GET",
                                                                  "/accounts/unarchive/{id:[0-9]+}");
}

}  // namespace tolva::services
