// Fixed assets, the company's long-lived property that is amortised over its
// life (`FixedAssets`, table `fixed_assets`). The item picker offers them
// after the items; a selling document row may name one. The record is also
// the service type: Handler registers the routes under /fixedassets
// (fixed_assets.cpp, fixed_assets_import.cpp, amortisation.cpp).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "api/db/record.h"
#include "api/db/record_members.h"
#include "api/services/ledger/accounts_record.h"
#include "api/services/sales/unit_record.h"

namespace tolva::api {
class Router;
}

namespace tolva::services {

struct FixedAssets {
    int64_t ID = 0;
    std::string Name;  // required
    std::string Code;  // required, may repeat
    // The value left after the documents that buy and sell the asset: derived
    // from BasePrice and them (fixed_asset_prices.h), stored for the reads.
    double PurchasePrice = 0;
    std::string PurchaseDate;            // YYYY-MM-DD, required
    double StartingPrice = 0;            // the value amortisation starts from
    std::string StartingDate;            // YYYY-MM-DD, required
    int64_t Amortization = 0;            // whole percent per period: not 0, at most 100
    std::string AmortizationType = "M";  // "M", "Q" or "Y": the period of the rate
    int64_t UnitID = 0;                  // 0 = none
    ::tolva::services::Unit Unit;
    int64_t ExpenseAccountID = 0;
    Accounts ExpenseAccount;
    int64_t AmortizationAccountID = 0;  // a BSL account
    Accounts AmortizationAccount;
    int64_t FixedAssetsAccountID = 0;  // a BSL account
    Accounts FixedAssetsAccount;
    // The purchase price as the user gave it, before any document bought or
    // sold the asset; it travels like the user's other fields. None: a row
    // from before it, or from a machine that does not send it, whose price
    // is taken as meant now when it is first derived.
    std::optional<double> BasePrice;
    db::SyncFields Sync;

    TOLVA_RECORD_MEMBERS(FixedAssets);

    void Handler(api::Router& r);
};

}  // namespace tolva::services

template <>
struct tolva::db::Table<tolva::services::FixedAssets> {
    using F = tolva::services::FixedAssets;
    static constexpr std::string_view name = "fixed_assets";
    static constexpr auto fields = db::Fields{
        field("id", &F::ID, "integer primary key autoincrement"),
        field("name", &F::Name, "varchar(100)"),
        field("code", &F::Code, "varchar(30)"),
        field("purchase_price", &F::PurchasePrice, "double(10,2)"),
        field("purchase_date", &F::PurchaseDate, "varchar(10)"),
        field("starting_price", &F::StartingPrice, "double(10,2)"),
        field("starting_date", &F::StartingDate, "varchar(10)"),
        field("amortization", &F::Amortization, "integer"),
        field("amortization_type", &F::AmortizationType, "varchar(1)").def("'M'"),
        field("unit_id", &F::UnitID, "integer").ref<services::Unit>(),
        field("unit", &F::Unit).json_only(),
        field("expense_account_id", &F::ExpenseAccountID, "integer").ref<services::Accounts>(),
        field("expense_account", &F::ExpenseAccount).json_only(),
        field("amortization_account_id", &F::AmortizationAccountID, "integer").ref<services::Accounts>(),
        field("amortization_account", &F::AmortizationAccount).json_only(),
        field("fixed_assets_account_id", &F::FixedAssetsAccountID, "integer").ref<services::Accounts>(),
        field("fixed_assets_account", &F::FixedAssetsAccount).json_only(),
        field("base_price", &F::BasePrice, "double(10,2)"),
        sync_fields(&F::Sync)};
};
TOLVA_STORED_RECORD_EXTERN(tolva::services::FixedAssets);
