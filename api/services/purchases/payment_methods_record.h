// Payment methods (`PaymentMethods`, table `payment_methods`): the ways money
// moves, each named by the bank accounts, cash registers and settlement
// accounts. The record is also the service type (routes under
// /paymentmethods, payment_methods.cpp).
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "api/db/record.h"
#include "api/db/sqlite.h"

namespace tolva::api {
class Router;
}
namespace tolva::db {
class Database;
}

namespace tolva::services {

struct PaymentMethods {
    int64_t ID = 0;
    std::string Description;  // required
    int64_t IsCash = 0;       // 1 for a cash method, else 0; stored and answered only
    db::SyncFields Sync;

    void Handler(api::Router& r);
    // Raises "missing_payments" while there is no payment method, else
    // withdraws it; nothing when the methods cannot be read.
    static void CheckStatus(db::Database& database);
};

// The live payment method with that id; "Payment method not found" when
// there is none, another read error as its text.
db::Result<PaymentMethods> GetPaymentMethodByID(db::Conn& c, int64_t id);

}  // namespace tolva::services

template <>
struct tolva::db::Table<tolva::services::PaymentMethods> {
    using P = tolva::services::PaymentMethods;
    static constexpr std::string_view name = "payment_methods";
    static constexpr auto fields =
        db::Fields{field("id", &P::ID, "integer primary key autoincrement"),
                   field("description", &P::Description, "varchar(200)"),
                   field("is_cash", &P::IsCash, "integer(1)"), sync_fields(&P::Sync)};
};
TOLVA_STORED_RECORD_EXTERN(tolva::services::PaymentMethods);
