// Pay rates: routes under /overtimerates, the restore of the built-in rates
// of the company's country and the look-ups other services make.
#include "api/services/core/company_record.h"
#include "api/services/crud.h"
#include "api/services/provisioning/base.h"
#include "api/services/staff/overtime_rates_record.h"

namespace tolva::services {
namespace {

// Equal rates keep the order they were made in, so that the columns laid out
// by rate stay put.
constexpr std::string_view kByRate = "ORDER BY rate, id";

struct OvertimeRatesResource {
    using Record = OvertimeRates;
    static constexpr std::string_view path = "/overtimerates";
    static constexpr std::string_view not_found = "Overtime rate not found";
    static constexpr bool checks_rights = true;
    static constexpr std::string_view list_where = kByRate;

    static db::Status validate(crud::Call&, OvertimeRates& rate) {
        if (rate.Name.empty()) return crud::Fail("Overtime rate name is mandatory");
        if (rate.Type.empty()) return crud::Fail("Overtime rate type is mandatory");
        if (!(rate.Rate >= 100)) return crud::Fail("Overtime rate cannot be less than 100");
        if (rate.Rate > 1e12) return crud::Fail("Overtime rate is out of range");
        if (rate.Type != "basic" && rate.Type != "ot" && rate.Type != "ns" && rate.Type != "holiday")
            return crud::Fail("Overtime type can be Basic, OT or Holiday");
        return {};
    }
};

using Resource = crud::Resource<OvertimeRatesResource>;

// Brings the pay rates to the built-in ones of the company's country. A
// stored rate under a built-in name, or under the name a built-in rate had
// before, keeps its row (id, UUID, server id) and takes the built-in values,
// so that time records and calendar days naming it keep their link; every
// other stored rate is removed, user-made ones included.
// The template asks right A (a create) before it runs; the outdated-rates
// warning is checked again after the commit.
db::Result<std::vector<OvertimeRates>> restoreDefault(crud::Session& s) {
    const int64_t now = db::now_unix();
    auto restored = s.database().write([&](db::Conn& c) -> db::Result<std::vector<OvertimeRates>> {
        auto company = TRY(db::first<Company>(c));
        auto same = [](const OvertimeRates& builtin, const OvertimeRates& stored) {
            return builtin.Name == stored.Name ||
                   (!builtin.OldName.empty() && builtin.OldName == stored.Name);
        };
        // The Estonian rates carry no code, group or sub-group: a stored one
        // stays. The change travels with the next synchronisation.
        auto merge = [now](OvertimeRates& builtin, const OvertimeRates& stored) {
            if (builtin.Code.empty()) builtin.Code = stored.Code;
            if (builtin.GroupName.empty()) builtin.GroupName = stored.GroupName;
            if (builtin.SubGroup.empty()) builtin.SubGroup = stored.SubGroup;
            builtin.Sync.Edited = now;
        };
        TRY(crud::RestoreBuiltins(c, GetDefaultOvertimeRates(company ? company->Country : std::string()),
                                  same, merge));
        return db::select<OvertimeRates>(c, kByRate);
    });
    if (restored) CheckDefaultStatuses(s.database());
    return restored;
}

}  // namespace

db::Result<std::vector<OvertimeRates>> OvertimeRates::GetAll(db::Conn& c) {
    return db::select<OvertimeRates>(c, kByRate);
}

db::Result<OvertimeRates> OvertimeRates::GetOverTimeRateByID(db::Conn& c, int64_t id) {
    return crud::Load<OvertimeRates>(c, id, OvertimeRatesResource::not_found);
}

db::Result<OvertimeRates> OvertimeRates::GetFirstOverTimeRateByType(db::Conn& c, std::string_view type) {
    auto first = TRY(db::select<OvertimeRates>(c, "type = ? ORDER BY rate, id LIMIT 1", std::string(type)));
    if (first.empty()) return std::unexpected(db::Error::not_found(std::string(crud::kRecordNotFound)));
    return std::move(first.front());
}

void OvertimeRates::Handler(api::Router& r) {
    r.get_reading("/overtimerates", &Resource::list);
    r.post("/overtimerates", &Resource::create);
    crud::Route<OvertimeRatesResource, crud::Action::Create, restoreDefault>(r, "GET",
                                                                             "/overtimerates/default");
    r.get_reading("/overtimerates/{id:[0-9]+}", &Resource::get);
    r.put("/overtimerates/{id:[0-9]+}", &Resource::update);
    r.del("/overtimerates/{id:[0-9]+}", &Resource::delete_);
}

}  // namespace tolva::services
