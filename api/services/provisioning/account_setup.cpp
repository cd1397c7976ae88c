/*
 * Keeps the progress of an account addition as step names in the account_setup table and answers
 * from it how far the addition came. WriteSetupStep creates the table on first use, so SetupSteps
 * and IsSetupComplete look it up in sqlite_master before they read it. Completion is one more step
 * name, kSetupComplete, in the same table. HoldsReceivedRecords leaves the record aside and probes
 * the tables of the entity registry.
 */
#include "api/services/provisioning/account_setup.h"

#include "api/db/orm.h"
#include "api/services/entity_registry.h"

namespace tolva::services {
namespace {

constexpr std::string_view kTable = "account_setup";

db::Result<bool> HasTable(db::Conn& c, std::string_view table) {
    auto n = db::query_one<int64_t>(c, "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = ?",
                                    std::string(table));
    if (!n) return std::unexpected(n.error());
    return n->value_or(0) > 0;
}

}  // namespace

db::Result<std::optional<std::set<std::string>>> SetupSteps(db::Database& database) {
    return database.read([](db::Conn& c) -> db::Result<std::optional<std::set<std::string>>> {
        auto has = HasTable(c, kTable);
        if (!has) return std::unexpected(has.error());
        // An empty optional means there is no record table; an empty set inside the optional means
        // the table exists but holds no step.
        if (!*has) return std::optional<std::set<std::string>>();
        auto steps = db::query<std::string>(c, "SELECT step FROM account_setup");
        if (!steps) return std::unexpected(steps.error());
        return std::optional<std::set<std::string>>(std::in_place, steps->begin(), steps->end());
    });
}

db::Status WriteSetupStep(db::Database& database, std::string_view step,
                          const std::function<db::Status()>& write) {
    return database.write([&](db::Conn& c) -> db::Status {
        // Created inside the transaction, so a first step that fails leaves no empty table, which
        // IsSetupComplete would take for an unfinished addition.
        if (auto made = c.exec("CREATE TABLE IF NOT EXISTS account_setup (step TEXT PRIMARY KEY)"); !made)
            return made;
        // An empty function records a step that writes no data. An error returns before the
        // insert, so the step stays unrecorded.
        if (write)
            if (auto w = write(); !w) return w;
        // Repeating a step name is no error, but `write` has run again by then; the caller must
        // check SetupSteps first.
        auto recorded =
            db::exec(c, "INSERT OR IGNORE INTO account_setup (step) VALUES (?)", std::string(step));
        if (!recorded) return std::unexpected(recorded.error());
        return {};
    });
}

db::Result<bool> IsSetupComplete(db::Database& database) {
    return database.read([](db::Conn& c) -> db::Result<bool> {
        auto has_record = HasTable(c, kTable);
        if (!has_record) return has_record;
        // Once the table exists it alone decides: a company row without the "complete" step gives
        // false.
        if (*has_record) {
            auto marked = db::query_one<int64_t>(c, "SELECT count(*) FROM account_setup WHERE step = ?",
                                                 std::string(kSetupComplete));
            if (!marked) return std::unexpected(marked.error());
            return marked->value_or(0) > 0;
        }
        auto has_companies = HasTable(c, "companies");
        // Passes on either the error or the false of a missing table.
        if (!has_companies || !*has_companies) return has_companies;
        auto n = db::query_one<int64_t>(c, "SELECT count(*) FROM companies");
        if (!n) return std::unexpected(n.error());
        return n->value_or(0) > 0;
    });
}

db::Result<bool> HoldsReceivedRecords(db::Database& database) {
    return database.read([](db::Conn& c) -> db::Result<bool> {
        for (const auto& e : Entities()) {
            if (e.sync <= 0 || !e.built() || e.table.empty()) continue;
            auto has = HasTable(c, e.table);
            if (!has) return std::unexpected(has.error());
            if (!*has) continue;
            // The table name comes from the registry; server_id is indexed.
            auto found = db::query_one<int64_t>(
                c, "SELECT 1 FROM " + db::quote_ident(e.table) + " WHERE server_id > 0 LIMIT 1");
            if (!found) return std::unexpected(found.error());
            // The query yields one row or none, so the presence of a value is the answer, whatever
            // it holds.
            if (*found) return true;
        }
        return false;
    });
}

}  // namespace tolva::services
