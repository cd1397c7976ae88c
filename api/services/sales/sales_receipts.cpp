// Sales receipts: the drafts (list, get, create, update, calculate) and the
// route table of the receipt service. Confirmation and deletion are in
// sales_receipt_confirm.cpp.
//
// Receipt routes are guarded by the route check of the middlewares (entity
// SalesReceipt, the method's letter); the handlers check no right of their own.
#include <cmath>
#include <unordered_map>

#include "api/access/access.h"
#include "api/helpers/dates.h"
#include "api/helpers/json.h"
#include "api/helpers/money.h"
#include "api/models/token.h"
#include "api/services/auth/users.h"
#include "api/services/core/company_record.h"
#include "api/services/core/number_sequence.h"
#include "api/services/crud.h"
#include "api/services/ledger/currency_record.h"
#include "api/services/ledger/default_accounts.h"
#include "api/services/purchases/means_record.h"
#include "api/services/purchases/payment_checks.h"
#include "api/services/sales/contacts_internal.h"
#include "api/services/sales/document_totals.h"
#include "api/services/sales/sales_receipts_internal.h"

namespace tolva::services {

namespace receipts_detail {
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
    Cache<BankAccounts> banks;
    Cache<CashRegisters> registers;
    Cache<Settlements> settlements;
    Cache<PaymentMethods> methods;
};

// A means of payment with its payment method, as JSON of its own.
template <class Means>
json::RawJson meansJson(db::Conn& c, Refs& refs, Cache<Means>& cache, int64_t id) {
    if (id <= 0) return {};
    Means m = cache.get(c, id);
    if (m.ID == 0) return {};
    if (m.PaymentMethodID > 0) m.PaymentMethod = refs.methods.get(c, m.PaymentMethodID);
    auto text = json::encode(m);
    return text ? json::RawJson{std::move(*text)} : json::RawJson{};
}

db::Status completeOne(db::Conn& c, Refs& refs, SalesReceipt& r) {
    if (r.CustomerID > 0) {
        r.Customer = refs.contacts.get(c, r.CustomerID);
        AddLabel(r.Customer);
    }
    if (r.WarehouseID > 0) r.Warehouse = refs.warehouses.get(c, r.WarehouseID);
    r.Rows = TRY(crud::LoadRows(c, &SalesReceiptRow::SalesReceiptID, r.ID));
    for (auto& row : r.Rows) {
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
    r.PaymentRows = TRY(LoadPayments(c, r.ID));
    for (auto& p : r.PaymentRows) {
        p.BankAccount = meansJson(c, refs, refs.banks, p.BankAccountID);
        p.CashRegister = meansJson(c, refs, refs.registers, p.CashRegisterID);
        p.Settlement = meansJson(c, refs, refs.settlements, p.SettlementID);
    }
    r.JournalEntries.clear();
    auto entries = TRY(db::select<JournalEntry>(c, "sales_receipt_id = ? ORDER BY id", r.ID));
    for (auto& e : entries) {
        e.Accounts = TRY(crud::LoadRows(c, &JournalEntryAccounts::JournalEntryID, e.ID, "sorting, id"));
        r.JournalEntries.push_back(std::move(e));
    }
    return {};
}

}  // namespace

db::Result<std::vector<Payments>> LoadPayments(db::Conn& c, int64_t receipt_id) {
    return db::select<Payments>(c, "receipt_id = ? ORDER BY id", receipt_id);
}

db::Result<SalesReceipt> Load(db::Conn& c, int64_t id, std::string_view not_found) {
    auto r = TRY(crud::Load<SalesReceipt>(c, id, not_found));
    Refs refs;
    TRY(completeOne(c, refs, r));
    return r;
}

db::Status Complete(db::Conn& c, std::vector<SalesReceipt>& receipts) {
    Refs refs;
    for (auto& r : receipts) TRY(completeOne(c, refs, r));
    return {};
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

// The pre-check of a create or update that confirms: the caller's receipt
// sequence gives a number for `date`.
db::Status checkSequence(db::Conn& c, const api::Request& req, std::string_view date) {
    auto token = models::GetToken(req);
    if (!token) return crud::Fail(token.error());
    Users user;
    user.ID = static_cast<int64_t>(token->UserID);
    TRY(GetByID(c, user));
    auto seq = GetNumberBySequenceID(c, user.ReceiptSequenceID, date);
    if (!seq) return crud::Fail("Number sequence is not set");
    if (!seq->IsValid) return crud::Fail("Number sequence is not valid");
    return {};
}

db::Status checkPaidInFull(const std::vector<Payments>& payments, double total) {
    double sum = 0;
    for (const auto& p : payments) sum += p.Amount + p.ExtWtAmount;
    if (helpers::RoundTwoDecimal(sum) != helpers::RoundTwoDecimal(std::fabs(total)))
        return crud::Fail("Payments and sales receipt total do not match");
    return {};
}

bool confirms(const api::Request& req) {
    return req.query_value("confirm") == "1";
}

void list(api::Request& req, api::Response& w) {
    crud::Run<ReceiptRoutes>(
        req, w, crud::Action::List, [](crud::Call& call) -> db::Result<std::vector<SalesReceipt>> {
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
            auto receipts =
                TRY(db::select<SalesReceipt>(call.c, cond + " ORDER BY date DESC, number DESC", args));
            TRY(Complete(call.c, receipts));
            for (auto& r : receipts) {
                RoundDocumentTotals(r);
                RoundDocumentRows(r.Rows);
            }
            return receipts;
        });
}

void get(api::Request& req, api::Response& w) {
    crud::Run<ReceiptRoutes>(req, w, crud::Action::Get, [](crud::Call& call) -> db::Result<SalesReceipt> {
        auto r = TRY(Load(call.c, PathID(call.req), kNotFound));
        RoundDocumentTotals(r);
        RoundDocumentRows(r.Rows);
        double unpaid = std::fabs(r.Total);
        for (auto& p : r.PaymentRows) {
            p.Amount = helpers::RoundTwoDecimal(p.Amount);
            p.TotalAmount = helpers::RoundTwoDecimal(p.Amount + p.ExtWtAmount);
            unpaid = helpers::RoundTwoDecimal(unpaid - p.TotalAmount);
        }
        r.UnpaidAmount = unpaid;
        return r;
    });
}

// Create and update: the draft with its rows and payments is stored in one
// transaction; with confirm=1 the confirmation follows in a transaction of
// its own, so that a refused confirmation leaves the draft stored.
void save(api::Request& req, api::Response& w, bool creating) {
    auto decoded = crud::Decode<SalesReceipt>(req);
    if (!decoded) return models::APIResult{}.SetError(w, decoded.error());
    auto h = RequestDatabase(req, w);
    if (!h) return;
    SalesReceipt body = std::move(*decoded);
    const bool confirm = confirms(req);
    auto stored = h->Database->write([&](db::Conn& c) -> db::Result<SalesReceipt> {
        SalesReceipt r = std::move(body);
        int64_t fallback = r.CurrencyID;
        std::string status(kDraft);
        if (creating) {
            r.ID = 0;
            r.Sync = {};
        } else {
            r.ID = PathID(req);
            auto was = db::find<SalesReceipt>(c, r.ID);
            if (!was || !*was) return crud::Fail(kNotFound);
            if ((*was)->Status != kDraft) return crud::Fail("Sales receipt not in draft state");
            status = (*was)->Status;
            r.Sync = (*was)->Sync;
            fallback = (*was)->CurrencyID;
        }
        auto rates = TRY(validateRequest(c, r, r.ID));
        if (confirm) TRY(checkSequence(c, req, r.Date));
        r.Status = status;
        r.Username = models::GetUserFromContext(req);
        TRY(ComputeDocumentTotals(r, rates));
        for (auto& p : r.PaymentRows) p.ExtWtAmount = helpers::RoundTwoDecimal(p.ExtWtAmount);
        // Stored payments that the body leaves out stay with the receipt, so
        // the checks weigh them too.
        std::vector<Payments> all = r.PaymentRows;
        if (!creating) {
            for (auto& stored : TRY(LoadPayments(c, r.ID))) {
                bool listed = false;
                for (const auto& p : r.PaymentRows) listed = listed || p.ID == stored.ID;
                if (!listed) all.push_back(std::move(stored));
            }
        }
        TRY(isDocumentOverpaid(all, r.Total));
        TRY(setCurrency(c, r, fallback));
        auto sale = GetDefaultAccountByClass(c, "SALE");
        if (!sale) return std::unexpected(sale.error());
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
        if (confirm) TRY(checkPaidInFull(all, r.Total));
        if (creating) {
            TRY(db::insert(c, r));
        } else {
            TRY(crud::RemoveRows(c, &SalesReceiptRow::SalesReceiptID, r.ID));
            TRY(db::update(c, r));
        }
        for (auto& row : r.Rows) {
            row.ID = 0;
            row.SalesReceiptID = r.ID;
            TRY(db::insert(c, row));
        }
        for (auto& p : r.PaymentRows) {
            p.SalesReceiptID = r.ID;
            if (p.ID == 0)
                TRY(db::insert(c, p));
            else
                TRY(db::update(c, p));
        }
        if (confirm) return r;
        auto answer = TRY(Load(c, r.ID, kNotFound));
        RoundDocumentRows(answer.Rows);
        answer.Subtotal = r.Subtotal;
        answer.Discount = r.Discount;
        answer.TaxTotal = r.TaxTotal;
        answer.Total = r.Total;
        return answer;
    });
    if (!stored) return models::APIResult{}.SetError(w, stored.error());
    if (!confirm) return models::APIResult{}.SetSuccess(w, *stored);
    auto token = models::GetToken(req);
    if (!token) return models::APIResult{}.SetError(w, token.error());
    auto confirmed = h->Database->write(
        [&](db::Conn& c) { return Confirm(c, stored->ID, static_cast<int64_t>(token->UserID), ""); });
    if (!confirmed) return models::APIResult{}.SetError(w, confirmed.error());
    models::APIResult{}.SetSuccess(w, std::string());
}

void create(api::Request& req, api::Response& w) {
    save(req, w, true);
}

void update(api::Request& req, api::Response& w) {
    save(req, w, false);
}

void calculate(api::Request& req, api::Response& w) {
    auto decoded = crud::Decode<SalesReceipt>(req);
    if (!decoded) return models::APIResult{}.SetError(w, decoded.error());
    SalesReceipt r = std::move(*decoded);
    crud::Run<ReceiptRoutes>(req, w, crud::Action::Get, [&](crud::Call& call) -> db::Result<SalesReceipt> {
        std::vector<int64_t> taxes;
        for (const auto& row : r.Rows) taxes.push_back(row.TaxID);
        TRY(ComputeDocumentTotals(r, TRY(CalculationRates(call.c, taxes))));
        return r;
    });
}

}  // namespace

void SalesReceipt::Handler(api::Router& r) {
    r.get("/salesreceipt", &list);
    r.post("/salesreceipt", &create);
    r.get("/salesreceipt/{id:[0-9]+}", &get);
    r.put("/salesreceipt/{id:[0-9]+}", &update);
    r.put("/salesreceipt/confirm/{id:[0-9]+}", &receipts_detail::ConfirmRoute);
    r.post("/salesreceipt/calculate", &calculate);
    r.del("/salesreceipt/{id:[0-9]+}", &receipts_detail::Delete);
    receipts_detail::RegisterReversal();
}

}  // namespace tolva::services
