// The VAT return of a date range: per VAT tax with a rate above 0, the net
// and VAT of sales and of purchases, and the VAT to pay.
#include <unordered_map>

#include "api/helpers/cents.h"
#include "api/helpers/money.h"
#include "api/http/router.h"
#include "api/services/crud.h"
#include "api/services/reports/statements_internal.h"
#include "api/services/reports/vat_reports.h"

namespace tolva::services {
namespace {

using helpers::Cents;

struct Sums {
    Cents net, tax;
};

// A document kind: its table, its rows' table and the rows' columns.
struct Kind {
    std::string_view docs, rows, parent, net, tax;  // tax: "" for none stored
    bool drafts = false;                            // drafts count too
};

constexpr Kind kPurchaseInvoices{
    "purchase_invoices", "purchase_invoice_rows", "purchase_invoice_id", "item_subtotal", "tax_total", false};
constexpr Kind kInvoices{"invoices", "invoice_rows", "invoice_id", "item_subtotal", "tax_total", false};
// What is on the receipt is sold: a draft receipt counts.
constexpr Kind kSalesReceipts{"sales_receipts", "sales_receipt_rows", "sales_receipt_id",
                              "item_subtotal",  "tax_total",          true};
constexpr Kind kExpenseReports{
    "expense_reports", "expense_report_rows", "expense_report_id", "price", "", false};

// The sums of the rows per tax over the kind's live documents of the period
// whose own tax total is above 0 (credit documents do not lower the return).
db::Result<std::unordered_map<int64_t, Sums>> sumRows(db::Conn& c, const Kind& k, const std::string& start,
                                                      const std::string& end) {
    std::unordered_map<int64_t, Sums> out;
    const std::string sql =
        "SELECT r.tax_id, sum(" + helpers::CentsSql("r." + std::string(k.net)) + "), " +
        (k.tax.empty() ? std::string("0") : "sum(" + helpers::CentsSql("r." + std::string(k.tax)) + ")") +
        " FROM " + std::string(k.rows) + " r JOIN " + std::string(k.docs) + " d ON d.id = r." +
        std::string(k.parent) +
        " WHERE " TOLVA_LIVE_ROW_OF("d") " AND d.date >= ? AND d.date <= ? AND d.tax_total > 0" +
        (k.drafts ? "" : " AND coalesce(d.status, '') <> 'D'") + " GROUP BY r.tax_id";
    TRY(db::query_each(
        c, sql,
        [&](const db::Statement& r) {
            out[r.int64(0)] = Sums{Cents::FromCents(r.int64(1)), Cents::FromCents(r.int64(2))};
        },
        start, end));
    return out;
}

struct VatReturnsRoute {
    static constexpr std::string_view path = "/vatreturns";
    static constexpr auto checks_rights = crud::List;
};

db::Result<VatReturns> list(crud::Call& call) {
    auto taxes =
        TRY(db::select<Tax>(call.c, "type = 'VAT' AND (staterate > 0 OR countyrate > 0 OR cityrate > 0)"));
    if (taxes.empty()) return crud::Fail("There is no VAT rates with rate over 0");
    auto dates =
        TRY(statements::CheckDates(call.req.query_value("date_start"), call.req.query_value("date_end")));
    return ComputeVatReturns(call.c, dates.start, dates.end);
}

}  // namespace

db::Result<VatReturns> ComputeVatReturns(db::Conn& c, const std::string& start, const std::string& end) {
    auto taxes =
        TRY(db::select<Tax>(c, "type = 'VAT' AND (staterate > 0 OR countyrate > 0 OR cityrate > 0)"));
    const auto purchases = TRY(sumRows(c, kPurchaseInvoices, start, end));
    const auto invoices = TRY(sumRows(c, kInvoices, start, end));
    const auto receipts = TRY(sumRows(c, kSalesReceipts, start, end));
    const auto expenses = TRY(sumRows(c, kExpenseReports, start, end));

    VatReturns out;
    Cents salesVat, purchasesVat;
    for (auto& tax : taxes) {
        tax.GetTaxRate();
        tax.SalesAccount = {};
        tax.PurchaseAccount = {};
        Sums sales, bought;
        auto add = [&](const std::unordered_map<int64_t, Sums>& sums, Sums& to) {
            if (auto it = sums.find(tax.ID); it != sums.end()) {
                to.net += it->second.net;
                to.tax += it->second.tax;
            }
        };
        add(purchases, bought);
        add(invoices, sales);
        add(receipts, sales);
        // The tax of expense rows: once, on the summed net prices of the tax.
        if (auto it = expenses.find(tax.ID); it != expenses.end()) {
            bought.net += it->second.net;
            bought.tax.add(
                helpers::CalculateTotalsWithDiscount(it->second.net.value(), 1, tax.TotalRate, 0).vat);
        }
        salesVat += sales.tax;
        purchasesVat += bought.tax;
        VatReturn r;
        r.TotalVatSales = sales.tax.value();
        r.TotalVatPurchases = bought.tax.value();
        r.TotalSalesExcludingVat = sales.net.value();
        r.TotalPurchasesExcludingVat = bought.net.value();
        r.NetVatToPaid = (sales.tax - bought.tax).value();
        r.Taxes = std::move(tax);
        out.VatReturn.push_back(std::move(r));
    }
    out.NetVatToPaid = (salesVat - purchasesVat).value();
    return out;
}

void VatReturns::Handler(api::Router& r) {
    r.get_reading("/vatreturns", [](api::Request& req, api::Response& w) {
        crud::Run<VatReturnsRoute>(req, w, crud::Action::List, list);
    });
}

}  // namespace tolva::services
