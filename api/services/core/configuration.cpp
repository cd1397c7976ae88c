#include "api/services/core/configuration.h"

#include "api/db/orm.h"
#include "api/helpers/clock.h"
#include "api/models/api_result.h"
#include "api/models/db.h"
#include "api/router.h"

namespace tolva::services {

namespace {

using models::APIResult;

db::Result<std::optional<Configuration>> FindByName(db::Conn& c, const std::string& name) {
    return db::first<Configuration>(c, "name = ?", name);
}

}  // namespace

std::expected<void, std::string> ValidateConfigurationName(const std::string& name) {
    if (name.empty()) return std::unexpected("Configuration name is mandatory");
    for (char ch : name) {
        bool ok = (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '_';
        if (!ok) return std::unexpected("Configuration name has unsupported characters (must be a-z 0-9)");
    }
    return {};
}

void Configuration::Handler(api::Router& r) {
    r.get("/configuration", [this](api::Request& q, api::Response& w) { list(q, w); });
    r.post("/configuration", [this](api::Request& q, api::Response& w) { create(q, w); });
    r.get("/configuration/{name:[a-z0-9_]+$}", [this](api::Request& q, api::Response& w) { get(q, w); });
    r.put("/configuration/{name:[a-z0-9_]+$}", [this](api::Request& q, api::Response& w) { update(q, w); });
    r.del("/configuration/{name:[a-z0-9_]+$}", [this](api::Request& q, api::Response& w) { delete_(q, w); });
}

void Configuration::list(api::Request& req, api::Response& res) {
    APIResult result;
    auto h = models::RequestDB(req);
    if (!h || !h->Database) return result.SetError(res, "Database is not open");
    auto rows = h->Database->read([](db::Conn& c) { return db::select<Configuration>(c); });
    if (!rows) return result.SetError(res, rows.error());
    result.SetSuccess(res, *rows);
}

// Inserts a new name or sets the value of the stored one.
void Configuration::create(api::Request& req, api::Response& res) {
    APIResult result;
    Configuration rec;
    if (auto d = json::decode(req.body, rec); !d) return result.SetError(res, d.error());
    // Validated before the look-up, so that no body reaches the
    // synchronisation's own rows.
    if (auto v = ValidateConfigurationName(rec.Name); !v) return result.SetError(res, v.error());
    auto h = models::RequestDB(req);
    if (!h || !h->Database) return result.SetError(res, "Database is not open");
    auto saved = h->Database->write([&](db::Conn& c) -> db::Result<Configuration> {
        auto stored = FindByName(c, rec.Name);
        if (!stored) return std::unexpected(stored.error());
        int64_t now = helpers::UnixNow();
        if (!*stored) {
            rec.ID = 0;
            rec.Added = now;
            rec.Edited = now;
            if (auto i = db::insert(c, rec); !i) return std::unexpected(i.error());
            return rec;
        }
        Configuration row = std::move(**stored);
        row.Value = rec.Value;
        row.Edited = now;
        if (auto u = db::update(c, row); !u) return std::unexpected(u.error());
        return row;
    });
    if (!saved) return result.SetError(res, saved.error());
    result.SetSuccess(res, *saved);
}

void Configuration::get(api::Request& req, api::Response& res) {
    APIResult result;
    auto h = models::RequestDB(req);
    if (!h || !h->Database) return result.SetError(res, "Database is not open");
    auto row = h->Database->read([&](db::Conn& c) { return FindByName(c, req.var("name")); });
    if (!row) return result.SetError(res, row.error());
    if (!*row) return result.SetError(res, "record not found");
    result.SetSuccess(res, **row);
}

// Writes the row named by the path, whatever id the body carries; inserts it
// when that name is not stored yet.
void Configuration::update(api::Request& req, api::Response& res) {
    APIResult result;
    Configuration rec;
    if (auto d = json::decode(req.body, rec); !d) return result.SetError(res, d.error());
    rec.Name = req.var("name");
    if (auto v = ValidateConfigurationName(rec.Name); !v) return result.SetError(res, v.error());
    auto h = models::RequestDB(req);
    if (!h || !h->Database) return result.SetError(res, "Database is not open");
    auto saved = h->Database->write([&](db::Conn& c) -> db::Result<Configuration> {
        auto stored = FindByName(c, rec.Name);
        if (!stored) return std::unexpected(stored.error());
        int64_t now = helpers::UnixNow();
        rec.Edited = now;
        if (*stored) {
            rec.ID = (*stored)->ID;
            rec.Added = (*stored)->Added;
            if (auto u = db::update(c, rec); !u) return std::unexpected(u.error());
        } else {
            rec.ID = 0;
            rec.Added = now;
            if (auto i = db::insert(c, rec); !i) return std::unexpected(i.error());
        }
        return rec;
    });
    if (!saved) return result.SetError(res, saved.error());
    result.SetSuccess(res, *saved);
}

void Configuration::delete_(api::Request& req, api::Response& res) {
    APIResult result;
    auto h = models::RequestDB(req);
    if (!h || !h->Database) return result.SetError(res, "Database is not open");
    auto gone = h->Database->write(
        [&](db::Conn& c) { return db::hard_delete_where<Configuration>(c, "name = ?", req.var("name")); });
    if (!gone) return result.SetError(res, gone.error());
    result.SetSuccess(res, std::string());
}

}  // namespace tolva::services
