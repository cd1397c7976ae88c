// The entity registry against what is built from it or beside it: the install
// order, the route table, the routes the router registers, the access map and
// the reference fields of the record types.
#include "api/services/entity_registry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "api/access/entities.h"
#include "api/db/record_impl.h"
#include "api/http/route_table.h"
#include "api/http/router.h"
#include "api/services/provisioning/install.h"
#include "api/services/sync/hooks.h"
#include "api/services/sync/hooks_impl.h"

namespace registry_test {

using tolva::services::Entities;
using tolva::services::EntityLine;
using tolva::services::FindEntityLine;
namespace access = tolva::access;
namespace api = tolva::api;

// Slots of the route table whose services store no entity of their own.
const std::set<std::string> kServicesWithoutEntity = {
    "Authentication",  "Base",        "BalanceSheet", "Calculator", "GeneralJournal",    "GeneralLedger",
    "InventoryReport", "Statistics",  "AppMenu",      "VatReturns", "InventoryMovement", "CostOfGoodsSold",
    "TrialBalance",    "FileManager", "Signature"};

// Route families of the access map that read entities of others (reports).
const std::set<std::string> kReportFamilies = {
    "balancesheet",      "generalledger", "generaljournal", "inventoryreport",
    "inventorymovement", "costofgoods",   "vatreturns",     "stats"};

// Empty places in the line's segments are skipped. An entity without routes gives an empty list,
// and the loops over it then check nothing.
std::vector<std::string_view> SegmentsOf(const EntityLine& e) {
    std::vector<std::string_view> out;
    for (const auto& s : e.segments)
        if (!s.empty()) out.push_back(s);
    return out;
}

// Null means that the table has no slot of that name. A slot that is found may still have no
// install, so callers who ask whether a service is mounted must check both.
const api::RouteSlot* SlotOf(std::string_view name) {
    for (const auto& slot : api::RouteTable())
        if (name == slot.name) return &slot;
    return nullptr;
}

TEST(EntityRegistry, InstallOrderIsTheRegistryAndColumnOperationsNameItsTables) {
    auto order = tolva::services::MigrationOrder();
    // Fatal, because the loop below uses one index for both lists.
    ASSERT_EQ(order.size(), Entities().size());
    std::set<std::string_view> tables;
    for (size_t i = 0; i < order.size(); ++i) {
        const EntityLine& e = Entities()[i];
        SCOPED_TRACE(std::string(e.type));
        EXPECT_EQ(order[i].type, e.type);
        EXPECT_EQ(order[i].migrate, e.migrate);
        // An entity counts as built exactly when its line names a table.
        EXPECT_EQ(e.built(), !e.table.empty());
        // Lines without a table are left out, as several of them would clash on the empty name.
        // For the others, insert reports false on the second use of a table.
        EXPECT_TRUE(e.table.empty() || tables.insert(e.table).second) << "a table of two entities";
        // Compares addresses, not contents: if two lines had the same type, the look-up could
        // return only one of them and the other would fail here.
        EXPECT_EQ(FindEntityLine(e.type), &e) << "a type of two lines";
    }
    for (const auto& op : tolva::services::ColumnOperations()) {
        const EntityLine* e = FindEntityLine(op.entity);
        ASSERT_NE(e, nullptr) << op.entity;
        // An operation may name an entity that is not built; it has no table to compare with, but
        // it must still be in the registry.
        if (e->built()) {
            EXPECT_EQ(op.table, e->table) << op.entity;
        }
    }
}

TEST(EntityRegistry, RouteTableHasTheServiceOfEveryEntity) {
    // Filled by the first loop and used by the second, which checks the opposite direction from
    // slot to entity.
    std::set<std::string> served;
    for (const auto& e : Entities()) {
        if (e.service.empty()) continue;
        served.insert(std::string(e.service));
        EXPECT_NE(SlotOf(e.service), nullptr) << e.type << ": its service " << e.service << " has no slot";
    }
    // Every built service slot stores an entity of the registry, or none.
    for (const auto& slot : api::RouteTable()) {
        std::string name = slot.name;
        // Only slots that install something under a one-word name are held against the registry.
        if (!slot.install || name.find(' ') != std::string::npos || name.starts_with("(")) continue;
        EXPECT_TRUE(served.count(name) || kServicesWithoutEntity.count(name))
            << name << ": a service whose entity the registry lacks";
    }
}

TEST(EntityRegistry, RouterServesTheFamiliesOfBuiltServicesOnly) {
    // An empty context will do, since only the registered patterns are read and no request is
    // handled.
    api::Router router;
    api::RegisterRoutes(router, api::RouteContext{});
    std::set<std::string> modules;
    // Each pattern is cut down to its family, so many routes of one family leave a single entry
    // and the count below is either 0 or 1.
    for (const auto& route : router.routes())
        modules.insert(std::string(access::ModuleOfPath(route.pattern)));
    for (const auto& e : Entities()) {
        const api::RouteSlot* slot = e.service.empty() ? nullptr : SlotOf(e.service);
        // A slot without install counts as not mounted, and then its segments must not be routed
        // at all. So a route registered ahead of its service fails just as a missing one does.
        const bool mounted = slot && slot->install;
        for (auto segment : SegmentsOf(e)) {
            EXPECT_EQ(modules.count(std::string(segment)), mounted ? 1u : 0u)
                << e.type << " /" << segment << (mounted ? ": no route" : ": routed, its service unbuilt");
        }
    }
}

TEST(EntityRegistry, AccessMapGivesEachFamilyItsEntityRights) {
    // Collects every segment of the registry, for the check in the other direction at the end of
    // the test.
    std::set<std::string_view> claimed;
    for (const auto& e : Entities()) {
        for (auto segment : SegmentsOf(e)) {
            claimed.insert(segment);
            const auto& map = access::RouteEntities();
            auto it =
                std::find_if(map.begin(), map.end(), [&](const auto& r) { return r.segment == segment; });
            const bool mapped = it != map.end();
            // A line without rights must have no entry in the map, so an entry added there without
            // naming the rights in the registry fails.
            if (e.rights.empty()) {
                EXPECT_FALSE(mapped) << e.type << " /" << segment << ": asks rights the line does not name";
            } else {
                // Fatal, because the next line reads through the iterator.
                ASSERT_TRUE(mapped) << e.type << " /" << segment << ": missing from the access map";
                EXPECT_EQ(it->entity, e.rights) << e.type << " /" << segment;
            }
        }
    }
    // The other direction: a family in the map must belong to an entity, or be one of the reports
    // that read the entities of others.
    for (const auto& r : access::RouteEntities())
        EXPECT_TRUE(claimed.count(r.segment) || kReportFamilies.count(std::string(r.segment)))
            << r.segment << " -> " << r.entity << ": a family of no entity in the registry";
}

// A reference names a synchronised entity of the registry; the synchronisation
// order puts the referenced entity first, but for the few references the
// order knowingly leaves pointing forward (rows count at their document's place).
TEST(EntityRegistry, ReferencesNameSynchronisedEntitiesMostlyEarlierInTheOrder) {
    // The set is compared as a whole. A new forward reference fails the test, and so does a listed
    // one that no longer points forward, so the list cannot go stale.
    const std::set<std::string> kForward = {
        "ProductGroup.warehouse_id -> Warehouses", "Contact.account_receivable_id -> Accounts",
        "Contact.account_payable_id -> Accounts", "Payments.settlement_id -> Settlements",
        "JournalEntry.expense_report_id -> ExpenseReport"};
    std::set<std::string> forward;
    for (const auto& e : Entities()) {
        if (!e.built()) continue;
        int place = e.sync;
        const EntityLine* doc = FindEntityLine(e.service);
        // A row type has no place of its own and takes that of its document, found by the service
        // name. With the document at 12, a reference to an entity at 20 points forward and one to
        // an entity at 5 does not. If the document has no place either, the order is not checked.
        if (place == 0 && doc) place = doc->sync;
        for (const auto& ref : e.refs()) {
            std::string name =
                std::string(e.type) + "." + std::string(ref.column) + " -> " + std::string(ref.service);
            const EntityLine* target = FindEntityLine(ref.service);
            ASSERT_NE(target, nullptr) << name << ": no such entity";
            EXPECT_GT(target->sync, 0) << name << ": not synchronised";
            // The comparison is strict, so a reference to the entity itself, or from a row to its
            // own document, is not forward.
            if (place > 0 && target->sync > place) forward.insert(name);
        }
    }
    EXPECT_EQ(forward, kForward);
}

// Every synchronised table has its hooks and one place in the order; the
// hooks reach its id, synchronisation fields and references (integers) through
// the record's description, and a document its rows.
TEST(EntityRegistry, EverySynchronisedTableHasItsHooksAndItsPlace) {
    namespace sync = tolva::services;
    namespace rec = tolva::services::syncrec;
    auto order = sync::SyncOrder();
    // The length is fixed on purpose of the check: adding or removing a synchronised entity has to
    // change this number too.
    ASSERT_EQ(order.size(), 55u);
    std::set<std::string_view> seen;
    for (size_t i = 0; i < order.size(); ++i) {
        SCOPED_TRACE(std::string(order[i]));
        const EntityLine* e = FindEntityLine(order[i]);
        ASSERT_NE(e, nullptr);
        // Places count from 1, so the first name in the order has place 1 and 0 is left to mean
        // not synchronised.
        EXPECT_EQ(e->sync, static_cast<int>(i) + 1);
        EXPECT_TRUE(seen.insert(order[i]).second);
        const sync::SyncHooks* h = sync::HooksOf(order[i]);
        ASSERT_NE(h, nullptr);
        EXPECT_TRUE(h->GetSyncData && h->GetSyncMap && h->WriteSyncData);
    }
    for (const auto& e : Entities()) {
        SCOPED_TRACE(std::string(e.type));
        // Checked over the whole registry and in both directions, so hooks for an entity without a
        // place are found too; the loop above sees only names in the order.
        EXPECT_EQ(sync::HooksOf(e.type) != nullptr, e.sync > 0);
        // Each entity needs a description, synchronised or not; only the synchronisation time is
        // asked of the synchronised ones alone.
        const rec::Shape* s = rec::ShapeOf(e.type);
        ASSERT_NE(s, nullptr);
        if (e.sync > 0) {
            EXPECT_NE(s->sync_at, nullptr);
        }
        // A newly made record must read 0 for its id and for each reference, which shows that the
        // described columns can be reached as integers.
        auto zero = rec::Make(*s);
        EXPECT_EQ(rec::IntAt(*s, zero.get(), s->id_col), 0);
        for (const auto& ref : s->refs) EXPECT_EQ(rec::IntAt(*s, zero.get(), ref.col), 0) << ref.service;
        // The description and the registry line must agree on the number of references, so one
        // added on one side only is noticed.
        EXPECT_EQ(s->refs.size(), e.refs().size());
    }
    const std::set<std::string_view> documents = {"ExpenseReport",   "Invoice",      "JournalEntry",
                                                  "PurchaseInvoice", "SalesReceipt", "Stocktaking",
                                                  "Waybill"};
    for (std::string_view name : order) {
        const rec::RowsOf* rows = rec::DocumentRowsOf(name);
        // Works both ways: a listed document must have rows, and any other name in the order must
        // have none.
        EXPECT_EQ(rows != nullptr, documents.contains(name)) << name;
        if (!rows) continue;
        EXPECT_GE(rows->parent_col, 0) << name;
        EXPECT_EQ(FindEntityLine(rows->row->type)->service, name) << "the registry names the row's document";
        // The key under which the rows travel must be one of the document's own JSON fields; the
        // loop looks for it among them.
        bool keyed = false;
        for (const auto& m : *rec::ShapeOf(name)->json) keyed = keyed || m.key == rows->key;
        EXPECT_TRUE(keyed) << name << " has no key " << rows->key;
    }
}

}  // namespace registry_test
