// The services of the contribution tables (SSS, PhilHealth, Pag-IBIG): list,
// read, add, change and delete single rows, and the restore of the built-in
// rows (GET <path>/default) for a Philippine company.
#include "api/services/auth/certificates.h"
#include "api/services/payroll/contribution_reports.h"
#include "api/services/payroll/statutory_internal.h"

namespace tolva::services {
namespace {

using statutory::Bounded;
using statutory::HasRange;
using statutory::ListOf;
using statutory::Restore;
using statutory::TableRoutes;

// A compile-time description of the SSS table: TableRoutes takes `path` from it, ListOf takes
// `list_where`, and crud::Resource is built on the whole.
struct SsResource {
    using Record = SSContribution;
    static constexpr std::string_view path = "/ssc";
    static constexpr std::string_view not_found = "SS contribution not found";
    static constexpr bool checks_rights = true;
    // Ascending for display, with the id settling equal starts so the order is stable; the payroll
    // lookups read the same table in descending order.
    static constexpr std::string_view list_where = "ORDER BY range_start, id";

    // A range end below -1 is refused; one between -1 and 0 passes.
    static db::Status validate(crud::Call&, SSContribution& r) {
        if (r.RangeStart < 0) return crud::Fail("Range start cannot be negative");
        if (r.RangeEnd < -1) return crud::Fail("Range end cannot be negative");
        if (r.ERContribution < 0) return crud::Fail("ER contribution cannot be negative");
        if (r.EEContribution < 0) return crud::Fail("EE contribution cannot be negative");
        if (r.ECContribution < 0) return crud::Fail("EC contribution cannot be negative");
        // A NaN makes each `<` test above false and gets this far, so the finiteness check is left
        // to Bounded. Bounded stops at the first failing pair, so the order of the pairs decides
        // which message is answered.
        TRY(Bounded(std::pair{"Range start", r.RangeStart}, std::pair{"Range end", r.RangeEnd},
                    std::pair{"ER contribution", r.ERContribution},
                    std::pair{"EE contribution", r.EEContribution},
                    std::pair{"EC contribution", r.ECContribution},
                    std::pair{"ER mandatory provident fund", r.ERMandatoryProvidentFund},
                    std::pair{"EE mandatory provident fund", r.EEMandatoryProvidentFund}));
        // Runs last, when both ends are known to be finite. An end of -0.5 gets past the -1 test
        // above but is refused here, being below a start of 0 or more; an end of exactly -1 is
        // accepted with whatever valid start.
        return HasRange(r.RangeStart, r.RangeEnd);
    }
};

struct PhilHealthResource {
    using Record = PhilHealth;
    static constexpr std::string_view path = "/ph_philhealth";
    static constexpr std::string_view not_found = "PhilHealth not found";
    static constexpr bool checks_rights = true;
    // On equal starts the open top bracket comes first, since its end of -1 sorts below a real
    // one: of 10000 to 20000 and 10000 to -1, the second is listed first.
    static constexpr std::string_view list_where = "ORDER BY range_start, range_end, id";

    static db::Status validate(crud::Call&, PhilHealth& r) {
        if (r.RangeStart < 0) return crud::Fail("Range start cannot be negative");
        if (r.RangeEnd < 0 && r.RangeEnd != -1) return crud::Fail("Range end cannot be negative");
        // The whole-number rate is required even when the decimal one is set: a row with
        // Percentage 0 and PercentageFloat 2.5 is refused, although the lookups would use the 2.5.
        if (r.Percentage <= 0) return crud::Fail("Percentage is mandatory");
        TRY(Bounded(std::pair{"Range start", r.RangeStart}, std::pair{"Range end", r.RangeEnd},
                    std::pair{"Percentage", r.Percentage}, std::pair{"Percentage float", r.PercentageFloat},
                    std::pair{"Min premium", r.MinPremium}, std::pair{"Max premium", r.MaxPremium}));
        return HasRange(r.RangeStart, r.RangeEnd);
    }
};

struct PagIbigResource {
    using Record = PhPagIbig;
    static constexpr std::string_view path = "/phpagibig";
    static constexpr std::string_view not_found = "PagIbig not found";
    static constexpr bool checks_rights = true;
    // These are column names, which this table spells without the underscore (`.col` in its
    // Table); the request fields are still range_start and range_end.
    static constexpr std::string_view list_where = "ORDER BY rangestart, rangeend, id";

    static db::Status validate(crud::Call&, PhPagIbig& r) {
        if (r.Rangestart < 0) return crud::Fail("Range start cannot be less than 0");
        if (r.Rangeend < 0 && r.Rangeend != -1) return crud::Fail("Range end cannot be less than 0");
        if (r.MaxValue < 0) return crud::Fail("Max value cannot be less than 0");
        if (r.Eeshare < 0) return crud::Fail("Employee share is mandatory");
        if (r.Ershare < 0) return crud::Fail("Employer share is mandatory");
        TRY(Bounded(std::pair{"Range start", r.Rangestart}, std::pair{"Range end", r.Rangeend},
                    std::pair{"Max value", r.MaxValue}, std::pair{"Employee share", r.Eeshare},
                    std::pair{"Employer share", r.Ershare}));
        return HasRange(r.Rangestart, r.Rangeend);
    }
};

// The built-in schedule of the open account's business type.
db::Result<std::vector<SSContribution>> restoreSss(crud::Session& s) {
    // Matching on the range alone lets a row with altered amounts keep its identity: a stored 1000
    // to 1500 row with an EE contribution of 50 stays the same row and takes the built-in amount.
    return Restore<SsResource>(
        s, GetDefaultSSContributions(CurrentBusinessType()),
        [](const SSContribution& b, const SSContribution& r) {
            return b.RangeStart == r.RangeStart && b.RangeEnd == r.RangeEnd;
        },
        true, ListOf<SsResource>);
}

db::Result<std::vector<PhilHealth>> restorePhilHealth(crud::Session& s) {
    // The decimal rate is part of the match, so a stored row with the same range but another rate
    // is not reused: it goes, and the built-in row is added. The premiums and the whole-number
    // rate are not compared, and a matched row simply takes the built-in ones.
    return Restore<PhilHealthResource>(
        s, GetDefaultPhilHealth(),
        [](const PhilHealth& b, const PhilHealth& r) {
            return b.RangeStart == r.RangeStart && b.RangeEnd == r.RangeEnd &&
                   b.PercentageFloat == r.PercentageFloat;
        },
        true, ListOf<PhilHealthResource>);
}

// Pag-IBIG has no outdated-table warning.
db::Result<std::vector<PhPagIbig>> restorePagIbig(crud::Session& s) {
    // The cap and both shares are left out of the match, so a matched row has them overwritten.
    return Restore<PagIbigResource>(
        s, GetDefaultPagIbigContributions(),
        [](const PhPagIbig& b, const PhPagIbig& r) {
            return b.Rangestart == r.Rangestart && b.Rangeend == r.Rangeend;
        },
        false, ListOf<PagIbigResource>);
}

}  // namespace

void SSContribution::Handler(api::Router& r) {
    // The id route matches digits only, so /ssc/default is never taken for an id. The restore is a
    // GET that writes, and it is routed as crud::Action::Create, not as a read.
    TableRoutes<SsResource, restoreSss>(r);
    contribution_reports::RouteSss(r);
}

void PhilHealth::Handler(api::Router& r) {
    TableRoutes<PhilHealthResource, restorePhilHealth>(r);
    contribution_reports::RoutePhilHealth(r);
}

void PhPagIbig::Handler(api::Router& r) {
    TableRoutes<PagIbigResource, restorePagIbig>(r);
    contribution_reports::RoutePagIbig(r);
}

}  // namespace tolva::services
