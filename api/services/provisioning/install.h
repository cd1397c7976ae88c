// Schema installation of a company database: the tables of the 66 entity
// types, one type after another in the fixed order of the entity registry
// (entity_registry.h), then the column operations that convert databases of
// earlier schemas. Runs each time a database is opened for use (login, a
// request that finds none open, an account addition).
//
// An entity joins by filling its line of the registry. Entities not built yet
// are passed over, and so are column operations on their tables.
#pragma once

#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "api/db/database.h"
#include "api/db/record.h"

namespace tolva::services {

using MigrateFn = db::Result<db::MigrateReport> (*)(db::Conn&);
using AlterColumnFn = db::Result<bool> (*)(db::Conn&, std::string_view column);

struct EntityMigration {
    std::string_view type;     // entity type
    std::string_view failure;  // the log line "<failure> migration: <error>"
    MigrateFn migrate = nullptr;
    AlterColumnFn alter = nullptr;  // gives one declared column its declared type
};

enum class ColumnOpKind { Alter, Drop };

struct ColumnOperation {
    ColumnOpKind kind;
    std::string_view entity;  // the type whose table it changes
    std::string_view table;
    std::string_view column;
};

// The fixed order (66 entries) and the column operations (14), in order.
std::span<const EntityMigration> MigrationOrder();
std::span<const ColumnOperation> ColumnOperations();

// Migrates every built entity in order, each in a write transaction of its own,
// then applies the column operations. The first failure is logged ("<failure>
// migration: %s" or "Migration error: %s") and returned as the record layer
// reported it; success logs "Data migration SUCCESS".
db::Status InstallServices(db::Database& database);

// The same over an explicit list (tests of the mechanism).
db::Status InstallServices(db::Database& database, std::span<const EntityMigration> order,
                           std::span<const ColumnOperation> operations);

}  // namespace tolva::services
