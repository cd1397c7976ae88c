// The employee record (table `staffs`). Users name one by `employee_id`, and
// the login token carries the JSON of the user's employee. The nested
// `department` and `location` are empty records unless a read fills them
// (the list fills both, a single employee its department). The record is
// also the service type (routes under /staff, staff.cpp).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "api/db/record.h"
#include "api/db/record_members.h"
#include "api/db/sqlite.h"
#include "api/services/staff/department_record.h"

namespace tolva::api {
class Router;
}
namespace tolva::db {
class Database;
}

namespace tolva::services {

struct Staff {
    int64_t ID = 0;
    std::string FirstName;
    std::string LastName;
    std::string MiddleName;
    std::string NID;
    std::string EmployeeID;  // the company's own employee code
    std::string Tin;
    std::string Pen;
    std::string PagIBIG;
    std::string SSSNumber;
    std::string RdoCode;
    std::string DateOfBirth;
    std::string BankName;
    std::string BankAccount;
    std::string Address;
    std::string City;
    std::string Country;
    std::string PostalCode;
    std::string Phone;
    std::string Email;
    int64_t DepartmentID = 0;  // 0 = none
    ::tolva::services::Department Department;
    int64_t LocationID = 0;  // 0 = none
    ::tolva::services::Location Location;
    std::string Position;
    std::string HiredDate;
    std::string ReleasedDate;
    double BillingRateHour = 0;
    double Salary = 0;
    int64_t WorkdaysInWeek = 0;
    int64_t WorkhoursInDay = 0;
    std::string SalaryType;  // "D", "W", "SM" or "M"
    int64_t MinimumSalary = 0;
    int64_t LeaveVL = 0;
    int64_t LeaveSL = 0;
    std::string Allowances;  // JSON text, stored as sent
    int64_t IsFundedPension = 0;
    int64_t IsERunemploymentInsurance = 0;
    int64_t IsEEunemploymentInsurance = 0;
    int64_t UseTaxfreeIncome = 0;
    int64_t DontHaveSSS = 0;
    int64_t DontHavePagIbig = 0;
    int64_t DontHavePhilHealth = 0;
    std::string OrdinaryShiftStart;
    std::string OrdinaryShiftEnd;
    std::string NightShiftStart;
    std::string NightShiftEnd;
    db::SyncFields Sync;
    std::string QRCode;  // the attendance token of a single employee's answer; never written from requests
    std::string PrevEmployerName;
    std::string PrevEmployerTIN;
    std::string PrevEmployerAddress;
    std::string PrevEmployerZip;
    double PrevEmployerTaxableCompIncome = 0;
    double PrevEmployerTaxesWithheld = 0;
    std::string PrevEmploymentFrom;
    std::string PrevEmploymentTo;
    double PrevSalariesAndComp = 0;
    double PrevNonTaxable13MonthAndBenefits = 0;
    double PrevNonTaxableDeminimis = 0;
    double PrevNonTaxableSalary = 0;
    double PrevTaxableBasicSalary = 0;
    double PrevTaxable13MonthAndBenefits = 0;
    double PrevTaxableSalariesAndComp = 0;
    double PrevNonTaxableBasicMwe = 0;
    double PrevNonTaxableHolidayPayMwe = 0;
    double PrevNonTaxableOvertimePayMwe = 0;
    double PrevNonTaxableNightShiftMwe = 0;
    double PrevNonTaxableSSSPhicPagIbigMwe = 0;
    double PrevNonTaxableSalariesAndComp = 0;

    TOLVA_RECORD_MEMBERS(Staff);

    void Handler(api::Router& r);

    // Raises "wizard_employee": whether the company has any employee.
    static void CheckStatus(db::Database& database);

    // The hourly rate a fixed monthly salary amounts to: 12 x Salary over the
    // working days of a year (261 for a 5-day week, 313 for 6, 393.8 for 7,
    // 365 for any other) and WorkhoursInDay; not rounded, 0 when WorkhoursInDay is not set.
    double getHourlyRateOnFixedSalary() const;
};

// The live employee with that id, without its department and location;
// "Staff not found" when there is none.
db::Result<Staff> GetStaffByID(db::Conn& c, int64_t id);

// The employees still employed on `date` (released later, or not at all);
// with `employee_id` above 0 only that one. A failing read is returned.
db::Result<std::vector<Staff>> GetActiveByDate(db::Conn& c, std::string_view date, int64_t employee_id);

}  // namespace tolva::services

template <>
struct tolva::db::Table<tolva::services::Staff> {
    using S = tolva::services::Staff;
    static constexpr std::string_view name = "staffs";
    static constexpr auto fields = db::Fields{
        field("id", &S::ID, "integer primary key autoincrement"),
        field("firstname", &S::FirstName, "varchar(30)").col("first_name"),
        field("lastname", &S::LastName, "varchar(30)").col("last_name"),
        field("middlename", &S::MiddleName, "varchar(30)").col("middle_name"),
        field("nid", &S::NID, "varchar(20)"),
        field("employee_id", &S::EmployeeID, "varchar(20)"),
        field("tin", &S::Tin, "varchar(25)"),
        field("pen", &S::Pen, "varchar(20)"),
        field("pagibig_no", &S::PagIBIG, "varchar(20)").col("pag_ibig"),
        field("sss_no", &S::SSSNumber, "varchar(25)").col("sss_number"),
        field("rdo_code", &S::RdoCode, "varchar(25)"),
        field("dateofbirth", &S::DateOfBirth, "varchar(10)").col("date_of_birth"),
        field("bankname", &S::BankName, "varchar(30)").col("bank_name"),
        field("bankaccount", &S::BankAccount, "varchar(20)").col("bank_account"),
        field("address", &S::Address, "varchar(50)"),
        field("city", &S::City, "varchar(20)"),
        field("country", &S::Country, "varchar(20)"),
        field("postalcode", &S::PostalCode, "varchar(15)").col("postal_code"),
        field("phone", &S::Phone, "varchar(50)"),
        field("email", &S::Email, "varchar(30)"),
        field("department_id", &S::DepartmentID, "integer").ref<tolva::services::Department>().may_be_empty(),
        field("department", &S::Department).json_only(),
        field("location_id", &S::LocationID, "integer").ref<tolva::services::Location>().may_be_empty(),
        field("location", &S::Location).json_only(),
        field("position", &S::Position, "varchar(30)"),
        field("hired_date", &S::HiredDate, "varchar(10)"),
        field("released_date", &S::ReleasedDate, "varchar(10)"),
        field("billing_rate", &S::BillingRateHour, "double(10,2)").col("billing_rate_hour"),
        field("salary", &S::Salary, "double(10,2)"),
        field("workdays_in_week", &S::WorkdaysInWeek, "integer"),
        field("workhours_in_day", &S::WorkhoursInDay, "integer"),
        field("salary_type", &S::SalaryType, "varchar(2)"),
        field("minimum_salary", &S::MinimumSalary, "integer(1)"),
        field("leave_vl", &S::LeaveVL, "integer(3)"),
        field("leave_sl", &S::LeaveSL, "integer(3)"),
        field("allowances", &S::Allowances, "varchar(200)"),
        field("is_funded_pension", &S::IsFundedPension, "integer(1)"),
        field("is_er_unemployment_insurance", &S::IsERunemploymentInsurance, "integer(1)"),
        field("is_ee_unemployment_insurance", &S::IsEEunemploymentInsurance, "integer(1)"),
        field("use_taxfree_income", &S::UseTaxfreeIncome, "integer(1)"),
        field("dont_have_sss", &S::DontHaveSSS, "integer(1)"),
        field("dont_have_pagibig", &S::DontHavePagIbig, "integer(1)"),
        field("dont_have_philhealth", &S::DontHavePhilHealth, "integer(1)"),
        field("ordinary_shift_start", &S::OrdinaryShiftStart, "varchar(10)"),
        field("ordinary_shift_end", &S::OrdinaryShiftEnd, "varchar(10)"),
        field("night_shift_start", &S::NightShiftStart, "varchar(10)"),
        field("night_shift_end", &S::NightShiftEnd, "varchar(10)"),
        sync_fields(&S::Sync),
        field("qrcode", &S::QRCode, "text").col("qr_code").keep_on_update(),
        field("prev_employer_name", &S::PrevEmployerName, "varchar(200)"),
        field("prev_employer_tin", &S::PrevEmployerTIN, "varchar(20)"),
        field("prev_employer_address", &S::PrevEmployerAddress, "varchar(50)"),
        field("prev_employer_zip", &S::PrevEmployerZip, "varchar(20)"),
        field("prev_employer_taxable_comp_income", &S::PrevEmployerTaxableCompIncome, "double(10,2)"),
        field("prev_employer_taxes_withheld", &S::PrevEmployerTaxesWithheld, "double(10,2)"),
        field("prev_employment_from", &S::PrevEmploymentFrom, "varchar(10)"),
        field("prev_employment_to", &S::PrevEmploymentTo, "varchar(10)"),
        field("prev_salaries_and_comp", &S::PrevSalariesAndComp, "double(10,2)"),
        field("prev_non_taxable_13_month_and_benefits", &S::PrevNonTaxable13MonthAndBenefits, "double(10,2)"),
        field("prev_non_taxable_deminimis", &S::PrevNonTaxableDeminimis, "double(10,2)"),
        field("prev_non_taxable_salary", &S::PrevNonTaxableSalary, "double(10,2)"),
        field("prev_taxable_basic_salary", &S::PrevTaxableBasicSalary, "double(10,2)"),
        field("prev_taxable_13_month_and_benefits", &S::PrevTaxable13MonthAndBenefits, "double(10,2)"),
        field("prev_taxable_salaries_and_comp", &S::PrevTaxableSalariesAndComp, "double(10,2)"),
        field("prev_non_taxable_basic_mwe", &S::PrevNonTaxableBasicMwe, "double(10,2)"),
        field("prev_non_taxable_holiday_pay_mwe", &S::PrevNonTaxableHolidayPayMwe, "double(10,2)"),
        field("prev_non_taxable_overtime_pay_mwe", &S::PrevNonTaxableOvertimePayMwe, "double(10,2)"),
        field("prev_non_taxable_night_shift_mwe", &S::PrevNonTaxableNightShiftMwe, "double(10,2)"),
        field("prev_non_taxable_sss_phic_pagibig_mwe", &S::PrevNonTaxableSSSPhicPagIbigMwe, "double(10,2)"),
        field("prev_non_taxable_salaries_and_comp", &S::PrevNonTaxableSalariesAndComp, "double(10,2)")};
    // The list's order with the release date it filters on, live rows only:
    // a page reads this index alone, so a page costs the same whatever the
    // number of employees. The list of current employees takes those
    // released from the kept count (staff_count.h), found by the second.
    static constexpr std::array indexes = {
        index_on("idx_staffs_list", "hired_date, id, released_date, deleted").where(TOLVA_LIVE_ROW),
        index_on("idx_staffs_released", "released_date").where(TOLVA_LIVE_ROW " AND released_date <> ''")};
};
TOLVA_STORED_RECORD_EXTERN(tolva::services::Staff);
