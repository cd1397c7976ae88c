// What other services use of the fixed-asset register: the documents that
// buy or sell an asset read it by id, change its prices and validate it
// before they save it, on the connection of their own write transaction.
//
//   FixedAssets a = TRY(GetFixedAssetByID(c, row.FixedAssetID));
//   a.PurchasePrice += row.ItemSubtotal;
//   TRY(ValidateFixedAsset(c, a));
//   TRY(db::update(c, a));
//
// Validation answers the first failing rule, in this order:
//   "Asset name is mandatory", "Asset code is mandatory",
//   "Asset purchase date is empty", the date parser's text,
//   "Asset starting date is empty", the date parser's text,
//   the amount check of purchase_price and of starting_price,
//   "Asset amortization percentage is 0%",
//   "Asset amortization percentage is greater than 100%",
//   "Asset amortization percentage is -100%",
//   "Asset amortization type is invalid (M - monthly, Q - quarterly, Y - yearly)",
//   "Asset expense account is mandatory", "Expense account id is invalid. ",
//   "Asset amortization account is mandatory", "Amortization account id is invalid. ",
//   "Amortization account is not activa account",
//   "Fixed assets account is mandatory", "Fixed assets account id is invalid. ",
//   "Fixed assets account is not activa account".
#pragma once

#include <cstdint>

#include "api/db/sqlite.h"
#include "api/services/inventory/fixed_assets_record.h"

namespace tolva::services {

inline constexpr const char* kFixedAssetNotFound = "Fixed asset not found";

// The live asset with that id, without its unit and accounts;
// kFixedAssetNotFound when there is none.
db::Result<FixedAssets> GetFixedAssetByID(db::Conn& c, int64_t id);

// The rules every stored asset passes; the two dates are rewritten into
// their checked form.
db::Status ValidateFixedAsset(db::Conn& c, FixedAssets& asset);

// The amortisation of one month: the rate is taken on the value it leaves
// (starting price x rate / (1 + rate)) for the asset's period, a quarter of
// it for "Q", a twelfth for "Y"; rounded to cents. 0 for an unknown period.
double MonthlyAmortization(const FixedAssets& asset);

}  // namespace tolva::services
