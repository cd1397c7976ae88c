// What received invoices and sales receipts make here: each confirmed one
// exactly one journal entry and its stock movements, a draft or deleted one
// none (derived_postings.h). Run after every received page of the service.
#pragma once

#include <cstdint>
#include <span>

#include "api/db/sqlite.h"

namespace tolva::services {

db::Status DeriveInvoicePostings(db::Conn& c, std::span<const int64_t> ids);
db::Status DeriveReceiptPostings(db::Conn& c, std::span<const int64_t> ids);

}  // namespace tolva::services
