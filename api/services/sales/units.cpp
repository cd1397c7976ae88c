// Units of measure: routes under /units and the restore of the built-in
// units of the company's country.
#include <array>

#include "api/services/core/company_record.h"
#include "api/services/crud.h"
#include "api/services/sales/unit_record.h"

namespace tolva::services {
namespace {

struct BuiltinUnit {
    const char* name;
    const char* plural;
};

// In this order: a new database gives them the ids 1 to 7.
constexpr std::array<BuiltinUnit, 7> kUnitsPH = {{{"kg", "kg"},
                                                  {"km", "km"},
                                                  {"month", "months"},
                                                  {"pcs", "pcs"},
                                                  {"hour", "hours"},
                                                  {"m\u00b2", "m\u00b2"},
                                                  {"m\u00b3", "m\u00b3"}}};
constexpr std::array<BuiltinUnit, 7> kUnitsEE = {{{"kg", "kg"},
                                                  {"km", "km"},
                                                  {"kuu", "kuud"},
                                                  {"tk", "tk"},
                                                  {"tund", "tundi"},
                                                  {"m\u00b2", "m\u00b2"},
                                                  {"m\u00b3", "m\u00b3"}}};

struct UnitResource {
    using Record = Unit;
    static constexpr std::string_view path = "/units";
    static constexpr bool checks_rights = true;
    static constexpr std::string_view list_where = "ORDER BY name";

    static db::Status validate(crud::Call&, Unit& unit) {
        if (unit.Name.empty()) return crud::Fail("Unit name is mandatory");
        if (unit.Plural.empty()) return crud::Fail("Plural form of unit name is mandatory");
        return {};
    }
};

using Resource = crud::Resource<UnitResource>;

// A GET that writes, under the right to add. Brings the table to exactly
// the built-in units of the company's country. A stored unit with a
// built-in name keeps its row (id, UUID, times), so the items that name it
// keep their link; every other stored unit is removed.
db::Result<std::vector<Unit>> restoreDefault(crud::Call& call) {
    auto company = TRY(db::first<Company>(call.c));
    // A second stored unit of one name has no built-in row left to keep it.
    TRY(crud::RestoreBuiltins(call.c, GetDefaultUnits(company ? company->Country : std::string()),
                              [](const Unit& e, const Unit& s) { return e.Name == s.Name; }));
    return db::select<Unit>(call.c, UnitResource::list_where);
}

}  // namespace

std::vector<Unit> GetDefaultUnits(std::string_view country) {
    const auto& table = country == "EE" ? kUnitsEE : kUnitsPH;
    std::vector<Unit> out;
    for (const auto& u : table) {
        Unit unit;
        unit.Name = u.name;
        unit.Plural = u.plural;
        out.push_back(std::move(unit));
    }
    return out;
}

void Unit::Handler(api::Router& r) {
    r.get_reading("/units", &Resource::list);
    r.post("/units", &Resource::create);
    crud::Route<UnitResource, crud::Action::Create, restoreDefault>(r, "GET", "/units/default");
    r.get_reading("/units/{id:[0-9]+}", &Resource::get);
    r.put("/units/{id:[0-9]+}", &Resource::update);
    r.del("/units/{id:[0-9]+}", &Resource::delete_);
}

}  // namespace tolva::services
