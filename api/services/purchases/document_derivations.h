// What received purchase invoices and expense reports make here: each
// confirmed one exactly one journal entry (a purchase invoice its stock
// movements too), a draft or deleted one none (derived_postings.h). Run
// after every received page of the service.
#pragma once

#include <cstdint>
#include <span>

#include "api/db/sqlite.h"

namespace tolva::services {

db::Status DerivePurchaseInvoicePostings(db::Conn& c, std::span<const int64_t> ids);
db::Status DeriveExpenseReportPostings(db::Conn& c, std::span<const int64_t> ids);

}  // namespace tolva::services
