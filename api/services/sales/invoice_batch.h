// A batch of invoices for the invoice list (invoice_list.cpp): the invoices
// with their payments and journal entries (with their lines), read with
// one statement of each kind. Kept apart from the list's writing: together
// they made one of the slowest files of the build.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "api/db/sqlite.h"
#include "api/services/sales/invoice_record.h"

namespace tolva::services::invoices_detail {

// Invoices read at once; their payments and entries come in one read
// each. Every batch binds this many ids (missing ones as -1, which names
// nothing), so that each read is one cached statement.
inline constexpr size_t kBatch = 100;

// Invoices in list order with what they carry, each kind in the order the
// invoice's own read gives it.
class InvoiceBatch {
  public:
    InvoiceBatch();
    InvoiceBatch(InvoiceBatch&&) noexcept;
    InvoiceBatch& operator=(InvoiceBatch&&) noexcept;
    ~InvoiceBatch();

    std::vector<Invoice> invoices;

    // What the invoice `id` carries (empty when nothing).
    const std::vector<InvoicePayment>& payments(int64_t id) const;
    const std::vector<JournalEntry>& entries(int64_t id) const;

    struct Groups;

  private:
    friend db::Result<InvoiceBatch> ReadInvoiceBatch(db::Conn&, std::span<const int64_t>);
    std::unique_ptr<Groups> groups_;
};

// The invoices `ids` (at most kBatch of them, in this order) with their
// payments and journal entries.
db::Result<InvoiceBatch> ReadInvoiceBatch(db::Conn& c, std::span<const int64_t> ids);

}  // namespace tolva::services::invoices_detail
