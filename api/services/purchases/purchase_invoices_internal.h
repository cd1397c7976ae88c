// What the files of the purchase-invoice service share: loading an invoice,
// the confirmation and its reversal (run inside the caller's write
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

namespace tolva::services::purchases {

inline constexpr std::string_view kInvoiceNotFound = "Purchase invoice not found";

// The live invoice with its rows in stored order, or kInvoiceNotFound.
db::Result<PurchaseInvoice> LoadInvoice(db::Conn& c, int64_t id);

// Confirms the draft `id` inside the caller's write transaction: the status
// moves D -> O in one conditional write, then the entry is posted, the fixed
// assets raised and the stock moved. Any error leaves the caller to roll back.
db::Status ConfirmInvoice(db::Conn& c, int64_t id, const std::string& username, const std::string& label);

// Undoes a confirmation inside the caller's write transaction: fixed-asset
// prices lowered by what the confirmation added, every entry naming the
// invoice removed (but `keep_entry_id`, which its caller removes itself), the
// stock movements and every payment of the invoice removed, the status back
// to D. `payments` receives the payments as they were read.
db::Status ReverseConfirmation(db::Conn& c, PurchaseInvoice& inv, const std::string& username,
                               int64_t keep_entry_id, std::vector<Payments>* payments = nullptr);

// What the stock ledger reads of an invoice: its document date (not the
// entry date), its warehouse, and per row with an item the item's type and
// product group (`items` by id; an item not in it moves nothing).
StockDocument StockDocumentOf(const PurchaseInvoice& inv, const std::unordered_map<int64_t, Item>& items);

// The expanded withholding of an amount at a rate in percent: |amount| x
// rate / 100 in cents; nothing at a rate of 0 or below.
double ExpandedWhTaxOf(double rate, double amount);

// Joins the records that answers carry. `full` (the single read) adds each
// row item's unit and accounts and each payment's means of payment.
db::Status ShapeInvoices(db::Conn& c, std::vector<PurchaseInvoice>& invoices, bool full);

}  // namespace tolva::services::purchases
