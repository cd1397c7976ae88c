// The calculator of the pages: net, VAT and gross of a list of rows, rounded
// as the documents round.
#pragma once

#include <optional>
#include <vector>

#include "api/db/record.h"

namespace tolva::api {
class Router;
struct Request;
struct Response;
}  // namespace tolva::api

namespace tolva::services {

struct CalculatorVATRow {
    double Price = 0;  // unit price without VAT
    double Quantity = 0;
    double VatRate = 0;   // percent
    double SubTotal = 0;  // computed: quantity x price, not rounded
    double VatTotal = 0;  // computed, rounded to cents
    double Total = 0;     // computed, rounded to cents
};

struct Calculator {
    std::optional<std::vector<CalculatorVATRow>> ItemRows;  // null when the body had none
    double SubTotal = 0;
    double VatTotal = 0;
    double Total = 0;

    void Handler(api::Router& r);
    void calcTotals(api::Request& req, api::Response& res);
};

// Fills the computed fields of every row and the totals: sums in row order,
// not rounded again.
void CalculateTotals(Calculator& calc);

}  // namespace tolva::services

template <>
struct tolva::db::Table<tolva::services::CalculatorVATRow> {
    using R = tolva::services::CalculatorVATRow;
    static constexpr auto fields = db::Fields{
        field("price", &R::Price),       field("qty", &R::Quantity),      field("vatrate", &R::VatRate),
        field("subTotal", &R::SubTotal), field("vatTotal", &R::VatTotal), field("total", &R::Total)};
};

template <>
struct tolva::db::Table<tolva::services::Calculator> {
    using C = tolva::services::Calculator;
    static constexpr auto fields =
        db::Fields{field("items", &C::ItemRows).json_only(), field("subTotal", &C::SubTotal),
                   field("vatTotal", &C::VatTotal), field("total", &C::Total)};
};
