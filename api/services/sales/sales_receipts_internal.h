// What the receipt files share: loading a receipt with what it names, and the
// confirmation that create, update and the confirm route run.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "api/http.h"
#include "api/services/sales/sales_receipt_record.h"

namespace tolva::services::receipts_detail {

inline constexpr std::string_view kDraft = "D";
inline constexpr std::string_view kPaid = "P";
inline constexpr std::string_view kNotFound = "Sales receipt not found";

// The receipt with its customer, warehouse, rows (each with its tax, fixed
// asset, item with its unit and accounts, account and inventory account),
// payments (each with its means of payment) and journal entries (with their
// lines). A missing receipt answers `not_found`.
db::Result<SalesReceipt> Load(db::Conn& c, int64_t id, std::string_view not_found);
db::Status Complete(db::Conn& c, std::vector<SalesReceipt>& receipts);

// The live payments that name the receipt, by id.
db::Result<std::vector<Payments>> LoadPayments(db::Conn& c, int64_t receipt_id);

// Confirms the draft `id` on the caller's write connection as the user
// `user_id`: the number of the user's receipt sequence, the entry named
// `label` (empty: "Receipt"), payments confirmed, stock, fixed-asset prices.
db::Status Confirm(db::Conn& c, int64_t id, int64_t user_id, const std::string& label);

void Delete(api::Request& req, api::Response& w);         // sales_receipt_confirm.cpp
void ConfirmRoute(api::Request& req, api::Response& w);   // sales_receipt_confirm.cpp

}  // namespace tolva::services::receipts_detail
