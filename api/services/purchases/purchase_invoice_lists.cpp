// The read side of purchase invoices: the list of a period, the single
// invoice with its unpaid amount, the drafts, and the payables report.
#include <cmath>

#include "api/helpers/cents.h"
#include "api/helpers/dates.h"
#include "api/helpers/money.h"
#include "api/services/crud.h"
#include "api/services/document_read.h"
#include "api/services/inventory/fixed_assets_record.h"
#include "api/services/inventory/warehouses_record.h"
#include "api/services/ledger/currency_record.h"
#include "api/services/ledger/tax_record.h"
#include "api/services/purchases/payments_internal.h"
#include "api/services/purchases/purchase_invoices_internal.h"
#include "api/services/ref_cache.h"
#include "api/services/sales/contact_record.h"
#include "api/services/sales/contacts_internal.h"

namespace tolva::services {
namespace purchases {
namespace {

// Joined records by id, each read and encoded once per answer; an unknown
// id answers the empty record, a deleted one the row its deletion left,
// marked deleted (FindNamed). `fill` completes a record before encoding.
template <class T>
class Cache {
  public:
    using Fill = db::Status (*)(db::Conn&, T&);
    Cache() = default;
    explicit Cache(Fill fill) : fill_(fill) {}

    // The id is the key even when it is 0 or names nothing, so the empty record is also encoded
    // once and then answered from memory.
    db::Result<json::RawJson> get(db::Conn& c, int64_t id) {
        if (auto it = seen_.find(id); it != seen_.end()) return it->second;
        T rec{};
        if (id > 0) {
            auto found = TRY(FindNamed<T>(c, id));
            if (found) rec = std::move(*found);
        }
        // The completion runs on the empty record too, so it has to cope with an id of 0. If it or
        // the encoding fails, nothing is kept under the id.
        if (fill_) TRY(fill_(c, rec));
        auto text = TRY(json::encode(rec));
        return seen_.emplace(id, json::RawJson{std::move(text)}).first->second;
    }

  private:
    Fill fill_ = nullptr;
    std::unordered_map<int64_t, json::RawJson> seen_;
};

db::Status labelled(db::Conn&, Contact& contact) {
    AddLabel(contact);
    return {};
}

db::Status rated(db::Conn&, Tax& tax) {
    tax.GetTaxRate();
    return {};
}

// The single read's item: with its unit and its purchase and inventory accounts.
db::Status itemWithAccounts(db::Conn& c, Item& item) {
    // An id of 0 costs no query, and one that finds no row leaves the member as the item was read.
    if (item.UnitID > 0)
        if (auto unit = TRY(FindNamed<Unit>(c, item.UnitID))) item.Unit = std::move(*unit);
    if (item.PurchaseAccountID > 0)
        if (auto a = TRY(FindNamed<Accounts>(c, item.PurchaseAccountID)))
            item.PurchaseAccount = std::move(*a);
    if (item.InventoryAccountID > 0)
        if (auto a = TRY(FindNamed<Accounts>(c, item.InventoryAccountID)))
            item.InventoryAccount = std::move(*a);
    return {};
}

// A payment's means of payment, with the method its `payment_method_id` names.
constexpr payments::RowJoin kMethodJoin[] = {{"payment_method", "payment_method_id", "payment_methods"}};

// The connection is held by reference, so a Shaper must not outlive the call that made it. Its
// caches are never refreshed: a record changed during its life would still be answered as first
// read.
struct Shaper {
    db::Conn& c;
    bool full;
    Cache<Contact> contacts{&labelled};
    Cache<Currency> currencies;
    Cache<Warehouses> warehouses;
    Cache<Tax> taxes{&rated};
    Cache<FixedAssets> assets;
    Cache<Item> items;
    // Kept apart from the plain items because the same id encodes to different JSON once the unit
    // and accounts are filled in.
    Cache<Item> full_items{&itemWithAccounts};
    Cache<Accounts> accounts;

    db::Status row(PurchaseInvoiceRow& r) {
        r.Tax = TRY(taxes.get(c, r.TaxID));
        r.FixedAsset = TRY(assets.get(c, r.FixedAssetID));
        r.Item = TRY((full ? full_items : items).get(c, r.ItemID));
        r.Account = TRY(accounts.get(c, r.AccountID));
        return {};
    }

    db::Status payment(Payments& p) {
        // These joins go round the caches, so each payment queries for itself; only the single
        // read asks for them.
        p.BankAccount = TRY(payments::RowJson(c, "bank_accounts", p.BankAccountID, kMethodJoin));
        p.CashRegister = TRY(payments::RowJson(c, "cash_registers", p.CashRegisterID, kMethodJoin));
        p.Settlement = TRY(payments::RowJson(c, "settlements", p.SettlementID, kMethodJoin));
        return {};
    }

    db::Status invoice(PurchaseInvoice& inv) {
        inv.Vendor = TRY(contacts.get(c, inv.VendorID));
        inv.Currency = TRY(currencies.get(c, inv.CurrencyID));
        inv.Warehouse = TRY(warehouses.get(c, inv.WarehouseID));
        // The rows must be loaded before the loop below can join their records, and the callers
        // add up withholding from them afterwards.
        inv.Rows = TRY(crud::LoadRows(c, &PurchaseInvoiceRow::PurchaseInvoiceID, inv.ID));
        for (auto& r : inv.Rows) TRY(row(r));
        inv.Payments = TRY(db::select<Payments>(c, "purchase_invoice_id = ?", inv.ID));
        if (full)
            for (auto& p : inv.Payments) TRY(payment(p));
        inv.JournalEntries = TRY(db::select<JournalEntry>(c, "purchase_invoice_id = ?", inv.ID));
        return {};
    }
};

// A date parameter: the fallback when absent or empty, else normalised.
db::Result<std::string> dateParam(const api::Request& req, std::string_view key, std::string fallback) {
    auto given = req.query_value(key);
    // The fallback is returned as it stands, without passing through the normalisation below.
    if (given.empty()) return fallback;
    return helpers::GetISO8601Date(given);
}

db::Result<std::vector<PurchaseInvoice>> list(crud::Call& call) {
    // Without parameters the period runs from the first of the month to today, both included, so
    // an invoice dated later this month shows only when date_end is given.
    auto from = TRY(dateParam(call.req, "date_start", helpers::GetFirstDayOfCurrentMonth()));
    auto to = TRY(dateParam(call.req, "date_end", helpers::GetCurrentDate()));
    // Dates compare as text, which orders them rightly because they are kept as YYYY-MM-DD. Each
    // condition added below must append its value at the same time, since the placeholders are
    // filled in order.
    std::string where = "date >= ? AND date <= ?";
    db::Values args{from, to};
    if (auto status = call.req.query_value("status"); !status.empty()) {
        where += " AND status = ?";
        args.emplace_back(status);
    }
    if (auto q = call.req.query_value("q"); !q.empty()) {
        where += " AND number LIKE ? ESCAPE '\\'";
        args.emplace_back(contacts_detail::ContainsPattern(q));
    }
    // A vendor of 0 means every vendor, the same as leaving the parameter out.
    if (auto vendor = call.req.query_value("vendor_id"); !vendor.empty() && vendor != "0") {
        where += " AND vendor_id = ?";
        args.emplace_back(vendor);
    }
    // The id settles the order of invoices that share a date, the newest first.
    auto out = TRY(db::select<PurchaseInvoice>(call.c, where + " ORDER BY date DESC, id DESC", args));
    TRY(ShapeInvoices(call.c, out, false));
    return out;
}

// No period applies here: a draft is listed however old it is.
db::Result<std::vector<PurchaseInvoice>> unapproved(crud::Call& call) {
    auto out =
        TRY(db::select<PurchaseInvoice>(call.c, "status = ? ORDER BY date DESC, id DESC", kPurchaseDraft));
    TRY(ShapeInvoices(call.c, out, false));
    return out;
}

// The single read: the unpaid amount takes every payment of the invoice,
// draft or confirmed, with its own withholding, rounding at each step.
db::Result<document::Shown<PurchaseInvoice>> get(crud::Call& call) {
    std::vector<PurchaseInvoice> one;
    one.push_back(TRY(crud::Load<PurchaseInvoice>(call.c, PathID(call.req), kInvoiceNotFound)));
    TRY(ShapeInvoices(call.c, one, true));
    PurchaseInvoice& inv = one.front();
    helpers::Cents withheld;
    for (const auto& r : inv.Rows) withheld.add(r.ExtWtAmount);
    // The absolute value lets a credit invoice start from a positive amount: a total of -1120
    // without withholding starts at 1120. For a total of 1120 with 20 withheld it starts at 1100,
    // and a payment of 500 with 10 withheld then leaves 590.
    inv.UnpaidAmount = std::fabs((helpers::Cents::Of(inv.Total) - withheld).value());
    for (auto& p : inv.Payments) {
        p.Amount = helpers::RoundTwoDecimal(p.Amount);
        p.TotalAmount = helpers::RoundTwoDecimal(p.Amount + p.ExtWtAmount);
        inv.UnpaidAmount = helpers::RoundTwoDecimal(inv.UnpaidAmount - p.TotalAmount);
    }
    // Read before the invoice is moved into the call below, where its status could already be
    // gone.
    const bool draft = inv.Status == kPurchaseDraft;
    return document::Show(call.c, std::move(inv), draft, &PurchaseInvoice::Rows);
}

// The open invoices dated up to the report date with what is still owed on
// each at that date and the days it is overdue.
db::Result<std::vector<PurchaseInvoice>> payables(crud::Call& call) {
    auto date = TRY(dateParam(call.req, "date", helpers::GetCurrentDate()));
    int64_t vendor = 0;
    {
        auto text = call.req.query_value("vendor_id");
        char* end = nullptr;
        long long v = text.empty() ? 0 : std::strtoll(text.c_str(), &end, 10);
        // Only a whole positive number filters. Text such as "12a" stops the parse early and, like
        // "-3" or an empty value, leaves 0, which reports every vendor.
        if (end && *end == '\0' && v > 0) vendor = v;
    }
    const bool exceeded_only = call.req.query_value("exceeded") == "E";
    // The status tested is the stored one, whatever the report date; only the invoice date and the
    // payments are held against that date.
    std::string where = "status = ? AND date <= ?";
    db::Values args{std::string(kPurchaseOpen), date};
    if (vendor > 0) {
        where += " AND vendor_id = ?";
        args.emplace_back(vendor);
    }
    auto selected = TRY(db::select<PurchaseInvoice>(call.c, where + " ORDER BY date DESC, id DESC", args));
    TRY(ShapeInvoices(call.c, selected, false));
    std::vector<PurchaseInvoice> out;
    for (auto& inv : selected) {
        helpers::Cents withheld, paid;
        for (const auto& r : inv.Rows) withheld.add(r.ExtWtAmount);
        for (const auto& p : inv.Payments) {
            auto when = helpers::GetISO8601Date(p.Date);
            // A payment dated after the report date is left out, while one whose date cannot be
            // read counts as paid. With a total of 1120, 20 withheld, 500 paid before the date and
            // 300 after it, 600 is still owed.
            if (!when || *when <= date) paid.add(p.Amount);
        }
        // The sign is kept, unlike in the single read: an unpaid credit invoice of -200 without
        // withholding shows -200 here and 200 there.
        inv.UnpaidAmount = (helpers::Cents::Of(inv.Total) - withheld - paid).value();
        auto days = helpers::GetDaysBetween(inv.DueDate, date);
        // An invoice not yet due, due on the report date itself or without a usable due date
        // counts 0 days, and so drops out when only overdue ones are asked for.
        inv.DaysExceeded = days && *days > 0 ? *days : 0;
        if (exceeded_only && !(inv.DaysExceeded > 0)) continue;
        out.push_back(std::move(inv));
    }
    return out;
}

struct PurchaseReads {
    static constexpr std::string_view path = "/purchaseinvoices";
};

}  // namespace

// One Shaper serves the whole list, so a vendor shared by fifty invoices is read and encoded once.
// The invoices are filled in place, and the first failure ends the work with the later ones
// untouched.
db::Status ShapeInvoices(db::Conn& c, std::vector<PurchaseInvoice>& invoices, bool full) {
    Shaper s{.c = c, .full = full};
    for (auto& inv : invoices) TRY(s.invoice(inv));
    return {};
}

}  // namespace purchases

void PurchaseInvoiceReadRoutes(api::Router& r) {
    using crud::Action;
    using namespace purchases;
    crud::Route<PurchaseReads, Action::List, list>(r, "GET", "/purchaseinvoices", api::Effect::Reads);
    crud::Route<PurchaseReads, Action::List, unapproved>(r, "GET", "/purchaseinvoices/unapproved",
                                                         api::Effect::Reads);
    crud::Route<PurchaseReads, Action::List, payables>(r, "GET", "/purchaseinvoices/payables",
                                                       api::Effect::Reads);
    // The id takes digits only, so this pattern cannot catch the unapproved and payables paths.
    crud::Route<PurchaseReads, Action::Get, get>(r, "GET", "/purchaseinvoices/{id:[0-9]+}",
                                                 api::Effect::Reads);
}

}  // namespace tolva::services
