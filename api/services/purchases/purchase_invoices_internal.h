// What the files of the purchase-invoice service share: loading an invoice,
// the confirmation's rules and their reversal (run inside the caller's write
// transaction), the stock view handed to the stock ledger and the joins of
// the answers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "api/db/sqlite.h"
#include "api/services/inventory/stock_movement.h"
#include "api/services/purchases/purchase_invoice_record.h"
#include "api/services/sales/item_record.h"

namespace tolva::services::crud {
struct Call;
}  // namespace tolva::services::crud

namespace tolva::services::purchases {

inline constexpr std::string_view kInvoiceNotFound = "Purchase invoice not found";

// The live invoice with its rows in stored order, or kInvoiceNotFound.
db::Result<PurchaseInvoice> LoadInvoice(db::Conn& c, int64_t id);

// The confirmation's rules, run by the document template inside the
// confirming transaction once the status test passed: the entry (named
// `label`, "Purchase Invoice" when empty) and the fixed-asset prices raised;
// then the stock, once the invoice is stored as open.
db::Status PostInvoice(crud::Call& call, PurchaseInvoice& inv, const std::string& label);
db::Status MoveInvoiceStock(db::Conn& c, const PurchaseInvoice& inv);

// Takes back what a confirmation left beside the invoice, inside the
// caller's write transaction: fixed-asset prices lowered by what it added,
// every entry naming the invoice removed (but `keep_entry_id`, which its
// caller removes itself), the stock movements and every payment of the
// invoice removed (saved as changed by `username` first). The status is the
// caller's. `payments` receives the payments as they were read.
db::Status TakeBack(db::Conn& c, PurchaseInvoice& inv, const std::string& username, int64_t keep_entry_id,
                    std::vector<Payments>* payments = nullptr);

// What a delete removes beside the invoice and its rows (a draft's
// payments, stock movements); the invoice goes as changed by the caller.
db::Status RemoveInvoiceLinks(crud::Call& call, PurchaseInvoice& inv);

// What the stock ledger reads of an invoice: its document date (not the
// entry date), its warehouse, and per row with an item the item's type and
// product group (`items` by id; an item not in it moves nothing).
StockDocument StockDocumentOf(const PurchaseInvoice& inv, const std::unordered_map<int64_t, Item>& items);

// The expanded withholding of an amount at a rate in percent: the rate of
// |amount|'s cents, rounded half up as VAT is (helpers::PercentOfCents);
// nothing at a rate of 0 or below.
double ExpandedWhTaxOf(double rate, double amount);

// Joins the records that answers carry. `full` (the single read) adds each
// row item's unit and accounts and each payment's means of payment.
db::Status ShapeInvoices(db::Conn& c, std::vector<PurchaseInvoice>& invoices, bool full);

}  // namespace tolva::services::purchases
