// The services of the five statutory tables: list, read, add, change and
// delete single rows, and the restore of the built-in rows (GET <path>/default)
// for a Philippine company.
#include "api/services/payroll/statutory_tables.h"

#include "api/helpers/money.h"
#include "api/services/auth/certificates.h"
#include "api/services/crud.h"
#include "api/services/provisioning/base.h"

namespace tolva::services {
namespace {

// Every amount and percentage taken from a request is finite and bounded,
// whatever rules of its own a table adds.
template <class... P>
db::Status Bounded(const P&... values) {
    db::Status out;
    ((out = out ? helpers::CheckAmount(values.first, static_cast<double>(values.second)) : out), ...);
    return out;
}

struct SsResource {
    using Record = SSContribution;
    static constexpr std::string_view path = "/ssc";
    static constexpr std::string_view not_found = "SS contribution not found";
    static constexpr bool checks_rights = true;
    static constexpr std::string_view list_where = "ORDER BY range_start, id";

    // A range end below -1 is refused; one between -1 and 0 passes.
    static db::Status validate(crud::Call&, SSContribution& r) {
        if (r.RangeStart < 0) return crud::Fail("Range start cannot be negative");
        if (r.RangeEnd < -1) return crud::Fail("Range end cannot be negative");
        if (r.ERContribution < 0) return crud::Fail("ER contribution cannot be negative");
        if (r.EEContribution < 0) return crud::Fail("EE contribution cannot be negative");
        if (r.ECContribution < 0) return crud::Fail("EC contribution cannot be negative");
        return Bounded(std::pair{"Range start", r.RangeStart}, std::pair{"Range end", r.RangeEnd},
                       std::pair{"ER contribution", r.ERContribution},
                       std::pair{"EE contribution", r.EEContribution},
                       std::pair{"EC contribution", r.ECContribution},
                       std::pair{"ER mandatory provident fund", r.ERMandatoryProvidentFund},
                       std::pair{"EE mandatory provident fund", r.EEMandatoryProvidentFund});
    }
};

struct PhilHealthResource {
    using Record = PhilHealth;
    static constexpr std::string_view path = "/ph_philhealth";
    static constexpr std::string_view not_found = "PhilHealth not found";
    static constexpr bool checks_rights = true;
    static constexpr std::string_view list_where = "ORDER BY range_start, range_end, id";

    static db::Status validate(crud::Call&, PhilHealth& r) {
        if (r.RangeStart < 0) return crud::Fail("Range start cannot be negative");
        if (r.RangeEnd < 0 && r.RangeEnd != -1) return crud::Fail("Range end cannot be negative");
        if (r.Percentage <= 0) return crud::Fail("Percentage is mandatory");
        return Bounded(std::pair{"Range start", r.RangeStart}, std::pair{"Range end", r.RangeEnd},
                       std::pair{"Percentage", r.Percentage},
                       std::pair{"Percentage float", r.PercentageFloat},
                       std::pair{"Min premium", r.MinPremium}, std::pair{"Max premium", r.MaxPremium});
    }
};

struct PagIbigResource {
    using Record = PhPagIbig;
    static constexpr std::string_view path = "/phpagibig";
    static constexpr std::string_view not_found = "PagIbig not found";
    static constexpr bool checks_rights = true;
    static constexpr std::string_view list_where = "ORDER BY rangestart, rangeend, id";

    static db::Status validate(crud::Call&, PhPagIbig& r) {
        if (r.Rangestart < 0) return crud::Fail("Range start cannot be less than 0");
        if (r.Rangeend < 0 && r.Rangeend != -1) return crud::Fail("Range end cannot be less than 0");
        if (r.MaxValue < 0) return crud::Fail("Max value cannot be less than 0");
        if (r.Eeshare < 0) return crud::Fail("Employee share is mandatory");
        if (r.Ershare < 0) return crud::Fail("Employer share is mandatory");
        return Bounded(std::pair{"Range start", r.Rangestart}, std::pair{"Range end", r.Rangeend},
                       std::pair{"Max value", r.MaxValue}, std::pair{"Employee share", r.Eeshare},
                       std::pair{"Employer share", r.Ershare});
    }
};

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
        return Bounded(std::pair{"Range start", r.Rangestart}, std::pair{"Range end", r.Rangeend},
                       std::pair{"Withholding tax", r.Tax}, std::pair{"Active", r.Active},
                       std::pair{"Withholding tax over percentage", r.OverPercentage});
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
        return Bounded(std::pair{"Range start", r.Rangestart}, std::pair{"Range end", r.Rangeend},
                       std::pair{"Income tax", r.Tax},
                       std::pair{"Income tax over percentage", r.OverPercentage});
    }
};

// The restore runs for a company whose first company row names "PH" only.
db::Status RequirePhilippines(db::Conn& c) {
    auto country = TRY(db::query_one<std::string>(
        c, "SELECT country FROM companies WHERE deleted IS NULL ORDER BY id LIMIT 1"));
    if (country.value_or("") != "PH") return crud::Fail("Not supported for this account");
    return {};
}

// Brings the table of R to the built-in rows: a stored row whose match fields
// equal a built-in row's keeps its id, UUID, Added, ServerID and SyncTime and
// takes the built-in values; each built-in row takes one stored row, and every
// other stored row goes (soft-deleted once synchronised), so no bracket is
// left twice. Every row written has Edited = now; the outdated-table warnings
// are checked again after the commit (`warns`). Answers the list.
template <class R, class Same, class List>
db::Result<std::vector<typename R::Record>> Restore(crud::Session& s,
                                                    std::vector<typename R::Record> builtins, Same same,
                                                    bool warns, List list) {
    using T = typename R::Record;
    const int64_t now = db::now_unix();
    TRY(s.database().write([&](db::Conn& c) -> db::Status {
        TRY(RequirePhilippines(c));
        return crud::RestoreBuiltins(c, std::move(builtins), same,
                                     [now](T& b, const T&) { b.Sync.Edited = now; });
    }));
    if (warns) CheckDefaultStatuses(s.database());
    return s.database().read([&](db::Conn& c) { return list(c); });
}

template <class R>
db::Result<std::vector<typename R::Record>> ListOf(db::Conn& c) {
    return db::select<typename R::Record>(c, R::list_where);
}

// The built-in schedule of the open account's business type.
db::Result<std::vector<SSContribution>> restoreSss(crud::Session& s) {
    return Restore<SsResource>(
        s, GetDefaultSSContributions(CurrentBusinessType()),
        [](const SSContribution& b, const SSContribution& r) {
            return b.RangeStart == r.RangeStart && b.RangeEnd == r.RangeEnd;
        },
        true, ListOf<SsResource>);
}

db::Result<std::vector<PhilHealth>> restorePhilHealth(crud::Session& s) {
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
    return Restore<PagIbigResource>(
        s, GetDefaultPagIbigContributions(),
        [](const PhPagIbig& b, const PhPagIbig& r) {
            return b.Rangestart == r.Rangestart && b.Rangeend == r.Rangeend;
        },
        false, ListOf<PagIbigResource>);
}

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

// The routes of one table in their order: the list, a new row, the restore,
// then one row by id.
template <class R, auto RestoreFn>
void TableRoutes(api::Router& r) {
    using Resource = crud::Resource<R>;
    const std::string base(R::path), one = base + "/{id:[0-9]+}";
    r.get(base, &Resource::list);
    r.post(base, &Resource::create);
    crud::Route<R, crud::Action::Create, RestoreFn>(r, "GET", base + "/default");
    r.get(one, &Resource::get);
    r.put(one, &Resource::update);
    r.del(one, &Resource::delete_);
}

}  // namespace

void SSContribution::Handler(api::Router& r) {
    TableRoutes<SsResource, restoreSss>(r);
}

void PhilHealth::Handler(api::Router& r) {
    TableRoutes<PhilHealthResource, restorePhilHealth>(r);
}

void PhPagIbig::Handler(api::Router& r) {
    TableRoutes<PagIbigResource, restorePagIbig>(r);
}

void WithHoldingTax::Handler(api::Router& r) {
    TableRoutes<WithholdingResource, restoreWithholding>(r);
}

void IncomeTax::Handler(api::Router& r) {
    TableRoutes<IncomeTaxResource, restoreIncomeTax>(r);
}

}  // namespace tolva::services
