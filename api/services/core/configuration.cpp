#include "api/services/core/configuration.h"

#include "api/helpers/clock.h"
#include "api/services/crud.h"

namespace tolva::services {
namespace {

// No rights of its own (the role middleware only). The routes other than
// the list address a row by its name.
struct ConfigurationResource {
    using Record = Configuration;
    static constexpr std::string_view path = "/configuration";
    static constexpr unsigned routes = crud::List;
};

db::Result<std::optional<Configuration>> findByName(db::Conn& c, const std::string& name) {
    return db::first<Configuration>(c, "name = ?", name);
}

// Inserts a new name or sets the value of the stored one. The name is
// checked before the look-up, so that no body reaches the synchronisation's
// own rows.
db::Result<Configuration> insertOrSet(crud::Call& call) {
    auto rec = TRY(crud::Decode<Configuration>(call.req));
    TRY(ValidateConfigurationName(rec.Name));
    int64_t now = helpers::UnixNow();
    if (auto stored = TRY(findByName(call.c, rec.Name))) {
        stored->Value = rec.Value;
        stored->Edited = now;
        TRY(db::update(call.c, *stored));
        return std::move(*stored);
    }
    rec.ID = 0;
    rec.Added = rec.Edited = now;
    TRY(db::insert(call.c, rec));
    return rec;
}

db::Result<Configuration> byName(crud::Call& call) {
    auto row = TRY(findByName(call.c, call.req.var("name")));
    if (!row) return crud::Fail(crud::kRecordNotFound);
    return std::move(*row);
}

// Writes the row named by the path, whatever id the body carries; inserts it
// when that name is not stored yet.
db::Result<Configuration> writeByName(crud::Call& call) {
    auto rec = TRY(crud::Decode<Configuration>(call.req));
    rec.Name = call.req.var("name");
    TRY(ValidateConfigurationName(rec.Name));
    rec.Edited = helpers::UnixNow();
    if (auto stored = TRY(findByName(call.c, rec.Name))) {
        rec.ID = stored->ID;
        rec.Added = stored->Added;
        TRY(db::update(call.c, rec));
    } else {
        rec.ID = 0;
        rec.Added = rec.Edited;
        TRY(db::insert(call.c, rec));
    }
    return rec;
}

// Every row of the name goes for good; an unknown name is a success too.
db::Status removeByName(crud::Call& call) {
    TRY(db::hard_delete_where<Configuration>(call.c, "name = ?", call.req.var("name")));
    return {};
}

}  // namespace

std::expected<void, std::string> ValidateConfigurationName(const std::string& name) {
    if (name.empty()) return std::unexpected("Configuration name is mandatory");
    for (char ch : name) {
        bool ok = (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '_';
        if (!ok) return std::unexpected("Configuration name has unsupported characters (must be a-z 0-9)");
    }
    return {};
}

void Configuration::Handler(api::Router& r) {
    using crud::Action;
    using R = ConfigurationResource;
    const std::string named = "/configuration/{name:[a-z0-9_]+$}";
    crud::Routes<R>(r);
    crud::Route<R, Action::Create, insertOrSet>(r, "POST", "/configuration");
    crud::Route<R, Action::Get, byName>(r, "GET", named, api::Effect::Reads);
    crud::Route<R, Action::Update, writeByName>(r, "PUT", named);
    crud::Route<R, Action::Delete, removeByName>(r, "DELETE", named);
}

}  // namespace tolva::services
