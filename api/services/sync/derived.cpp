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

// Steps the flag row the revision triggers read. The statement is kept on
// the connection: one that prepares names a table that exists (the flag's is
// never dropped), so only a database without it reads the schema, which a
// confirmation's few derivations would otherwise each walk twice.
db::Status StepFlagRow(db::Conn& c, int step) {
    auto st = c.cached("UPDATE \"sync_deriving\" SET \"depth\" = MAX(0, \"depth\" + ?) WHERE \"id\" = 1");
    if (!st) {
        auto has = db::table_exists(c, "sync_deriving");
        if (!has) return std::unexpected(has.error());
        if (!*has) return {};
        return std::unexpected(st.error());
    }
    if (auto b = (*st)->bind(1, static_cast<int64_t>(step)); !b) return b;
    return (*st)->exec();
}

}  // namespace

bool Deriving() {
    return deriving_here > 0;
}

db::Status DerivingDepth(db::Conn& c, int step) {
    // Outside the writer's transaction the row would be raised for good, or
    // not at all.
    if (step > 0 && !c.in_write_transaction())
        return std::unexpected(db::Error::storage_fault("A derivation runs only inside a write transaction"));
    // The thread's mark goes up only with the row's, and down even when the
    // row's cannot.
    if (step < 0) deriving_here = std::max(0, deriving_here + step);
    if (auto r = StepFlagRow(c, step); !r) return r;
    if (step > 0) deriving_here += step;
    return {};
}

DerivingScope::~DerivingScope() {
    if (lowered_) return;
    // Unwinding: the thread's mark goes down first, which cannot fail; then
    // the row's, for a caller that catches and goes on in the transaction
    // (one that does not rolls it back anyway).
    deriving_here = std::max(0, deriving_here - 1);
    try {
        (void)StepFlagRow(c_, -1);
    } catch (...) {
    }
}

db::Status DerivingScope::Lower() {
    lowered_ = true;
    return DerivingDepth(c_, -1);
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

// Marks the documents of a received page for the check after the run.
db::Status MarkForCheck(db::Conn& c, std::string_view service, std::span<const int64_t> ids);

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

std::string_view WaitsToGoUp(std::string_view service) {
    return service == kLinesService ? kLineWaitsForItsRun : std::string_view();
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
    if (auto r = MarkForCheck(c, service, ids); !r) return r;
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

// A document kind whose confirmation posts: its service and table, the
// statuses of a confirmed one, what a confirmed one must have made (an
// entry or movements), through which index of that table, and its
// derivation.
struct Posted {
    std::string_view service, table, confirmed, link, made, index;  // made: "entry" or "stock"
    Derivation derive;
};

constexpr Posted kPosted[] = {
    {"Invoice", "invoices", "'O', 'P'", "invoice_id", "entry", "idx_journal_entries_invoice",
     &DeriveInvoicePostings},
    {"SalesReceipt", "sales_receipts", "'P'", "sales_receipt_id", "entry",
     "idx_journal_entries_sales_receipt", &DeriveReceiptPostings},
    {"PurchaseInvoice", "purchase_invoices", "'O', 'P'", "purchase_invoice_id", "entry",
     "idx_journal_entries_purchase_invoice", &DerivePurchaseInvoicePostings},
    {"ExpenseReport", "expense_reports", "'C'", "expense_report_id", "entry",
     "idx_journal_entries_expense_report", &DeriveExpenseReportPostings},
    {"Waybill", "waybills", "'C'", "waybill_id", "stock", "idx_stock_waybill", &DeriveWaybillStock},
    {"Stocktaking", "stocktakings", "'C'", "stocktaking_id", "stock", "idx_stock_stocktaking",
     &DeriveStocktakingStock},
};

constexpr std::string_view kUnchecked = "sync_unchecked";

std::string_view MadeTable(const Posted& p) {
    return p.made == "entry" ? "journal_entries" : "stock_movements";
}

// The documents of the kind waiting for the check (marked up to `?1`) that
// are out of line: every one, or the one `?2` names. Each costs a look-up
// by id and one in the index of its link, named so that no statistics of
// the table can make the engine walk another (the payment link is 0 on
// every document's entry).
std::string OutOfLine(const Posted& p, bool one) {
    const std::string t = db::quote_ident(p.table), link = db::quote_ident(p.link), confirmed(p.confirmed);
    const bool entry = p.made == "entry";
    const std::string made = db::quote_ident(MadeTable(p)) + " m INDEXED BY " + db::quote_ident(p.index);
    // The movements' indexes hold the linked rows alone: the condition says so.
    const std::string own = "m." + link + " > 0 AND m." + link + " = u.\"id\" AND " +
                            (entry ? "+m.\"payment_id\" = 0 AND " : "") + "m.\"deleted\" IS NULL";
    // An expense report confirmed by an earlier version names no credit
    // account: its entry is the one it came with.
    const std::string derivable = p.table == "expense_reports" ? "d.\"credit_account_id\" > 0" : "1";
    const std::string wrong = entry ? "(SELECT count(*) FROM " + made + " WHERE " + own + ") <> 1"
                                    : "NOT EXISTS (SELECT 1 FROM " + made + " WHERE " + own + ")";
    return "SELECT u.\"id\" FROM \"sync_unchecked\" u LEFT JOIN " + t +
           " d ON d.\"id\" = u.\"id\" WHERE u.\"kind\" = '" + std::string(p.table) + "' AND u.\"seq\" <= ?1" +
           (one ? " AND u.\"id\" = ?2" : "") +
           " AND CASE WHEN d.\"id\" IS NULL OR d.\"deleted\" IS NOT NULL OR d.\"status\" NOT IN (" +
           confirmed + ") THEN EXISTS (SELECT 1 FROM " + made + " WHERE " + own + ") WHEN " + derivable +
           " THEN " + wrong + " ELSE 0 END";
}

const Posted* PostedOf(std::string_view table) {
    for (const Posted& p : kPosted)
        if (p.table == table) return &p;
    return nullptr;
}

}  // namespace

db::Status EnsureCheckMarks(db::Conn& c) {
    auto had = db::table_exists(c, kUnchecked);
    if (!had) return std::unexpected(had.error());
    if (*had) return {};
    if (auto r = c.exec(
            "CREATE TABLE \"sync_unchecked\" (\"seq\" INTEGER PRIMARY KEY AUTOINCREMENT, \"kind\" TEXT "
            "NOT NULL, \"id\" INTEGER NOT NULL, UNIQUE (\"kind\", \"id\"))");
        !r)
        return r;
    // A file of an earlier version, which checked every document after each
    // run, may hold postings out of line (doubles included): the next run
    // checks every document once.
    for (const Posted& p : kPosted) {
        const std::string_view made = MadeTable(p);
        auto tables = db::table_exists(c, p.table);
        if (tables && *tables) tables = db::table_exists(c, made);
        if (!tables) return std::unexpected(tables.error());
        if (!*tables) continue;
        const std::string link = db::quote_ident(p.link), kind = "'" + std::string(p.table) + "'";
        if (auto r =
                db::exec(c, "INSERT OR IGNORE INTO \"sync_unchecked\" (\"kind\", \"id\") SELECT " + kind +
                                ", \"id\" FROM " + db::quote_ident(p.table) + " WHERE \"deleted\" IS NULL");
            !r)
            return std::unexpected(r.error());
        if (auto r =
                db::exec(c, "INSERT OR IGNORE INTO \"sync_unchecked\" (\"kind\", \"id\") SELECT DISTINCT " +
                                kind + ", " + link + " FROM " + db::quote_ident(made) + " WHERE " + link +
                                " > 0 AND \"deleted\" IS NULL");
            !r)
            return std::unexpected(r.error());
    }
    return {};
}

namespace {

db::Status MarkForCheck(db::Conn& c, std::string_view service, std::span<const int64_t> ids) {
    for (const Posted& p : kPosted) {
        if (p.service != service) continue;
        auto has = db::table_exists(c, kUnchecked);
        if (!has) return std::unexpected(has.error());
        if (!*has) return {};
        // Marked again, a document is checked with the latest mark.
        auto st = c.cached("INSERT OR REPLACE INTO \"sync_unchecked\" (\"kind\", \"id\") VALUES (?, ?)");
        if (!st) return std::unexpected(st.error());
        for (int64_t id : ids) {
            (*st)->reset();
            if (auto b = (*st)->bind(1, p.table); !b) return b;
            if (auto b = (*st)->bind(2, id); !b) return b;
            if (auto r = (*st)->exec(); !r) return r;
        }
    }
    return {};
}

}  // namespace

std::vector<std::string> CheckStatements() {
    std::vector<std::string> out;
    for (const Posted& p : kPosted)
        for (bool one : {false, true}) out.push_back(OutOfLine(p, one));
    return out;
}

db::Result<OutOfLineFound> FindOutOfLine(db::Conn& c) {
    OutOfLineFound found;
    auto has = db::table_exists(c, kUnchecked);
    if (!has) return std::unexpected(has.error());
    if (!*has) return found;
    auto seen = db::query_one<int64_t>(c, "SELECT coalesce(max(\"seq\"), 0) FROM \"sync_unchecked\"");
    if (!seen) return std::unexpected(seen.error());
    found.seen = seen->value_or(0);
    if (found.seen == 0) return found;
    for (const Posted& p : kPosted) {
        auto exists = db::table_exists(c, p.table);
        if (exists && *exists) exists = db::table_exists(c, MadeTable(p));
        if (!exists) return std::unexpected(exists.error());
        if (!*exists) continue;
        auto ids = db::query<int64_t>(c, OutOfLine(p, false), found.seen);
        if (!ids) return std::unexpected(ids.error());
        if (!ids->empty()) found.ids[std::string(p.table)] = std::move(*ids);
    }
    return found;
}

db::Status BringInLine(db::Conn& c, const OutOfLineFound& found) {
    if (found.seen == 0) return {};
    // What a derivation could not make (an account or a year this machine
    // lacks yet) stays marked: the next run tries it again.
    std::vector<std::pair<std::string_view, int64_t>> still;
    for (const auto& [table, ids] : found.ids) {
        const Posted* p = PostedOf(table);
        if (!p || ids.empty()) continue;
        if (auto r = Derive(c, [&] { return p->derive(c, ids); }); !r) return r;
        for (int64_t id : ids) {
            auto out = db::query_one<int64_t>(c, OutOfLine(*p, true), found.seen, id);
            if (!out) return std::unexpected(out.error());
            if (*out) still.emplace_back(p->table, id);
        }
    }
    if (auto r = db::exec(c, "DELETE FROM \"sync_unchecked\" WHERE \"seq\" <= ?", found.seen); !r)
        return std::unexpected(r.error());
    for (const auto& [table, id] : still)
        if (auto r = db::exec(c, "INSERT OR REPLACE INTO \"sync_unchecked\" (\"kind\", \"id\") VALUES (?, ?)",
                              table, id);
            !r)
            return std::unexpected(r.error());
    return {};
}

}  // namespace tolva::services
