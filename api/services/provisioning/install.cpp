#include "api/services/provisioning/install.h"

#include <algorithm>
#include <vector>

#include "api/db/orm.h"
#include "api/helpers/log.h"
#include "api/services/auth/user_keys.h"
#include "api/services/entity_registry.h"
#include "api/services/inventory/fixed_asset_prices.h"
#include "api/services/inventory/stock_movement.h"
#include "api/services/ledger/journal_totals.h"
#include "api/services/staff/staff_count.h"
#include "api/services/staff/staff_dates.h"
#include "api/services/sync/revisions.h"

namespace tolva::services {
namespace {

// Conversions of databases written under earlier schemas.
constexpr ColumnOperation kColumnOps[] = {
    {ColumnOpKind::Alter, "JournalEntry", "journal_entries", "date"},
    {ColumnOpKind::Alter, "OpeningBalance", "opening_balances", "balance_date"},
    {ColumnOpKind::Alter, "Payments", "payments", "date"},
    {ColumnOpKind::Drop, "Contact", "contacts", "country"},
    {ColumnOpKind::Alter, "BankAccounts", "bank_accounts", "name"},
    {ColumnOpKind::Alter, "ProductGroup", "product_groups", "warehouse_id"},
    {ColumnOpKind::Alter, "PurchaseInvoice", "purchase_invoices", "warehouse_id"},
    {ColumnOpKind::Alter, "Invoice", "invoices", "warehouse_id"},
    {ColumnOpKind::Alter, "SalesReceipt", "sales_receipts", "warehouse_id"},
    {ColumnOpKind::Alter, "Users", "users", "waybill_sequence_id"},
    {ColumnOpKind::Alter, "Stocktaking", "stocktakings", "warehouse_id"},
    {ColumnOpKind::Alter, "Stocktaking", "stocktakings", "product_group_id"},
    {ColumnOpKind::Alter, "Absences", "absences", "type"},
    {ColumnOpKind::Alter, "Calendar", "calendars", "type"},
};
static_assert(std::size(kColumnOps) == 14);

// The synchronisation's triggers name the columns of the tables they watch
// and are made from the declarations: a column dropped through the record
// layer, by whichever caller, takes those naming it along and they are made
// again in the same transaction.
bool SyncTrigger(std::string_view name) {
    return name.starts_with("sync_");
}
[[maybe_unused]] const bool kSyncTriggersKept =
    (db::keep_triggers({&SyncTrigger, &syncrec::EnsureRevisions}), true);

// A fixed asset and the documents whose rows buy and sell it.
constexpr std::string_view kPricedBy[] = {"FixedAssets",       "Invoice",         "InvoiceRow",
                                          "SalesReceipt",      "SalesReceiptRow", "PurchaseInvoice",
                                          "PurchaseInvoiceRow"};

const EntityMigration* FindEntity(std::span<const EntityMigration> order, std::string_view type) {
    for (const auto& e : order)
        if (e.type == type) return &e;
    return nullptr;
}

}  // namespace

// The registry's lines in their order: the order is part of the schema's
// history (see entity_registry.h).
std::span<const EntityMigration> MigrationOrder() {
    static const std::vector<EntityMigration> order = [] {
        std::vector<EntityMigration> out;
        for (const auto& e : Entities()) out.push_back({e.type, e.failure, e.migrate, e.alter});
        return out;
    }();
    return order;
}
std::span<const ColumnOperation> ColumnOperations() {
    return kColumnOps;
}

db::Status InstallServices(db::Database& database) {
    return InstallServices(database, MigrationOrder(), kColumnOps);
}

db::Status InstallServices(db::Database& database, std::span<const EntityMigration> order,
                           std::span<const ColumnOperation> operations) {
    for (const auto& step : order) {
        if (!step.migrate) continue;
        auto r = database.write([&](db::Conn& c) { return step.migrate(c); });
        if (!r) {
            helpers::PrintErrorf("%s migration: %s", step.failure, r.error());
            return std::unexpected(r.error());
        }
    }
    for (const auto& op : operations) {
        const EntityMigration* entity = FindEntity(order, op.entity);
        // The entity's own migration has just made its table; without the
        // entity there is no declared type to convert to.
        if (!entity || !entity->migrate) continue;
        auto r = database.write([&](db::Conn& c) -> db::Result<bool> {
            if (op.kind == ColumnOpKind::Drop) return db::drop_column(c, op.table, op.column);
            return entity->alter(c, op.column);
        });
        if (!r) {
            helpers::PrintErrorf("Migration error: %s", r.error());
            return std::unexpected(r.error());
        }
    }
    // The statements read day and month totals that triggers keep beside the
    // journal; build them here rather than on the first statement request,
    // which would hold the write lock while a large journal is summed.
    const EntityMigration* entries = FindEntity(order, "JournalEntry");
    const EntityMigration* rows = FindEntity(order, "JournalEntryAccounts");
    if (entries && entries->migrate && rows && rows->migrate) {
        if (auto r = EnsureJournalTotals(database); !r) {
            helpers::PrintErrorf("Migration error: %s", r.error());
            return std::unexpected(r.error());
        }
    }
    // The employee list reads the number of employees that triggers keep
    // beside them; a database made before them is counted once here.
    if (const EntityMigration* staff = FindEntity(order, "Staff"); staff && staff->migrate) {
        if (auto r = EnsureStaffCount(database); !r) {
            helpers::PrintErrorf("Migration error: %s", r.error());
            return std::unexpected(r.error());
        }
        // Older versions stored the birth and previous-employment dates as
        // any text: those whose day is beyond doubt become YYYY-MM-DD.
        if (auto r = MendStaffDates(database); !r) {
            helpers::PrintErrorf("Migration error: %s", r.error());
            return std::unexpected(r.error());
        }
    }
    // Each user's token key (a column of this machine alone).
    if (const EntityMigration* users = FindEntity(order, "Users"); users && users->migrate) {
        auto r = database.write([&](db::Conn& c) { return EnsureUserKeys(c); });
        if (!r) {
            helpers::PrintErrorf("Migration error: %s", r.error());
            return std::unexpected(r.error());
        }
    }
    // Revisions of the synchronised rows: the columns, counter and triggers
    // over every table made above.
    if (std::any_of(order.begin(), order.end(), [](const EntityMigration& e) { return e.migrate != nullptr; })) {
        auto r = database.write([&](db::Conn& c) { return syncrec::EnsureRevisions(c); });
        if (!r) {
            helpers::PrintErrorf("Migration error: %s", r.error());
            return std::unexpected(r.error());
        }
    }
    // A fixed asset's price is derived from the one the user gave: a database
    // from before keeps its prices, each taken as meant now.
    const bool priced = std::all_of(std::begin(kPricedBy), std::end(kPricedBy), [&](std::string_view type) {
        const EntityMigration* e = FindEntity(order, type);
        return e && e->migrate;
    });
    if (priced) {
        auto r = database.write([&](db::Conn& c) { return DeriveAssetPrices(c, {}); });
        if (!r) {
            helpers::PrintErrorf("Migration error: %s", r.error());
            return std::unexpected(r.error());
        }
    }
    // The stock ledger's order: movements an earlier version recorded by
    // date and local id are keyed and costed in it once.
    if (const EntityMigration* stock = FindEntity(order, "StockMovement"); stock && stock->migrate) {
        if (auto r = KeyEarlierMovements(database); !r) {
            helpers::PrintErrorf("Migration error: %s", r.error());
            return std::unexpected(r.error());
        }
    }
    helpers::PrintInfo("Data migration SUCCESS");
    return {};
}

}  // namespace tolva::services
