// The checks over payments that the payments service and the sales receipts
// share: a receipt carries its payments in its own body and validates them
// with the same rules and messages.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "api/db/sqlite.h"
#include "api/services/document_links.h"
#include "api/services/purchases/payments_record.h"

namespace tolva::services {

// The links a payment's confirmation needs, as its save refuses them empty:
// its contact or employee, and its means of payment (a receipt's payments
// too, confirmed with their receipt).
inline constexpr document::Required kPaymentRequired[] = {
    {"contact_id", "Contact is mandatory", {"employee_id"}},
    {"bank_account_id", "Payment method is mandatory", {"cash_register_id", "settlement_id"}}};

// The validation of one payment (its rules in order, the first failing one
// answers). `one_transaction`: the payment is entered together with a new
// document that is not stored yet, so the checks about its document are
// skipped. A valid Date is replaced by its normalised text.
db::Status ValidatePayment(db::Conn& c, Payments& p, bool one_transaction);

// "Payments total exceeds document total" when the payments (Amount +
// ExtWtAmount, summed and rounded to cents) exceed the absolute total.
std::expected<void, std::string> isDocumentOverpaid(const std::vector<Payments>& payments, double total);

// "Document is not paid for in full" unless the payments sum to the absolute total.
std::expected<void, std::string> isDocumentPaidFully(const std::vector<Payments>& payments, double total);

// Whether `payment` completes the document: the confirmed payments and this
// one (Amount + ExtWtAmount) equal the total (its negation for a credit
// document), compared to the cent; the service fee is not subtracted.
bool isFinalDocumentPayment(const std::vector<Payments>& confirmed, double total, const Payments& payment);

}  // namespace tolva::services
