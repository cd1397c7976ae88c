// Currencies: routes under /currencies and the "missing_currencies" check.
#include "api/access/access.h"
#include "api/db/orm.h"
#include "api/helpers/notifications.h"
#include "api/models/api_result.h"
#include "api/router.h"
#include "api/services/ledger/currency_record.h"
#include "api/services/request.h"

namespace tolva::services {
namespace {

using models::APIResult;

void list(api::Request& req, api::Response& w) {
    APIResult r;
    auto h = RequestDatabase(req, w);
    if (!h) return;
    auto rows = h->Database->read([](db::Conn& c) { return db::select<Currency>(c); });
    if (!rows) return r.SetError(w, rows.error());
    r.SetSuccess(w, *rows);
}

db::Result<Currency> readCurrency(db::Database& database, int64_t id) {
    return database.read([&](db::Conn& c) -> db::Result<Currency> {
        auto found = db::find<Currency>(c, id);
        if (!found) return std::unexpected(found.error());
        if (!*found) return std::unexpected(std::string("record not found"));
        return std::move(**found);
    });
}

void get(api::Request& req, api::Response& w) {
    APIResult r;
    auto h = RequestDatabase(req, w);
    if (!h) return;
    auto cur = h->Database->read([&](db::Conn& c) -> db::Result<Currency> {
        auto found = db::find<Currency>(c, PathID(req));
        if (!found) return std::unexpected(found.error());
        if (!*found) return std::unexpected(std::string("Currency not found"));
        return std::move(**found);
    });
    if (!cur) return r.SetError(w, cur.error());
    r.SetSuccess(w, *cur);
}

void create(api::Request& req, api::Response& w) {
    APIResult r;
    auto h = RequestDatabase(req, w);
    if (!h) return;
    Currency cur;
    if (auto d = json::decode(req.body, cur); !d) return r.SetError(w, d.error());
    auto acc = access::ForRequest(req);
    if (auto v = Currency::validateRequest(acc, cur); !v) return r.SetError(w, v.error());
    auto saved = h->Database->write([&](db::Conn& c) { return db::insert(c, cur); });
    if (!saved) return r.SetError(w, saved.error());
    Currency::CheckStatus(*h->Database);
    r.SetSuccess(w, cur);
}

void update(api::Request& req, api::Response& w) {
    APIResult r;
    auto h = RequestDatabase(req, w);
    if (!h) return;
    Currency cur;
    if (auto d = json::decode(req.body, cur); !d) return r.SetError(w, d.error());
    cur.ID = PathID(req);
    auto acc = access::ForRequest(req);
    if (auto v = Currency::validateRequest(acc, cur); !v) return r.SetError(w, v.error());
    auto saved = h->Database->write([&](db::Conn& c) { return db::update(c, cur); });
    if (!saved) return r.SetError(w, saved.error());
    auto stored = readCurrency(*h->Database, cur.ID);
    if (!stored) return r.SetError(w, stored.error());
    r.SetSuccess(w, *stored);
}

// A currency that a bank account or a cash register names stays.
std::expected<void, std::string> isUsed(db::Conn& c, int64_t id) {
    auto banks = db::query_one<int64_t>(
        c, "SELECT count(*) FROM bank_accounts WHERE currency_id = ? AND deleted IS NULL", id);
    if (!banks) return std::unexpected(banks.error());
    if (*banks && **banks > 0) return std::unexpected(std::string("Currency is used in bankaccounts"));
    auto registers = db::query_one<int64_t>(
        c, "SELECT count(*) FROM cash_registers WHERE currency_id = ? AND deleted IS NULL", id);
    if (!registers) return std::unexpected(registers.error());
    if (*registers && **registers > 0)
        return std::unexpected(std::string("Currency is used in cashregisters"));
    return {};
}

void delete_(api::Request& req, api::Response& w) {
    APIResult r;
    auto h = RequestDatabase(req, w);
    if (!h) return;
    auto acc = access::ForRequest(req);
    auto removed = h->Database->write([&](db::Conn& c) -> db::Status {
        auto found = db::find<Currency>(c, PathID(req));
        if (!found) return std::unexpected(found.error());
        if (!*found) return std::unexpected(std::string("record not found"));
        Currency cur = std::move(**found);
        acc.SetEntityNameManually("Currency");
        if (auto e = acc.HasAccess("D"); !e) return e;
        if (auto used = isUsed(c, cur.ID); !used) return used;
        if (cur.Sync.ServerID > 0) {
            if (auto s = db::update(c, cur); !s) return s;
            if (auto d = db::soft_delete<Currency>(c, cur.ID); !d) return std::unexpected(d.error());
            return {};
        }
        if (auto d = db::hard_delete<Currency>(c, cur.ID); !d) return std::unexpected(d.error());
        return {};
    });
    if (!removed) return r.SetError(w, removed.error());
    Currency::CheckStatus(*h->Database);
    r.SetSuccess(w, std::string());
}

}  // namespace

std::expected<void, std::string> Currency::validateRequest(access::Access& acc, const Currency& cur) {
    acc.SetEntityNameManually("Currency");
    if (auto e = acc.HasAccess(cur.ID == 0 ? "A" : "E"); !e) return e;
    if (cur.Rate <= 0) return std::unexpected(std::string("Currency rate cannot be 0 or below 0"));
    if (cur.Name.empty()) return std::unexpected(std::string("Currency name is mandatory"));
    if (cur.Code.size() != 3)
        return std::unexpected(std::string("Currency code must exist and be in ISO-4217 format"));
    return {};
}

void Currency::CheckStatus(db::Database& database) {
    auto n = database.read([](db::Conn& c) { return db::count<Currency>(c); });
    if (!n) return;
    if (*n == 0)
        helpers::AddNotification("missing_currencies", "ERROR", "currency", "Missing currencies",
                                 "There is no currencies set");
    else
        helpers::RemoveNotificationByID("missing_currencies");
}

void Currency::Handler(api::Router& r) {
    r.get("/currencies", list);
    r.post("/currencies", create);
    r.get("/currencies/{id:[0-9]+}", get);
    r.put("/currencies/{id:[0-9]+}", update);
    r.del("/currencies/{id:[0-9]+}", delete_);
}

}  // namespace tolva::services
