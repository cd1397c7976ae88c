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

namespace tolva::services::crud {
struct Call;
}  // namespace tolva::services::crud

namespace tolva::services {

// `rates[i]` is the tax rate in percent of row i. A row whose figures are
// refused (a negative discount) never reaches the arithmetic.
// The document's sums are taken in whole cents, so that a stored total is a
// cent amount (three rows of 20.16 total 60.48, not 60.480000000000004).
template <class Doc>
db::Status ComputeDocumentTotals(Doc& doc, const std::vector<double>& rates) {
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

// The totals of a document sent for calculation (nothing is stored), each
// row at its tax's rate as it stands now.
template <class Doc>
db::Status CalculateDocumentTotals(db::Conn& c, Doc& doc) {
    std::vector<int64_t> taxes;
    for (const auto& row : doc.Rows) taxes.push_back(row.TaxID);
    auto rates = CalculationRates(c, taxes);
    if (!rates) return std::unexpected(rates.error());
    return ComputeDocumentTotals(doc, *rates);
}

// A document as its answers show it: totals and rows rounded to cents.
template <class Doc>
db::Status RoundDocumentAnswer(Doc& doc) {
    RoundDocumentTotals(doc);
    RoundDocumentRows(doc.Rows);
    return {};
}

// A document sent for calculation, with its totals (nothing is stored).
template <class Doc>
db::Result<Doc> Calculated(db::Conn& c, Doc& doc) {
    if (auto ok = CalculateDocumentTotals(c, doc); !ok) return std::unexpected(ok.error());
    return doc;
}

// The payments of one document as its answer shows them: each amount and
// its total with the withholding rounded to cents. Answers what they leave
// unpaid of `total` (by its size, a return's too).
template <class Payment>
double RoundPayments(double total, std::vector<Payment>& payments) {
    double unpaid = total < 0 ? -total : total;
    for (auto& p : payments) {
        p.Amount = helpers::RoundTwoDecimal(p.Amount);
        p.TotalAmount = helpers::RoundTwoDecimal(p.Amount + p.ExtWtAmount);
        unpaid = helpers::RoundTwoDecimal(unpaid - p.TotalAmount);
    }
    return unpaid;
}

// A document as its own read answers it: totals and rows rounded, with what
// its payments (the member `payments`) leave unpaid.
template <class Doc, class Payment>
db::Result<Doc> WithUnpaid(db::Result<Doc> doc, std::vector<Payment> Doc::*payments) {
    if (!doc) return doc;
    RoundDocumentTotals(*doc);
    RoundDocumentRows(doc->Rows);
    doc->UnpaidAmount = RoundPayments(doc->Total, (*doc).*payments);
    return doc;
}

// What the sales documents share on the document template (document.h):
// their rows (Rows, linked by `Parent`), read as `Loader` reads them,
// answered rounded.
template <class Doc, auto Parent, db::Result<Doc> (*Loader)(db::Conn&, int64_t, std::string_view)>
struct SalesDocumentHooks {
    using Record = Doc;
    static constexpr auto rows = &Doc::Rows;
    static constexpr auto row_parent = Parent;
    static db::Result<Doc> load(db::Conn& c, int64_t id, std::string_view not_found) {
        return Loader(c, id, not_found);
    }
    static db::Status shape(crud::Call&, Doc& doc) { return RoundDocumentAnswer(doc); }
};

}  // namespace tolva::services
