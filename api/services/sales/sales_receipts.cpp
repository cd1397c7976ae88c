// Sales receipts: the drafts (create, update, calculate) on the document
// template, and the route table of the receipt service. The reads are in
// sales_receipt_read.cpp, the confirmation's rules in sales_receipt_confirm.cpp.
//
// Receipt routes are guarded by the route check of the middlewares (entity
// SalesReceipt, the method's letter); the handlers check no right of their own.
#include <cmath>

#include "api/access/access.h"
#include "api/helpers/dates.h"
#include "api/helpers/money.h"
#include "api/services/core/company_record.h"
#include "api/services/ledger/currency_record.h"
#include "api/services/ledger/default_accounts.h"
#include "api/services/purchases/payment_checks.h"
#include "api/services/sales/document_totals.h"
#include "api/services/sales/sales_receipts_internal.h"

namespace tolva::services {

namespace {

using namespace receipts_detail;

struct ReceiptRoutes {
    static constexpr std::string_view path = "/salesreceipt";
};

// Asked only for rows without a fixed asset; a fixed-asset row may name an account of another
// type.
bool isIncStateValidType(const std::string& type) {
    return type == "ISE" || type == "ISR";
}

// The payments of the body may be new ones (id 0) or drafts this receipt
// already holds (`receipt_id` 0 on create): a payment of another document,
// or one already confirmed, is never taken over.
db::Status checkPaymentOwner(db::Conn& c, const Payments& p, int64_t receipt_id) {
    if (p.ID == 0) return {};
    auto stored = TRY(db::find<Payments>(c, p.ID));
    // The stored row decides, not what the body claims. On an update of receipt 7, payment 12
    // passes only if its row names receipt 7 and has status "D"; on create receipt_id is 0, so any
    // payment that brings an id is refused.
    if (receipt_id <= 0 || !stored || stored->SalesReceiptID != receipt_id || stored->Status != "D")
        return crud::Fail("Payment #" + std::to_string(p.ID) +
                          " is not a draft payment of this sales receipt");
    return {};
}

// The rules of create and update, in their order; the rate of each row.
// `receipt_id` is the stored draft on update, 0 on create.
db::Result<std::vector<double>> validateRequest(db::Conn& c, SalesReceipt& r, int64_t receipt_id) {
    if (r.Number.empty()) return crud::Fail("Sales receipt number is mandatory");
    if (r.CustomerID == 0) return crud::Fail("Customer is mandatory");
    if (!TRY(db::find<Contact>(c, r.CustomerID))) return crud::Fail("Invalid customer");
    if (r.Date.empty()) return crud::Fail("Sales receipt date is mandatory");
    // Converted in place, so the totals, the payments and the stored row all work with the
    // converted date.
    r.Date = TRY(helpers::GetISO8601Date(r.Date));
    if (r.Rows.empty()) return crud::Fail("Missing sales receipt rows");
    std::vector<double> rates;
    // The first failing row ends the check. Rows are counted from 1 for ValidateRowFigures, so
    // index 0 is passed as row 1.
    for (size_t i = 0; i < r.Rows.size(); ++i) {
        auto& row = r.Rows[i];
        TRY(ValidateRowFigures(i + 1, {row.Price, row.Quantity, row.Discount, row.Discountpercentage}));
        if (row.Description.empty()) return crud::Fail("Sales receipt description is mandatory");
        if (row.Price == 0) return crud::Fail("Sales receipt price is mandatory");
        if (row.Quantity == 0) return crud::Fail("Sales receipt quantity is mandatory");
        if (row.AccountID == 0) return crud::Fail("AccountID is mandatory");
        if (row.AccountID > 0) {
            auto account = TRY(crud::Load<Accounts>(c, row.AccountID));
            if (row.FixedAssetID == 0 && !isIncStateValidType(account.Type))
                return crud::Fail("Account type is invalid");
        }
        if (row.ItemID == 0 && row.FixedAssetID == 0) return crud::Fail("Item is mandatory");
        // A positive FixedAssetID decides the kind of row: the asset is then looked up and an
        // ItemID beside it is not.
        if (row.FixedAssetID <= 0) {
            if (!TRY(db::find<Item>(c, row.ItemID))) return crud::Fail("Invalid item");
        } else if (!TRY(db::find<FixedAssets>(c, row.FixedAssetID))) {
            return crud::Fail("Invalid fixed asset");
        }
        if (row.TaxID == 0) return crud::Fail("Tax is mandatory");
        double rate = 0;
        if (row.TaxID > 0) {
            auto tax = TRY(db::find<Tax>(c, row.TaxID));
            if (!tax) return crud::Fail("Invalid tax");
            rate = tax->GetTaxRate();
        }
        // Exactly one rate is pushed per row, keeping rates[i] the rate of Rows[i].
        // ReceiptDocument::before_write passes both to ComputeDocumentTotals, so a row skipped
        // without a push would shift the rates of those after it.
        rates.push_back(rate);
    }
    for (auto& p : r.PaymentRows) {
        TRY(checkPaymentOwner(c, p, receipt_id));
        // Overwrites whatever receipt the body named. On create this is 0, as the receipt has no
        // id yet; ReceiptDocument::after_write sets the real one.
        p.SalesReceiptID = receipt_id;
        TRY(ValidatePayment(c, p, receipt_id == 0));
        TRY(helpers::CheckAmount("Payment amount", p.Amount));
        TRY(helpers::CheckAmount("Payment withholding amount", p.ExtWtAmount));
    }
    if (r.WarehouseID > 0 && !TRY(db::find<Warehouses>(c, r.WarehouseID)))
        return crud::Fail("Warehouse does not exist");
    TRY(helpers::CheckAmount("Currency rate", r.CurrencyRate));
    TRY(helpers::CheckAmount("Unpaid amount", r.UnpaidAmount));
    return rates;
}

// The currency rule, with `fallback` the currency the receipt keeps.
db::Status setCurrency(db::Conn& c, SalesReceipt& r, int64_t fallback) {
    access::Access rules_only;  // the currency's own rules; no right on currencies asked
    // Only when neither the body nor the fallback names a currency does the company's default
    // apply. On create the fallback is the body's own currency, so leaving it out leads here.
    if (r.CurrencyID == 0 && fallback == 0) {
        auto company = TRY(db::first<Company>(c));
        if (!company || company->ID == 0) return crud::Fail("Company data not found");
        if (company->CurrencyID == 0) return crud::Fail("Default currency is undefined in configuration");
        auto cur = TRY(db::find<Currency>(c, company->CurrencyID));
        if (!cur) return crud::Fail("Cannot retrieve company default currency");
        if (!Currency::validateRequest(rules_only, *cur)) return crud::Fail("Currency validation fails");
        r.CurrencyID = company->CurrencyID;
        return {};
    }
    // An update that leaves the currency out keeps the stored one: body 0 with stored 2 gives 2,
    // which is then looked up and checked like a currency the body names.
    if (r.CurrencyID == 0 && fallback > 0) r.CurrencyID = fallback;
    if (r.CurrencyID <= 0 || fallback <= 0) return {};
    auto cur = TRY(db::find<Currency>(c, r.CurrencyID));
    if (!cur) return crud::Fail("Currency not found");
    if (!Currency::validateRequest(rules_only, *cur)) return crud::Fail("Currency validation fails");
    return {};
}

}  // namespace

namespace receipts_detail {

db::Result<std::vector<double>> ReceiptDocument::validate(crud::Call& call, SalesReceipt& r) {
    // The receipt's own id tells the two cases apart: 0 is validated as a create, anything else as
    // an update of that draft.
    return validateRequest(call.c, r, r.ID);
}

// Runs on the validated receipt, with the rates validate returned; a null stored means create. The
// totals must come first, because the payment checks below compare against r.Total.
db::Status ReceiptDocument::before_write(crud::Call& call, SalesReceipt& r, const SalesReceipt* stored,
                                         std::vector<double>& rates) {
    const bool creating = stored == nullptr;
    TRY(ComputeDocumentTotals(r, rates));
    // Rounded before the payments are copied into the list below, so the checks weigh the same
    // withholding amounts that after_write stores.
    for (auto& p : r.PaymentRows) p.ExtWtAmount = helpers::RoundTwoDecimal(p.ExtWtAmount);
    // Stored payments that the body leaves out stay with the receipt, so the
    // checks weigh them too.
    std::vector<Payments> all = r.PaymentRows;
    if (!creating) {
        for (auto& kept : TRY(LoadPayments(call.c, r.ID))) {
            bool listed = false;
            // Matched by id, so a new payment (id 0) never hides a stored one. If the receipt
            // holds 4 and 5 and the body lists 4 and a new one, the checks weigh 4, the new one
            // and 5, with the body's figures for 4.
            for (const auto& p : r.PaymentRows) listed = listed || p.ID == kept.ID;
            if (!listed) all.push_back(std::move(kept));
        }
    }
    TRY(isDocumentOverpaid(all, r.Total));
    TRY(setCurrency(call.c, r, creating ? r.CurrencyID : stored->CurrencyID));
    auto sale = GetDefaultAccountByClass(call.c, "SALE");
    // The lookup runs even for a receipt without payments, so an error from it fails the save
    // either way.
    if (!sale) return std::unexpected(sale.error());
    // These fields follow from the receipt, whatever the body says: the payment belongs to its
    // customer, names no invoice or employee, and stays a draft until ReceiptDocument::post sets
    // it to "C".
    for (auto& p : r.PaymentRows) {
        p.ContactID = r.CustomerID;
        p.EmployeeID = 0;
        p.InvoiceID = 0;
        p.PurchaseInvoiceID = 0;
        p.Username = r.Username;
        p.Status = "D";
        p.PaymentAccountID = sale->ID;
        // On create a payment keeps the date it came with; on update it takes the receipt's.
        if (!creating) p.Date = r.Date;
    }
    // Only a save that also confirms must match the total here. The kept payments count: with a
    // total of 100, a listed 60 and a kept 40 pass.
    if (document::ConfirmsOnSave(call.req)) TRY(CheckPaidInFull(all, r.Total));
    return {};
}

// Needs the receipt's id, so it can run only once the receipt is stored. Payments the body left
// out are neither changed nor deleted here; they stay linked through their own receipt_id.
db::Status ReceiptDocument::after_write(crud::Call& call, SalesReceipt& r) {
    for (auto& p : r.PaymentRows) {
        p.SalesReceiptID = r.ID;
        if (p.ID == 0)
            TRY(db::insert(call.c, p));
        else
            TRY(db::update(call.c, p));
    }
    return {};
}

}  // namespace receipts_detail

// The two reads go through crud::Route and are marked as reading; create, update, confirm and
// delete reach the document template through Receipts, and calculate calls it directly.
void SalesReceipt::Handler(api::Router& r) {
    using crud::Action;
    crud::Route<ReceiptRoutes, Action::List, receipts_detail::List>(r, "GET", "/salesreceipt",
                                                                    api::Effect::Reads);
    r.post("/salesreceipt", &Receipts::create);
    crud::Route<ReceiptRoutes, Action::Get, receipts_detail::Get>(r, "GET", "/salesreceipt/{id:[0-9]+}",
                                                                  api::Effect::Reads);
    r.put("/salesreceipt/{id:[0-9]+}", &Receipts::update);
    // The id pattern takes digits only, so "confirm" cannot be read as an id by the update route
    // above.
    r.put("/salesreceipt/confirm/{id:[0-9]+}", &receipts_detail::ConfirmRoute);
    r.post("/salesreceipt/calculate", [](api::Request& req, api::Response& w) {
        document::Calculate<ReceiptDocument>(
            req, w, [](crud::Call& call, SalesReceipt& r) { return Calculated(call.c, r); });
    });
    r.del("/salesreceipt/{id:[0-9]+}", &receipts_detail::Delete);
}

}  // namespace tolva::services
