// Confirming a sales receipt from outside its own routes: the confirmation of
// a payment that belongs to a draft receipt confirms the receipt with it.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "api/db/sqlite.h"

namespace tolva::services {

// Confirms the draft receipt `receipt_id` on the caller's write transaction,
// as PUT /salesreceipt/confirm/{id} does (number of the user's receipt
// sequence, entry labelled "Receipt", payments confirmed, stock, fixed
// assets). `user_id` is the confirming user. An error makes the caller roll back.
db::Status ConfirmSalesReceiptIn(db::Conn& c, int64_t receipt_id, int64_t user_id);

}  // namespace tolva::services
