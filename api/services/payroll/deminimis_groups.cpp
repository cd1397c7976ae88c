// De minimis groups: five routes under /deminimisgroups. Create, update and
// delete ask the caller's right themselves. A group that a live benefit
// names cannot be deleted; that refusal comes before the look-up and the
// right, so that any caller learns why the group stays.
#include "api/services/crud.h"
#include "api/services/payroll/deminimis_record.h"

namespace tolva::services {
namespace {

constexpr std::string_view kGroupNotFound = "Deminimis group not found";

struct GroupResource {
    using Record = DeminimisGroup;
    static constexpr std::string_view path = "/deminimisgroups";
    static constexpr std::string_view not_found = kGroupNotFound;
    static constexpr bool checks_rights = true;
    static constexpr std::string_view list_where = "ORDER BY name, id";

    static db::Status validate(crud::Call&, DeminimisGroup& g) {
        if (g.Name.empty()) return crud::Fail("Name is mandatory");
        if (g.Type != "M" && g.Type != "A") return crud::Fail("Type is mandatory");
        return {};
    }

    // An update names a group that exists.
    static db::Status before_write(crud::Call& call, DeminimisGroup& g) {
        if (call.action != crud::Action::Update) return {};
        auto stored = TRY(db::find<DeminimisGroup>(call.c, g.ID));
        if (!stored) return crud::Fail("De minimis not found");
        return {};
    }

    static db::Result<std::string> remove(crud::Call& call) {
        const int64_t id = PathID(call.req);
        auto using_it = TRY(db::count<Deminimis>(call.c, "deminimis_group_id = ?", id));
        if (using_it > 0) return crud::Fail("Deminimis group is in use");
        auto stored = TRY(db::find<DeminimisGroup>(call.c, id));
        if (!stored) return crud::Fail("Unknown de minimis");
        TRY(crud::CheckRights<GroupResource>(call));
        TRY(crud::Remove(call.c, *stored));
        return std::string();
    }
};

}  // namespace

std::vector<DeminimisGroup> DeminimisGroup::getList(db::Conn& c) {
    auto all = db::select<DeminimisGroup>(c, GroupResource::list_where);
    if (!all) return {};
    return std::move(*all);
}

db::Result<DeminimisGroup> GetDeminimisGroupByID(db::Conn& c, int64_t id) {
    return crud::Load<DeminimisGroup>(c, id, kGroupNotFound);
}

void DeminimisGroup::Handler(api::Router& r) {
    crud::Routes<GroupResource>(r);
}

}  // namespace tolva::services
