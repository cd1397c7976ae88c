// Departments and work locations: one family of five routes each, under
// /department and /location. Deleting one clears the employees' link to it
// in the same transaction, soft-deleted employees included, and moves their
// `Edited` on so that the cleared link is synchronised too.
#include <cmath>

#include "api/services/crud.h"
#include "api/services/staff/department_record.h"
#include "api/services/staff/staff_record.h"

namespace tolva::services {
namespace {

// Clears `column` of every employee that names the id.
db::Status unlink_staff(db::Conn& c, std::string_view column, int64_t id) {
    const std::string sql = "UPDATE " + db::quote_ident(db::Table<Staff>::name) + " SET " +
                            db::quote_ident(column) + " = 0, edited = ? WHERE " + db::quote_ident(column) +
                            " = ?";
    TRY(db::exec(c, sql, db::now_unix(), id));
    return {};
}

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
    static db::Status on_delete(crud::Call& call, const Department& d) {
        return unlink_staff(call.c, "department_id", d.ID);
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
    static db::Status on_delete(crud::Call& call, const Location& l) {
        return unlink_staff(call.c, "location_id", l.ID);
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
