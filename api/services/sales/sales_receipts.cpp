// Sales receipts: the drafts (list, get, create, update, calculate) on the
// document template, and the route table of the receipt service. The
// confirmation's rules are in sales_receipt_confirm.cpp.
//
// Receipt routes are guarded by the route check of the middlewares (entity
// SalesReceipt, the method's letter); the handlers check no right of their own.
#include <cmath>

#include "api/access/access.h"
#include "api/helpers/dates.h"
#include "api/helpers/json.h"
#include "api/helpers/money.h"
#include "api/services/core/company_record.h"
#include "api/services/ledger/currency_record.h"
#include "api/services/ledger/default_accounts.h"
#include "api/services/purchases/means_record.h"
#include "api/services/purchases/payment_checks.h"
#include "api/services/sales/contacts_internal.h"
#include "api/services/sales/document_refs.h"
#include "api/services/sales/document_totals.h"
#include "api/services/sales/sales_receipts_internal.h"

namespace tolva::services {

namespace receipts_detail {
namespace {

// What a receipt names beside a sales document's references: the means of
// its payments.
struct ReceiptRefs : SalesRefs {
    RefCache<BankAccounts> banks;
    RefCache<CashRegisters> registers;
    RefCache<Settlements> settlements;
    RefCache<PaymentMethods> methods;
};

// A means of payment with its payment method, as JSON of its own.
template <class Means>
json::RawJson meansJson(db::Conn& c, ReceiptRefs& refs, RefCache<Means>& cache, int64_t id) {
    if (id <= 0) return {};
    Means m = cache.get(c, id);
    if (m.ID == 0) return {};
    if (m.PaymentMethodID > 0) m.PaymentMethod = refs.methods.get(c, m.PaymentMethodID);
    auto text = json::encode(m);
    return text ? json::RawJson{std::move(*text)} : json::RawJson{};
}

db::Status completeOne(db::Conn& c, ReceiptRefs& refs, SalesReceipt& r) {
    r.Rows = TRY(crud::LoadRows(c, &SalesReceiptRow::SalesReceiptID, r.ID));
    CompleteSalesDocument(c, refs, r);
    r.PaymentRows = TRY(LoadPayments(c, r.ID));
    for (auto& p : r.PaymentRows) {
        p.BankAccount = meansJson(c, refs, refs.banks, p.BankAccountID);
        p.CashRegister = meansJson(c, refs, refs.registers, p.CashRegisterID);
        p.Settlement = meansJson(c, refs, refs.settlements, p.SettlementID);
    }
    r.JournalEntries = TRY(EntriesNaming(c, "sales_receipt_id", r.ID));
    return {};
}

}  // namespace

db::Result<std::vector<Payments>> LoadPayments(db::Conn& c, int64_t receipt_id) {
    return db::select<Payments>(c, "receipt_id = ? ORDER BY id", receipt_id);
}

// One receipt is completed as a list of one.
db::Status Complete(db::Conn& c, std::vector<SalesReceipt>& receipts) {
    ReceiptRefs refs;
    for (auto& r : receipts) TRY(completeOne(c, refs, r));
    return {};
}

db::Result<SalesReceipt> Load(db::Conn& c, int64_t id, std::string_view not_found) {
    std::vector<SalesReceipt> one{TRY(crud::Load<SalesReceipt>(c, id, not_found))};
    TRY(Complete(c, one));
    return std::move(one.front());
}

}  // namespace receipts_detail

namespace {

using namespace receipts_detail;

struct ReceiptRoutes {
    static constexpr std::string_view path = "/salesreceipt";
};

bool isIncStateValidType(const std::string& type) {
    return type == "ISE" || type == "ISR";
}

// The payments of the body may be new ones (id 0) or drafts this receipt
// already holds (`receipt_id` 0 on create): a payment of another document,
// or one already confirmed, is never taken over.
db::Status checkPaymentOwner(db::Conn& c, const Payments& p, int64_t receipt_id) {
    if (p.ID == 0) return {};
    auto stored = TRY(db::find<Payments>(c, p.ID));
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
    r.Date = TRY(helpers::GetISO8601Date(r.Date));
    if (r.Rows.empty()) return crud::Fail("Missing sales receipt rows");
    std::vector<double> rates;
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
        rates.push_back(rate);
    }
    for (auto& p : r.PaymentRows) {
        TRY(checkPaymentOwner(c, p, receipt_id));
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
    if (r.CurrencyID == 0 && fallback > 0) r.CurrencyID = fallback;
    if (r.CurrencyID <= 0 || fallback <= 0) return {};
    auto cur = TRY(db::find<Currency>(c, r.CurrencyID));
    if (!cur) return crud::Fail("Currency not found");
    if (!Currency::validateRequest(rules_only, *cur)) return crud::Fail("Currency validation fails");
    return {};
}

db::Result<std::vector<SalesReceipt>> list(crud::Call& call) {
    std::string start = call.req.query_value("date_start");
    std::string end = call.req.query_value("date_end");
    if (start.empty()) start = helpers::GetFirstDayOfCurrentMonth();
    if (end.empty()) end = helpers::GetCurrentDate();
    start = TRY(helpers::GetISO8601Date(start));
    end = TRY(helpers::GetISO8601Date(end));
    std::string cond = "date >= ? AND date <= ?";
    db::Values args{start, end};
    if (std::string s = call.req.query_value("status"); !s.empty()) {
        cond += " AND status = ?";
        args.emplace_back(s);
    }
    if (std::string q = call.req.query_value("q"); !q.empty()) {
        cond += " AND number LIKE ? ESCAPE '\\'";
        args.emplace_back(contacts_detail::ContainsPattern(q));
    }
    if (std::string cu = call.req.query_value("customer_id"); !cu.empty() && cu != "0") {
        cond += " AND customer_id = ?";
        args.emplace_back(cu);
    }
    auto receipts = TRY(db::select<SalesReceipt>(call.c, cond + " ORDER BY date DESC, number DESC", args));
    TRY(Complete(call.c, receipts));
    for (auto& r : receipts) TRY(RoundDocumentAnswer(r));
    return receipts;
}

db::Result<SalesReceipt> get(crud::Call& call) {
    return WithUnpaid(Load(call.c, PathID(call.req), kNotFound), &SalesReceipt::PaymentRows);
}

}  // namespace

namespace receipts_detail {

db::Result<std::vector<double>> ReceiptDocument::validate(crud::Call& call, SalesReceipt& r) {
    return validateRequest(call.c, r, r.ID);
}

db::Status ReceiptDocument::before_write(crud::Call& call, SalesReceipt& r, const SalesReceipt* stored,
                                         std::vector<double>& rates) {
    const bool creating = stored == nullptr;
    TRY(ComputeDocumentTotals(r, rates));
    for (auto& p : r.PaymentRows) p.ExtWtAmount = helpers::RoundTwoDecimal(p.ExtWtAmount);
    // Stored payments that the body leaves out stay with the receipt, so the
    // checks weigh them too.
    std::vector<Payments> all = r.PaymentRows;
    if (!creating) {
        for (auto& kept : TRY(LoadPayments(call.c, r.ID))) {
            bool listed = false;
            for (const auto& p : r.PaymentRows) listed = listed || p.ID == kept.ID;
            if (!listed) all.push_back(std::move(kept));
        }
    }
    TRY(isDocumentOverpaid(all, r.Total));
    TRY(setCurrency(call.c, r, creating ? r.CurrencyID : stored->CurrencyID));
    auto sale = GetDefaultAccountByClass(call.c, "SALE");
    if (!sale) return crud::Fail(sale.error());
    for (auto& p : r.PaymentRows) {
        p.ContactID = r.CustomerID;
        p.EmployeeID = 0;
        p.InvoiceID = 0;
        p.PurchaseInvoiceID = 0;
        p.Username = r.Username;
        p.Status = "D";
        p.PaymentAccountID = sale->ID;
        if (!creating) p.Date = r.Date;
    }
    if (document::ConfirmsOnSave(call.req)) TRY(CheckPaidInFull(all, r.Total));
    return {};
}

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

void SalesReceipt::Handler(api::Router& r) {
    using crud::Action;
    crud::Route<ReceiptRoutes, Action::List, list>(r, "GET", "/salesreceipt");
    r.post("/salesreceipt", &Receipts::create);
    crud::Route<ReceiptRoutes, Action::Get, get>(r, "GET", "/salesreceipt/{id:[0-9]+}");
    r.put("/salesreceipt/{id:[0-9]+}", &Receipts::update);
    r.put("/salesreceipt/confirm/{id:[0-9]+}", &receipts_detail::ConfirmRoute);
    r.post("/salesreceipt/calculate", [](api::Request& req, api::Response& w) {
        document::Calculate<ReceiptDocument>(
            req, w, [](crud::Call& call, SalesReceipt& r) { return Calculated(call.c, r); });
    });
    r.del("/salesreceipt/{id:[0-9]+}", &receipts_detail::Delete);
    receipts_detail::RegisterReversal();
}

}  // namespace tolva::services
