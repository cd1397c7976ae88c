// Expanded withholding tax codes: the list by rate, one code, and the
// restore to the built-in codes. There is no route that edits a single code.
#include "api/services/core/company_record.h"
#include "api/services/crud.h"
#include "api/services/purchases/extended_wh_tax_record.h"

namespace tolva::services {
namespace {

struct EwtResource {
    using Record = ExtendedWhTax;
    static constexpr std::string_view path = "/exwithholdingtax";
    static constexpr std::string_view not_found = "Extended withholding tax not found";
    static constexpr unsigned routes = crud::List | crud::Get;
    // The restore (served under GET) asks for A itself.
    static constexpr unsigned checks_rights = crud::Create;
    static constexpr std::string_view list_where = "ORDER BY rate, id";
};

// Brings the table to exactly the built-in codes. A stored code matched by a
// built-in one keeps its id and UUID, so documents naming it still point to
// it; of two stored rows with one code the later read takes it and the
// earlier stays as it is. Unmatched rows are removed.
db::Result<std::vector<ExtendedWhTax>> restoreDefault(crud::Call& call) {
    auto company = TRY(db::first<Company>(call.c));
    if (!company || company->Country != "PH") return crud::Fail("Not supported for this account");

    auto stored = TRY(db::select<ExtendedWhTax>(call.c));
    auto builtins = GetDefaultExtendedWhTaxes();
    std::vector<ExtendedWhTax*> removals;
    for (auto& s : stored) {
        auto it = std::find_if(builtins.begin(), builtins.end(),
                               [&](const ExtendedWhTax& b) { return b.Code == s.Code; });
        if (it == builtins.end()) {
            removals.push_back(&s);
            continue;
        }
        it->ID = s.ID;
        it->Sync.UUID = s.Sync.UUID;
        it->Sync.Added = s.Sync.Added;
        it->Sync.Edited = s.Sync.Edited;
        it->Sync.ServerID = s.Sync.ServerID;
        it->Sync.SyncTime = s.Sync.SyncTime;
    }
    const int64_t now = db::now_unix();
    for (auto& b : builtins) {
        if (b.Sync.UUID.empty()) b.Sync.UUID = db::new_uuid();
        if (b.Sync.Added == 0) b.Sync.Added = now;
        b.Sync.Edited = now;
        TRY(db::save(call.c, b));
    }
    for (auto* s : removals) TRY(crud::Remove(call.c, *s));
    return db::select<ExtendedWhTax>(call.c, EwtResource::list_where);
}

}  // namespace

void ExtendedWhTax::Handler(api::Router& r) {
    crud::Routes<EwtResource>(r);
    crud::Route<EwtResource, crud::Action::Create, restoreDefault>(r, "GET", "/exwithholdingtax/default");
}

}  // namespace tolva::services
