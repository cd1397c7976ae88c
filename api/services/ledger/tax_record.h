// Taxes (`Tax`, table `taxes`): a rate, the two balance-sheet accounts its
// amounts post to and the VAT declaration lines its rows feed. The record is
// also the service type (routes under /taxes, taxes.cpp); the look-ups that
// documents call while they post are declared in taxes.h.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "api/db/record.h"
#include "api/services/ledger/accounts_record.h"

namespace tolva::api {
class Router;
}
namespace tolva::db {
class Database;
}

namespace tolva::services {

struct Tax {
    int64_t ID = 0;
    std::string Name;
    std::string Code;      // free short code
    std::string Type;      // VAT, CIT, PIT, ET, DST or PT in any letter case, stored as sent
    double StateRate = 0;  // percent
    double CountyRate = 0;
    double CityRate = 0;
    // Stored as the request sent it; every answer and every reader takes the
    // sum of the three rates instead (GetTaxRate).
    double TotalRate = 0;
    Accounts SalesAccount;     // joined by list, get and the type list
    Accounts PurchaseAccount;  // likewise
    int64_t SalesAccountID = 0;
    int64_t PurchaseAccountID = 0;
    // Comma-separated VAT declaration codes (blanks ignored): the lines fed by
    // the net amount of sales and purchase rows and by their tax amount.
    std::string VatCodesSale;
    std::string VatCodesPurchase;
    std::string VatCodesSaleTax;
    std::string VatCodesPurchaseTax;
    db::SyncFields Sync;

    void Handler(api::Router& r);
    // TotalRate = StateRate + CountyRate + CityRate, returned as well: the one
    // place a tax's rate is computed.
    double GetTaxRate() {
        TotalRate = StateRate + CountyRate + CityRate;
        return TotalRate;
    }
    // Raises "missing_taxes" while there is no tax, else withdraws it.
    static void CheckStatus(db::Database& database);
};

// The six tax types.
bool IsTaxType(std::string_view upper);

}  // namespace tolva::services

template <>
struct tolva::db::Table<tolva::services::Tax> {
    using T = tolva::services::Tax;
    static constexpr std::string_view name = "taxes";
    static constexpr auto fields =
        db::Fields{field("id", &T::ID, "integer primary key autoincrement"),
                   field("name", &T::Name, "varchar(30)"),
                   field("code", &T::Code, "varchar(20)"),
                   field("type", &T::Type, "varchar(5)"),
                   field("staterate", &T::StateRate, "double(10,4)"),
                   field("countyrate", &T::CountyRate, "double(10,4)"),
                   field("cityrate", &T::CityRate, "double(10,4)"),
                   field("totalrate", &T::TotalRate, "double"),
                   field("sales_account", &T::SalesAccount).json_only(),
                   field("purchase_account", &T::PurchaseAccount).json_only(),
                   field("sales_account_id", &T::SalesAccountID, "integer").ref<services::Accounts>(),
                   field("purchase_account_id", &T::PurchaseAccountID, "integer").ref<services::Accounts>(),
                   field("vatcode_sale", &T::VatCodesSale, "varchar(20)"),
                   field("vatcode_purchase", &T::VatCodesPurchase, "varchar(20)"),
                   field("vatcode_sale_tax", &T::VatCodesSaleTax, "varchar(20)"),
                   field("vatcode_purchase_tax", &T::VatCodesPurchaseTax, "varchar(20)"),
                   sync_fields(&T::Sync)};
};
TOLVA_STORED_RECORD_EXTERN(tolva::services::Tax);
