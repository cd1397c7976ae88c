// Accounting years: routes under /accountingyears, the active-year test of
// the posting gate and the setup-status check.
#include "api/access/access.h"
#include "api/db/orm.h"
#include "api/helpers/dates.h"
#include "api/helpers/notifications.h"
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

// Only 1 counts as active; larger values are stored as 1.
void normaliseActive(AccountingYears& y) {
    if (y.Active > 1) y.Active = 1;
}

void list(api::Request& req, api::Response& w) {
    auto h = RequestDatabase(req, w);
    if (!h) return;
    auto years = h->Database->read(
        [&](db::Conn& c) { return db::select<AccountingYears>(c, "1 = 1 ORDER BY start_date, id"); });
    if (!years) return APIResult{}.SetError(w, years.error());
    APIResult{}.SetSuccess(w, *years);
}

void get(api::Request& req, api::Response& w) {
    auto h = RequestDatabase(req, w);
    if (!h) return;
    auto year = h->Database->read([&](db::Conn& c) -> db::Result<AccountingYears> {
        auto found = db::find<AccountingYears>(c, PathID(req));
        if (!found) return std::unexpected(found.error());
        if (!*found) return fail("record not found");
        return std::move(**found);
    });
    if (!year) return APIResult{}.SetError(w, year.error());
    APIResult{}.SetSuccess(w, *year);
}

// Create (id 0) and update share everything but the write itself.
void save(api::Request& req, api::Response& w, bool is_update) {
    auto h = RequestDatabase(req, w);
    if (!h) return;
    AccountingYears year;
    if (auto d = json::decode(req.body, year); !d) return APIResult{}.SetError(w, d.error());
    year.ID = is_update ? PathID(req) : 0;
    if (!is_update) year.Sync = {};
    auto acc = access::ForRequest(req);
    auto saved = h->Database->write([&](db::Conn& c) -> db::Status {
        if (auto v = year.validateRequest(acc, c); !v) return v;
        normaliseActive(year);
        return is_update ? db::update(c, year) : db::insert(c, year);
    });
    if (!saved) return APIResult{}.SetError(w, saved.error());
    AccountingYears::CheckStatus(*h->Database);
    APIResult{}.SetSuccess(w, year);
}

void create(api::Request& req, api::Response& w) {
    save(req, w, false);
}
void update(api::Request& req, api::Response& w) {
    save(req, w, true);
}

void delete_(api::Request& req, api::Response& w) {
    auto h = RequestDatabase(req, w);
    if (!h) return;
    auto acc = access::ForRequest(req);
    auto removed = h->Database->write([&](db::Conn& c) -> db::Status {
        auto found = db::find<AccountingYears>(c, PathID(req));
        if (!found) return std::unexpected(found.error());
        if (!*found) return fail("record not found");
        acc.SetEntityNameManually("AccountingYears");
        if (auto e = acc.HasAccess("D"); !e) return e;
        AccountingYears& year = **found;
        if (year.Sync.ServerID > 0) {
            if (auto s = db::update(c, year); !s) return s;
            if (auto d = db::soft_delete<AccountingYears>(c, year.ID); !d) return std::unexpected(d.error());
            return {};
        }
        if (auto d = db::hard_delete<AccountingYears>(c, year.ID); !d) return std::unexpected(d.error());
        return {};
    });
    if (!removed) return APIResult{}.SetError(w, removed.error());
    AccountingYears::CheckStatus(*h->Database);
    APIResult{}.SetSuccess(w, std::string());
}

}  // namespace

std::expected<void, std::string> AccountingYears::validateRequest(access::Access& acc, db::Conn& c) {
    acc.SetEntityNameManually("AccountingYears");
    if (auto e = acc.HasAccess(ID == 0 ? "A" : "E"); !e) return e;
    if (StartDate.empty()) return fail("Accounting year start date is mandatory");
    auto start = helpers::GetISO8601Date(StartDate);
    if (!start) return std::unexpected(start.error());
    StartDate = std::move(*start);
    if (EndDate.empty()) return fail("Accounting year end date is mandatory");
    auto end = helpers::GetISO8601Date(EndDate);
    if (!end) return std::unexpected(end.error());
    EndDate = std::move(*end);
    if (EndDate <= StartDate) return fail("Accounting year start date must be earlier than end date");
    // A year may not contain another nor lie inside one; a partial overlap passes.
    auto n = db::count<AccountingYears>(
        c, "id != ? AND ((start_date <= ? AND end_date >= ?) OR (start_date >= ? AND end_date <= ?))", ID,
        StartDate, EndDate, StartDate, EndDate);
    if (!n) return fail("Can't validate accounting year");
    if (*n > 0) return fail("Accounting year in period already exist");
    return {};
}

bool AccountingYears::IsActiveExist(db::Conn& c, std::string_view date) {
    static const std::string sql =
        "SELECT 1 FROM accounting_years WHERE deleted IS NULL AND active = 1 AND start_date <= ? AND "
        "end_date >= ? LIMIT 1";
    auto st = c.cached(sql);
    if (!st) return false;
    if (!(*st)->bind(1, date) || !(*st)->bind(2, date)) return false;
    auto row = (*st)->step();
    return row && *row;
}

void AccountingYears::CheckStatus(db::Database& database) {
    auto active = database.read([](db::Conn& c) { return db::count<AccountingYears>(c, "active = 1"); });
    if (!active) return;
    if (*active > 0)
        helpers::AddNotification("wizard_accountingyear", "SUCCESS", "accountingyears", "Accounting Years",
                                 "Accounting year is good", std::string("wizard"));
    else
        helpers::AddNotification("wizard_accountingyear", "ERROR", "accountingyears", "Accounting Years",
                                 "No active accountng year", std::string("wizard"));
}

void AccountingYears::Handler(api::Router& r) {
    r.get("/accountingyears", list);
    r.post("/accountingyears", create);
    r.get("/accountingyears/{id:[0-9]+}", get);
    r.put("/accountingyears/{id:[0-9]+}", update);
    r.del("/accountingyears/{id:[0-9]+}", delete_);
}

}  // namespace tolva::services
