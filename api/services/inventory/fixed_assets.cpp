// The fixed-asset register: routes under /fixedassets. The handlers ask no
// right of their own; the route check of the request pipeline applies.
#include "api/services/inventory/fixed_assets.h"

#include <cmath>
#include <unordered_map>

#include "api/helpers/dates.h"
#include "api/xlsx/excel.h"
#include "api/helpers/money.h"
#include "api/helpers/name_key.h"
#include "api/services/crud.h"
#include "api/services/inventory/fixed_asset_prices.h"
#include "api/services/inventory/fixed_assets_internal.h"

namespace tolva::services {
namespace {

// Reads each referenced row once per request; a reference to no live row
// stays empty.
template <class T>
class References {
  public:
    db::Result<T> get(db::Conn& c, int64_t id) {
        if (id <= 0) return T{};
        auto it = cache_.find(id);
        if (it == cache_.end()) {
            auto found = TRY(db::find<T>(c, id));
            it = cache_.emplace(id, found ? std::move(*found) : T{}).first;
        }
        return it->second;
    }

  private:
    std::unordered_map<int64_t, T> cache_;
};

// The account an asset names: the read error's text, or `invalid` when no
// live account has that id.
db::Result<Accounts> accountOf(db::Conn& c, int64_t id, std::string_view invalid) {
    auto found = TRY(db::find<Accounts>(c, id));
    if (!found) return crud::Fail(invalid);
    return std::move(*found);
}

// The prefix pattern of a search text: its own wildcards match themselves.
std::string prefixPattern(std::string_view text) {
    std::string p;
    for (char ch : text) {
        if (ch == '%' || ch == '_' || ch == '\\') p += '\\';
        p += ch;
    }
    p += '%';
    return p;
}

struct FixedAssetResource {
    using Record = FixedAssets;
    static constexpr std::string_view path = "/fixedassets";
    static constexpr std::string_view not_found = kFixedAssetNotFound;

    // The assets whose name or code begins with `q` (all without it), each
    // with its unit and its three accounts.
    static db::Result<std::vector<FixedAssets>> list(crud::Call& call) {
        std::vector<FixedAssets> out;
        if (std::string q = call.req.query_value("q"); !q.empty()) {
            out = TRY(db::select<FixedAssets>(
                call.c, "(name_key(name) LIKE ? ESCAPE '\\' OR code LIKE ? ESCAPE '\\') ORDER BY id",
                prefixPattern(helpers::NameKey(q)), prefixPattern(q)));
        } else {
            out = TRY(db::select<FixedAssets>(call.c, "ORDER BY id"));
        }
        TRY(fixed_assets_detail::AttachReferences(call.c, out, true));
        return out;
    }

    static db::Status complete(crud::Call& call, FixedAssets& asset) {
        std::vector<FixedAssets> one{std::move(asset)};
        TRY(fixed_assets_detail::AttachReferences(call.c, one, true));
        asset = std::move(one.front());
        return {};
    }

    static db::Status validate(crud::Call& call, FixedAssets& asset) {
        return ValidateFixedAsset(call.c, asset);
    }

    // A price the user types means the price now, after the documents held
    // here; a save that keeps the stored price keeps what it was derived from.
    static db::Status before_write(crud::Call& call, FixedAssets& asset) {
        if (call.action == crud::Action::Create) {
            asset.BasePrice = asset.PurchasePrice;
            return {};
        }
        auto stored = TRY(db::find<FixedAssets>(call.c, asset.ID));
        if (stored && stored->BasePrice && stored->PurchasePrice == asset.PurchasePrice) {
            asset.BasePrice = stored->BasePrice;
            return {};
        }
        asset.BasePrice = TRY(BasePriceOf(call.c, asset.ID, asset.PurchasePrice));
        return {};
    }

    // The price kept, and answered, is the one the documents make of it.
    static db::Status after_write(crud::Call& call, FixedAssets& asset) {
        const int64_t id = asset.ID;
        TRY(DeriveAssetPrices(call.c, std::span(&id, 1)));
        auto price =
            TRY(db::query_one<double>(call.c, "SELECT purchase_price FROM fixed_assets WHERE id = ?", id));
        if (price) asset.PurchasePrice = *price;
        return {};
    }

    // A new asset is read back with its accounts; a changed one answers as
    // it was saved.
    static db::Result<FixedAssets> answer(crud::Call& call, const FixedAssets& asset) {
        if (call.action != crud::Action::Create) return asset;
        std::vector<FixedAssets> one{TRY(GetFixedAssetByID(call.c, asset.ID))};
        TRY(fixed_assets_detail::AttachReferences(call.c, one, false));
        return std::move(one.front());
    }
};

using Resource = crud::Resource<FixedAssetResource>;

}  // namespace

namespace fixed_assets_detail {

db::Status AttachReferences(db::Conn& c, std::vector<FixedAssets>& assets, bool unit) {
    References<Accounts> accounts;
    References<Unit> units;
    for (auto& a : assets) {
        if (unit) a.Unit = TRY(units.get(c, a.UnitID));
        a.ExpenseAccount = TRY(accounts.get(c, a.ExpenseAccountID));
        a.AmortizationAccount = TRY(accounts.get(c, a.AmortizationAccountID));
        a.FixedAssetsAccount = TRY(accounts.get(c, a.FixedAssetsAccountID));
    }
    return {};
}

}  // namespace fixed_assets_detail

db::Result<FixedAssets> GetFixedAssetByID(db::Conn& c, int64_t id) {
    return crud::Load<FixedAssets>(c, id, kFixedAssetNotFound);
}

db::Status ValidateFixedAsset(db::Conn& c, FixedAssets& a) {
    if (a.Name.empty()) return crud::Fail("Asset name is mandatory");
    if (a.Code.empty()) return crud::Fail("Asset code is mandatory");
    if (a.PurchaseDate.empty()) return crud::Fail("Asset purchase date is empty");
    a.PurchaseDate = TRY(helpers::GetISO8601Date(a.PurchaseDate));
    if (a.StartingDate.empty()) return crud::Fail("Asset starting date is empty");
    a.StartingDate = TRY(helpers::GetISO8601Date(a.StartingDate));
    TRY(helpers::CheckAmount("purchase_price", a.PurchasePrice));
    TRY(helpers::CheckAmount("starting_price", a.StartingPrice));
    if (a.Amortization == 0) return crud::Fail("Asset amortization percentage is 0%");
    if (a.Amortization > 100) return crud::Fail("Asset amortization percentage is greater than 100%");
    // The monthly amount divides by 1 + rate.
    if (a.Amortization == -100) return crud::Fail("Asset amortization percentage is -100%");
    if (a.AmortizationType != "M" && a.AmortizationType != "Q" && a.AmortizationType != "Y")
        return crud::Fail("Asset amortization type is invalid (M - monthly, Q - quarterly, Y - yearly)");
    if (a.ExpenseAccountID == 0) return crud::Fail("Asset expense account is mandatory");
    TRY(accountOf(c, a.ExpenseAccountID, "Expense account id is invalid. "));
    if (a.AmortizationAccountID == 0) return crud::Fail("Asset amortization account is mandatory");
    auto amortization = TRY(accountOf(c, a.AmortizationAccountID, "Amortization account id is invalid. "));
    if (amortization.Type != "BSL") return crud::Fail("Amortization account is not activa account");
    if (a.FixedAssetsAccountID == 0) return crud::Fail("Fixed assets account is mandatory");
    auto fixed = TRY(accountOf(c, a.FixedAssetsAccountID, "Fixed assets account id is invalid. "));
    if (fixed.Type != "BSL") return crud::Fail("Fixed assets account is not activa account");
    return {};
}

double MonthlyAmortization(const FixedAssets& a) {
    if (a.Amortization == -100) return 0;  // never stored through validation
    const double rate = static_cast<double>(a.Amortization) / 100;
    const double in_period = a.StartingPrice * rate / (1 + rate);
    double monthly = 0;
    if (a.AmortizationType == "M")
        monthly = in_period;
    else if (a.AmortizationType == "Q")
        monthly = 0.25 * in_period;
    else if (a.AmortizationType == "Y")
        monthly = in_period / 12;
    const double rounded = helpers::RoundTwoDecimal(monthly);
    return std::isfinite(rounded) ? rounded : 0;
}

void FixedAssets::Handler(api::Router& r) {
    r.get_reading("/fixedassets", &Resource::list);
    r.post("/fixedassets", &Resource::create);
    crud::RouteOn<FixedAssetResource, crud::Action::Create, fixed_assets_detail::ImportFile>(
        r, "POST", "/fixedassets/import");
    r.get_reading("/fixedassets/{id:[0-9]+}", &Resource::get);
    r.put("/fixedassets/{id:[0-9]+}", &Resource::update);
    r.del("/fixedassets/{id:[0-9]+}", &Resource::delete_);
    r.get_reading("/fixedassets/amortization", &fixed_assets_detail::GetAmortization);
}

}  // namespace tolva::services
