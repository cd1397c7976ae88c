// Periods: labelled dates marked open or closed, routes under /periods.
// Nothing else reads them. Changing, opening and closing a period need E on
// AccountingYears.
#include "api/access/access.h"
#include "api/db/orm.h"
#include "api/helpers/dates.h"
#include "api/models/api_result.h"
#include "api/router.h"
#include "api/services/ledger/accounting_years_record.h"
#include "api/services/request.h"

namespace tolva::services {
namespace {

using models::APIResult;

std::unexpected<std::string> fail(const char* message) {
    return std::unexpected(std::string(message));
}

std::expected<void, std::string> mayEdit(api::Request& req) {
    auto acc = access::ForRequest(req);
    acc.SetEntityNameManually("AccountingYears");
    return acc.HasAccess("E");
}

void list(api::Request& req, api::Response& w) {
    auto h = RequestDatabase(req, w);
    if (!h) return;
    auto periods = h->Database->read([](db::Conn& c) { return db::select<Periods>(c); });
    if (!periods) return APIResult{}.SetError(w, periods.error());
    APIResult{}.SetSuccess(w, *periods);
}

void create(api::Request& req, api::Response& w) {
    auto h = RequestDatabase(req, w);
    if (!h) return;
    Periods period;
    if (auto d = json::decode(req.body, period); !d) return APIResult{}.SetError(w, d.error());
    period.ID = 0;
    period.Sync = {};
    if (auto v = period.validateRequest(); !v) return APIResult{}.SetError(w, v.error());
    // Stored as sent: a period may be created closed.
    auto saved = h->Database->write([&](db::Conn& c) { return db::insert(c, period); });
    if (!saved) return APIResult{}.SetError(w, saved.error());
    APIResult{}.SetSuccess(w, period);
}

// The stored period is not read: a request with is_closed 0 is saved and so
// also reopens a closed period.
void update(api::Request& req, api::Response& w) {
    auto h = RequestDatabase(req, w);
    if (!h) return;
    Periods period;
    if (auto d = json::decode(req.body, period); !d) return APIResult{}.SetError(w, d.error());
    period.ID = PathID(req);
    if (auto e = mayEdit(req); !e) return APIResult{}.SetError(w, e.error());
    if (auto v = period.validateRequest(); !v) return APIResult{}.SetError(w, v.error());
    if (period.IsClosed == 1) return APIResult{}.SetError(w, "Can`t update closed period");
    auto saved = h->Database->write([&](db::Conn& c) { return db::update(c, period); });
    if (!saved) return APIResult{}.SetError(w, saved.error());
    APIResult{}.SetSuccess(w, period);
}

void setClosed(api::Request& req, api::Response& w, int64_t closed) {
    auto h = RequestDatabase(req, w);
    if (!h) return;
    if (auto e = mayEdit(req); !e) return APIResult{}.SetError(w, e.error());
    auto period = h->Database->write([&](db::Conn& c) -> db::Result<Periods> {
        auto found = db::find<Periods>(c, PathID(req));
        if (!found) return std::unexpected(found.error());
        if (!*found) return fail("Period not found");
        Periods p = std::move(**found);
        p.IsClosed = closed;
        if (auto s = db::update(c, p); !s) return std::unexpected(s.error());
        return p;
    });
    if (!period) return APIResult{}.SetError(w, period.error());
    APIResult{}.SetSuccess(w, *period);
}

void open(api::Request& req, api::Response& w) {
    setClosed(req, w, 0);
}
void close(api::Request& req, api::Response& w) {
    setClosed(req, w, 1);
}

void delete_(api::Request& req, api::Response& w) {
    auto h = RequestDatabase(req, w);
    if (!h) return;
    auto removed = h->Database->write([&](db::Conn& c) -> db::Status {
        auto found = db::find<Periods>(c, PathID(req));
        if (!found) return std::unexpected(found.error());
        if (!*found) return fail("record not found");
        Periods& p = **found;
        if (p.IsClosed == 1) return fail("Can`t delate closed period");
        if (p.Sync.ServerID > 0) {
            if (auto s = db::update(c, p); !s) return s;
            if (auto d = db::soft_delete<Periods>(c, p.ID); !d) return std::unexpected(d.error());
            return {};
        }
        if (auto d = db::hard_delete<Periods>(c, p.ID); !d) return std::unexpected(d.error());
        return {};
    });
    if (!removed) return APIResult{}.SetError(w, removed.error());
    APIResult{}.SetSuccess(w, std::string());
}

}  // namespace

std::expected<void, std::string> Periods::validateRequest() {
    if (Date.empty()) return fail("Date is mandatory");
    auto date = helpers::GetISO8601Date(Date);
    if (!date) return std::unexpected(date.error());
    Date = std::move(*date);
    return {};
}

void Periods::Handler(api::Router& r) {
    r.get("/periods", list);
    r.post("/periods", create);
    r.put("/periods/{id:[0-9]+}", update);
    r.get("/periods/open/{id:[0-9]+}", open);
    r.get("/periods/close/{id:[0-9]+}", close);
    r.del("/periods/{id:[0-9]+}", delete_);
}

}  // namespace tolva::services
