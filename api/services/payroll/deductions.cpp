// Deduction types: five routes under /deduction. The handlers check the
// caller's right themselves (A on create whatever id the body carries, E on
// update, D on delete once the type is loaded); a type that an employee
// deduction names cannot be deleted, which is answered before the lookup
// and before the right.
#include "api/services/crud.h"
#include "api/services/payroll/deduction_record.h"
#include "api/services/payroll/employee_deduction_record.h"

namespace tolva::services {
namespace {

constexpr std::string_view kNotFound = "Deduction not found";

bool known_type(std::string_view type) {
    return type.empty() || type == "SSS" || type == "PHIC" || type == "PAGIBIG";
}

db::Status not_in_use(db::Conn& c, int64_t id) {
    if (TRY(db::count<EmployeeDeduction>(c, "deduction_id = ?", id)) > 0)
        return crud::Fail("Deduction is related with employee");
    return {};
}

struct DeductionResource {
    using Record = Deduction;
    static constexpr std::string_view path = "/deduction";
    static constexpr std::string_view not_found = kNotFound;
    static constexpr bool checks_rights = true;

    static db::Result<std::vector<Deduction>> list(crud::Call& call) {
        const std::string type = call.req.query_value("type");
        if (type.empty()) return db::select<Deduction>(call.c, "ORDER BY name ASC, id");
        return db::select<Deduction>(call.c, "type = ? ORDER BY name ASC, id", type);
    }

    static db::Status validate(crud::Call&, Deduction& d) {
        if (d.Name.empty()) return crud::Fail("Deduction name is mandatory");
        if (!known_type(d.Type))
            return crud::Fail(
                "Deduction type is invalid (PAGIBIG - Pag-Ibig, PHIC - PHIC contribution, SSS - SSS "
                "contribution or empty)");
        return {};
    }

    // In use first, then the lookup, then the right.
    static db::Result<std::string> remove(crud::Call& call) {
        const int64_t id = PathID(call.req);
        TRY(not_in_use(call.c, id));
        Deduction d = TRY(crud::Load<Deduction>(call.c, id));
        TRY(crud::CheckRights<DeductionResource>(call));
        TRY(crud::Remove(call.c, d));
        return std::string();
    }
};

}  // namespace

db::Result<Deduction> GetDeductionByID(db::Conn& c, int64_t id) {
    return crud::Load<Deduction>(c, id, kNotFound);
}

void Deduction::Handler(api::Router& r) {
    crud::Routes<DeductionResource>(r);
}

}  // namespace tolva::services
