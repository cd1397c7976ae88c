// De minimis benefits: the catalogue of groups (`DeminimisGroup`, table
// `deminimis_groups`: a kind of small benefit, the period its limit runs over
// and whether it is taxable) and the benefits given to employees
// (`Deminimis`, table `deminimis`), once or as a monthly series. An
// employee's limit per group lives in the allowance list of the employee
// record (`Staff::Allowances`). Each record is also its service type: routes
// under /deminimisgroups (deminimis_groups.cpp) and /deminimis
// (deminimis.cpp, deminimis_import.cpp).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "api/db/record.h"
#include "api/db/sqlite.h"
#include "api/services/staff/staff_record.h"

namespace tolva::api {
class Router;
}

namespace tolva::services {

struct DeminimisGroup {
    int64_t ID = 0;
    std::string Name;       // required; not unique
    std::string Type;       // "M": the limit runs per calendar month, "A": per calendar year
    int64_t IsTaxable = 0;  // exactly 1: amounts of the group are taxable income
    db::SyncFields Sync;

    void Handler(api::Router& r);

    // Every group, by name; a read failure gives what was read.
    static std::vector<DeminimisGroup> getList(db::Conn& c);
};

// "Deminimis group not found" for an id that no live group has.
db::Result<DeminimisGroup> GetDeminimisGroupByID(db::Conn& c, int64_t id);

// One entry of an employee's allowance list: the limit of one group, per
// month or per year as the group's type says.
struct Allowance {
    int64_t ID = 0;  // the group
    double Amount = 0;
    std::string DeminimisGroupType;
};

struct Deminimis {
    int64_t ID = 0;
    std::string Date;  // YYYY-MM-DD
    int64_t StaffID = 0;
    int64_t PayrollID = 0;  // the run that took it; 0 for none
    int64_t DeminimisGroupID = 0;
    DeminimisGroup Group;                // answers: the group, filled by validation
    int64_t Confirmed = 0;               // 1 once that run is confirmed
    ::tolva::services::Staff Staff;      // answers: the employee
    int64_t IsRecurring = 0;             // request only: above 0 asks for a monthly series
    int64_t RecurringPeriod = 0;         // request only: months of the series, at most 60
    int64_t RecurringIdentificator = 0;  // the same on every row of a series; 0 on a single benefit
    std::string Description;
    double Amount = 0;  // above 0, whole cents
    Allowance Limit;    // the employee's allowance of the group, set by validation; never stored nor sent
    db::SyncFields Sync;

    void Handler(api::Router& r);
};

// The rules of a benefit, first failure answers. Date becomes its checked
// form and Amount whole cents; Group, Staff and Limit are filled. The limit
// test leaves the row `d.ID` out of the period's sum.
db::Status ValidateDeminimis(db::Conn& c, Deminimis& d);

// Period totals of the payroll, amounts summed in whole cents: the rows
// that one of `payrollIDs` holds and, with `isNoPayroll`, also those of no
// run dated from `startDate` to `endDate` (YYYY-MM-DD, both included).
// Employee id -> group name -> amount, over the rows that name a group;
// entry 0 maps every group name to 0.
db::Result<std::map<int64_t, std::map<std::string, double>>> GetEmployeesGroupedDeminimisTotalsInPeriod(
    db::Conn& c, bool isNoPayroll, const std::vector<int64_t>& payrollIDs, std::string_view startDate,
    std::string_view endDate);
// Employee id -> amount, rows with or without a group.
db::Result<std::map<int64_t, double>> GetEmployeesDeminimisTotalsInPeriod(
    db::Conn& c, bool isNoPayroll, const std::vector<int64_t>& payrollIDs, std::string_view startDate,
    std::string_view endDate);
// Both of the above from one read of the rows.
struct PeriodDeminimisSums {
    std::map<int64_t, std::map<std::string, double>> by_group;
    std::map<int64_t, double> totals;
};
db::Result<PeriodDeminimisSums> GetDeminimisSumsInPeriod(db::Conn& c, bool isNoPayroll,
                                                         const std::vector<int64_t>& payrollIDs,
                                                         std::string_view startDate, std::string_view endDate);
// One employee's rows dated in the period, whatever their run; 0 when the
// read fails.
double GetEmployeeDeminimisTotalInPeriod(db::Conn& c, std::string_view startDate, std::string_view endDate,
                                         int64_t staffID);

}  // namespace tolva::services

template <>
struct tolva::db::Table<tolva::services::DeminimisGroup> {
    using G = tolva::services::DeminimisGroup;
    using F = tolva::db::SyncField;
    static constexpr std::string_view name = "deminimis_groups";
    static constexpr auto fields =
        std::tuple{field("id", &G::ID, "integer primary key autoincrement"),
                   field("name", &G::Name, "varchar(255)").unique_name("De minimis group {} already exists"),

                   field("type", &G::Type, "varchar(1)"), field("is_taxable", &G::IsTaxable, "integer(1)"),
                   sync_fields(&G::Sync, {F::Added, F::UUID, F::Edited, F::ServerID, F::LocalID, F::SyncTime,
                                          F::IsDeleted, F::Deleted})};
};

template <>
struct tolva::db::Table<tolva::services::Allowance> {
    using A = tolva::services::Allowance;
    static constexpr auto fields = std::tuple{field("id", &A::ID), field("amount", &A::Amount),
                                              field("DeminimisGroupType", &A::DeminimisGroupType)};
};

template <>
struct tolva::db::Table<tolva::services::Deminimis> {
    using D = tolva::services::Deminimis;
    static constexpr std::string_view name = "deminimis";
    static constexpr auto fields = std::tuple{
        field("id", &D::ID, "integer primary key autoincrement"),
        field("date", &D::Date, "varchar(20)"),
        field("staff_id", &D::StaffID, "integer").ref<services::Staff>(),
        field("payroll_id", &D::PayrollID, "integer").ref("Payroll").may_be_empty(),
        field("deminimis_group_id", &D::DeminimisGroupID, "integer").ref<services::DeminimisGroup>(),
        field("deminimis_group", &D::Group).json_only(),
        field("confirmed", &D::Confirmed, "integer"),
        field("staff", &D::Staff).json_only(),
        field("is_recurring", &D::IsRecurring).json_only(),
        field("recurring_period", &D::RecurringPeriod).json_only(),
        field("recurring_identificator", &D::RecurringIdentificator, "integer"),
        field("description", &D::Description, "varchar(255)"),
        field("amount", &D::Amount, "double(10,2)"),
        sync_fields(&D::Sync)};
    static constexpr std::array indexes = {
        index_on("idx_deminimis_staff_group_date", "staff_id, deminimis_group_id, date"),
        index_on("idx_deminimis_payroll", "payroll_id")};
};

TOLVA_STORED_RECORD_EXTERN(tolva::services::DeminimisGroup);
TOLVA_RECORD_EXTERN(tolva::services::Allowance);
TOLVA_STORED_RECORD_EXTERN(tolva::services::Deminimis);
