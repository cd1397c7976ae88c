// Sales invoices: the drafts (get, create, update, calculate) on the
// document template, and the route table of the invoice service. Loading an
// invoice is in invoice_read.cpp, the list in invoice_list.cpp; the
// confirmation's rules are in invoice_confirm.cpp, the debt reports in
// debts.cpp.
//
// Invoice routes are guarded by the route check of the middlewares (entity
// Invoice, the method's letter); the handlers check no right of their own.
#include <cmath>

#include "api/access/access.h"
#include "api/helpers/dates.h"
#include "api/helpers/money.h"
#include "api/services/core/company_record.h"
#include "api/services/document_read.h"
#include "api/services/ledger/currency_record.h"
#include "api/services/ledger/posting.h"
#include "api/services/ledger/taxes.h"
#include "api/services/sales/document_refs.h"
#include "api/services/sales/document_rows.h"
#include "api/services/sales/document_totals.h"
#include "api/services/sales/invoice_document.h"

namespace tolva::services {

namespace {

using namespace invoices_detail;

// Checks an invoice before it is written, settles its totals and currency, answers the read of a
// single invoice and binds the invoice URLs to their handlers. Validation normalises the dates in
// place and yields one tax rate per row. The step before writing needs those rates in row order to
// compute the totals, and then settles the currency. The first failure ends the work and becomes
// the answer.
struct InvoiceRoutes {
    static constexpr std::string_view path = "/invoices";
};

// The rules of create and update, in their order; the rate of each row.
db::Result<std::vector<double>> validateRequest(db::Conn& c, Invoice& inv) {
    if (inv.Number.empty()) return crud::Fail("Invoice number is mandatory");
    if (inv.CustomerID == 0) return crud::Fail("Customer is mandatory");
    if (!TRY(db::find<Contact>(c, inv.CustomerID))) return crud::Fail("Customer not found");
    if (inv.Date.empty()) return crud::Fail("Invoice date is mandatory");
    // The ISO form is written back into the invoice because the due date check below compares the
    // two values directly. In that form text order is date order: 2024-03-09 sorts before
    // 2024-03-10, whereas 9.3.2024 would sort after 10.3.2024. Equal dates pass.
    inv.Date = TRY(helpers::GetISO8601Date(inv.Date));
    if (inv.DueDate.empty()) return crud::Fail("Invoice due date is mandatory");
    inv.DueDate = TRY(helpers::GetISO8601Date(inv.DueDate));
    if (inv.Date > inv.DueDate) return crud::Fail("Due date cannot be before issued date");
    if (inv.Rows.empty()) return crud::Fail("Missing invoice items");
    std::vector<double> rates;
    for (size_t i = 0; i < inv.Rows.size(); ++i) {
        auto& row = inv.Rows[i];
        // Rows are numbered from 1 for the user, so index 0 is passed as row 1.
        TRY(ValidateRowFigures(i + 1, {row.Price, row.Quantity, row.Discount, row.Discountpercentage}));
        if (row.Description.empty()) return crud::Fail("Invoice row description is mandatory");
        if (row.TaxID == 0) return crud::Fail("Invoice row tax is mandatory");
        if (row.AccountID == 0) return crud::Fail("AccountID is mandatory");
        // Either an item or a fixed asset is enough; the row fails here when both ids are 0.
        if (row.ItemID == 0 && row.FixedAssetID == 0) return crud::Fail("ItemID is mandatory");
        if (row.AccountID > 0 && !TRY(db::find<Accounts>(c, row.AccountID)))
            return crud::Fail("Account is invalid");
        double rate = 0;
        if (row.TaxID > 0) {
            auto tax = TRY(db::find<Tax>(c, row.TaxID));
            if (!tax) return crud::Fail("Tax is invalid");
            rate = tax->GetTaxRate();
        }
        // A positive fixed asset id decides which record is looked up: with ItemID 5 and
        // FixedAssetID 3, asset 3 must exist and item 5 is not read.
        if (row.FixedAssetID <= 0) {
            if (!TRY(db::find<Item>(c, row.ItemID))) return crud::Fail("Item is invalid");
        } else {
            TRY(crud::Load<FixedAssets>(c, row.FixedAssetID));
        }
        // Pushed once for each accepted row, so rates[i] belongs to Rows[i]. Skipping a push would
        // shift the later rates onto the wrong rows.
        rates.push_back(rate);
    }
    // An empty status passes and is left empty here.
    if (!inv.Status.empty() && inv.Status != kDraft && inv.Status != kOpen && inv.Status != kPaid)
        return crud::Fail("Invoice status must be D, O or P");
    if (inv.WarehouseID > 0) {
        // Without TRY, unlike the lookups above, a failed query and a missing warehouse give the
        // same answer.
        auto w = db::find<Warehouses>(c, inv.WarehouseID);
        if (!w || !*w) return crud::Fail("Warehouse does not exist");
    }
    TRY(helpers::CheckAmount("Late fee", inv.LateFee));
    TRY(helpers::CheckAmount("Currency rate", inv.CurrencyRate));
    return rates;
}

db::Status computeTotals(Invoice& inv, const std::vector<double>& rates) {
    return ComputeDocumentTotals(inv, rates);
}

db::Status checkCurrency(db::Conn& c, int64_t id) {
    auto cur = TRY(db::find<Currency>(c, id));
    if (!cur) return crud::Fail("Error: no such currency");
    // The currency's own rules; the invoice's caller needs no right on currencies.
    access::Access rules_only;
    if (!Currency::validateRequest(rules_only, *cur)) return crud::Fail("Currency validation fails");
    return {};
}

// The currency rule, with `fallback` the currency the invoice keeps.
db::Status setCurrency(db::Conn& c, Invoice& inv, int64_t fallback) {
    // Reached when neither the request nor the fallback names a currency, so the company's default
    // is taken. It is assigned after it has been found and has passed its rules, so a failure
    // leaves the invoice's currency at 0.
    if (inv.CurrencyID == 0 && fallback == 0) {
        auto company = TRY(db::first<Company>(c));
        if (!company) return crud::Fail("Unable to get company data");
        if (company->CurrencyID == 0)
            return crud::Fail("Default currency is undefined in configuration/comapny data");
        auto cur = TRY(db::find<Currency>(c, company->CurrencyID));
        if (!cur) return crud::Fail("Cannot retrieve company default currency");
        access::Access rules_only;
        if (!Currency::validateRequest(rules_only, *cur)) return crud::Fail("Currency validation fails");
        inv.CurrencyID = company->CurrencyID;
        return {};
    }
    // An omitted currency keeps the fallback: with 0 requested and 2 stored, the invoice stays in
    // currency 2, which is then checked again. With 5 requested and 2 stored, 5 is kept and
    // checked.
    if (inv.CurrencyID == 0 && fallback > 0) inv.CurrencyID = fallback;
    if (inv.CurrencyID <= 0 || fallback <= 0) return {};
    return checkCurrency(c, inv.CurrencyID);
}

db::Result<document::Shown<Invoice>> get(crud::Call& call) {
    Invoice inv = TRY(WithUnpaid(Load(call.c, PathID(call.req), crud::kRecordNotFound), &Invoice::Payments));
    // Must follow the load, which fills the payments this works on. It returns nothing, so it
    // cannot turn the read into an error.
    JoinPayments(call.c, inv);
    // Taken before the call below, since the invoice is moved there and the order in which
    // arguments are evaluated is not fixed.
    const bool draft = Invoices::IsDraft(inv);
    return document::Show(call.c, std::move(inv), draft, &Invoice::Rows);
}

}  // namespace

namespace invoices_detail {

db::Result<std::vector<double>> InvoiceDocument::validate(crud::Call& call, Invoice& inv) {
    return validateRequest(call.c, inv);
}

db::Status InvoiceDocument::before_write(crud::Call& call, Invoice& inv, const Invoice* stored,
                                         std::vector<double>& rates) {
    TRY(computeTotals(inv, rates));
    // On create nothing is stored, so the invoice's own currency serves as its fallback: 0 leads
    // to the company's default, while 3 is checked as it stands.
    return setCurrency(call.c, inv, stored ? stored->CurrencyID : inv.CurrencyID);
}

}  // namespace invoices_detail

void Invoice::Handler(api::Router& r) {
    using crud::Action;
    r.get_reading("/invoices", &invoices_detail::List);
    r.post("/invoices", &Invoices::create);
    // The id pattern admits digits alone, so /invoices/debts cannot be taken for an invoice id. A
    // new fixed path under /invoices/ should likewise not consist of digits.
    crud::Route<InvoiceRoutes, Action::Get, get>(r, "GET", "/invoices/{id:[0-9]+}", api::Effect::Reads);
    r.put("/invoices/{id:[0-9]+}", &Invoices::update);
    r.put("/invoices/open/{id:[0-9]+}", &invoices_detail::Open);
    r.put("/invoices/unconfirm/{id:[0-9]+}", &invoices_detail::Unconfirm);
    // The lambda hands on just the connection and the invoice, so the calculation sees neither the
    // request nor the caller's rights.
    r.post("/invoices/calculate", [](api::Request& req, api::Response& w) {
        document::Calculate<InvoiceDocument>(
            req, w, [](crud::Call& call, Invoice& inv) { return Calculated(call.c, inv); });
    });
    r.get_reading("/invoices/debts", &invoices_detail::Debts);
    r.get_reading("/invoices/accountstatement/{date}/{customer_id:[0-9]+}",
                  &invoices_detail::AccountStatement);
    r.del("/invoices/{id:[0-9]+}", &invoices_detail::Delete);
}

}  // namespace tolva::services
