// Row and document totals shared by the sales documents (invoices, receipts):
// each row's amounts from its price, quantity, rate and discount, the sums of
// the document, and the rounding of answers. `Doc` has Rows, Total, Subtotal,
// Discount and TaxTotal; its rows have the figures of an invoice row.
#pragma once

#include <vector>

#include "api/db/sqlite.h"
#include "api/helpers/cents.h"
#include "api/helpers/money.h"
#include "api/services/sales/document_rows.h"

namespace tolva::services {

// `rates[i]` is the tax rate in percent of row i. A row whose figures are
// refused (a negative discount) never reaches the arithmetic.
// The document's sums are taken in whole cents, so that a stored total is a
// cent amount (three rows of 20.16 total 60.48, not 60.480000000000004).
template <class Doc>
std::expected<void, std::string> ComputeDocumentTotals(Doc& doc, const std::vector<double>& rates) {
    helpers::Cents total, subtotal, discount;
    for (size_t i = 0; i < doc.Rows.size(); ++i) {
        auto& row = doc.Rows[i];
        if (auto ok =
                ValidateRowFigures(i + 1, {row.Price, row.Quantity, row.Discount, row.Discountpercentage});
            !ok)
            return ok;
        const double r = i < rates.size() ? rates[i] : 0;
        if (row.Discount > 0 && row.Discountpercentage > 0)
            return std::unexpected(std::string("Only one discount parameter is allowed"));
        if (row.Discountpercentage > 0) {
            auto t = helpers::CalculateTotalsWithDiscountWithPercantege(row.Price, row.Quantity, r,
                                                                        row.Discountpercentage);
            row.ItemSubtotal = t.net;
            row.TaxTotal = t.vat;
            row.Discount = t.discount;
            row.ItemTotal = t.gross;
        } else {
            auto t = helpers::CalculateTotalsWithDiscount(row.Price, row.Quantity, r, row.Discount);
            row.ItemSubtotal = t.net;
            row.TaxTotal = t.vat;
            row.ItemTotal = t.gross;
        }
        if (auto ok = ValidateTotals(i + 1, {row.ItemTotal, row.ItemSubtotal, row.TaxTotal, row.Discount});
            !ok)
            return ok;
        total.add(row.ItemTotal);
        subtotal.add(row.ItemSubtotal);
        discount.add(row.Discount);
    }
    doc.Total = total.value();
    doc.Subtotal = subtotal.value();
    doc.Discount = discount.value();
    doc.TaxTotal = (total - subtotal).value();
    return ValidateTotals(0, {doc.Total, doc.Subtotal, doc.TaxTotal, doc.Discount});
}

// The rates a calculation (nothing stored) uses: each tax's total rate, 0 for
// a row without a tax or naming none that exists. A failed read is answered.
db::Result<std::vector<double>> CalculationRates(db::Conn& c, const std::vector<int64_t>& tax_ids);

template <class Doc>
void RoundDocumentTotals(Doc& doc) {
    doc.Discount = helpers::RoundTwoDecimal(doc.Discount);
    doc.Subtotal = helpers::RoundTwoDecimal(doc.Subtotal);
    doc.TaxTotal = helpers::RoundTwoDecimal(doc.TaxTotal);
    doc.Total = helpers::RoundTwoDecimal(doc.Total);
}

template <class Row>
void RoundDocumentRows(std::vector<Row>& rows) {
    for (auto& row : rows) {
        row.Discount = helpers::RoundTwoDecimal(row.Discount);
        row.Discountpercentage = helpers::RoundTwoDecimal(row.Discountpercentage);
        row.ItemSubtotal = helpers::RoundTwoDecimal(row.ItemSubtotal);
        row.TaxTotal = helpers::RoundTwoDecimal(row.TaxTotal);
        row.ItemTotal = helpers::RoundTwoDecimal(row.ItemTotal);
        row.TaxRec.GetTaxRate();
    }
}

}  // namespace tolva::services
