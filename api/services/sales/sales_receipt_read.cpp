// Loading sales receipts with what they name, each reference read once per
// request.
#include "api/helpers/json.h"
#include "api/services/purchases/means_record.h"
#include "api/services/sales/document_refs.h"
#include "api/services/sales/sales_receipts_internal.h"

namespace tolva::services {

namespace receipts_detail {
namespace {

// What a receipt names beside a sales document's references: the means of
// its payments.
struct ReceiptRefs : SalesRefs {
    RefCache<BankAccounts> banks;
    RefCache<CashRegisters> registers;
    RefCache<Settlements> settlements;
    RefCache<PaymentMethods> methods;
};

// A means of payment with its payment method, as JSON of its own.
template <class Means>
json::RawJson meansJson(db::Conn& c, ReceiptRefs& refs, RefCache<Means>& cache, int64_t id) {
    if (id <= 0) return {};
    Means m = cache.get(c, id);
    if (m.ID == 0) return {};
    if (m.PaymentMethodID > 0) m.PaymentMethod = refs.methods.get(c, m.PaymentMethodID);
    auto text = json::encode(m);
    return text ? json::RawJson{std::move(*text)} : json::RawJson{};
}

db::Status completeOne(db::Conn& c, ReceiptRefs& refs, SalesReceipt& r) {
    r.Rows = TRY(crud::LoadRows(c, &SalesReceiptRow::SalesReceiptID, r.ID));
    CompleteSalesDocument(c, refs, r);
    r.PaymentRows = TRY(LoadPayments(c, r.ID));
    for (auto& p : r.PaymentRows) {
        p.BankAccount = meansJson(c, refs, refs.banks, p.BankAccountID);
        p.CashRegister = meansJson(c, refs, refs.registers, p.CashRegisterID);
        p.Settlement = meansJson(c, refs, refs.settlements, p.SettlementID);
    }
    r.JournalEntries = TRY(EntriesNaming(c, "sales_receipt_id", r.ID));
    return {};
}

}  // namespace

db::Result<std::vector<Payments>> LoadPayments(db::Conn& c, int64_t receipt_id) {
    return db::select<Payments>(c, "receipt_id = ? ORDER BY id", receipt_id);
}

db::Status Complete(db::Conn& c, std::vector<SalesReceipt>& receipts) {
    return CompleteEach<ReceiptRefs>(c, receipts, &completeOne);
}

db::Result<SalesReceipt> Load(db::Conn& c, int64_t id, std::string_view not_found) {
    return LoadCompleted(c, id, not_found, &Complete);
}

}  // namespace receipts_detail

}  // namespace tolva::services
