// Pieces of the contact service shared by its handlers and its import.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "api/db/sqlite.h"
#include "api/services/ledger/accounts_record.h"
#include "api/services/sales/contact_record.h"

namespace tolva::api {
struct Request;
struct Response;
}  // namespace tolva::api
namespace tolva::helpers {
struct ImportResult;
}
namespace tolva::services::crud {
struct Session;
}

namespace tolva::services::contacts_detail {

// The family a request belongs to: the vendors when its path begins with
// "/vendors", else the customers.
bool IsVendorRequest(const api::Request& req);
// Sets the contact's side from the request's family, whatever it says itself.
void SetFamily(const api::Request& req, Contact& contact);

// The name of a contact's own receivable or payable account: its display
// name and the label of that side.
std::string SubAccountName(const Contact& contact, std::string_view label);

// Makes the receivable and payable accounts of new contacts beside the
// default accounts of the classes INVOICE and PURCHASE_INVOICE, coded
// "<default code><user server id>-<n>" with n counting on from the highest
// number already given under that prefix. Taken inside the write
// transaction that inserts them, so two writers never count alike.
class SubAccounts {
  public:
    // The user named by the request's token and the two default accounts;
    // the refusal texts of a missing one.
    static db::Result<SubAccounts> Take(db::Conn& c, std::string_view username);

    // Inserts the contact's two accounts and points the contact at them.
    db::Status Make(db::Conn& c, Contact& contact);

    // The numbers given last, so that the next chunk of an import counts on.
    int64_t receivable_number() const { return next_receivable_; }
    int64_t payable_number() const { return next_payable_; }
    void CountFrom(int64_t receivable, int64_t payable);

  private:
    int64_t server_id_ = 0;
    Accounts receivable_, payable_;
    int64_t next_receivable_ = 0, next_payable_ = 0;
};

// POST /customers/import and /vendors/import (contact_import.cpp).
db::Result<helpers::ImportResult> ImportFile(crud::Session& s);

// A LIKE pattern that finds `text` anywhere, its own % and _ taken literally
// (use with ESCAPE '\').
std::string ContainsPattern(std::string_view text);
// The same for a name in any letter case: matched against name_key(column).
std::string NameContainsPattern(std::string_view text);

}  // namespace tolva::services::contacts_detail
