#include "api/services/auth/users.h"

#include <algorithm>
#include <cctype>

#include "api/crypto/password.h"
#include "api/helpers/json_members.h"
#include "api/helpers/notifications.h"
#include "api/models/token.h"
#include "api/services/auth/caller.h"
#include "api/services/auth/user_keys.h"
#include "api/services/crud.h"
#include "api/services/sync/scheduler.h"
#include "api/services/sync/sync.h"

template <>
struct tolva::db::Table<tolva::services::RoleLabel> {
    using R = tolva::services::RoleLabel;
    static constexpr auto fields = std::tuple{field("role", &R::Role), field("label", &R::Label)};
};

template <>
struct tolva::db::Table<tolva::services::SubjectLabel> {
    using S = tolva::services::SubjectLabel;
    static constexpr auto fields = std::tuple{field("subject", &S::Subject), field("label", &S::Label)};
};

namespace tolva::services {
namespace {

// Inside Users' own functions `UserRoles` names the member.
using RoleRow = ::tolva::services::UserRoles;

std::string Trim(std::string_view s) {
    constexpr std::string_view kBlank = " \t\n\v\f\r";
    auto b = s.find_first_not_of(kBlank);
    if (b == std::string_view::npos) return {};
    auto e = s.find_last_not_of(kBlank);
    return std::string(s.substr(b, e - b + 1));
}

// Joins the employee (an empty record when there is none) and empties the hash.
db::Status Complete(db::Conn& c, Users& u) {
    u.Userpass.clear();
    u.Userpass2.clear();
    u.Employee = Staff{};
    if (u.EmployeeID <= 0) return {};
    auto staff = db::find<Staff>(c, u.EmployeeID);
    if (!staff) return std::unexpected(staff.error());
    if (*staff) u.Employee = std::move(**staff);
    return {};
}

// The first failing rule answers.
db::Status validateRequest(db::Conn& c, const Users& u) {
    if (u.Username.empty()) return std::unexpected(std::string("Username is mandatory"));
    if (u.ID == 0 && u.Userpass.empty()) return std::unexpected(std::string("Password is mandatory"));
    if (!u.Userpass.empty()) {
        if (u.Userpass.size() < 8)
            return std::unexpected(std::string("Password minimum length is 8 characters"));
        if (u.Userpass2.empty()) return std::unexpected(std::string("Password 2x is mandatory"));
        if (u.Userpass2 != u.Userpass) return std::unexpected(std::string("Passwords do not match"));
    }
    if (u.EmployeeID > 0) {
        auto staff = db::find<Staff>(c, u.EmployeeID);
        if (!staff) return std::unexpected(staff.error());
        if (!*staff) return std::unexpected(std::string("Employee not found"));
    }
    return {};
}

// Every role named must be one of the six.
db::Status CheckRoles(const std::vector<UserRoles>& rows) {
    for (const auto& r : rows)
        if (!IsKnownRole(r.Role)) return std::unexpected("Unknown role: " + r.Role);
    return {};
}

// Validation and password hash of a create or update, inside its write
// transaction; the hash replaces the plain password. The user name is free
// (in any letter case, soft-deleted users included) or kept: the record
// layer checks it in the write (Table<Users>).
db::Status PrepareWrite(db::Conn& c, Users& u) {
    if (auto v = validateRequest(c, u); !v) return v;
    if (u.Userpass.empty()) return {};
    auto hash = helpers::HashPassword(u.Userpass);
    if (!hash) return std::unexpected(hash.error());
    u.Userpass = std::move(*hash);
    return {};
}

// Role names in the order given, each once.
std::vector<std::string> DistinctRoles(const std::vector<UserRoles>& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows)
        if (std::find(out.begin(), out.end(), r.Role) == out.end()) out.push_back(r.Role);
    return out;
}

// The stored user as answered: employee joined, roles filled, no hash.
db::Result<Users> LoadForAnswer(db::Conn& c, int64_t id) {
    Users u;
    u.ID = id;
    TRY(GetByID(c, u));
    u.UserRoles = TRY(GetRoles(c, u));
    return u;
}

// Create and delete ask A and D on Users in the template; reading and
// editing oneself needs no right, so V and E are asked by the routes.
struct UsersResource {
    static constexpr std::string_view path = "/users";
    static constexpr unsigned checks_rights = crud::Create | crud::Delete;
    static void status(db::Database& database) { CheckUsersStatus(database); }
};

db::Status UsersRight(crud::Call& call, std::string_view letter) {
    return crud::Right<UsersResource>(call.acc, letter);
}

// Without V a user sees only their own row.
db::Result<std::vector<Users>> ListUsers(crud::Call& call) {
    const bool all = UsersRight(call, "V").has_value();
    auto rows =
        TRY(all ? db::select<Users>(call.c) : db::select<Users>(call.c, "id = ?", call.acc.GetUser()));
    for (auto& u : rows) {
        TRY(Complete(call.c, u));
        u.UserRoles = TRY(GetRoles(call.c, u));
    }
    return rows;
}

db::Result<Users> GetUser(crud::Call& call) {
    const int64_t id = PathID(call.req);
    if (auto allowed = UsersRight(call, "V"); !allowed && id != call.acc.GetUser())
        return std::unexpected(allowed.error());
    return LoadForAnswer(call.c, id);
}

db::Result<Users> CreateUser(crud::Call& call) {
    Users u = TRY(crud::Decode<Users>(call.req));
    // A new user: an id in the body would skip the password rule.
    u.ID = 0;
    u.Sync = {};
    u.Username = Trim(u.Username);
    // Only user managers hand out administration, roles and rights; a user
    // made by anybody else starts with rights that grant nothing.
    const Users* caller = RequestUser(call.req);
    std::vector<std::string> roles;
    if (caller && IsUserManager(*caller)) {
        roles = DistinctRoles(u.UserRoles);
    } else {
        u.IsAdmin = 0;
        u.UserRights = "{}";
        u.UserRoles.clear();
    }
    TRY(PrepareWrite(call.c, u));
    TRY(CheckRoles(u.UserRoles));
    u.UserRoles.clear();
    TRY(db::insert(call.c, u));
    for (const auto& name : roles) {
        RoleRow row;
        row.UserID = u.ID;
        row.Role = name;
        TRY(db::insert(call.c, row));
    }
    return LoadForAnswer(call.c, u.ID);
}

// Merges by name: listed roles keep their rows, the others go for good.
db::Status ReplaceRoles(db::Conn& c, int64_t id, const std::vector<RoleRow>& stored,
                        const std::vector<std::string>& wanted) {
    std::vector<std::string> kept;
    for (const auto& row : stored) {
        bool keep = std::find(wanted.begin(), wanted.end(), row.Role) != wanted.end() &&
                    std::find(kept.begin(), kept.end(), row.Role) == kept.end();
        if (keep) {
            kept.push_back(row.Role);
            continue;
        }
        TRY(db::hard_delete<RoleRow>(c, row.ID));
    }
    for (const auto& name : wanted) {
        if (std::find(kept.begin(), kept.end(), name) != kept.end()) continue;
        RoleRow row;
        row.UserID = id;
        row.Role = name;
        TRY(db::insert(c, row));
    }
    return {};
}

db::Result<Users> UpdateUser(crud::Call& call) {
    Users u;
    // A member left out keeps its stored value: an absent rights text must
    // not become the empty text, which grants every right.
    bool has_rights = false, has_roles = false;
    TRY(json::parse_then(call.req.body, [&](const nlohmann::json& body) {
        has_rights = json::has_value_any_case(body, "userrights");
        has_roles = json::has_value_any_case(body, "userroles");
        return json::read(body, u);
    }));
    const int64_t id = PathID(call.req);
    bool may_edit = true;
    if (auto allowed = UsersRight(call, "E"); !allowed) {
        if (id != call.acc.GetUser()) return std::unexpected(allowed.error());
        may_edit = false;  // editing oneself
    }
    u.Username = Trim(u.Username);
    u.ID = id;
    const Users* caller = RequestUser(call.req);
    const bool manager = may_edit && caller && IsUserManager(*caller);
    const bool set_roles = manager && has_roles;

    TRY(PrepareWrite(call.c, u));
    if (set_roles) TRY(CheckRoles(u.UserRoles));
    const Users stored = TRY(crud::Load<Users>(call.c, id));
    if (set_roles) {
        auto roles = TRY(GetRoles(call.c, stored));
        TRY(ReplaceRoles(call.c, id, roles, DistinctRoles(u.UserRoles)));
    }
    if (!manager || !has_rights) u.UserRights = stored.UserRights;
    u.IsAdmin = stored.IsAdmin;
    if (u.Userpass.empty()) u.Userpass = stored.Userpass;
    u.Sync = stored.Sync;
    TRY(db::update(call.c, u));
    return LoadForAnswer(call.c, id);
}

// An unknown id answers before the right.
db::Status DeleteUser(crud::Call& call) {
    Users u = TRY(crud::Load<Users>(call.c, PathID(call.req)));
    TRY(crud::CheckRights<UsersResource>(call));
    return crud::Remove(call.c, u);
}

// The user the request's token names.
db::Result<Users> UserOfToken(db::Conn& c, const api::Request& req) {
    auto token = TRY(models::GetToken(req));
    Users u;
    u.ID = static_cast<int64_t>(token.UserID);
    TRY(GetByID(c, u));
    // The id alone may name another user since the token was issued.
    const std::string key = TRY(UserKeyOf(c, u.ID));
    if (key.empty() || key != token.UserKey) return std::unexpected(db::Error::not_found("record not found"));
    return u;
}

// A user change is followed by one synchronisation run once the answer is out.
template <auto Fn>
void Change(api::Request& req, api::Response& res, crud::Action action) {
    bool changed = false;
    crud::Run<UsersResource>(req, res, action, [&](crud::Call& call) {
        auto out = Fn(call);
        changed = out.has_value();
        return out;
    });
    if (!changed) return;
    res.run_after([] { RequestRun(); });
}

}  // namespace

const std::vector<RoleLabel>& RoleLabels() {
    static const std::vector<RoleLabel> roles = {
        {std::string(kRoleSystemAdmin), "System Admin"},
        {std::string(kRolePayrollAdmin), "Payroll Admin"},
        {std::string(kRoleAccountingAdmin), "Accounting Admin"},
        {std::string(kRoleSystemViewer), "System Viewer"},
        {std::string(kRolePayrollViewer), "Payroll Viewer"},
        {std::string(kRoleAccountingViewer), "Accounting Viewer"},
    };
    return roles;
}

bool IsKnownRole(std::string_view role) {
    for (const auto& r : RoleLabels())
        if (r.Role == role) return true;
    return false;
}

const Users* RequestUser(const api::Request& req) {
    auto user = req.ctx<std::shared_ptr<const Users>>(kUserContextKey);
    return user ? user->get() : nullptr;
}

bool CallerIsAdmin(const api::Request& req) {
    const Users* u = RequestUser(req);
    return u && u->IsAdmin > 0;
}

bool IsUserManager(const Users& u) {
    if (u.IsAdmin > 0) return true;
    for (const auto& r : u.UserRoles)
        if (r.Role == kRoleSystemAdmin) return true;
    return false;
}

db::Status GetByID(db::Conn& c, Users& u) {
    auto found = db::find<Users>(c, u.ID);
    if (!found) return std::unexpected(found.error());
    if (!*found) return std::unexpected(std::string("record not found"));
    u = std::move(**found);
    return Complete(c, u);
}

db::Status GetByUsername(db::Conn& c, Users& u, std::string_view username) {
    auto found = db::first<Users>(c, "username = ?", username);
    if (!found) return std::unexpected(found.error());
    if (!*found) return std::unexpected(std::string("record not found"));
    u = std::move(**found);
    return Complete(c, u);
}

// Read on every request of a user who is not an administrator: a statement
// kept prepared per connection.
db::Result<std::vector<UserRoles>> GetRoles(db::Conn& c, const Users& u) {
    static const std::string sql = "SELECT " + db::column_list<RoleRow>() +
                                   " FROM user_roles WHERE " TOLVA_LIVE_ROW " AND user_id = ? ORDER BY id";
    auto st = c.cached(sql);
    if (!st) return std::unexpected(st.error());
    if (auto b = (*st)->bind(1, u.ID); !b) return std::unexpected(b.error());
    std::vector<UserRoles> out;
    for (;;) {
        auto row = (*st)->step();
        if (!row) return std::unexpected(row.error());
        if (!*row) return out;
        db::detail::read_row(**st, out.emplace_back());
    }
}

db::Result<Users> getUserFromRequest(api::Request& req) {
    auto token = models::GetToken(req);
    if (!token) return std::unexpected(token.error());
    auto h = TakeDatabase(req);
    if (!h) return std::unexpected(h.error());
    return (*h)->Database->read([&](db::Conn& c) { return UserOfToken(c, req); });
}

void CheckUsersStatus(db::Database& database) {
    auto n = database.read([](db::Conn& c) { return db::count<Users>(c, "invoice_sequence_id > 0"); });
    if (!n) return;
    if (*n > 0)
        helpers::AddNotification("wizard_user_ns", "SUCCESS", "users", "User NS",
                                 "User number sequence is good", std::string("wizard"));
    else
        helpers::AddNotification("wizard_user_ns", "ERROR", "users", "User NS", "No user number sequence",
                                 std::string("wizard"));
}

void Users::Handler(api::Router& r) {
    using crud::Action;
    crud::Route<UsersResource, Action::List, ListUsers>(r, "GET", "/users", api::Effect::Reads);
    crud::Route<UsersResource, Action::Get, GetUser>(r, "GET", "/users/{id:[0-9]+}", api::Effect::Reads);
    r.post("/users", [](api::Request& q, api::Response& w) { Change<CreateUser>(q, w, Action::Create); });
    r.put("/users/{id:[0-9]+}",
          [](api::Request& q, api::Response& w) { Change<UpdateUser>(q, w, Action::Update); });
    r.del("/users/{id:[0-9]+}",
          [](api::Request& q, api::Response& w) { Change<DeleteUser>(q, w, Action::Delete); });
    r.get_reading("/userroles", &Users::userRoles);
    r.get_reading("/userrights", &Users::userRights);
}

void Users::userRoles(api::Request& req, api::Response& res) {
    crud::Serve(req, res, [](crud::Bare&) -> db::Result<std::vector<RoleLabel>> { return RoleLabels(); });
}

// The subjects of the rights editor, to a caller whose token names a user.
void Users::userRights(api::Request& req, api::Response& res) {
    crud::Run<UsersResource>(req, res, crud::Action::Get,
                             [](crud::Call& call) -> db::Result<std::vector<SubjectLabel>> {
                                 if (!UserOfToken(call.c, call.req)) return crud::Fail("Failed to get user");
                                 std::vector<SubjectLabel> subjects;
                                 for (const auto& [name, label] : access::GetAccessMap())
                                     subjects.push_back({name, label});
                                 return subjects;
                             });
}

}  // namespace tolva::services
