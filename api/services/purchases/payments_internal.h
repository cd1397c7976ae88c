// What the files of the payments service share: the validation in parts,
// the amount a document is paid against, and the joins of the answers.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "api/db/sqlite.h"
#include "api/helpers/json.h"
#include "api/services/document_links.h"
#include "api/services/purchases/payments_record.h"

namespace tolva::services::payments {

// The validation with its document checks but without the unpaid-amount
// check of each document (a batch checks the whole list itself).
db::Status ValidateWithoutUnpaid(db::Conn& c, Payments& p);

// Whether the payment settles a live document of its own contact: an invoice
// or sales receipt of that customer, a purchase invoice of that vendor. Such a
// payment is taken in the contact's name though the contact was deleted since
// (here or on another machine): a deletion stops new work naming a record,
// never the settling of what the books hold.
db::Result<bool> SettlesDocumentOf(db::Conn& c, const Payments& p);

// What a draft payment's confirmation checks, in its order: the links whose
// record must be live and those it cannot do without. A payment that settles
// a document of its own contact is taken in the name the document holds,
// deleted since or not, so its contact is not among them; its single read
// lists as deleted only what is checked here.
struct ConfirmLinks {
    std::vector<document::Link> links;
    std::vector<document::Required> required;
};
db::Result<ConfirmLinks> LinksToConfirm(db::Conn& c, const Payments& p);

// The document a payment settles, as the database holds it.
struct DocumentAmount {
    bool found = false;
    std::string number;
    std::string status;
    double total = 0;
    double payable = 0;  // what its payments must reach: the total, less the
                         // rows' withholding for a purchase invoice
};
enum class DocumentKind { Invoice, PurchaseInvoice, SalesReceipt };
db::Result<DocumentAmount> ReadDocument(db::Conn& c, DocumentKind kind, int64_t id);

// The live payments whose `column` names `id`, in stored order.
db::Result<std::vector<Payments>> DocumentPayments(db::Conn& c, std::string_view column, int64_t id);

// Joins the means of payment (each with its payment method) and the counter account.
db::Status ShapePayment(db::Conn& c, Payments& p, bool full);

// A row that a row of another service's table names by an integer column,
// nested in its JSON under `key` (null when there is none).
struct RowJoin {
    std::string_view key, column, table;
};

// A row of a table another service owns as JSON of its columns, with the
// rows of `joins` nested; empty while the table or the row does not exist. A
// soft-deleted row is shown too, its `deleted` column saying so: what a
// payment names stays named.
db::Result<json::RawJson> RowJson(db::Conn& c, std::string_view table, int64_t id,
                                  std::span<const RowJoin> joins = {});

// Confirms one draft payment inside the caller's write transaction and
// returns it as stored. `label`: the entry name asked for (empty: default).
db::Result<Payments> ConfirmOne(db::Conn& c, int64_t id, int64_t user_id, const std::string& username,
                                const std::string& label);

}  // namespace tolva::services::payments
