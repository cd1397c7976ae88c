// The services of the tax tables (withholding tax per salary type, annual
// income tax): list, read, add, change and delete single rows, and the
// restore of the built-in rows (GET <path>/default) for a Philippine company.
#include "api/services/payroll/contribution_reports.h"
#include "api/services/payroll/statutory_internal.h"

namespace tolva::services {
namespace {

using statutory::Bounded;
using statutory::HasRange;
using statutory::ListOf;
using statutory::Restore;
using statutory::TableRoutes;

constexpr std::string_view kWithholdingOrder = "ORDER BY rangestart, rangeend, id";

// The rows of the salary type in the query's `type`, or all of them.
db::Result<std::vector<WithHoldingTax>> ListWithholding(db::Conn& c, const api::Request& req) {
    const std::string type = req.query_value("type");
    if (type.empty()) return db::select<WithHoldingTax>(c, kWithholdingOrder);
    return db::select<WithHoldingTax>(c, "type = ? ORDER BY rangestart, rangeend, id", type);
}

struct WithholdingResource {
    using Record = WithHoldingTax;
    static constexpr std::string_view path = "/withholdingtax";
    static constexpr std::string_view not_found = "Withhlding tax not found";
    static constexpr bool checks_rights = true;

    static db::Result<std::vector<WithHoldingTax>> list(crud::Call& call) {
        return ListWithholding(call.c, call.req);
    }

    // A base tax of 0 is valid (the first brackets of every salary type).
    static db::Status validate(crud::Call&, WithHoldingTax& r) {
        if (r.Rangestart < -0.0001) return crud::Fail("Range start cannot be less than 0");
        if (r.Type != "D" && r.Type != "W" && r.Type != "SM" && r.Type != "M")
            return crud::Fail(
                "Withholding tax type is invalid (D - daily, W - weekly, SM - semi-monthly, M - monthly)");
        if (r.Tax < 0) return crud::Fail("Withholding tax cannot be less than 0");
        TRY(Bounded(std::pair{"Range start", r.Rangestart}, std::pair{"Range end", r.Rangeend},
                    std::pair{"Withholding tax", r.Tax}, std::pair{"Active", r.Active},
                    std::pair{"Withholding tax over percentage", r.OverPercentage}));
        return HasRange(r.Rangestart, r.Rangeend);
    }
};

struct IncomeTaxResource {
    using Record = IncomeTax;
    static constexpr std::string_view path = "/incometax";
    static constexpr std::string_view not_found = "Income tax not found";
    static constexpr bool checks_rights = true;
    static constexpr std::string_view list_where = "ORDER BY rangestart, rangeend, id";

    static db::Status validate(crud::Call&, IncomeTax& r) {
        if (r.Rangestart < -0.0001) return crud::Fail("Range start cannot be less than 0");
        if (r.Tax < -0.0001) return crud::Fail("Income tax cannot be less than 0");
        TRY(Bounded(std::pair{"Range start", r.Rangestart}, std::pair{"Range end", r.Rangeend},
                    std::pair{"Income tax", r.Tax},
                    std::pair{"Income tax over percentage", r.OverPercentage}));
        return HasRange(r.Rangestart, r.Rangeend);
    }
};

// Restores every salary type (a stored row takes the built-in row of its
// range whatever its type); the query's `type` filters the answer only.
db::Result<std::vector<WithHoldingTax>> restoreWithholding(crud::Session& s) {
    return Restore<WithholdingResource>(
        s, GetDefaultWithholdingTaxes(),
        [](const WithHoldingTax& b, const WithHoldingTax& r) {
            return b.Rangestart == r.Rangestart && b.Rangeend == r.Rangeend;
        },
        true, [&](db::Conn& c) { return ListWithholding(c, s.req); });
}

db::Result<std::vector<IncomeTax>> restoreIncomeTax(crud::Session& s) {
    return Restore<IncomeTaxResource>(
        s, GetDefaultIncomeTaxes(),
        [](const IncomeTax& b, const IncomeTax& r) {
            return b.Rangestart == r.Rangestart && b.Rangeend == r.Rangeend;
        },
        true, ListOf<IncomeTaxResource>);
}

}  // namespace

void WithHoldingTax::Handler(api::Router& r) {
    TableRoutes<WithholdingResource, restoreWithholding>(r);
    contribution_reports::RouteWithholding(r);
}

void IncomeTax::Handler(api::Router& r) {
    TableRoutes<IncomeTaxResource, restoreIncomeTax>(r);
}

}  // namespace tolva::services
