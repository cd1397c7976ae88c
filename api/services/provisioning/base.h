// The provisioning service `Base`: the routes under /base (the version check
// and the install route), the repairs run after a login and the setup-status
// checks that tell the pages what a company still lacks.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "api/db/database.h"
#include "api/db/record.h"

namespace tolva::api {
class Router;
struct RouteContext;
}  // namespace tolva::api

namespace tolva::services {

// What GET /base/versioninfo answers.
struct AppVersionInfo {
    std::string ServerVersion, LocalVersion;
    std::vector<std::string> Versions;
    bool IsUpdateAvailable = false;
    std::string MaxAvailableVersion;
};
struct ContainerVersion {
    AppVersionInfo App;
};

// Compares the running version with the repository's as (major, minor,
// patch) numbers and sets IsUpdateAvailable, and MaxAvailableVersion to the
// repository's version as it reads. Raises "update_available" when the
// repository's is newer and withdraws it otherwise; no other notification
// is touched.
void SetUpdateInfo(ContainerVersion& cv);

// Registers GET /base/install and GET /base/versioninfo.
void RegisterBase(api::Router& r, const api::RouteContext& ctx);

// The chart-of-accounts repair of the login: a live balance-sheet account
// that names an income-statement line has the link cleared (and a new
// Edited); nothing is deleted or re-created, so every id that journal rows
// and documents hold stays valid.
db::Status CheckChartOfAccounts(db::Database& database);

// Frees the time records, absences, employee deductions and de minimis
// benefits whose payroll run no longer exists. Tables not created yet are
// passed over.
void CorrectPayrollDependencies(db::Database& database);

// The setup-status checks in their fixed order, then CheckDefaultStatuses.
void CheckStatuses(db::Database& database);
// The outdated-table warnings of a Philippine company.
void CheckDefaultStatuses(db::Database& database);

}  // namespace tolva::services

template <>
struct tolva::db::Table<tolva::services::AppVersionInfo> {
    using V = tolva::services::AppVersionInfo;
    static constexpr auto fields =
        db::Fields{field("serverVersion", &V::ServerVersion), field("localVersion", &V::LocalVersion),
                   field("versions", &V::Versions), field("isUpdateAvailable", &V::IsUpdateAvailable),
                   field("maxAvailableVersion", &V::MaxAvailableVersion)};
};
template <>
struct tolva::db::Table<tolva::services::ContainerVersion> {
    static constexpr auto fields = db::Fields{field("app", &tolva::services::ContainerVersion::App)};
};
