// Departments and work locations: one family of five routes each, under
// /department and /location. Deleting one clears the employees' link to it,
// soft-deleted employees included: the deletion's own triggers do it, here
// and on every machine that receives it, and it is no change of the
// employees' own (see the link triggers of the synchronisation).
#include <cmath>

#include "api/services/crud.h"
#include "api/services/staff/department_record.h"

namespace tolva::services {
namespace {

struct DepartmentResource {
    using Record = Department;
    static constexpr std::string_view path = "/department";
    static constexpr std::string_view not_found = "Department not found";
    static constexpr bool checks_rights = true;
    static constexpr std::string_view list_where = "ORDER BY name, id";

    static db::Status validate(crud::Call&, Department& d) {
        if (d.Name.empty()) return crud::Fail("Department name is required");
        return {};
    }
};

struct LocationResource {
    using Record = Location;
    static constexpr std::string_view path = "/location";
    static constexpr bool checks_rights = true;
    static constexpr std::string_view list_where = "ORDER BY name, id";

    static db::Status validate(crud::Call&, Location& l) {
        if (l.Name.empty()) return crud::Fail("Missing name");
        if (!(std::abs(l.Lat) <= 90) || !(std::abs(l.Lng) <= 180)) return crud::Fail("Invalid coordinates");
        return {};
    }
};

}  // namespace

db::Result<Department> Department::GetDepartmentByID(db::Conn& c, int64_t id) {
    return crud::Load<Department>(c, id, DepartmentResource::not_found);
}

db::Result<std::vector<Location>> Location::GetLocations(db::Conn& c) {
    return db::select<Location>(c, LocationResource::list_where);
}

void Department::Handler(api::Router& r) {
    crud::Resource<DepartmentResource>::Routes(r);
}

void Location::Handler(api::Router& r) {
    crud::Resource<LocationResource>::Routes(r);
}

}  // namespace tolva::services
