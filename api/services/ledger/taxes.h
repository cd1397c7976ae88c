// Tax look-ups that documents call while they total and post. Each takes the
// connection of the caller's transaction:
//
//   auto r = db->write([&](db::Conn& c) -> db::Status {
//       auto sales = GetTaxesSalesAccountMap(c);
//       for (const auto& row : invoice.Rows) {
//           if (row.TaxAmount == 0) continue;
//           auto it = sales.find(row.TaxID);
//           if (it == sales.end()) return ...;  // the document's own refusal
//           ... credit it->second with the row's tax amount ...
//       }
//       auto tax = GetTaxByID(c, row.TaxID);   // "Tax not found"
//       if (!tax) return std::unexpected(tax.error());
//       tax->GetTaxRate();                      // TotalRate = the sum of the three rates
//   });
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <unordered_map>

#include "api/db/sqlite.h"
#include "api/services/ledger/tax_record.h"

namespace tolva::services {

// Tax id -> SalesAccountID (or PurchaseAccountID) of every live tax; empty
// when the read fails ("Error getting taxes" is printed on standard output).
std::unordered_map<int64_t, int64_t> GetTaxesSalesAccountMap(db::Conn& c);
std::unordered_map<int64_t, int64_t> GetTaxesPurchaseAccountMap(db::Conn& c);

// The live tax with that id, as stored (TotalRate not recomputed); "Tax not
// found" when there is none, the read error otherwise.
db::Result<Tax> GetTaxByID(db::Conn& c, int64_t id);

}  // namespace tolva::services
