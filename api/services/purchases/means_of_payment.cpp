// Bank accounts, cash registers and settlement accounts: one family of
// services with the same five routes and the same rules; Kind<M> states
// where the members differ.
#include "api/helpers/notifications.h"
#include "api/services/crud.h"
#include "api/services/document.h"
#include "api/services/purchases/means_record.h"

namespace tolva::services {
namespace {

constexpr std::string_view kNoPaymentMethod = "Payment method does not exist";

template <class M>
struct Kind;

template <>
struct Kind<BankAccounts> {
    static constexpr std::string_view path = "/bankaccounts";
    static constexpr std::string_view no_name = "Bank account name is mandatory";
    static constexpr std::string_view not_found = "Bank account not found";
    // A payment method that cannot be read for another reason answers that reason.
    static constexpr bool method_error_as_is = true;
    // A get that fails for another reason than a missing row answers that reason.
    static constexpr bool get_error_as_is = true;
    static void status(db::Database& database) { BankAccounts::CheckStatus(database); }
};

template <>
struct Kind<CashRegisters> {
    static constexpr std::string_view path = "/cashregisters";
    static constexpr std::string_view no_name = "Cash register name is mandatory";
    static constexpr std::string_view not_found = "Cash register not found";
    static constexpr bool method_error_as_is = false;
    static constexpr bool get_error_as_is = true;
    static void status(db::Database& database) { CashRegisters::CheckStatus(database); }
};

template <>
struct Kind<Settlements> {
    static constexpr std::string_view path = "/settlements";
    static constexpr std::string_view no_name = "Settlement name is mandatory";
    static constexpr std::string_view not_found = "Settlement account not found";
    static constexpr bool method_error_as_is = false;
    static constexpr bool get_error_as_is = false;
};

// Whether a live row of T has the id that `m` names under `key`: one deleted
// since it was picked is named, as a document's save names it; an id no row
// ever had answers `missing`.
template <class T, class M>
db::Status exists(db::Conn& c, const M& m, std::string_view key, int64_t id, std::string_view missing) {
    auto n = TRY(db::count<T>(c, "id = ?", id));
    if (n > 0) return {};
    TRY(document::CheckSavedLink(c, m, key));
    return crud::Fail(missing);
}

// The rules of create and update, after the rights; the first failure
// answers. An id below 0 passes without a look-up.
template <class M>
db::Status rules(db::Conn& c, const M& m) {
    if (m.Name.empty()) return crud::Fail(Kind<M>::no_name);
    if (m.AccountID == 0) return crud::Fail("Account is mandatory");
    if (m.PaymentMethodID == 0) return crud::Fail("Payment method is mandatory");
    if (m.CurrencyID == 0) return crud::Fail("Currency is mandatory");
    if (m.AccountID > 0) TRY(exists<Accounts>(c, m, "account_id", m.AccountID, "Account does not exist"));
    if (m.PaymentMethodID > 0) {
        auto found = db::find<PaymentMethods>(c, m.PaymentMethodID);
        if (!found)
            return std::unexpected(Kind<M>::method_error_as_is ? found.error() : db::Error(kNoPaymentMethod));
        if (!*found) {
            TRY(document::CheckSavedLink(c, m, "paymentmethod_id"));
            return crud::Fail(kNoPaymentMethod);
        }
    }
    if (m.CurrencyID > 0) TRY(exists<Currency>(c, m, "currency_id", m.CurrencyID, "Currency does not exist"));
    return {};
}

// The payment method (with `method`), the ledger account and the currency
// that a means names; a reference that cannot be read stays empty.
template <class M>
db::Status fill(db::Conn& c, M& m, bool method) {
    if (method)
        if (auto p = TRY(db::find<PaymentMethods>(c, m.PaymentMethodID))) m.PaymentMethod = std::move(*p);
    if (auto a = TRY(db::find<Accounts>(c, m.AccountID))) m.Account = std::move(*a);
    if (auto cur = TRY(db::find<Currency>(c, m.CurrencyID))) m.Currency = std::move(*cur);
    return {};
}

template <class M>
struct Quiet {
    using Record = M;
    static constexpr std::string_view path = Kind<M>::path;
    static constexpr std::string_view not_found = Kind<M>::not_found;
    static constexpr bool checks_rights = true;

    static db::Status validate(crud::Call& call, M& m) { return rules(call.c, m); }

    // The list answers the account and currency of each means, the single
    // record its payment method too.
    static db::Result<std::vector<M>> list(crud::Call& call) {
        auto all = TRY(db::select<M>(call.c));
        for (auto& m : all) TRY(fill(call.c, m, false));
        return all;
    }
    static db::Status complete(crud::Call& call, M& m) { return fill(call.c, m, true); }
};

// Create and delete run the member's setup check (where it has one); an
// update never does.
template <class M>
struct Checked : Quiet<M> {
    static constexpr unsigned routes = crud::List | crud::Create | crud::Delete;
    static void status(db::Database& database) {
        if constexpr (requires { Kind<M>::status(database); }) Kind<M>::status(database);
    }
};

// The single record: a read that fails for another reason than a missing
// row answers that reason, except for settlement accounts.
template <class M>
void getOne(api::Request& req, api::Response& w) {
    crud::Run<Quiet<M>>(req, w, crud::Action::Get, [](crud::Call& call) -> db::Result<M> {
        auto found = db::find<M>(call.c, PathID(call.req));
        if (!found)
            return std::unexpected(Kind<M>::get_error_as_is ? found.error() : db::Error(Kind<M>::not_found));
        if (!*found) return crud::Fail(Kind<M>::not_found);
        TRY(fill(call.c, **found, true));
        return std::move(**found);
    });
}

template <class M>
void mount(api::Router& r) {
    crud::Routes<Checked<M>>(r);
    const std::string one = std::string(Kind<M>::path) + "/{id:[0-9]+}";
    r.get_reading(one, &getOne<M>);
    r.put(one, &crud::Resource<Quiet<M>>::update);
}

// Raises the wizard notification of a member: SUCCESS while a live row
// exists, else ERROR. Every run sends the list; a failed read changes nothing.
template <class M>
void wizardStatus(db::Database& database, const char* id, const char* service, const char* caption,
                  const char* good, const char* missing) {
    auto n = database.read([](db::Conn& c) { return db::count<M>(c); });
    if (!n) return;
    if (*n > 0)
        helpers::AddNotification(id, "SUCCESS", service, caption, good, std::string("wizard"));
    else
        helpers::AddNotification(id, "ERROR", service, caption, missing, std::string("wizard"));
}

template <class M>
db::Result<M> byID(db::Conn& c, int64_t id, std::string_view missing) {
    auto m = TRY(crud::Load<M>(c, id, missing));
    TRY(fill(c, m, true));
    return m;
}

}  // namespace

db::Result<BankAccounts> GetBankAccountByID(db::Conn& c, int64_t id) {
    return byID<BankAccounts>(c, id, crud::kRecordNotFound);
}

db::Result<CashRegisters> GetCashRegisterByID(db::Conn& c, int64_t id) {
    return byID<CashRegisters>(c, id, "Cash register not found");
}

void BankAccounts::CheckStatus(db::Database& database) {
    wizardStatus<BankAccounts>(database, "wizard_bankaccount", "bankaccounts", "Bank Account",
                               "Bank account is good", "No bank account");
}

void CashRegisters::CheckStatus(db::Database& database) {
    wizardStatus<CashRegisters>(database, "wizard_cashregister", "cashregisters", "Cash Register",
                                "Cash register is good", "No cash register");
}

void BankAccounts::Handler(api::Router& r) {
    mount<BankAccounts>(r);
}
void CashRegisters::Handler(api::Router& r) {
    mount<CashRegisters>(r);
}
void Settlements::Handler(api::Router& r) {
    mount<Settlements>(r);
}

}  // namespace tolva::services
