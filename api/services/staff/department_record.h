// Departments and work locations: the two small reference lists that an
// employee names (`department_id`, `location_id`). Each record is also its
// service type (routes under /department and /location, departments.cpp).
// Names are not unique; the imports match locations and departments by name,
// ignoring case.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "api/db/record.h"
#include "api/db/sqlite.h"

namespace tolva::api {
class Router;
}

namespace tolva::services {

struct Department {
    int64_t ID = 0;
    std::string Name;  // required
    std::string Description;
    db::SyncFields Sync;

    void Handler(api::Router& r);

    // "Department not found" for an unknown id.
    static db::Result<Department> GetDepartmentByID(db::Conn& c, int64_t id);
};

struct Location {
    int64_t ID = 0;
    std::string Name;  // required
    std::string CostCenter;
    std::string Address;
    double Lat = 0;    // degrees
    double Lng = 0;    // degrees
    std::string SSID;  // the site's Wi-Fi network
    std::string Username;
    db::SyncFields Sync;

    void Handler(api::Router& r);

    // Every location not deleted, by name.
    static db::Result<std::vector<Location>> GetLocations(db::Conn& c);
};

}  // namespace tolva::services

template <>
struct tolva::db::Table<tolva::services::Department> {
    using D = tolva::services::Department;
    static constexpr std::string_view name = "departments";
    static constexpr auto fields =
        std::tuple{field("id", &D::ID, "integer primary key autoincrement"),
                   field("name", &D::Name, "varchar(30)").unique_name("Department {} already exists"),
                   field("description", &D::Description, "varchar(200)"), sync_fields(&D::Sync)};
};

template <>
struct tolva::db::Table<tolva::services::Location> {
    using L = tolva::services::Location;
    static constexpr std::string_view name = "locations";
    static constexpr auto fields =
        std::tuple{field("id", &L::ID, "integer primary key autoincrement"),
                   field("name", &L::Name, "varchar(30)").unique_name("Location {} already exists"),
                   field("cost_center", &L::CostCenter, "varchar(30)"),
                   field("address", &L::Address, "varchar(50)"),
                   field("lat", &L::Lat, "double(10,8)"),
                   field("lng", &L::Lng, "double(10,8)"),
                   field("ssid", &L::SSID, "varchar(30)"),
                   field("username", &L::Username, "varchar(50)"),
                   sync_fields(&L::Sync)};
};
TOLVA_STORED_RECORD_EXTERN(tolva::services::Department);
TOLVA_STORED_RECORD_EXTERN(tolva::services::Location);
