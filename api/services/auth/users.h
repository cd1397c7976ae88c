// Users and their roles (tables `users` and `user_roles`), the service behind
// /users, /userroles and /userrights, and the user look-ups of other services.
//
// The caller of a request: the role middleware loads the user named by the
// request's token and keeps it in the request, beside that user's access
// object (access::ForRequest):
//
//   const services::Users* me = services::RequestUser(req);  // null on exempt paths
//   auto acc = access::ForRequest(req);
//
// Like every record, `Users` doubles as its service type: one empty object is
// mounted and its handlers (static) keep no state on it.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "api/db/database.h"
#include "api/db/record.h"
#include "api/http/http.h"
#include "api/services/staff/staff_record.h"

namespace tolva::api {
class Router;
}

namespace tolva::services {

// Types that references below name.
struct NumberSequence;

// Role names; a role is stored as its text.
inline constexpr std::string_view kRoleSystemAdmin = "systemadmin";
inline constexpr std::string_view kRoleSystemViewer = "systemviewer";
inline constexpr std::string_view kRoleAccountingAdmin = "accountingadmin";
inline constexpr std::string_view kRoleAccountingViewer = "accountingviewer";
inline constexpr std::string_view kRolePayrollAdmin = "payrolladmin";
inline constexpr std::string_view kRolePayrollViewer = "payrollviewer";

struct UserRoles {
    int64_t ID = 0;
    int64_t UserID = 0;
    std::string Role;
    db::SyncFields Sync;
};

struct Users {
    int64_t ID = 0;
    std::string Username;
    std::string Userpass;   // requests: the plain password; stored: its bcrypt hash; answers: ""
    std::string Userpass2;  // requests only
    int64_t EmployeeID = 0;
    Staff Employee;  // joined on reads
    int64_t InvoiceSequenceID = 0;
    int64_t ReceiptSequenceID = 0;
    int64_t ExpenseReportSequenseID = 0;
    int64_t WaybillSequenceID = 0;
    std::vector<::tolva::services::UserRoles> UserRoles;
    std::string UserRights;  // the rights text of access::Access
    int64_t IsAdmin = 0;
    db::SyncFields Sync;
    // The user's token key (user_keys.h), read by the caller's check only:
    // no column of the record, never answered or sent.
    std::string TokenKey;

    // GET/POST /users, GET/PUT/DELETE /users/{id}, GET /userroles, GET /userrights.
    void Handler(api::Router& r);
    static void userRoles(api::Request& req, api::Response& res);
    static void userRights(api::Request& req, api::Response& res);
};

// The answer records of /userroles and /userrights.
struct RoleLabel {
    std::string Role;
    std::string Label;
};
struct SubjectLabel {
    std::string Subject;
    std::string Label;
};

// The six roles with their labels.
const std::vector<RoleLabel>& RoleLabels();
bool IsKnownRole(std::string_view role);

// Context key of the caller's `Users` record, a std::shared_ptr<const Users>
// (roles filled for users who are not administrators).
inline constexpr const char* kUserContextKey = "auth-user";
const Users* RequestUser(const api::Request& req);

// The live user of u.ID with Employee joined and Userpass emptied;
// "record not found" when there is none.
db::Status GetByID(db::Conn& c, Users& u);
// The live user whose username equals the text exactly, the same way.
db::Status GetByUsername(db::Conn& c, Users& u, std::string_view username);
// The user's live role rows.
db::Result<std::vector<UserRoles>> GetRoles(db::Conn& c, const Users& u);
// The user named by the request's bearer token, Employee joined.
db::Result<Users> getUserFromRequest(api::Request& req);
// Administrator flag, or the role systemadmin among u.UserRoles.
bool IsUserManager(const Users& u);

// Raises "wizard_user_ns": SUCCESS when some user has an invoice sequence,
// else ERROR. A read failure raises nothing.
void CheckUsersStatus(db::Database& database);

}  // namespace tolva::services

template <>
struct tolva::db::Table<tolva::services::UserRoles> {
    using R = tolva::services::UserRoles;
    static constexpr std::string_view name = "user_roles";
    static constexpr auto fields =
        db::Fields{field("id", &R::ID, "integer primary key autoincrement"),
                   field("userid", &R::UserID, "integer").col("user_id"), field("role", &R::Role, "text"),
                   sync_fields(&R::Sync, {SyncField::Added, SyncField::UUID, SyncField::Edited,
                                          SyncField::ServerID, SyncField::LocalID, SyncField::SyncTime,
                                          SyncField::IsDeleted, SyncField::Deleted})};
    // Only live rows are indexed (SQLite counts NULLs as distinct, so an index
    // over `deleted` would let two live rows of one role through).
    static constexpr std::array indexes = {
        index_on("idx_unique_role", "user_id, role").unique().where(TOLVA_LIVE_ROW)};
};
TOLVA_STORED_RECORD_EXTERN(tolva::services::UserRoles);

template <>
struct tolva::db::Table<tolva::services::Users> {
    using U = tolva::services::Users;
    static constexpr std::string_view name = "users";
    static constexpr auto fields = db::Fields{
        field("id", &U::ID, "integer primary key autoincrement"),
        field("username", &U::Username, "varchar(50)")
            .unique_name("Username is already taken")
            .among_deleted()
            .as_typed(),
        field("userpass", &U::Userpass, "varchar(70)"),
        field("userpass2", &U::Userpass2).json_only(),
        field("employee_id", &U::EmployeeID, "integer").ref<services::Staff>(),
        field("employee", &U::Employee).json_only(),
        field("invoice_sequence_id", &U::InvoiceSequenceID, "integer").ref<services::NumberSequence>(),
        field("receipt_sequence_id", &U::ReceiptSequenceID, "integer").ref<services::NumberSequence>(),
        field("expense_report_sequence_id", &U::ExpenseReportSequenseID, "integer")
            .col("expense_report_sequense_id")
            .ref<services::NumberSequence>(),
        field("waybill_sequence_id", &U::WaybillSequenceID, "integer").ref<services::NumberSequence>(),
        field("userroles", &U::UserRoles).json_only(),
        field("userrights", &U::UserRights, "text"),
        field("is_admin", &U::IsAdmin, "integer"),
        sync_fields(&U::Sync,
                    {SyncField::Added, SyncField::UUID, SyncField::Edited, SyncField::ServerID,
                     SyncField::LocalID, SyncField::SyncTime, SyncField::IsDeleted, SyncField::Deleted})};
    static constexpr std::array indexes = {index_on("idx_users_username", "username").unique()};
};
TOLVA_STORED_RECORD_EXTERN(tolva::services::Users);
