// What the invoices of the invoice list (invoice_list.cpp) and their rows
// name: customer, warehouse, item (with its unit and accounts), fixed asset,
// accounts and tax, each record read and encoded once per answer
// (crud::EncodedRefs); a record deleted since stays named, marked deleted.
// Kept apart from the list's writing: the readers and codecs of these seven
// records made invoice_list.cpp one of the slowest files of the build.
#pragma once

#include <cstdint>
#include <memory>

#include "api/db/sqlite.h"
#include "api/helpers/json.h"
#include "api/services/sales/invoice_record.h"

namespace tolva::services::invoices_detail {

class ListNamed {
  public:
    ListNamed();
    ListNamed(const ListNamed&) = delete;
    ListNamed& operator=(const ListNamed&) = delete;
    ~ListNamed();

    // The invoice's customer (labelled) and warehouse.
    void customer(json::Writer& w, db::Conn& c, int64_t id);
    void warehouse(json::Writer& w, db::Conn& c, int64_t id);
    // The row with the records it names written in their places.
    void row(json::Writer& out, db::Conn& c, const InvoiceRow& row);

  private:
    struct Refs;
    std::unique_ptr<Refs> refs_;
};

}  // namespace tolva::services::invoices_detail
