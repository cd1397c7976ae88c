// Periods: labelled dates marked open or closed, routes under /periods.
// Nothing else reads them. Changing, opening and closing a period need E on
// AccountingYears.
#include "api/helpers/dates.h"
#include "api/services/crud.h"
#include "api/services/ledger/accounting_years_record.h"

namespace tolva::services {
namespace {

struct PeriodResource {
    using Record = Periods;
    static constexpr std::string_view path = "/periods";
    static constexpr unsigned checks_rights = crud::Update;
    static constexpr unsigned routes = crud::List | crud::Create | crud::Update | crud::Delete;

    // A period may be created closed. The stored period is not read on an
    // update: a request with is_closed 0 is saved and so also reopens it.
    static db::Status validate(crud::Call& call, Periods& p) {
        if (p.Date.empty()) return crud::Fail("Date is mandatory");
        p.Date = TRY(helpers::GetISO8601Date(p.Date));
        if (call.action == crud::Action::Update && p.IsClosed == 1)
            return crud::Fail("Can`t update closed period");
        return {};
    }
    static db::Status can_delete(crud::Call&, const Periods& p) {
        if (p.IsClosed == 1) return crud::Fail("Can`t delate closed period");
        return {};
    }
};

db::Result<Periods> setClosed(crud::Call& call, int64_t closed) {
    auto p = TRY(crud::Load<Periods>(call.c, PathID(call.req), "Period not found"));
    p.IsClosed = closed;
    TRY(db::update(call.c, p));
    return p;
}

db::Result<Periods> openPeriod(crud::Call& call) {
    return setClosed(call, 0);
}
db::Result<Periods> closePeriod(crud::Call& call) {
    return setClosed(call, 1);
}

}  // namespace

void Periods::Handler(api::Router& r) {
    using crud::Action;
    crud::Routes<PeriodResource>(r);
    crud::Route<PeriodResource, Action::Update, openPeriod>(r, "GET", "/periods/open/{id:[0-9]+}");
    crud::Route<PeriodResource, Action::Update, closePeriod>(r, "GET", "/periods/close/{id:[0-9]+}");
}

}  // namespace tolva::services
