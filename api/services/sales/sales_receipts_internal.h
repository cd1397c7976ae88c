// What the receipt files share: loading a receipt with what it names
// (sales_receipt_read.cpp), and the receipt's description on the document
// template, whose hooks four files define (sales_receipts.cpp: the draft's
// rules; sales_receipt_entry.cpp: the confirmation's; sales_receipt_reverse.cpp: taking it back). Include
// from those .cpp files only (it brings document.h).
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "api/services/document_read.h"
#include "api/services/purchases/payment_checks.h"
#include "api/services/sales/document_totals.h"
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

// The label sent to the confirm route in its body, the empty text when
// there is none.
std::string LabelOf(const api::Request& req);

// "Payments and sales receipt total do not match" unless the payments (with
// their withholding) settle the total exactly, to the cent.
db::Status CheckPaidInFull(const std::vector<Payments>& payments, double total);

// A sale paid at once: a draft with its rows and payments, paid ("P") by its
// confirmation, which takes the number of the caller's receipt sequence. No
// route takes a paid receipt back; deleting it does.
struct ReceiptDocument : SalesDocumentHooks<SalesReceipt, &SalesReceiptRow::SalesReceiptID, &Load> {
    static constexpr std::string_view path = "/salesreceipt";
    static constexpr std::string_view confirmed = kPaid;
    static constexpr auto sequence = document::Sequence::Receipt;
    static constexpr document::Required required[] = {{"customer_id", "Customer is mandatory"}};
    static constexpr document::Required row_required[] = {
        {"account_id", "AccountID is mandatory"},
        {"item_id", "Item is mandatory", {"fixed_asset_id"}},
        {"tax_id", "Tax is mandatory"}};
    // Its payments are part of it: a deleted means of payment or contact is
    // named on its save, its read and its confirmation, as its own links are.
    static constexpr auto parts = &SalesReceipt::PaymentRows;
    static constexpr std::span<const document::Required> part_required = kPaymentRequired;
    static constexpr document::Texts texts{
        .not_found = kNotFound,
        .not_draft = "Sales receipt not in draft state",
        .confirm_not_draft = "Confirm failed: Sales receipt not in draft state",
    };

    // sales_receipts.cpp: the rules of a save; the rate of each row.
    static db::Result<std::vector<double>> validate(crud::Call& call, SalesReceipt& r);
    // Totals, the payments weighed against them, the currency.
    static db::Status before_write(crud::Call& call, SalesReceipt& r, const SalesReceipt* stored,
                                   std::vector<double>& rates);
    // The payments stored with the receipt.
    static db::Status after_write(crud::Call& call, SalesReceipt& r);

    // sales_receipt_entry.cpp: payments in full, the entry, the asset
    // prices, the payments confirmed; then the stock.
    static db::Status post(crud::Call& call, SalesReceipt& r, const SalesReceipt* saved);
    static db::Status move_stock(crud::Call& call, const SalesReceipt& r);
    // A confirmation answers the empty text.
    static db::Status answer_confirmed(crud::Call&, const SalesReceipt&) { return {}; }
    // sales_receipt_reverse.cpp: the asset prices, the entries and the stock
    // of a paid receipt.
    static db::Status reverse(crud::Call& call, SalesReceipt& r);
    // The payments (with the entries they posted) and the entries left.
    static db::Status on_delete(crud::Call& call, SalesReceipt& r);
};

using Receipts = document::Document<ReceiptDocument>;

// GET /salesreceipt (a period, by status, number and customer) and GET
// /salesreceipt/{id} (with what its payments leave unpaid); sales_receipt_list.cpp.
db::Result<std::vector<SalesReceipt>> List(crud::Call& call);
db::Result<document::Shown<SalesReceipt>> Get(crud::Call& call);

// Route handlers of sales_receipt_confirm.cpp and sales_receipt_reverse.cpp.
void ConfirmRoute(api::Request& req, api::Response& w);
void Delete(api::Request& req, api::Response& w);

}  // namespace tolva::services::receipts_detail
