/*
 * Guards both ends of the totals computation with bounds checks on the entered figures and the
 * computed amounts, each stopping at the first refusal, and looks up the tax rates that the
 * computation takes as input.
 */
#include "api/services/sales/document_rows.h"

#include "api/db/orm.h"
#include "api/helpers/money.h"
#include "api/services/ledger/tax_record.h"
#include "api/services/sales/document_totals.h"

namespace tolva::services {

std::expected<void, std::string> ValidateRowFigures(size_t row_number, const RowFigures& row) {
    const std::string prefix = "Row #" + std::to_string(row_number) + ": ";
    auto fail = [&](std::string_view text) { return std::unexpected(prefix + std::string(text)); };
    // The bound check runs before the sign checks because a NaN would pass those: NaN < 0 is
    // false.
    for (auto [field, value] : {std::pair{"Price", row.Price},
                                {"Quantity", row.Quantity},
                                {"Discount", row.Discount},
                                {"Discount percentage", row.Discountpercentage}})
        if (auto r = helpers::CheckAmount(field, value); !r) return fail(r.error());
    if (row.Discount < 0) return fail("Discount can't be negative");
    if (row.Discountpercentage < 0) return fail("Discount percentage can't be negative");
    return {};
}

std::expected<void, std::string> ValidateTotals(size_t row_number, const TotalFigures& totals) {
    const std::string prefix = row_number == 0 ? "" : "Row #" + std::to_string(row_number) + ": ";
    // No sign check follows as in ValidateRowFigures, since the totals of a return are negative.
    for (auto [field, value] : {std::pair{"Total", totals.Total},
                                {"Subtotal", totals.Subtotal},
                                {"Tax total", totals.TaxTotal},
                                {"Discount", totals.Discount}})
        if (auto r = helpers::CheckAmount(field, value); !r) return std::unexpected(prefix + r.error());
    return {};
}

db::Result<std::vector<double>> CalculationRates(db::Conn& c, const std::vector<int64_t>& tax_ids) {
    std::vector<double> rates;
    rates.reserve(tax_ids.size());
    for (int64_t id : tax_ids) {
        auto tax = db::find<Tax>(c, id);
        if (!tax) return std::unexpected(tax.error());
        // Each id adds exactly one rate, so rates[i] stays matched to row i: a tax at 22 percent
        // followed by a row without a tax gives {22, 0}. Leaving out a missing tax would shift the
        // later rates to the wrong rows.
        rates.push_back(*tax ? (*tax)->GetTaxRate() : 0);
    }
    return rates;
}

}  // namespace tolva::services
