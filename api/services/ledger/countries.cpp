// Countries: routes under /countries and the restore of the built-in list.

#include "api/services/core/company_record.h"
#include "api/services/crud.h"
#include "api/services/ledger/country_record.h"

namespace tolva::services {
namespace {

// By name; with inuse=1 only the company's short list.
db::Result<std::vector<Country>> listCountries(crud::Call& call) {
    if (call.req.query_value("inuse") == "1") return db::select<Country>(call.c, "is_used = 1 ORDER BY name");
    return db::select<Country>(call.c, "ORDER BY name");
}

struct CountryResource {
    using Record = Country;
    static constexpr std::string_view path = "/countries";
    static constexpr bool checks_rights = true;

    static db::Result<std::vector<Country>> list(crud::Call& call) { return listCountries(call); }
    static db::Status validate(crud::Call&, Country& country) {
        if (country.Name.empty()) return crud::Fail("Country name is mandatory");
        if (country.Code.size() != 2)
            return crud::Fail("Country code must exist and be in ISO 3166-1 alpha-2 format");
        return {};
    }
};

// Brings the table to exactly the built-in list with the in-use marks of the
// company's country. A stored country with a built-in name keeps its row (id,
// UUID, times), so contacts keep their link; every other one is removed.
db::Result<std::vector<Country>> restoreDefault(crud::Call& call) {
    db::Conn& c = call.c;
    auto company = TRY(db::first<Company>(c));
    TRY(crud::RestoreBuiltins(c, GetDefaultCountries(company ? company->Country : std::string()),
                              [](const Country& e, const Country& s) { return e.Name == s.Name; }));
    return listCountries(call);
}

}  // namespace

void Country::Handler(api::Router& r) {
    crud::Routes<CountryResource>(r);
    crud::Route<CountryResource, crud::Action::Create, restoreDefault>(r, "GET", "/countries/default");
}

}  // namespace tolva::services
