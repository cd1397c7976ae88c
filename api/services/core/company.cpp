#include "api/services/core/company.h"

#include "api/helpers/notifications.h"
#include "api/services/crud.h"

namespace tolva::services {
namespace {

// The one profile row; GET answers it, POST changes it (with E).
struct CompanyResource {
    static constexpr std::string_view path = "/company";
    static constexpr unsigned checks_rights = crud::Update;
    static void status(db::Database& database) { CheckCompanyStatus(database); }
};

// An empty record when there is no row; always with id 0.
db::Result<Company> show(crud::Call& call) {
    Company out = TRY(db::first<Company>(call.c)).value_or(Company{});
    out.ID = 0;
    return out;
}

// The body becomes the one row, whatever id it names; inserted when there is
// none. The texts it changes are held to their bounds before any rule: one
// kept from an older version, sent back as it is, never locks the profile.
db::Result<Company> update(crud::Call& call) {
    auto body = TRY(crud::Decode<Company>(call.req, false));
    auto stored = TRY(db::first<Company>(call.c));
    const auto& columns = db::record_columns<Company>();
    TRY(stored ? db::check_changed_text_bounds(columns, &body, &*stored)
               : db::check_text_bounds(columns, &body));
    if (body.Name.empty()) return crud::Fail("Name is required");
    if (stored) {
        body.ID = stored->ID;
        TRY(db::update(call.c, body));
    } else {
        body.ID = 0;
        TRY(db::insert(call.c, body));
    }
    auto again = TRY(crud::Load<Company>(call.c, body.ID));
    again.ID = 0;
    return again;
}

}  // namespace

db::Result<std::string> GetCountry(db::Conn& c) {
    auto row = TRY(db::first<Company>(c));
    return row ? row->Country : std::string();
}

db::Result<std::string> GetCountry(db::Database& database) {
    return database.read([](db::Conn& c) { return GetCountry(c); });
}

void CheckCompanyStatus(db::Database& database) {
    auto row = database.read([](db::Conn& c) { return db::first<Company>(c); });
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
    crud::Route<CompanyResource, crud::Action::Get, show>(r, "GET", "/company", api::Effect::Reads);
    crud::Route<CompanyResource, crud::Action::Update, update>(r, "POST", "/company");
}

}  // namespace tolva::services
