/*
 * Fills in the records that a sales document or payment refers to by ID, reading them through the
 * caches in the caller's SalesRefs. Documents get the records as members and payments get them as
 * JSON, with the overloads for each type only forwarding to one shared template. Journal entries
 * take another way: EntriesNaming queries them directly, without a cache.
 */
#include "api/services/sales/document_refs.h"

#include "api/helpers/json.h"
#include "api/services/crud.h"
#include "api/services/purchases/payments_record.h"
#include "api/services/sales/invoice_record.h"
#include "api/services/sales/sales_receipt_record.h"

namespace tolva::services {

namespace {

// A record deleted since (here or on another machine) is shown as the row the
// deletion left, marked deleted: what the document holds stays named.
template <class Doc>
void completeSales(db::Conn& c, SalesRefs& refs, Doc& doc) {
    if (doc.CustomerID > 0) {
        doc.Customer = refs.contacts.named(c, doc.CustomerID);
        AddLabel(doc.Customer);
    }
    if (doc.WarehouseID > 0) doc.Warehouse = refs.warehouses.named(c, doc.WarehouseID);
    for (auto& row : doc.Rows) {
        if (row.TaxID > 0) row.TaxRec = refs.taxes.named(c, row.TaxID);
        if (row.FixedAssetID > 0) row.FixedAsset = refs.assets.named(c, row.FixedAssetID);
        if (row.ItemID > 0) {
            row.ItemRec = refs.items.named(c, row.ItemID);
            // A reference into the row, so the unit and accounts joined below land in the
            // document's own item.
            auto& item = row.ItemRec;
            if (item.UnitID > 0) item.Unit = refs.units.named(c, item.UnitID);
            if (item.SalesAccountID > 0) item.SalesAccount = refs.accounts.named(c, item.SalesAccountID);
            if (item.PurchaseAccountID > 0)
                item.PurchaseAccount = refs.accounts.named(c, item.PurchaseAccountID);
            if (item.InventoryAccountID > 0)
                item.InventoryAccount = refs.accounts.named(c, item.InventoryAccountID);
        }
        if (row.AccountID > 0) row.Account = refs.accounts.named(c, row.AccountID);
        if (row.InventoryAccountID > 0) row.InventoryAccount = refs.accounts.named(c, row.InventoryAccountID);
    }
}

// A record a payment names as JSON of its own, marked deleted when it was
// deleted since; empty (null) for none.
template <class T>
json::RawJson recordJson(const T& rec) {
    if (rec.ID == 0) return {};
    // A failed encoding gives the same empty JSON as an ID of 0, so the caller sees no error.
    auto text = json::encode(rec);
    return text ? json::RawJson{std::move(*text)} : json::RawJson{};
}

template <class Means>
json::RawJson meansJson(db::Conn& c, SalesRefs& refs, RefCache<Means>& cache, int64_t id) {
    if (id <= 0) return {};
    // The payment method is joined to this local value before encoding, so it ends up inside the
    // JSON of the means.
    Means m = cache.named(c, id);
    if (m.PaymentMethodID > 0) m.PaymentMethod = refs.methods.named(c, m.PaymentMethodID);
    return recordJson(m);
}

template <class P>
void joinPayment(db::Conn& c, SalesRefs& refs, P& p, bool contact) {
    // Cleared first, so that a payment joined without `contact`, or without a contact ID, doesn't
    // keep an earlier value.
    p.Contact = {};
    if (contact && p.ContactID > 0) {
        Contact named = refs.contacts.named(c, p.ContactID);
        AddLabel(named);
        p.Contact = recordJson(named);
    }
    p.BankAccount = meansJson(c, refs, refs.banks, p.BankAccountID);
    p.CashRegister = meansJson(c, refs, refs.registers, p.CashRegisterID);
    p.Settlement = meansJson(c, refs, refs.settlements, p.SettlementID);
}

}  // namespace

void JoinPaymentRecords(db::Conn& c, SalesRefs& refs, Payments& p, bool contact) {
    joinPayment(c, refs, p, contact);
}

void JoinPaymentRecords(db::Conn& c, SalesRefs& refs, InvoicePayment& p, bool contact) {
    joinPayment(c, refs, p, contact);
}

void CompleteSalesDocument(db::Conn& c, SalesRefs& refs, Invoice& doc) {
    completeSales(c, refs, doc);
}

void CompleteSalesDocument(db::Conn& c, SalesRefs& refs, SalesReceipt& doc) {
    completeSales(c, refs, doc);
}

db::Result<std::vector<JournalEntry>> EntriesNaming(db::Conn& c, std::string_view column, int64_t id) {
    // A column name can't be bound as a parameter, so it is joined into the SQL text while the id
    // is bound.
    auto entries = TRY(db::select<JournalEntry>(c, std::string(column) + " = ? ORDER BY id", id));
    // The lines take one further read per entry, so three entries cost four reads in all.
    for (auto& e : entries)
        e.Accounts = TRY(crud::LoadRows(c, &JournalEntryAccounts::JournalEntryID, e.ID, "sorting, id"));
    return entries;
}

}  // namespace tolva::services
