// Sales invoices: the drafts (get, create, update, calculate) and the route
// table of the invoice service. The list is in invoice_list.cpp;
// confirmation, unconfirmation and deletion are in invoice_confirm.cpp, the
// debt reports in debts.cpp.
//
// Invoice routes are guarded by the route check of the middlewares (entity
// Invoice, the method's letter); the handlers check no right of their own.
#include <cmath>
#include <unordered_map>

#include "api/access/access.h"
#include "api/helpers/dates.h"
#include "api/helpers/money.h"
#include "api/models/token.h"
#include "api/services/auth/users.h"
#include "api/services/core/company_record.h"
#include "api/services/core/number_sequence.h"
#include "api/services/crud.h"
#include "api/services/ledger/currency_record.h"
#include "api/services/ledger/posting.h"
#include "api/services/ledger/taxes.h"
#include "api/services/sales/document_rows.h"
#include "api/services/sales/document_totals.h"
#include "api/services/sales/invoices_internal.h"

namespace tolva::services {

namespace invoices_detail {
namespace {

// Reads each referenced record once per request; a reference that cannot be
// read stays empty.
template <class T>
class Cache {
  public:
    const T& get(db::Conn& c, int64_t id) {
        auto it = map_.find(id);
        if (it == map_.end()) {
            auto found = db::find<T>(c, id);
            it = map_.emplace(id, found && *found ? std::move(**found) : T{}).first;
        }
        return it->second;
    }

  private:
    std::unordered_map<int64_t, T> map_;
};

struct Refs {
    Cache<Contact> contacts;
    Cache<Warehouses> warehouses;
    Cache<Tax> taxes;
    Cache<FixedAssets> assets;
    Cache<Item> items;
    Cache<Accounts> accounts;
    Cache<Unit> units;
};

db::Status completeOne(db::Conn& c, Refs& refs, Invoice& inv) {
    if (inv.CustomerID > 0) {
        inv.Customer = refs.contacts.get(c, inv.CustomerID);
        AddLabel(inv.Customer);
    }
    if (inv.WarehouseID > 0) inv.Warehouse = refs.warehouses.get(c, inv.WarehouseID);
    inv.Rows = TRY(crud::LoadRows(c, &InvoiceRow::InvoiceID, inv.ID));
    for (auto& row : inv.Rows) {
        if (row.TaxID > 0) row.TaxRec = refs.taxes.get(c, row.TaxID);
        if (row.FixedAssetID > 0) row.FixedAsset = refs.assets.get(c, row.FixedAssetID);
        if (row.ItemID > 0) {
            row.ItemRec = refs.items.get(c, row.ItemID);
            auto& item = row.ItemRec;
            if (item.UnitID > 0) item.Unit = refs.units.get(c, item.UnitID);
            if (item.SalesAccountID > 0) item.SalesAccount = refs.accounts.get(c, item.SalesAccountID);
            if (item.PurchaseAccountID > 0)
                item.PurchaseAccount = refs.accounts.get(c, item.PurchaseAccountID);
            if (item.InventoryAccountID > 0)
                item.InventoryAccount = refs.accounts.get(c, item.InventoryAccountID);
        }
        if (row.AccountID > 0) row.Account = refs.accounts.get(c, row.AccountID);
        if (row.InventoryAccountID > 0) row.InventoryAccount = refs.accounts.get(c, row.InventoryAccountID);
    }
    inv.Payments = TRY(LoadPayments(c, inv.ID));
    inv.JournalEntries.clear();
    auto entries = TRY(db::select<JournalEntry>(c, "invoice_id = ? ORDER BY id", inv.ID));
    for (auto& e : entries) {
        e.Accounts = TRY(crud::LoadRows(c, &JournalEntryAccounts::JournalEntryID, e.ID, "sorting, id"));
        inv.JournalEntries.push_back(std::move(e));
    }
    return {};
}

}  // namespace

db::Result<std::vector<InvoicePayment>> LoadPayments(db::Conn& c, int64_t invoice_id) {
    if (!TRY(db::table_exists(c, "payments"))) return std::vector<InvoicePayment>{};
    return db::query<InvoicePayment>(
        c, "SELECT * FROM payments WHERE invoice_id = ? AND deleted IS NULL ORDER BY id", invoice_id);
}

db::Result<Invoice> Load(db::Conn& c, int64_t id, std::string_view not_found) {
    auto inv = TRY(crud::Load<Invoice>(c, id, not_found));
    Refs refs;
    TRY(completeOne(c, refs, inv));
    return inv;
}

db::Status Complete(db::Conn& c, std::vector<Invoice>& invoices) {
    Refs refs;
    for (auto& inv : invoices) TRY(completeOne(c, refs, inv));
    return {};
}

void RoundInvoiceTotals(Invoice& inv) {
    RoundDocumentTotals(inv);
}

void RoundRowTotals(std::vector<InvoiceRow>& rows) {
    RoundDocumentRows(rows);
}

db::Status CheckSequence(db::Conn& c, const api::Request& req, std::string_view date) {
    auto token = models::GetToken(req);
    if (!token) return crud::Fail(token.error());
    Users user;
    user.ID = static_cast<int64_t>(token->UserID);
    TRY(GetByID(c, user));
    auto seq = GetNumberBySequenceID(c, user.InvoiceSequenceID, date);
    if (!seq) return crud::Fail("Number sequence is not set");
    if (!seq->IsValid) return crud::Fail("Number sequence is not valid");
    return {};
}

}  // namespace invoices_detail

namespace {

using namespace invoices_detail;

struct InvoiceRoutes {
    static constexpr std::string_view path = "/invoices";
};

// The rules of create and update, in their order; the rate of each row.
db::Result<std::vector<double>> validateRequest(db::Conn& c, Invoice& inv) {
    if (inv.Number.empty()) return crud::Fail("Invoice number is mandatory");
    if (inv.CustomerID == 0) return crud::Fail("Customer is mandatory");
    if (!TRY(db::find<Contact>(c, inv.CustomerID))) return crud::Fail("Customer not found");
    if (inv.Date.empty()) return crud::Fail("Invoice date is mandatory");
    inv.Date = TRY(helpers::GetISO8601Date(inv.Date));
    if (inv.DueDate.empty()) return crud::Fail("Invoice due date is mandatory");
    inv.DueDate = TRY(helpers::GetISO8601Date(inv.DueDate));
    if (inv.Date > inv.DueDate) return crud::Fail("Due date cannot be before issued date");
    if (inv.Rows.empty()) return crud::Fail("Missing invoice items");
    std::vector<double> rates;
    for (size_t i = 0; i < inv.Rows.size(); ++i) {
        auto& row = inv.Rows[i];
        TRY(ValidateRowFigures(i + 1, {row.Price, row.Quantity, row.Discount, row.Discountpercentage}));
        if (row.Description.empty()) return crud::Fail("Invoice row description is mandatory");
        if (row.TaxID == 0) return crud::Fail("Invoice row tax is mandatory");
        if (row.AccountID == 0) return crud::Fail("AccountID is mandatory");
        if (row.ItemID == 0 && row.FixedAssetID == 0) return crud::Fail("ItemID is mandatory");
        if (row.AccountID > 0 && !TRY(db::find<Accounts>(c, row.AccountID)))
            return crud::Fail("Account is invalid");
        double rate = 0;
        if (row.TaxID > 0) {
            auto tax = TRY(db::find<Tax>(c, row.TaxID));
            if (!tax) return crud::Fail("Tax is invalid");
            rate = tax->GetTaxRate();
        }
        if (row.FixedAssetID <= 0) {
            if (!TRY(db::find<Item>(c, row.ItemID))) return crud::Fail("Item is invalid");
        } else {
            TRY(crud::Load<FixedAssets>(c, row.FixedAssetID));
        }
        rates.push_back(rate);
    }
    if (!inv.Status.empty() && inv.Status != kDraft && inv.Status != kOpen && inv.Status != kPaid)
        return crud::Fail("Invoice status must be D, O or P");
    if (inv.WarehouseID > 0) {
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
    if (inv.CurrencyID == 0 && fallback > 0) inv.CurrencyID = fallback;
    if (inv.CurrencyID <= 0 || fallback <= 0) return {};
    return checkCurrency(c, inv.CurrencyID);
}

bool confirms(const api::Request& req) {
    return req.query_value("confirm") == "1";
}

// Stores the rows of the invoice as new rows.
db::Status insertRows(db::Conn& c, Invoice& inv) {
    for (auto& row : inv.Rows) {
        row.ID = 0;
        row.InvoiceID = inv.ID;
        TRY(db::insert(c, row));
    }
    return {};
}

void get(api::Request& req, api::Response& w) {
    crud::Run<InvoiceRoutes>(req, w, crud::Action::Get, [](crud::Call& call) -> db::Result<Invoice> {
        auto inv = TRY(Load(call.c, PathID(call.req), crud::kRecordNotFound));
        RoundInvoiceTotals(inv);
        RoundRowTotals(inv.Rows);
        double unpaid = std::fabs(inv.Total);
        for (auto& p : inv.Payments) {
            p.Amount = helpers::RoundTwoDecimal(p.Amount);
            p.TotalAmount = helpers::RoundTwoDecimal(p.Amount + p.ExtWtAmount);
            unpaid = helpers::RoundTwoDecimal(unpaid - p.TotalAmount);
        }
        inv.UnpaidAmount = unpaid;
        return inv;
    });
}

// Create and update: the draft is stored in one transaction; with confirm=1
// the confirmation follows in a transaction of its own, so that a refused
// confirmation leaves the draft stored.
void save(api::Request& req, api::Response& w, bool creating) {
    auto decoded = crud::Decode<Invoice>(req);
    if (!decoded) return models::APIResult{}.SetError(w, decoded.error());
    auto h = RequestDatabase(req, w);
    if (!h) return;
    Invoice body = std::move(*decoded);
    const std::string label = body.Label;
    const bool confirm = confirms(req);
    auto stored = h->Database->write([&](db::Conn& c) -> db::Result<Invoice> {
        Invoice inv = std::move(body);
        auto rates = TRY(validateRequest(c, inv));
        int64_t fallback = inv.CurrencyID;
        if (creating) {
            if (confirm) TRY(CheckSequence(c, req, inv.Date));
            inv.ID = 0;
            inv.Sync = {};
            inv.Status = std::string(kDraft);
        } else {
            inv.ID = PathID(req);
            auto was = db::find<Invoice>(c, inv.ID);
            if (!was) return std::unexpected(was.error());
            if (!*was)
                return std::unexpected(
                    db::Error::not_found("Invoice not found. " + std::string(crud::kRecordNotFound)));
            if ((*was)->Status != kDraft) return crud::Fail("Invoice is not in draft state");
            if (confirm) TRY(CheckSequence(c, req, (*was)->Date));
            inv.Status = (*was)->Status;
            inv.Sync = (*was)->Sync;
            fallback = (*was)->CurrencyID;
        }
        inv.Username = models::GetUserFromContext(req);
        TRY(computeTotals(inv, rates));
        TRY(setCurrency(c, inv, fallback));
        if (creating) {
            TRY(db::insert(c, inv));
        } else {
            TRY(crud::RemoveRows(c, &InvoiceRow::InvoiceID, inv.ID));
            TRY(db::update(c, inv));
        }
        TRY(insertRows(c, inv));
        if (confirm) return inv;
        auto answer = TRY(Load(c, inv.ID, crud::kRecordNotFound));
        RoundRowTotals(answer.Rows);
        if (!creating) RoundInvoiceTotals(answer);
        return answer;
    });
    if (!stored) return models::APIResult{}.SetError(w, stored.error());
    if (!confirm) return models::APIResult{}.SetSuccess(w, *stored);
    auto confirmed = h->Database->write([&](db::Conn& c) { return Confirm(c, req, stored->ID, label); });
    if (!confirmed) return models::APIResult{}.SetError(w, confirmed.error());
    models::APIResult{}.SetSuccess(w, *confirmed);
}

void create(api::Request& req, api::Response& w) {
    save(req, w, true);
}

void update(api::Request& req, api::Response& w) {
    save(req, w, false);
}

void calculate(api::Request& req, api::Response& w) {
    auto decoded = crud::Decode<Invoice>(req);
    if (!decoded) return models::APIResult{}.SetError(w, decoded.error());
    Invoice inv = std::move(*decoded);
    crud::Run<InvoiceRoutes>(req, w, crud::Action::Get, [&](crud::Call& call) -> db::Result<Invoice> {
        std::vector<int64_t> taxes;
        for (const auto& row : inv.Rows) taxes.push_back(row.TaxID);
        TRY(computeTotals(inv, TRY(CalculationRates(call.c, taxes))));
        return inv;
    });
}

}  // namespace

void Invoice::Handler(api::Router& r) {
    r.get("/invoices", &invoices_detail::List);
    r.post("/invoices", &create);
    r.get("/invoices/{id:[0-9]+}", &get);
    r.put("/invoices/{id:[0-9]+}", &update);
    r.put("/invoices/open/{id:[0-9]+}", &invoices_detail::Open);
    r.put("/invoices/unconfirm/{id:[0-9]+}", &invoices_detail::Unconfirm);
    r.post("/invoices/calculate", &calculate);
    r.get("/invoices/debts", &invoices_detail::Debts);
    r.get("/invoices/accountstatement/{date}/{customer_id:[0-9]+}", &invoices_detail::AccountStatement);
    r.del("/invoices/{id:[0-9]+}", &invoices_detail::Delete);
    invoices_detail::RegisterReversal();
}

}  // namespace tolva::services
