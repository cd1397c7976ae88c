// Countries: routes under /countries and the restore of the built-in list.
#include <unordered_map>
#include <unordered_set>

#include "api/access/access.h"
#include "api/db/orm.h"
#include "api/models/api_result.h"
#include "api/router.h"
#include "api/services/core/company_record.h"
#include "api/services/ledger/country_record.h"
#include "api/services/request.h"

namespace tolva::services {
namespace {

using models::APIResult;
using Check = std::expected<void, std::string>;

db::Result<std::vector<Country>> listCountries(db::Conn& c, const std::string& inuse) {
    if (inuse == "1") return db::select<Country>(c, "is_used = 1 ORDER BY name");
    return db::select<Country>(c, "ORDER BY name");
}

void answerList(api::Request& req, api::Response& w, db::Database& database) {
    APIResult r;
    auto inuse = req.query_value("inuse");
    auto rows = database.read([&](db::Conn& c) { return listCountries(c, inuse); });
    if (!rows) return r.SetError(w, rows.error());
    r.SetSuccess(w, *rows);
}

Check validateRequest(access::Access& acc, const Country& country, std::string_view action) {
    acc.SetEntityNameManually("Country");
    if (auto e = acc.HasAccess(action); !e) return e;
    if (country.Name.empty()) return std::unexpected(std::string("Country name is mandatory"));
    if (country.Code.size() != 2)
        return std::unexpected(std::string("Country code must exist and be in ISO 3166-1 alpha-2 format"));
    return {};
}

db::Result<Country> readCountry(db::Conn& c, int64_t id) {
    auto found = db::find<Country>(c, id);
    if (!found) return std::unexpected(found.error());
    if (!*found) return std::unexpected(std::string("record not found"));
    return std::move(**found);
}

// Removes a row: soft-deleted after one more save once it has been
// synchronised, else deleted for good.
db::Status removeCountry(db::Conn& c, Country& country) {
    if (country.Sync.ServerID > 0) {
        if (auto s = db::update(c, country); !s) return s;
        if (auto d = db::soft_delete<Country>(c, country.ID); !d) return std::unexpected(d.error());
        return {};
    }
    if (auto d = db::hard_delete<Country>(c, country.ID); !d) return std::unexpected(d.error());
    return {};
}

void list(api::Request& req, api::Response& w) {
    auto h = RequestDatabase(req, w);
    if (!h) return;
    answerList(req, w, *h->Database);
}

void get(api::Request& req, api::Response& w) {
    APIResult r;
    auto h = RequestDatabase(req, w);
    if (!h) return;
    auto country = h->Database->read([&](db::Conn& c) { return readCountry(c, PathID(req)); });
    if (!country) return r.SetError(w, country.error());
    r.SetSuccess(w, *country);
}

void create(api::Request& req, api::Response& w) {
    APIResult r;
    auto h = RequestDatabase(req, w);
    if (!h) return;
    Country country;
    if (auto d = json::decode(req.body, country); !d) return r.SetError(w, d.error());
    auto acc = access::ForRequest(req);
    if (auto v = validateRequest(acc, country, "A"); !v) return r.SetError(w, v.error());
    auto saved = h->Database->write([&](db::Conn& c) { return db::insert(c, country); });
    if (!saved) return r.SetError(w, saved.error());
    r.SetSuccess(w, country);
}

void update(api::Request& req, api::Response& w) {
    APIResult r;
    auto h = RequestDatabase(req, w);
    if (!h) return;
    Country country;
    if (auto d = json::decode(req.body, country); !d) return r.SetError(w, d.error());
    country.ID = PathID(req);
    auto acc = access::ForRequest(req);
    if (auto v = validateRequest(acc, country, "E"); !v) return r.SetError(w, v.error());
    auto stored = h->Database->write([&](db::Conn& c) -> db::Result<Country> {
        if (auto s = db::update(c, country); !s) return std::unexpected(s.error());
        return readCountry(c, country.ID);
    });
    if (!stored) return r.SetError(w, stored.error());
    r.SetSuccess(w, *stored);
}

void delete_(api::Request& req, api::Response& w) {
    APIResult r;
    auto h = RequestDatabase(req, w);
    if (!h) return;
    auto acc = access::ForRequest(req);
    auto removed = h->Database->write([&](db::Conn& c) -> db::Status {
        auto country = readCountry(c, PathID(req));
        if (!country) return std::unexpected(country.error());
        acc.SetEntityNameManually("Country");
        if (auto e = acc.HasAccess("D"); !e) return e;
        return removeCountry(c, *country);
    });
    if (!removed) return r.SetError(w, removed.error());
    r.SetSuccess(w, std::string());
}

// Brings the table to exactly the built-in list with the in-use marks of the
// company's country. A stored country with a built-in name keeps its row (id,
// UUID, times), so contacts keep their link; every other one is removed.
void restoreDefault(api::Request& req, api::Response& w) {
    APIResult r;
    auto h = RequestDatabase(req, w);
    if (!h) return;
    auto acc = access::ForRequest(req);
    acc.SetEntityNameManually("Country");
    if (auto e = acc.HasAccess("A"); !e) return r.SetError(w, e.error());
    auto restored = h->Database->write([&](db::Conn& c) -> db::Status {
        auto company = db::first<Company>(c);
        if (!company) return std::unexpected(company.error());
        auto stored = db::select<Country>(c);
        if (!stored) return std::unexpected(stored.error());

        auto entries = GetDefaultCountries(*company ? (*company)->Country : std::string());
        std::unordered_map<std::string, size_t> by_name;
        for (size_t i = 0; i < entries.size(); ++i) by_name.emplace(entries[i].Name, i);
        std::vector<Country*> removals;
        for (auto& s : *stored) {
            auto it = by_name.find(s.Name);
            // A second stored row of one name has no entry left to keep it.
            if (it == by_name.end() || entries[it->second].ID != 0) {
                removals.push_back(&s);
                continue;
            }
            Country& e = entries[it->second];
            e.ID = s.ID;
            e.Sync.Added = s.Sync.Added;
            e.Sync.Edited = s.Sync.Edited;
            e.Sync.ServerID = s.Sync.ServerID;
            e.Sync.SyncTime = s.Sync.SyncTime;
            e.Sync.UUID = s.Sync.UUID;
        }
        for (auto& e : entries) {
            if (e.Sync.UUID.empty() && e.ID > 0) e.Sync.UUID = db::new_uuid();
            auto s = e.ID > 0 ? db::save(c, e) : db::insert(c, e);
            if (!s) return s;
        }
        for (Country* s : removals)
            if (auto d = removeCountry(c, *s); !d) return d;
        return {};
    });
    if (!restored) return r.SetError(w, restored.error());
    answerList(req, w, *h->Database);
}

}  // namespace

void Country::Handler(api::Router& r) {
    r.get("/countries", list);
    r.post("/countries", create);
    r.get("/countries/default", restoreDefault);
    r.get("/countries/{id:[0-9]+}", get);
    r.put("/countries/{id:[0-9]+}", update);
    r.del("/countries/{id:[0-9]+}", delete_);
}

}  // namespace tolva::services
