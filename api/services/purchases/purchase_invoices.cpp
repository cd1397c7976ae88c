// Purchase invoices: the drafts (create, update, calculate) on the document
// template, and the route table of the service. The confirmation's rules and
// their reversal are in purchase_invoice_confirm.cpp, the reads in
// purchase_invoice_lists.cpp.
//
// The routes are guarded by the route check of the middlewares (entity
// PurchaseInvoice, the method's letter); the handlers check no right of their
// own.
#include <cmath>

#include "api/helpers/cents.h"
#include "api/helpers/dates.h"
#include "api/helpers/money.h"
#include "api/services/document.h"
#include "api/services/inventory/fixed_assets_record.h"
#include "api/services/inventory/warehouses_record.h"
#include "api/services/ledger/currency_record.h"
#include "api/services/ledger/posting.h"
#include "api/services/ledger/tax_record.h"
#include "api/services/purchases/extended_wh_tax_record.h"
#include "api/services/purchases/payment_derived.h"
#include "api/services/purchases/purchase_invoices_internal.h"
#include "api/services/sales/contact_record.h"
#include "api/services/sales/document_rows.h"
#include "api/services/sales/document_totals.h"
#include "api/services/sales/item_record.h"

namespace tolva::services {

// The read routes (purchase_invoice_lists.cpp).
void PurchaseInvoiceReadRoutes(api::Router& r);

namespace purchases {

db::Result<PurchaseInvoice> LoadInvoice(db::Conn& c, int64_t id) {
    auto inv = TRY(crud::Load<PurchaseInvoice>(c, id, kInvoiceNotFound));
    inv.Rows = TRY(crud::LoadRows(c, &PurchaseInvoiceRow::PurchaseInvoiceID, id));
    return inv;
}

double ExpandedWhTaxOf(double rate, double amount) {
    if (!(rate > 0)) return 0;
    return helpers::FromCents(helpers::PercentOfCents(helpers::DecimalCents(std::fabs(amount)), rate));
}

}  // namespace purchases

namespace {

using purchases::kInvoiceNotFound;

// A date field: required (its own message when empty) or optional, then
// normalised in place.
db::Status checkDate(std::string& value, std::string_view missing) {
    if (value.empty()) {
        if (missing.empty()) return {};
        return crud::Fail(missing);
    }
    value = TRY(helpers::GetISO8601Date(value));
    return {};
}

// A record that exists when a live row has the id; the message when none,
// the read's own error otherwise.
template <class T>
db::Status mustExist(db::Conn& c, int64_t id, std::string_view missing) {
    auto found = TRY(db::find<T>(c, id));
    if (!found) return crud::Fail(missing);
    return {};
}

// The outside numbers of the invoice and its rows: finite and bounded, no
// negative discount (the one check every document row passes first).
db::Status checkFigures(const PurchaseInvoice& inv) {
    TRY(helpers::CheckAmount("late_fee", inv.LateFee));
    TRY(helpers::CheckAmount("currency_rate", inv.CurrencyRate));
    for (size_t i = 0; i < inv.Rows.size(); ++i)
        TRY(ValidateRowFigures(i + 1, {.Price = inv.Rows[i].Price, .Quantity = inv.Rows[i].Quantity}));
    return {};
}

// The validation of create and update, first failure answers; dates are
// normalised as they pass. The VAT rate of each row, in row order.
db::Result<std::vector<double>> validateRequest(db::Conn& c, PurchaseInvoice& inv) {
    if (inv.Number.empty()) return crud::Fail("Purchase invoice number is mandatory");
    if (inv.VendorID == 0) return crud::Fail("Vendor is mandatory");
    TRY(mustExist<Contact>(c, inv.VendorID, "Invalid vendor"));
    TRY(checkDate(inv.Date, "Purchase invoice date is mandatory"));
    TRY(checkDate(inv.DueDate, "Purchase invoice due date is mandatory"));
    TRY(checkDate(inv.EntryDate, ""));
    if (inv.Rows.empty()) return crud::Fail("Missing purchase invoice items");

    // No unique index: this test, inside the write transaction, is the rule.
    auto same = TRY(db::query_one<int64_t>(c,
                                           "SELECT id FROM purchase_invoices WHERE vendor_id = ? AND date = "
                                           "? AND number = ? AND " TOLVA_LIVE_ROW " AND id <> ? LIMIT 1",
                                           inv.VendorID, inv.Date, inv.Number, inv.ID));
    if (same) return crud::Fail("Document with this number already exist");

    std::vector<double> rates;
    for (size_t i = 0; i < inv.Rows.size(); ++i) {
        auto& row = inv.Rows[i];
        TRY(ValidateRowFigures(i + 1, {.Price = row.Price, .Quantity = row.Quantity}));
        if (row.Description.empty()) return crud::Fail("Purchase invoice row description is mandatory");
        if (row.TaxID == 0) return crud::Fail("Purchase invoice row tax is mandatory");
        if (row.AccountID == 0) return crud::Fail("Account is mandatory");
        if (row.ItemID == 0 && row.FixedAssetID == 0) return crud::Fail("Item is mandatory");
        if (row.AccountID > 0) TRY(mustExist<Accounts>(c, row.AccountID, "Invalid account"));
        double rate = 0;
        if (row.TaxID > 0) {
            auto tax = TRY(db::find<Tax>(c, row.TaxID));
            if (!tax) return crud::Fail("Invalid tax");
            rate = tax->GetTaxRate();
        }
        if (row.FixedAssetID < 1)
            TRY(mustExist<Item>(c, row.ItemID, "Invalid item"));
        else
            TRY(mustExist<FixedAssets>(c, row.FixedAssetID, "Invalid fixed asset"));
        if (row.ExtWtID > 0) {
            auto code = db::find<ExtendedWhTax>(c, row.ExtWtID);
            if (!code || !*code) return crud::Fail("Expanded WH tax not found");
        }
        rates.push_back(rate);
    }
    if (!inv.Status.empty() && inv.Status != kPurchaseDraft && inv.Status != kPurchaseOpen &&
        inv.Status != kPurchasePaid)
        return crud::Fail("Purchase invoice status must be D, O or P");
    if (inv.WarehouseID > 0) {
        auto w = db::find<Warehouses>(c, inv.WarehouseID);
        if (!w || !*w) return crud::Fail("Warehouse does not exist");
    }
    return rates;
}

// A row's net, tax and gross from its price, quantity and rate; `index`
// counts from 0.
db::Status rowAmounts(size_t index, PurchaseInvoiceRow& row, double rate) {
    auto t = helpers::CalculateTotalsWithoutDiscount(row.Price, row.Quantity, rate);
    row.ItemSubtotal = t.net;
    row.TaxTotal = t.vat;
    row.ItemTotal = t.gross;
    return ValidateTotals(index + 1, {.Total = t.gross, .Subtotal = t.net, .TaxTotal = t.vat});
}

// The invoice's sums of its rows' amounts, in whole cents.
db::Status sumRows(PurchaseInvoice& inv) {
    helpers::Cents total, subtotal;
    for (const auto& row : inv.Rows) {
        total.add(row.ItemTotal);
        subtotal.add(row.ItemSubtotal);
    }
    inv.Total = total.value();
    inv.Subtotal = subtotal.value();
    inv.TaxTotal = (total - subtotal).value();
    return ValidateTotals(0, {.Total = inv.Total, .Subtotal = inv.Subtotal, .TaxTotal = inv.TaxTotal});
}

// Row amounts and the invoice totals of create and update. A row without a
// withholding code withholds nothing.
db::Status computeAmounts(db::Conn& c, PurchaseInvoice& inv, const std::vector<double>& rates) {
    for (size_t i = 0; i < inv.Rows.size(); ++i) {
        auto& row = inv.Rows[i];
        TRY(rowAmounts(i, row, rates[i]));
        if (row.ExtWtID > 0) {
            auto code = db::find<ExtendedWhTax>(c, row.ExtWtID);
            if (!code || !*code) return crud::Fail("Expanded WH tax not found");
            row.ExtWtCode = (*code)->Code;
            row.ExtWtRate = (*code)->Rate;
            row.ExtWtAmount = purchases::ExpandedWhTaxOf((*code)->Rate, row.Price * row.Quantity);
        } else {
            row.ExtWtID = 0;
            row.ExtWtCode.clear();
            row.ExtWtRate = row.ExtWtAmount = 0;
        }
    }
    return sumRows(inv);
}

// The currency rule: an invoice without a currency takes the fallback, or
// the company's currency when there is none; a named currency must exist and
// pass the currency validation (the caller's right A or E on currencies).
db::Status setCurrency(db::Conn& c, access::Access& acc, PurchaseInvoice& inv, int64_t fallback) {
    if (inv.CurrencyID == 0 && fallback == 0) {
        auto company = TRY(db::query_one<std::tuple<int64_t, int64_t>>(
            c, "SELECT id, currency_id FROM companies WHERE " TOLVA_LIVE_ROW " ORDER BY id LIMIT 1"));
        if (!company || std::get<0>(*company) == 0) return crud::Fail("Company data not found");
        const int64_t currency = std::get<1>(*company);
        if (currency == 0) return crud::Fail("Default currency is undefined in configuration/comapny data");
        auto cur = db::find<Currency>(c, currency);
        if (!cur || !*cur) return crud::Fail("Cannot retrieve company default currency");
        if (!Currency::validateRequest(acc, **cur)) return crud::Fail("Currency validation fails");
        inv.CurrencyID = currency;
        return {};
    }
    if (inv.CurrencyID == 0) {
        inv.CurrencyID = fallback;
        return {};
    }
    if (fallback > 0) {
        auto cur = TRY(db::find<Currency>(c, inv.CurrencyID));
        if (!cur) return crud::Fail("Currency not found");
        if (!Currency::validateRequest(acc, *cur)) return crud::Fail("Currency validation fails");
    }
    return {};
}

// What a create or update takes from its body: joined records are not
// stored and not echoed.
void dropJoined(PurchaseInvoice& inv) {
    inv.Vendor = {};
    inv.Currency = {};
    inv.Warehouse = {};
    inv.Payments.clear();
    inv.JournalEntries.clear();
    inv.UnpaidAmount = inv.DaysExceeded = 0;
    for (auto& row : inv.Rows) {
        row.Item = {};
        row.FixedAsset = {};
        row.Account = {};
        row.Tax = {};
    }
}

// The purchase invoice on the document template: create and update store
// the draft (confirm=1 then confirms it in a transaction of its own), open
// confirms, unconfirm takes an open invoice back, delete takes an open or
// paid one back first. It carries the vendor's number: no sequence.
struct PurchaseInvoiceDocument {
    using Record = PurchaseInvoice;
    static constexpr std::string_view path = "/purchaseinvoices";
    static constexpr auto rows = &PurchaseInvoice::Rows;
    static constexpr auto row_parent = &PurchaseInvoiceRow::PurchaseInvoiceID;
    static constexpr std::string_view draft = kPurchaseDraft;
    static constexpr std::string_view confirmed = kPurchaseOpen;
    static constexpr document::Required required[] = {{"vendor_id", "Vendor is mandatory"}};
    static constexpr document::Required row_required[] = {{"tax_id", "Purchase invoice row tax is mandatory"},
                                                          {"account_id", "Account is mandatory"},
                                                          {"item_id", "Item is mandatory", {"fixed_asset_id"}}};
    static constexpr document::Texts texts{
        .not_found = kInvoiceNotFound,
        .not_draft = "Purchase invoice is not in draft state",
        .confirm_not_draft = "Confirm failed: Purchase invoice is not in draft state",
        .not_confirmed = "Unconfirm failed: Purchase invoice is not in open state",
    };

    static db::Status check_body(const PurchaseInvoice& inv) { return checkFigures(inv); }
    static db::Result<std::vector<double>> validate(crud::Call& call, PurchaseInvoice& inv) {
        return validateRequest(call.c, inv);
    }
    // Amounts, and the currency: an update keeps the stored one when the
    // body names none.
    static db::Status before_write(crud::Call& call, PurchaseInvoice& inv, const PurchaseInvoice* stored,
                                   std::vector<double>& rates) {
        dropJoined(inv);
        TRY(computeAmounts(call.c, inv, rates));
        return setCurrency(call.c, call.acc, inv, stored ? stored->CurrencyID : inv.CurrencyID);
    }
    // A save answers the draft as stored; a confirmation only the id.
    static db::Result<PurchaseInvoice> answer_draft(crud::Call&, const PurchaseInvoice& inv) { return inv; }
    static db::Result<PurchaseInvoice> answer_confirmed(crud::Call&, const PurchaseInvoice& inv) {
        PurchaseInvoice answer;
        answer.ID = inv.ID;
        return answer;
    }
    // The entry is named by the label of a create or update that confirms.
    static db::Status post(crud::Call& call, PurchaseInvoice& inv, const PurchaseInvoice* saved) {
        return purchases::PostInvoice(call, inv, saved ? saved->Label : std::string());
    }
    // Then, stored as open, its paid status: payments confirmed while it was
    // a draft (on another machine) may pay it.
    static db::Status move_stock(crud::Call& call, const PurchaseInvoice& inv) {
        TRY(purchases::MoveInvoiceStock(call.c, inv));
        return DerivePurchaseInvoicePaid(call.c, inv.ID);
    }
    // Unconfirm answers the payments it removed.
    static db::Status reverse(crud::Call& call, PurchaseInvoice& inv) {
        return purchases::TakeBack(call.c, inv, document::UserName(call.req), 0, &inv.Payments);
    }
    static db::Result<PurchaseInvoice> answer_unconfirmed(crud::Call&, const PurchaseInvoice& inv) {
        return inv;
    }
    static db::Status on_delete(crud::Call& call, PurchaseInvoice& inv) {
        return purchases::RemoveInvoiceLinks(call, inv);
    }
};

using PurchaseInvoices = document::Document<PurchaseInvoiceDocument>;

// The sent invoice with its amounts computed; nothing is validated or stored
// but the figures themselves.
db::Result<PurchaseInvoice> calculate(crud::Call& call, PurchaseInvoice& inv) {
    for (const auto& row : inv.Rows) TRY(helpers::CheckAmount("extwt_amount", row.ExtWtAmount));
    std::vector<int64_t> taxes;
    for (const auto& row : inv.Rows) taxes.push_back(row.TaxID);
    const auto rates = TRY(CalculationRates(call.c, taxes));
    for (size_t i = 0; i < inv.Rows.size(); ++i) {
        auto& row = inv.Rows[i];
        TRY(rowAmounts(i, row, rates[i]));
        if (row.ExtWtID > 0)
            if (auto code = db::find<ExtendedWhTax>(call.c, row.ExtWtID); code && *code)
                row.ExtWtAmount = purchases::ExpandedWhTaxOf((*code)->Rate, row.Price * row.Quantity);
    }
    TRY(sumRows(inv));
    return inv;
}

}  // namespace

void PurchaseInvoice::Handler(api::Router& r) {
    PurchaseInvoiceReadRoutes(r);
    r.post("/purchaseinvoices", &PurchaseInvoices::create);
    r.put("/purchaseinvoices/{id:[0-9]+}", &PurchaseInvoices::update);
    r.post("/purchaseinvoices/calculate", [](api::Request& req, api::Response& w) {
        document::Calculate<PurchaseInvoiceDocument>(req, w, calculate);
    });
    r.put("/purchaseinvoices/open/{id:[0-9]+}", &PurchaseInvoices::confirm);
    r.put("/purchaseinvoices/unconfirm/{id:[0-9]+}", &PurchaseInvoices::unconfirm);
    r.del("/purchaseinvoices/{id:[0-9]+}", &PurchaseInvoices::delete_);
}

}  // namespace tolva::services
