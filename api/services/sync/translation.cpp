// Translation of references between local and server ids, the rewriting of
// received pages for local writing.
#include <algorithm>
#include <vector>

#include "api/db/orm.h"
#include "api/db/try.h"
#include "api/helpers/json.h"
#include "api/helpers/log.h"
#include "api/helpers/nlohmann_json.h"
#include "api/models/db.h"
#include "api/services/sync/hooks.h"
#include "api/services/sync/records.h"
#include "api/services/sync/versions.h"

namespace tolva::services {
namespace syncrec {
namespace {

// Runs `f` on the page's connection, inside its write transaction, or,
// without one, on a read of its own.
template <class F>
auto Looking(Sync& sync, db::Conn* page, F&& f) -> decltype(f(*page)) {
    if (page) return f(*page);
    return sync.DB->Database->read([&](db::Conn& c) { return f(c); });
}

// One reference through the run's table of the referenced service in one
// direction: a value met before is answered from the table, any other by an
// index search of the service's table (by id going up, by server id coming
// down), so a page costs the same however large the referenced table. Local
// to server, a row without server id translates to 0 (the referrer waits);
// nullopt when no row (or no service) answers. Coming down, `deleted` tells
// whether the row found is soft-deleted. A value once found keeps its
// translation for the rest of the run, unless the table is emptied or the
// run stores the record's deletion (see ForgetReceivedDeletion); a row found
// live is looked at again, by its id, in the first record of each page that
// names it (a user may delete it here between two pages), so the page stores
// the link as the row stands within the page's own transaction.
std::optional<int64_t> Translate(Sync& sync, std::string_view service, bool localToServer, int64_t value,
                                 bool& deleted, db::Conn* page) {
    std::string key(service);
    key += localToServer ? "LS" : "SL";
    auto& table = sync.DependenciesMap[key];
    auto& deleted_rows = sync.DependenciesMap[key + "D"];
    deleted = false;
    const Shape* s = HooksOf(service) ? ShapeOf(service) : nullptr;
    if (!s || !sync.DB || !sync.DB->Database || (!localToServer && value <= 0)) {
        if (auto it = table.find(value); it != table.end()) return it->second;
        return std::nullopt;
    }
    // The page in which each row found live was last looked at.
    auto& live_in = sync.DependenciesMap[key + "P"];
    const bool watch = !localToServer && page && s->has_deleted;
    if (auto it = table.find(value); it != table.end()) {
        deleted = deleted_rows.contains(value);
        if (deleted || !watch) return it->second;
        if (auto at = live_in.find(value); at != live_in.end() && at->second == sync.PageTransaction)
            return it->second;
        auto now = RunOne(*page, "SELECT \"deleted\" IS NOT NULL FROM " + s->quoted + " WHERE \"id\" = ?",
                          it->second);
        if (now && *now) {
            deleted = **now != 0;
            if (deleted)
                deleted_rows[value] = 1;
            else
                live_in[value] = sync.PageTransaction;
            return it->second;
        }
        // Gone, or not to be read: searched afresh.
        table.erase(it);
    }
    // The table name and statement come from the record layer, never from outside.
    // A deleted row that never got a server id points nowhere on the service.
    const std::string sql =
        localToServer ? "SELECT \"server_id\", 0 FROM " + s->quoted + " WHERE \"id\" = ?" +
                            (s->has_deleted ? " AND NOT (\"deleted\" IS NOT NULL AND "
                                              "coalesce(\"server_id\", 0) <= 0)"
                                            : "")
                      : "SELECT \"id\", " + std::string(s->has_deleted ? "\"deleted\" IS NOT NULL" : "0") +
                            " FROM " + s->quoted + " WHERE \"server_id\" = ? ORDER BY \"id\" DESC LIMIT 1";
    auto found = Looking(sync, page, [&](db::Conn& c) -> db::Result<std::optional<std::pair<int64_t, bool>>> {
        auto st = c.cached(sql);
        if (!st) return std::unexpected(st.error());
        (*st)->reset();
        if (auto b = (*st)->bind(1, value); !b) return std::unexpected(b.error());
        auto row = (*st)->step();
        if (!row) return std::unexpected(row.error());
        if (!*row) return std::optional<std::pair<int64_t, bool>>();
        auto out = std::optional<std::pair<int64_t, bool>>(std::pair((*st)->int64(0), (*st)->int64(1) != 0));
        (*st)->reset();
        return out;
    });
    if (!found || !*found) return std::nullopt;
    deleted = (*found)->second;
    if (deleted)
        deleted_rows[value] = 1;
    else if (watch)
        live_in[value] = sync.PageTransaction;
    return table[value] = (*found)->first;
}

// Where a tree's link to a deleted parent (a sub-account's) leads: the
// nearest live ancestor, as the deletion moved the parent's children up on
// every machine that held them; 0 at the top, at a row not here, on a cycle
// in stored data or when that cannot be read.
int64_t LiveAncestor(Sync& sync, db::Conn* page, const Shape& s, int col, int64_t deleted_id) {
    if (!sync.DB || !sync.DB->Database || !s.has_deleted) return 0;
    const std::string sql = "SELECT " + db::quote_ident(s.columns->columns[static_cast<size_t>(col)].name) +
                            ", \"deleted\" IS NOT NULL FROM " + s.quoted + " WHERE \"id\" = ?";
    auto found = Looking(sync, page, [&](db::Conn& c) -> db::Result<int64_t> {
        auto st = c.cached(sql);
        if (!st) return std::unexpected(st.error());
        // Each step reads a row's parent and whether that row is deleted.
        const auto at = [&](int64_t id) -> db::Result<std::optional<std::pair<int64_t, bool>>> {
            (*st)->reset();
            if (auto b = (*st)->bind(1, id); !b) return std::unexpected(b.error());
            auto row = (*st)->step();
            if (!row) return std::unexpected(row.error());
            if (!*row) return std::nullopt;
            return std::pair{(*st)->int64(0), (*st)->int64(1) != 0};
        };
        std::vector<int64_t> seen{deleted_id};
        auto step = TRY(at(deleted_id));
        int64_t out = 0;
        while (step && step->first > 0) {
            const int64_t id = step->first;
            if (std::find(seen.begin(), seen.end(), id) != seen.end()) break;
            seen.push_back(id);
            step = TRY(at(id));
            if (step && !step->second) {
                out = id;
                break;
            }
        }
        (*st)->reset();
        return out;
    });
    return found ? *found : 0;
}

// Whether the service deleted its record `server_id` of `service` (a
// deletion that came down); false when that cannot be read.
bool Gone(Sync& sync, db::Conn* page, std::string_view service, int64_t server_id) {
    if (!sync.DB || !sync.DB->Database || server_id <= 0) return false;
    auto r = Looking(sync, page, [&](db::Conn& c) { return IsGone(c, service, server_id); });
    return r && *r;
}

}  // namespace

// A deleted record travels as it is. Going up, a reference to a row without
// a server id yet is reported pending (the record waits; it is never sent
// with 0 in its place) and one to no row goes as 0; coming down, 0 points
// nowhere, and a reference without a local row is stored as 0 (never as the
// server's id, which means nothing here) and reported as missing, so that
// the record is not stored and is fetched again. A document and its rows keep
// naming a record deleted since (its confirmation is refused by name); one
// whose record this machine never held and the service deleted is stored
// with the link 0, which a confirmation refuses where the link is required.
// Any other record's link a user may leave empty is stored empty when it
// names a deleted record, as the deletion cleared it on every machine; a
// tree's link to its parent names the nearest live ancestor instead, where
// the deletion moved it.
Converted ConvertDependencies(Sync& sync, const Shape& s, void* rec, bool localToServer, bool of_document,
                              db::Conn* page) {
    Converted out;
    db::SyncFields* sf = SyncOf(s, rec);
    if (sf && sf->IsDeleted == 1) return out;
    const bool document = s.document || of_document;
    for (const auto& ref : s.refs) {
        auto v = IntAt(s, rec, ref.col);
        if (!v || *v == 0) continue;
        bool deleted = false;
        if (auto found = Translate(sync, ref.service, localToServer, *v, deleted, page)) {
            if (!localToServer && ref.service == s.type) out.named_parent = *found;
            if (deleted && ref.may_be_empty && !document) {
                SetIntAt(s, rec, ref.col,
                         !localToServer && ref.service == s.type
                             ? LiveAncestor(sync, page, s, ref.col, *found)
                             : 0);
                continue;
            }
            SetIntAt(s, rec, ref.col, *found);
            if (localToServer && *found == 0) {
                out.pending = true;
                if (ref.service == s.type) out.pending_self = true;
            }
            continue;
        }
        SetIntAt(s, rec, ref.col, 0);
        if (localToServer) continue;
        // A link to a record deleted on the service is cleared, as the
        // deletion cleared it on every machine that held the record.
        if (Gone(sync, page, ref.service, *v)) {
            if (ref.may_be_empty || document) continue;
            out.gone = std::string(ref.service) + " (server id " + std::to_string(*v) + ")";
        }
        out.missing = true;
    }
    if (localToServer && sf) {
        sf->LocalID = IdOf(s, rec);
        SetId(s, rec, sf->ServerID);
        sf->Added = 0;
        sf->Edited = 0;
    }
    return out;
}

std::optional<int64_t> LocalRowOf(Sync& sync, db::Conn& page, std::string_view service, int64_t server_id) {
    bool deleted = false;
    return Translate(sync, service, false, server_id, deleted, &page);
}

void ForgetReceivedDeletion(Sync& sync, std::string_view service, int64_t server_id) {
    const std::string key = std::string(service) + "SL";
    sync.DependenciesMap[key].erase(server_id);
    sync.DependenciesMap[key + "D"].erase(server_id);
}

}  // namespace syncrec

namespace {

std::optional<int64_t> AsInt64(const nlohmann::json& j) {
    if (j.is_number_unsigned()) {
        const auto u = j.get<uint64_t>();
        if (u > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
        return static_cast<int64_t>(u);
    }
    if (j.is_number_integer()) return j.get<int64_t>();
    return std::nullopt;
}

// The id of the row whose `column` equals the value, soft-deleted rows included.
template <class V>
db::Result<std::optional<int64_t>> IdWhere(db::Conn& c, const syncrec::Shape& s, std::string_view column,
                                           const V& value) {
    return syncrec::RunOne(c,
                           "SELECT \"id\" FROM " + s.quoted + " WHERE " + db::quote_ident(column) +
                               " = ? ORDER BY \"id\" LIMIT 1",
                           value);
}

// The row holding one of the table's unique keys with the record's values
// (soft-deleted rows included, as the index holds them); a key the record
// does not carry whole is skipped.
db::Result<std::optional<int64_t>> IdByKey(db::Conn& c, const syncrec::Shape& s, const nlohmann::json& rec) {
    for (const auto& key : s.keys) {
        auto st = c.cached(key.select);
        if (!st) return std::unexpected(st.error());
        bool whole = true;
        for (size_t i = 0; whole && i < key.json.size(); ++i) {
            auto it = rec.find(std::string(key.json[i]));
            const int at = static_cast<int>(i) + 1;
            db::Status b;
            if (it == rec.end() || it->is_null())
                whole = false;
            else if (it->is_string())
                b = (*st)->bind(at, it->get<std::string>());
            else if (auto v = AsInt64(*it))
                b = (*st)->bind(at, *v);
            else
                whole = false;
            if (!b) return std::unexpected(b.error());
        }
        if (!whole) continue;
        auto row = (*st)->step();
        if (!row) return std::unexpected(row.error());
        if (*row) return (*st)->int64(0);
    }
    return std::optional<int64_t>();
}

// Whether the row under a local id went up before (it may be on the
// service) and has no server id yet, and carries the record's UUID (or
// neither has one).
db::Result<bool> SentBefore(db::Conn& c, const syncrec::Shape& s, int64_t id, const std::string& uuid) {
    auto st =
        c.cached("SELECT " + std::string(s.has_uuid ? "coalesce(\"uuid\", '')" : "''") + " FROM " + s.quoted +
                 " WHERE \"id\" = ? AND \"sent_revision\" > 0 AND coalesce(\"server_id\", 0) <= 0");
    if (!st) return std::unexpected(st.error());
    if (auto b = (*st)->bind(1, id); !b) return std::unexpected(b.error());
    auto row = (*st)->step();
    if (!row) return std::unexpected(row.error());
    const bool same = *row && (*st)->text(0) == uuid;
    (*st)->reset();
    return same;
}

}  // namespace

std::expected<nlohmann::json, std::string> Sync::parseServerResult(std::string_view service,
                                                                   nlohmann::json records,
                                                                   SyncExchange& exchange) {
    const syncrec::Shape* s = syncrec::ShapeOf(service);
    if (!s || !s->sync_at) return std::unexpected("no synchronised table for " + std::string(service));
    if (!records.is_array()) return std::unexpected(std::string("records are not a list"));
    if (!DB || !DB->Database) return std::unexpected(std::string("no company database is open"));
    exchange.Matched.clear();
    auto r = DB->Database->read([&](db::Conn& c) -> db::Status {
        for (auto& rec : records) {
            if (!rec.is_object()) continue;
            auto id = rec.find("id");
            rec["ServerID"] = id != rec.end() ? *id : nlohmann::json();
            std::string uuid;
            if (auto it = rec.find("UUID"); s->has_uuid && it != rec.end() && it->is_string())
                uuid = it->get<std::string>();
            // A local id is believed only for a row this machine sent in this
            // exchange, and only when the record is that row (the same UUID, or
            // neither has one): anything else would write over an unrelated row.
            // A row sent in an earlier exchange that never learnt its server
            // id (its answer was not stored) is believed the same way: the
            // service gives a local id back only to the database that sent it.
            int64_t local = 0;
            auto local_how = SyncExchange::Match::LocalID;
            if (auto it = rec.find("local_id"); it != rec.end())
                if (auto v = AsInt64(*it); v && *v > 0) {
                    if (auto sent = exchange.SentRows.find(*v); sent != exchange.SentRows.end()) {
                        if (sent->second.uuid == uuid) local = *v;
                    } else {
                        auto before = SentBefore(c, *s, *v, uuid);
                        if (!before) return std::unexpected(before.error());
                        if (*before) {
                            local = *v;
                            local_how = SyncExchange::Match::SentBefore;
                        }
                    }
                }
            rec["id"] = local;
            auto edited = rec.find("Edited");
            rec["SyncTime"] = edited != rec.end() ? *edited : nlohmann::json();
            std::optional<int64_t> found;
            SyncExchange::Match how = SyncExchange::Match::UUID;
            if (!uuid.empty()) {
                auto by = IdWhere(c, *s, "uuid", uuid);
                if (!by) return std::unexpected(by.error());
                found = *by;
            }
            if (auto server = AsInt64(rec["ServerID"]); !found && server) {
                auto by = IdWhere(c, *s, "server_id", *server);
                if (!by) return std::unexpected(by.error());
                found = *by;
                how = SyncExchange::Match::ServerID;
            }
            if (!found && !local) {
                auto by = IdByKey(c, *s, rec);
                if (!by) return std::unexpected(by.error());
                found = *by;
                how = SyncExchange::Match::Key;
            }
            if (found) {
                rec["id"] = *found;
                exchange.Matched[*found] = how;
            } else {
                if (local) exchange.Matched[local] = local_how;
                rec["Added"] = exchange.LocalTimestamp;
                rec["Edited"] = exchange.LocalTimestamp;
            }
        }
        return {};
    });
    if (!r) return std::unexpected(r.error().text);
    return records;
}

}  // namespace tolva::services
