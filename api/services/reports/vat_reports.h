// The VAT reports: the monthly VAT declaration (GET
// /reports/vat-declaration/{year}/{month}, registered with the /vatcodes
// routes) and the VAT return of a date range (GET /vatreturns).
//
// Both read the rows of sales invoices, sales receipts, purchase invoices and
// expense reports with SQL on their tables; a kind whose table is not there
// counts as none. Soft-deleted documents count nowhere. Nothing is stored.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "api/db/record.h"
#include "api/db/sqlite.h"
#include "api/http/http.h"
#include "api/services/ledger/tax_record.h"
#include "api/services/ledger/vat_codes_record.h"

namespace tolva::api {
class Router;
}

namespace tolva::services {

// Every live declaration line in sort-key order with its amount for the
// month: the rows of the month's documents that are not drafts feed the
// lines their tax's code lists name, then the formulas are evaluated in line
// order, left to right without precedence. `year` and `month` are the path's
// digits; a one-digit month gets a leading 0.
db::Result<std::vector<VatCodes>> ComputeVatDeclaration(db::Conn& c, std::string_view year,
                                                        std::string_view month);
// The route's handler (the V right on VatCodes is checked here).
void VatDeclaration(api::Request& req, api::Response& w);

// One VAT tax of the return.
struct VatReturn {
    Tax Taxes;  // TotalRate set, its account objects empty
    double TotalVatSales = 0;
    double TotalVatPurchases = 0;
    double TotalSalesExcludingVat = 0;
    double TotalPurchasesExcludingVat = 0;
    double NetVatToPaid = 0;
};

// The answer of /vatreturns and its service.
struct VatReturns {
    double NetVatToPaid = 0;
    std::vector<::tolva::services::VatReturn> VatReturn;  // one per listed tax

    void Handler(api::Router& r);
};

// The return over [start, end] (checked date texts, both included).
db::Result<VatReturns> ComputeVatReturns(db::Conn& c, const std::string& start, const std::string& end);

}  // namespace tolva::services

template <>
struct tolva::db::Table<tolva::services::VatReturn> {
    using V = tolva::services::VatReturn;
    static constexpr auto fields =
        db::Fields{field("tax", &V::Taxes),
                   field("total_vat_sales", &V::TotalVatSales),
                   field("total_vat_purchases", &V::TotalVatPurchases),
                   field("total_sales_excluding_vat", &V::TotalSalesExcludingVat),
                   field("total_purchases_excluding_vat", &V::TotalPurchasesExcludingVat),
                   field("net_vat_to_paid", &V::NetVatToPaid)};
};

template <>
struct tolva::db::Table<tolva::services::VatReturns> {
    using V = tolva::services::VatReturns;
    static constexpr auto fields =
        db::Fields{field("net_vat_to_paid", &V::NetVatToPaid), field("vat_returns", &V::VatReturn)};
};
