// Taxes: routes under /taxes, the tax-to-account maps of the postings and the
// "missing_taxes" check.
#include "api/services/ledger/taxes.h"

#include <array>
#include <cctype>
#include <cmath>
#include <cstdio>

#include "api/db/bounds.h"
#include "api/helpers/notifications.h"
#include "api/services/crud.h"
#include "api/services/ledger/accounts.h"
#include "api/services/ledger/vat_codes_record.h"

namespace tolva::services {
namespace {

constexpr std::array<std::string_view, 6> kTaxTypes = {"VAT", "CIT", "PIT", "ET", "DST", "PT"};

// Rates are percentages; anything beyond this is no rate but a typing slip
// (or a value that would not survive the JSON answer).
constexpr double kMaxRate = 1e12;

std::string upper(std::string_view s) {
    std::string out(s);
    for (char& ch : out) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    return out;
}

// One of the two ledger accounts: a live leaf account of the balance sheet.
db::Status checkAccount(db::Conn& c, int64_t id, std::string_view which) {
    auto found = TRY(db::find<Accounts>(c, id));
    if (!found) return crud::Fail(std::string(which) + " account is invalid");
    if (found->Type != kAccountTypeAssets && found->Type != kAccountTypeLiabilities)
        return crud::Fail(std::string(which) + " account can be only credit or debit account");
    if (TRY(IsSubAccountsExist(c, id))) return crud::Fail("Only child accounts are allowed to use");
    return {};
}

db::Status checkCodes(db::Conn& c, const std::string& list, std::string_view message) {
    auto unknown = TRY(IsValidVatCodes(c, list));
    if (unknown.empty()) return {};
    std::string text(message);
    for (size_t i = 0; i < unknown.size(); ++i) text += (i ? ", " : "") + unknown[i];
    return crud::Fail(text);
}

// The rules of create and update after the rights check, first failure answers.
db::Status rules(db::Conn& c, const Tax& tax) {
    if (tax.Name.empty()) return crud::Fail("Tax name is mandatory");
    if (tax.Type.empty()) return crud::Fail("Tax type is mandatory");
    if (!IsTaxType(upper(tax.Type)))
        return crud::Fail("Tax type is invalid (must be VAT, CIT, PIT, ET, DST or PT)");
    if (tax.SalesAccountID == 0) return crud::Fail("SalesAccountID is mandatory");
    TRY(checkAccount(c, tax.SalesAccountID, "Sales"));
    if (tax.PurchaseAccountID == 0) return crud::Fail("PurchaseAccountID is mandatory");
    TRY(checkAccount(c, tax.PurchaseAccountID, "Purchase"));
    // A list beyond its bound is refused by the field and the bound, as the
    // record layer refuses it, before the checks below repeat its codes.
    TRY(db::check_text_bounds(db::record_columns<Tax>(), &tax));
    TRY(checkCodes(c, tax.VatCodesSale, "Sale VAT codes are invalid: "));
    TRY(checkCodes(c, tax.VatCodesPurchase, "Purchase VAT codes are invalid: "));
    TRY(checkCodes(c, tax.VatCodesSaleTax, "Sale VAT codes are invalid: "));
    TRY(checkCodes(c, tax.VatCodesPurchaseTax, "Purchase VAT codes are invalid: "));
    for (double rate : {tax.StateRate, tax.CountyRate, tax.CityRate, tax.TotalRate})
        if (!std::isfinite(rate) || std::fabs(rate) > kMaxRate) return crud::Fail("Tax rate is invalid");
    return {};
}

// A tax that a document row or an item names stays. Tables of later chapters
// that do not exist yet name nothing.
db::Status isUsed(db::Conn& c, int64_t id) {
    struct Use {
        std::string_view table, sql, message;
    };
    static constexpr Use kUses[] = {
        {"invoice_rows", "SELECT count(*) FROM invoice_rows WHERE tax_id = ?", "Tax is used in invoice rows"},
        {"purchase_invoice_rows", "SELECT count(*) FROM purchase_invoice_rows WHERE tax_id = ?",
         "Tax is used in purchase invoice rows"},
        {"sales_receipt_rows", "SELECT count(*) FROM sales_receipt_rows WHERE tax_id = ?",
         "Tax is used in sales receipt rows"},
        {"items", "SELECT count(*) FROM items WHERE vatrate_id = ? AND " TOLVA_LIVE_ROW,
         "Tax is used in items"},
    };
    for (const auto& use : kUses) {
        auto n = TRY(db::query_one<int64_t>(c, use.sql, id));
        if (n.value_or(0) > 0) return crud::Fail(use.message);
    }
    return {};
}

// What every answer carries: the total rate, and in reads the two accounts.
db::Status shapeTax(db::Conn& c, Tax& tax, bool join) {
    tax.GetTaxRate();
    if (!join) return {};
    if (auto a = TRY(db::find<Accounts>(c, tax.SalesAccountID))) tax.SalesAccount = std::move(*a);
    if (auto a = TRY(db::find<Accounts>(c, tax.PurchaseAccountID))) tax.PurchaseAccount = std::move(*a);
    return {};
}

struct TaxResource {
    using Record = Tax;
    static constexpr std::string_view path = "/taxes";
    static constexpr std::string_view not_found = "Tax not found";
    static constexpr bool checks_rights = true;

    // Only a VAT tax (exactly "VAT") feeds net amounts to declaration lines.
    static void prepare(crud::Call&, Tax& tax) {
        if (tax.Type != "VAT") {
            tax.VatCodesSale.clear();
            tax.VatCodesPurchase.clear();
        }
    }
    static db::Status validate(crud::Call& call, Tax& tax) { return rules(call.c, tax); }
    static db::Status can_delete(crud::Call& call, const Tax& tax) { return isUsed(call.c, tax.ID); }
    static db::Status shape(crud::Call& call, Tax& tax) {
        return shapeTax(call.c, tax, call.action == crud::Action::List || call.action == crud::Action::Get);
    }
    static void status(db::Database& database) { Tax::CheckStatus(database); }
};

using Resource = crud::Resource<TaxResource>;

// GET /taxes/{taxtype}: the taxes whose stored type is exactly the upper-case
// segment.
db::Result<std::vector<Tax>> getByType(crud::Call& call) {
    const std::string type = upper(call.req.var("taxtype"));
    if (!IsTaxType(type)) return crud::Fail("Tax type is invalid");
    auto taxes = TRY(db::select<Tax>(call.c, "type = ?", type));
    for (auto& tax : taxes) TRY(shapeTax(call.c, tax, true));
    return taxes;
}

std::unordered_map<int64_t, int64_t> accountMap(db::Conn& c, bool sales) {
    auto taxes = db::select<Tax>(c);
    std::unordered_map<int64_t, int64_t> out;
    if (!taxes) {
        std::puts("Error getting taxes");
        return out;
    }
    for (const auto& tax : *taxes) out[tax.ID] = sales ? tax.SalesAccountID : tax.PurchaseAccountID;
    return out;
}

}  // namespace

bool IsTaxType(std::string_view upper) {
    for (auto t : kTaxTypes)
        if (t == upper) return true;
    return false;
}

std::unordered_map<int64_t, int64_t> GetTaxesSalesAccountMap(db::Conn& c) {
    return accountMap(c, true);
}

std::unordered_map<int64_t, int64_t> GetTaxesPurchaseAccountMap(db::Conn& c) {
    return accountMap(c, false);
}

db::Result<Tax> GetTaxByID(db::Conn& c, int64_t id) {
    return crud::Load<Tax>(c, id, "Tax not found");
}

void Tax::CheckStatus(db::Database& database) {
    auto n = database.read([](db::Conn& c) { return db::count<Tax>(c); });
    if (!n) return;
    if (*n == 0)
        helpers::AddNotification("missing_taxes", "ERROR", "taxes", "Missing taxes",
                                 "There is no taxes available");
    else
        helpers::RemoveNotificationByID("missing_taxes");
}

void Tax::Handler(api::Router& r) {
    r.get_reading("/taxes", &Resource::list);
    r.post("/taxes", &Resource::create);
    r.get_reading("/taxes/{id:[0-9]+}", &Resource::get);
    crud::Route<TaxResource, crud::Action::List, getByType>(r, "GET", "/taxes/{taxtype:[a-z]+}",
                                                            api::Effect::Reads);
    r.put("/taxes/{id:[0-9]+}", &Resource::update);
    r.del("/taxes/{id:[0-9]+}", &Resource::delete_);
}

}  // namespace tolva::services
