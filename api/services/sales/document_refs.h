// What a sales document (invoice, receipt) names, as its answers carry it:
// the customer (with its label), the warehouse, per row the tax, fixed
// asset, item (with its unit and accounts), account and inventory account,
// and per payment its means of payment (and contact), each read once per
// request. The reads are instantiated once, in
// document_refs.cpp. Include from the sales .cpp files only (it brings orm.h).
#pragma once

#include <string_view>
#include <vector>

#include "api/services/inventory/fixed_assets_record.h"
#include "api/services/inventory/warehouses_record.h"
#include "api/services/ledger/accounts_record.h"
#include "api/services/ledger/journal_entry_record.h"
#include "api/services/ledger/tax_record.h"
#include "api/services/purchases/means_record.h"
#include "api/services/purchases/payment_methods_record.h"
#include "api/services/ref_cache.h"
#include "api/services/sales/contact_record.h"
#include "api/services/sales/item_record.h"
#include "api/services/sales/unit_record.h"

namespace tolva::services {

struct Invoice;
struct InvoicePayment;
struct Payments;
struct SalesReceipt;

struct SalesRefs {
    RefCache<Contact> contacts;
    RefCache<Warehouses> warehouses;
    RefCache<Tax> taxes;
    RefCache<FixedAssets> assets;
    RefCache<Item> items;
    RefCache<Accounts> accounts;
    RefCache<Unit> units;
    RefCache<BankAccounts> banks;
    RefCache<CashRegisters> registers;
    RefCache<Settlements> settlements;
    RefCache<PaymentMethods> methods;
};

// The customer, the warehouse and what each row names. A reference that
// cannot be read stays empty.
void CompleteSalesDocument(db::Conn& c, SalesRefs& refs, Invoice& doc);
void CompleteSalesDocument(db::Conn& c, SalesRefs& refs, SalesReceipt& doc);

// A payment of the document (a receipt's, an invoice's) with its means of
// payment, each with its payment method, as JSON of its own (null where it
// names none); `contact`: its contact too (with its label).
void JoinPaymentRecords(db::Conn& c, SalesRefs& refs, Payments& p, bool contact);
void JoinPaymentRecords(db::Conn& c, SalesRefs& refs, InvoicePayment& p, bool contact);

// Completes each document of a list with `one`, over one cache of
// references (Refs) for the whole list.
template <class Refs, class Doc>
db::Status CompleteEach(db::Conn& c, std::vector<Doc>& docs, db::Status (*one)(db::Conn&, Refs&, Doc&)) {
    Refs refs;
    for (auto& doc : docs)
        if (auto ok = one(c, refs, doc); !ok) return ok;
    return {};
}

// The live document `id` (else `not_found`), completed as `complete`
// completes a list of them.
template <class Doc>
db::Result<Doc> LoadCompleted(db::Conn& c, int64_t id, std::string_view not_found,
                              db::Status (*complete)(db::Conn&, std::vector<Doc>&)) {
    auto found = db::find<Doc>(c, id);
    if (!found) return std::unexpected(found.error());
    if (!*found) return std::unexpected(std::string(not_found));
    std::vector<Doc> one{std::move(**found)};
    if (auto ok = complete(c, one); !ok) return std::unexpected(ok.error());
    return std::move(one.front());
}

// The live journal entries whose `column` names the document `id`, by id,
// each with its lines. `column` is one of ours ("invoice_id"), never outside text.
db::Result<std::vector<JournalEntry>> EntriesNaming(db::Conn& c, std::string_view column, int64_t id);

}  // namespace tolva::services
