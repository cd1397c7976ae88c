// The checks every document row passes before and after its totals are
// computed: sales invoices, sales receipts, purchase invoices and expense
// reports call the same functions, so a row refused on one document is
// refused on all of them.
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

// The amounts computed for a row, or summed for a document.
struct TotalFigures {
    double Total = 0;  // gross
    double Subtotal = 0;
    double TaxTotal = 0;
    double Discount = 0;
};

// Computed amounts are bounded like the figures they come from, so that no
// document stores or posts a total beyond the limit (a price of 1e12 times a
// quantity of 1e12 is refused, not stored). The first of Total, Subtotal,
// Tax total and Discount that is beyond the limit:
//   "Row #<n>: <field> must be a number between ..." for a row (`row_number`
//   from 1), "<field> must be a number between ..." for the document (0).
std::expected<void, std::string> ValidateTotals(size_t row_number, const TotalFigures& totals);

}  // namespace tolva::services
