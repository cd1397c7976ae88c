#include "api/services/sync/derived.h"

#include <algorithm>

#include "api/db/orm.h"
#include "api/helpers/nlohmann_json.h"
#include "api/services/core/number_sequence.h"
#include "api/services/inventory/document_derivations.h"
#include "api/services/inventory/fixed_asset_prices.h"
#include "api/services/inventory/stock_movement.h"
#include "api/services/payroll/run_confirmations.h"
#include "api/services/purchases/document_derivations.h"
#include "api/services/purchases/payment_derived.h"
#include "api/services/sales/document_derivations.h"
#include "api/services/staff/attendance_records.h"
#include "api/services/staff/staff_dates.h"
#include "api/services/staff/time_activity_record.h"
#include "api/services/sync/trees.h"

namespace tolva::services {

namespace {
thread_local int deriving_here = 0;
}  // namespace

bool Deriving() {
    return deriving_here > 0;
}

db::Status DerivingDepth(db::Conn& c, int step) {
    deriving_here = std::max(0, deriving_here + step);
    auto has = db::table_exists(c, "sync_deriving");
    if (!has) return std::unexpected(has.error());
    if (!*has) return {};
    auto r = db::exec(c, "UPDATE \"sync_deriving\" SET \"depth\" = MAX(0, \"depth\" + ?) WHERE \"id\" = 1",
                      static_cast<int64_t>(step));
    if (!r) return std::unexpected(r.error());
    return {};
}

db::Status MarkOwnChange(db::Conn& c, std::string_view table, int64_t id) {
    auto has = db::table_exists(c, "sync_revision");
    if (!has) return std::unexpected(has.error());
    if (!*has) return {};
    if (auto r = db::exec(c, "UPDATE \"sync_revision\" SET \"value\" = \"value\" + 1"); !r)
        return std::unexpected(r.error());
    auto r = db::exec(c,
                      "UPDATE " + db::quote_ident(table) +
                          " SET \"revision\" = (SELECT \"value\" FROM \"sync_revision\") WHERE \"id\" = ?",
                      id);
    if (!r) return std::unexpected(r.error());
    return {};
}

}  // namespace tolva::services

namespace tolva::services {
namespace {

using Derivation = db::Status (*)(db::Conn&, std::span<const int64_t> ids);

struct AfterPage {
    std::string_view service;
    Derivation derive;
};

// What each service's received rows make, in the order they are derived.
constexpr AfterPage kAfterPage[] = {
    {"Invoice", &DeriveInvoicePostings},
    {"PurchaseInvoice", &DerivePurchaseInvoicePostings},
    {"SalesReceipt", &DeriveReceiptPostings},
    {"ExpenseReport", &DeriveExpenseReportPostings},
    {"Waybill", &DeriveWaybillStock},
    {"Stocktaking", &DeriveStocktakingStock},
    {"Staff", &DeriveMonthRatesOfStaff},
    {"Payroll", &DeriveFromRuns},
    {"Payroll", &DeriveMonthRatesOfRuns},
    // A record that no entry founds any more goes before the month's rate is
    // derived from those that stay.
    {"TimeActivity", &FlagTakenTimeRecords},
    {"TimeActivity", &DropUnfoundedAttendanceRecords},
    {"Staff", &DeriveStaffDates},
    {"TimeActivity", &DeriveMonthRatesOfRecords},
    {"TimeAttendance", &DeriveAttendanceRecords},
    {"Absences", &FlagTakenAbsences},
    {"Absences", &DropUnfoundedAttendanceRecords},
    {"Absences", &DeriveMonthRatesOfAbsences},
    {"EmployeeDeduction", &FlagTakenDeductions},
    {"Deminimis", &FlagTakenDeminimis},
    {"TimeActivitySummarized", &DropStrayLines},
    {"FixedAssets", &DeriveReceivedAssets},
    {"Invoice", &DeriveEveryAssetPrice},
    {"SalesReceipt", &DeriveEveryAssetPrice},
    {"PurchaseInvoice", &DeriveEveryAssetPrice},
    {"NumberSequence", &DeriveReceivedSequences},
    {"Invoice", &DeriveNumbersOfInvoices},
    {"SalesReceipt", &DeriveNumbersOfSalesReceipts},
    {"Payments", &DeriveNumbersOfPayments},
    {"ExpenseReport", &DeriveNumbersOfExpenseReports},
    {"Waybill", &DeriveNumbersOfWaybills},
    {"Invoice", &DeriveAfterInvoices},
    {"PurchaseInvoice", &DeriveAfterPurchaseInvoices},
    {"Payments", &DeriveAfterPayments},
    {"Accounts", &DeriveAccountTree},
    {"CashFlowStatements", &DeriveCashFlowTree},
};

// The links of a journal entry to the document that made it.
constexpr std::string_view kEntrySourceKeys[] = {"invoice_id", "receipt_id", "purchase_invoice_id",
                                                 "expense_report_id", "payment_id"};

}  // namespace

std::string_view DerivedRows(std::string_view service) {
    if (service == "JournalEntry")
        return "(\"invoice_id\" > 0 OR \"sales_receipt_id\" > 0 OR \"purchase_invoice_id\" > 0 OR "
               "\"expense_report_id\" > 0 OR \"payment_id\" > 0)";
    if (service == "StockMovement") return "1";
    return {};
}

bool IsDerivedRecord(std::string_view service, const nlohmann::json& received) {
    if (service == "StockMovement") return true;
    if (service != "JournalEntry" || !received.is_object()) return false;
    auto number = [&](std::string_view key) -> bool {
        auto it = received.find(key);
        return it != received.end() && ((it->is_number_integer() && it->get<int64_t>() != 0) ||
                                         (it->is_number_float() && it->get<double>() != 0));
    };
    for (std::string_view key : kEntrySourceKeys)
        if (number(key)) return true;
    return false;
}

db::Status DeriveAfterPage(db::Conn& c, std::string_view service, std::span<const int64_t> ids) {
    if (ids.empty()) return {};
    // Each item's stock is costed once for the page, from its earliest
    // movement the page changed.
    return WithStockCostsDeferred(c, [&]() -> db::Status {
        for (const auto& a : kAfterPage) {
            if (a.service != service || !a.derive) continue;
            if (auto r = Derive(c, [&] { return a.derive(c, ids); }); !r) return r;
        }
        return {};
    });
}

}  // namespace tolva::services

namespace tolva::services {
namespace {

// A document kind whose confirmation posts: its table, the statuses of a
// confirmed one, what a confirmed one must have made (an entry or
// movements) and its derivation.
struct Posted {
    std::string_view table, confirmed, link, made;  // made: "entry" or "stock"
    Derivation derive;
};

constexpr Posted kPosted[] = {
    {"invoices", "'O', 'P'", "invoice_id", "entry", &DeriveInvoicePostings},
    {"sales_receipts", "'P'", "sales_receipt_id", "entry", &DeriveReceiptPostings},
    {"purchase_invoices", "'O', 'P'", "purchase_invoice_id", "entry", &DerivePurchaseInvoicePostings},
    {"expense_reports", "'C'", "expense_report_id", "entry", &DeriveExpenseReportPostings},
    {"waybills", "'C'", "waybill_id", "stock", &DeriveWaybillStock},
    {"stocktakings", "'C'", "stocktaking_id", "stock", &DeriveStocktakingStock},
};

std::string OutOfLine(const Posted& p) {
    const std::string t(p.table), link(p.link), confirmed(p.confirmed);
    const bool entry = p.made == "entry";
    const std::string made_table = entry ? "journal_entries" : "stock_movements";
    const std::string own = entry ? " AND m.payment_id = 0" : "";
    // An expense report confirmed by an earlier version names no credit
    // account: its entry is the one it came with.
    const std::string derivable = t == "expense_reports" ? " AND d.credit_account_id > 0" : "";
    const std::string count = "(SELECT count(*) FROM " + made_table + " m WHERE m." + link + " > 0 AND m." + link +
                              " = d.id" + own + " AND m.deleted IS NULL)";
    return "SELECT d.id FROM " + t + " d WHERE d.deleted IS NULL AND d.status IN (" + confirmed + ")" + derivable +
           " AND " + count + (entry ? " <> 1" : " = 0") + " UNION SELECT m." + link + " FROM " + made_table +
           " m LEFT JOIN " + t + " d ON d.id = m." + link + " WHERE m." + link + " > 0" + own +
           " AND m.deleted IS NULL AND (d.id IS NULL OR d.deleted IS NOT NULL OR d.status NOT IN (" + confirmed +
           "))";
}

}  // namespace

db::Result<bool> AnyOutOfLine(db::Conn& c) {
    for (const Posted& p : kPosted) {
        auto exists = db::table_exists(c, p.table);
        if (!exists) return std::unexpected(exists.error());
        if (!*exists) continue;
        auto one = db::query_one<int64_t>(c, OutOfLine(p) + " LIMIT 1");
        if (!one) return std::unexpected(one.error());
        if (*one) return true;
    }
    return false;
}

db::Status DeriveOutOfLine(db::Conn& c) {
    for (const Posted& p : kPosted) {
        auto exists = db::table_exists(c, p.table);
        if (!exists) return std::unexpected(exists.error());
        if (!*exists) continue;
        auto ids = db::query<int64_t>(c, OutOfLine(p));
        if (!ids) return std::unexpected(ids.error());
        if (ids->empty()) continue;
        if (auto r = Derive(c, [&] { return p.derive(c, *ids); }); !r) return r;
    }
    return {};
}

}  // namespace tolva::services
