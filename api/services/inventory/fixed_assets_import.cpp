// Import of fixed assets from the sheet with id 1 of an uploaded workbook.
// Units are named by name, in any letter case, and accounts by code, matched
// exactly; bad rows are reported by their row number (a text too long to
// store keeps the whole file out) and the good ones are stored in the
// transaction that judged them: all or none.
#include <algorithm>
#include <charconv>
#include <optional>
#include <unordered_map>

#include "api/db/orm.h"
#include "api/helpers/log.h"
#include "api/helpers/name_key.h"
#include "api/services/crud.h"
#include "api/services/import_chunks.h"
#include "api/services/inventory/fixed_assets.h"
#include "api/services/inventory/fixed_assets_internal.h"
#include "api/xlsx/excel.h"
#include "api/xlsx/xlsx.h"

namespace tolva::services::fixed_assets_detail {
namespace {

std::string_view withoutPlus(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    return text;
}

// A price cell: a comma is taken for the decimal point ("1234,50" is
// 1234.5); text that is no number, or lies beyond a double, gives 0.
double price(std::string text) {
    std::replace(text.begin(), text.end(), ',', '.');
    std::string_view t = withoutPlus(text);
    double v = 0;
    auto [at, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
    if (ec != std::errc() || at != t.data() + t.size()) return 0;
    return v;
}

// A whole number ("20", "-5"); anything else ("20%", "2.5", "") gives 0.
int64_t wholeNumber(const std::string& text) {
    std::string_view t = withoutPlus(text);
    int64_t v = 0;
    auto [at, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
    if (ec != std::errc() || at != t.data() + t.size()) return 0;
    return v;
}

// Units by name (a name two units share names both) and accounts by code,
// the last one read winning.
struct Lookups {
    helpers::NameIndex units{"Unit"};
    std::unordered_map<std::string, int64_t> accounts;
};

db::Result<Lookups> readLookups(db::Conn& c) {
    Lookups l;
    for (const auto& u : TRY(db::select<Unit>(c, "ORDER BY id"))) l.units.Add(u.ID, u.Name);
    for (const auto& a : TRY(db::select<Accounts>(c, "ORDER BY id"))) l.accounts[a.Code] = a.ID;
    return l;
}

// The cells stored as they are (the dates once they read as dates).
constexpr imports::TextCell<FixedAssets> kCells[] = {{"A", &FixedAssets::Name},
                                                     {"B", &FixedAssets::Code},
                                                     {"D", &FixedAssets::PurchaseDate},
                                                     {"E", &FixedAssets::StartingDate},
                                                     {"F", &FixedAssets::AmortizationType}};

// The asset of one row, or the reason it is skipped; nothing for a row
// without a name. `too_long`: a text beyond its bound, which keeps the whole
// file out.
struct Judged {
    std::optional<FixedAssets> asset;
    std::string skipped;
    bool too_long = false;
};

std::optional<Judged> judge(db::Conn& c, const helpers::Row& row, const Lookups& l) {
    auto skip = [](std::string why) { return std::optional<Judged>(Judged{{}, std::move(why)}); };
    FixedAssets a;
    imports::ReadTexts(a, row, kCells);
    if (a.Name.empty()) return std::nullopt;
    if (auto beyond = imports::BeyondBound(a, kCells)) return Judged{{}, std::move(*beyond), true};
    if (std::string unit = helpers::CleanName(row.Text("C")); !unit.empty()) {
        auto u = l.units.One(unit);
        if (!u) return skip(u.error());
        if (*u == 0) return skip("Unit " + unit + " is undefined");
        a.UnitID = *u;
    }
    // Expense (J), fixed assets (K), then amortisation (L).
    int64_t* const ids[] = {&a.ExpenseAccountID, &a.FixedAssetsAccountID, &a.AmortizationAccountID};
    const char* const columns[] = {"J", "K", "L"};
    for (size_t i = 0; i < 3; ++i) {
        const std::string code = row.Text(columns[i]);
        auto found = l.accounts.find(code);
        if (found == l.accounts.end()) return skip("Account " + code + " is undefined");
        *ids[i] = found->second;
    }
    a.PurchasePrice = price(row.Text("G"));
    a.BasePrice = a.PurchasePrice;  // no document names a new asset yet
    a.StartingPrice = price(row.Text("H"));
    a.Amortization = wholeNumber(row.Text("I"));
    if (auto valid = ValidateFixedAsset(c, a); !valid)
        return skip(std::string(models::answer_text(valid.error())));
    return Judged{std::move(a), {}};
}

}  // namespace

db::Result<helpers::ImportResult> ImportFile(crud::Session& s) {
    auto upload = TRY(imports::ReadUpload(s.req));
    const auto& rows = upload.rows;

    // Every row is judged against the units and accounts as the file's own
    // transaction reads them.
    helpers::ImportResult result;
    std::vector<FixedAssets> good;
    auto judge_file = [&](db::Conn& c) -> db::Result<bool> {
        const Lookups l = TRY(readLookups(c));
        bool too_long = false;
        for (const helpers::Row* row : rows) {
            auto j = judge(c, *row, l);
            if (!j) continue;
            result.RecordsTotal++;
            if (!j->asset) {
                result.SkipRow(row->number, j->skipped);
                too_long = too_long || j->too_long;
                continue;
            }
            good.push_back(std::move(*j->asset));
        }
        // A row too long to store is corrected and the file imported again:
        // had the other rows been stored, they would be stored twice.
        return !too_long;
    };
    auto store_file = [&](db::Conn& c) -> db::Status {
        for (FixedAssets& a : good) TRY(db::insert(c, a));
        result.RecordsSuccess = static_cast<int64_t>(good.size());
        return {};
    };
    TRY(imports::WriteFile(s.database(), result, judge_file, store_file));
    return result;
}

}  // namespace tolva::services::fixed_assets_detail
