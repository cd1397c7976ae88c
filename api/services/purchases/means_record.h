// The means of payment: bank accounts (`BankAccounts`, table
// `bank_accounts`), cash registers (`CashRegisters`, `cash_registers`) and
// settlement accounts (`Settlements`, `settlements`). Each is tied to one
// ledger account, whose balance is its balance, one payment method and one
// currency. The records are also the service types (routes under
// /bankaccounts, /cashregisters and /settlements, means_of_payment.cpp).
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "api/db/record.h"
#include "api/db/sqlite.h"
#include "api/services/ledger/accounts_record.h"
#include "api/services/ledger/currency_record.h"
#include "api/services/purchases/payment_methods_record.h"

namespace tolva::api {
class Router;
}
namespace tolva::db {
class Database;
}

namespace tolva::services {

struct BankAccounts {
    int64_t ID = 0;
    std::string Name;  // required
    std::string Iban;  // free text
    int64_t AccountID = 0;
    int64_t PaymentMethodID = 0;
    PaymentMethods PaymentMethod;  // filled by get, empty in the list
    int64_t CurrencyID = 0;
    Accounts Account;
    ::tolva::services::Currency Currency;
    db::SyncFields Sync;

    void Handler(api::Router& r);
    // "wizard_bankaccount": SUCCESS while a bank account exists, else ERROR.
    static void CheckStatus(db::Database& database);
};

struct CashRegisters {
    int64_t ID = 0;
    std::string Name;
    int64_t AccountID = 0;
    int64_t PaymentMethodID = 0;
    PaymentMethods PaymentMethod;
    int64_t CurrencyID = 0;
    Accounts Account;
    ::tolva::services::Currency Currency;
    db::SyncFields Sync;

    void Handler(api::Router& r);
    // "wizard_cashregister": SUCCESS while a cash register exists, else ERROR.
    static void CheckStatus(db::Database& database);
};

struct Settlements {
    int64_t ID = 0;
    std::string Name;
    int64_t AccountID = 0;
    int64_t PaymentMethodID = 0;
    PaymentMethods PaymentMethod;
    int64_t CurrencyID = 0;
    Accounts Account;
    ::tolva::services::Currency Currency;
    db::SyncFields Sync;

    void Handler(api::Router& r);
};

// The live bank account with its payment method, account and currency; the
// read error ("record not found" for an unknown id) otherwise.
db::Result<BankAccounts> GetBankAccountByID(db::Conn& c, int64_t id);
// The live cash register likewise; "Cash register not found" for an unknown id.
db::Result<CashRegisters> GetCashRegisterByID(db::Conn& c, int64_t id);

}  // namespace tolva::services

namespace tolva::services::means_detail {
// The columns the three share, between id and the synchronisation fields; a
// settlement's account is cleared with the account it names.
template <class M>
constexpr auto Tail(bool account_may_be_empty = false) {
    using db::field;
    const auto account = field("account_id", &M::AccountID, "integer").template ref<services::Accounts>();
    return db::Fields{
        account_may_be_empty ? account.may_be_empty() : account,
        field("paymentmethod_id", &M::PaymentMethodID, "integer").template ref<services::PaymentMethods>(),
        field("paymentmethod", &M::PaymentMethod).json_only(),
        field("currency_id", &M::CurrencyID, "integer").template ref<services::Currency>(),
        field("account", &M::Account).json_only(),
        field("currency", &M::Currency).json_only()};
}
}  // namespace tolva::services::means_detail

template <>
struct tolva::db::Table<tolva::services::BankAccounts> {
    using B = tolva::services::BankAccounts;
    static constexpr std::string_view name = "bank_accounts";
    static constexpr auto fields =
        db::concat(db::Fields{field("id", &B::ID, "integer primary key autoincrement"),
                              field("name", &B::Name, "varchar(30)"), field("iban", &B::Iban, "varchar(34)")},
                   tolva::services::means_detail::Tail<B>(), db::Fields{sync_fields(&B::Sync)});
};
TOLVA_STORED_RECORD_EXTERN(tolva::services::BankAccounts);

template <>
struct tolva::db::Table<tolva::services::CashRegisters> {
    using R = tolva::services::CashRegisters;
    static constexpr std::string_view name = "cash_registers";
    static constexpr auto fields =
        db::concat(db::Fields{field("id", &R::ID, "integer primary key autoincrement"),
                              field("name", &R::Name, "varchar(30)")},
                   tolva::services::means_detail::Tail<R>(), db::Fields{sync_fields(&R::Sync)});
};
TOLVA_STORED_RECORD_EXTERN(tolva::services::CashRegisters);

template <>
struct tolva::db::Table<tolva::services::Settlements> {
    using S = tolva::services::Settlements;
    static constexpr std::string_view name = "settlements";
    static constexpr auto fields =
        db::concat(db::Fields{field("id", &S::ID, "integer primary key autoincrement"),
                              field("name", &S::Name, "varchar(30)")},
                   tolva::services::means_detail::Tail<S>(true), db::Fields{sync_fields(&S::Sync)});
};
TOLVA_STORED_RECORD_EXTERN(tolva::services::Settlements);
