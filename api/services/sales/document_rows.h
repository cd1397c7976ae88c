// The checks every document row passes before its totals are computed: sales
// invoices, sales receipts and purchase invoices call the same function, so a
// row refused on one document is refused on all of them.
#pragma once

#include <cstddef>
#include <expected>
#include <string>

namespace tolva::services {

struct RowFigures {
    double Price = 0;
    double Quantity = 0;
    double Discount = 0;            // an amount off the row's gross
    double Discountpercentage = 0;  // a percentage off the row's gross
};

// `row_number` counts from 1. Refusals, the first that applies:
//   "Row #<n>: <field> must be a number between ..." (helpers::CheckAmount) for
//   a price, quantity or discount that is not finite or beyond the limit;
//   "Row #<n>: Discount can't be negative";
//   "Row #<n>: Discount percentage can't be negative".
// A negative discount would let the row keep amounts chosen by the client,
// which would then be posted and fed into VAT.
std::expected<void, std::string> ValidateRowFigures(size_t row_number, const RowFigures& row);

}  // namespace tolva::services
