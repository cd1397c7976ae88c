#include "api/services/core/company.h"

#include "api/access/access.h"
#include "api/db/orm.h"
#include "api/helpers/notifications.h"
#include "api/models/api_result.h"
#include "api/models/db.h"
#include "api/router.h"

namespace tolva::services {

namespace {

using models::APIResult;

db::Result<std::optional<Company>> FirstCompany(db::Conn& c) {
    return db::first<Company>(c);
}

}  // namespace

std::string GetCountry(db::Conn& c) {
    auto row = FirstCompany(c);
    if (!row || !*row) return {};
    return (*row)->Country;
}

std::string GetCountry(db::Database& database) {
    auto country = database.read([](db::Conn& c) -> db::Result<std::string> { return GetCountry(c); });
    return country ? *country : std::string();
}

void CheckCompanyStatus(db::Database& database) {
    auto row = database.read([](db::Conn& c) { return FirstCompany(c); });
    if (!row || !*row) return;
    const Company& co = **row;
    bool missing = false;
    if (co.Country == "EE")
        missing = co.Phone.empty() || co.Email.empty() || co.Regno.empty() || co.Address.empty() ||
                  co.City.empty() || co.PostalCode.empty();
    else if (co.Country == "PH")
        missing = co.Phone.empty() || co.Email.empty() || co.Tin.empty() || co.Address.empty() ||
                  co.City.empty() || co.PostalCode.empty();
    if (missing)
        helpers::AddNotification("wizard_company", "ERROR", "company", "Company", "Fill your company data",
                                 std::string("wizard"));
    else
        helpers::AddNotification("wizard_company", "SUCCESS", "company", "Company", "Company is good",
                                 std::string("wizard"));
}

void Company::Handler(api::Router& r) {
    r.get("/company", [this](api::Request& q, api::Response& w) { show(q, w); });
    r.post("/company", [this](api::Request& q, api::Response& w) { update(q, w); });
}

void Company::show(api::Request& req, api::Response& res) {
    APIResult result;
    auto h = models::RequestDB(req);
    if (!h || !h->Database) return result.SetError(res, "Database is not open");
    auto row = h->Database->read([](db::Conn& c) { return FirstCompany(c); });
    if (!row) return result.SetError(res, row.error());
    Company out = *row ? std::move(**row) : Company{};
    out.ID = 0;
    result.SetSuccess(res, out);
}

void Company::update(api::Request& req, api::Response& res) {
    APIResult result;
    auto acc = access::ForRequest(req);
    acc.SetEntityNameManually("Company");
    if (auto e = acc.HasAccess("E"); !e) return result.SetError(res, e.error());
    Company body;
    if (auto d = json::decode(req.body, body); !d) return result.SetError(res, d.error());
    if (body.Name.empty()) return result.SetError(res, "Name is required");
    auto h = models::RequestDB(req);
    if (!h || !h->Database) return result.SetError(res, "Database is not open");
    auto saved = h->Database->write([&](db::Conn& c) -> db::Result<Company> {
        auto stored = FirstCompany(c);
        if (!stored) return std::unexpected(stored.error());
        if (*stored) {
            // The one row, whatever id the body names.
            body.ID = (*stored)->ID;
            if (auto u = db::update(c, body); !u) return std::unexpected(u.error());
        } else {
            body.ID = 0;
            if (auto i = db::insert(c, body); !i) return std::unexpected(i.error());
        }
        auto again = db::find<Company>(c, body.ID);
        if (!again) return std::unexpected(again.error());
        if (!*again) return std::unexpected(std::string("record not found"));
        return std::move(**again);
    });
    if (!saved) return result.SetError(res, saved.error());
    CheckCompanyStatus(*h->Database);
    saved->ID = 0;
    result.SetSuccess(res, *saved);
}

}  // namespace tolva::services
