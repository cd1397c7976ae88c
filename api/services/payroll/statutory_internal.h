// What the services of the statutory tables share: the bounds of every
// amount, the restore of the built-in rows and the order of the routes.
// Included by the services' own .cpp files only (it brings crud.h).
#pragma once

#include "api/helpers/money.h"
#include "api/services/crud.h"
#include "api/services/payroll/statutory_tables.h"
#include "api/services/provisioning/base.h"

namespace tolva::services::statutory {

// Every amount and percentage taken from a request is finite and bounded,
// whatever rules of its own a table adds.
template <class... P>
db::Status Bounded(const P&... values) {
    db::Status out;
    ((out = out ? helpers::CheckAmount(values.first, static_cast<double>(values.second)) : out), ...);
    return out;
}

// A row is a bracket: its range holds at least one amount besides 0 alone,
// and its end (unless -1, the open top bracket) is not below its start. An
// all-zero row would otherwise compete with the first bracket.
inline db::Status HasRange(double start, double end) {
    if (start == 0 && end == 0) return crud::Fail("Range start and range end cannot both be 0");
    if (end != -1 && end < start) return crud::Fail("Range end cannot be less than range start");
    return {};
}

// The restore runs for a company whose first company row names "PH" only.
inline db::Status RequirePhilippines(db::Conn& c) {
    auto country = TRY(db::query_one<std::string>(
        c, "SELECT country FROM companies WHERE " TOLVA_LIVE_ROW " ORDER BY id LIMIT 1"));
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
// The routes of one table in their order: the list, a new row, the restore,
// then one row by id.
template <class R, auto RestoreFn>
void TableRoutes(api::Router& r) {
    using Resource = crud::Resource<R>;
    const std::string base(R::path), one = base + "/{id:[0-9]+}";
    r.get_reading(base, &Resource::list);
    r.post(base, &Resource::create);
    crud::Route<R, crud::Action::Create, RestoreFn>(r, "GET", base + "/default");
    r.get_reading(one, &Resource::get);
    r.put(one, &Resource::update);
    r.del(one, &Resource::delete_);
}

}  // namespace tolva::services::statutory
