// A payroll run (`Payroll`, table `payrolls`): one period, from date_start to
// date_end, for the employees chosen when it is created. Time records,
// absences, employee deductions and de minimis benefits carry the id of the
// run that took them (their payroll link); the staff-time services read this
// table to refuse changes to a period that a run covers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "api/db/record.h"

namespace tolva::api {
class Router;
}

namespace tolva::services {

// One employee's adjustment of a run: the amount added to the employee's
// pay in it (`adjustment_data` holds the list of the non-zero ones).
struct PayrollAdjustment {
    int64_t EmployeeID = 0;
    double Adjustment = 0;
};

struct Payroll {
    int64_t ID = 0;
    int64_t MonthCovered = 0;  // the month the run counts in; 0: the month of DateEnd
    int64_t CutOff = 0;
    std::string DateStart;            // YYYY-MM-DD
    std::string DateEnd;              // YYYY-MM-DD
    std::vector<int64_t> Employees;   // request only: the run's employees
    std::string SalaryType;           // "D", "W", "SM" or "M", as the client sends it
    std::vector<double> Adjustments;  // request only: one amount per employee, by position
    std::string AdjustmentData;       // JSON list of the non-zero adjustments
    int64_t Year = 0;
    int64_t Month = 0;
    int64_t Confirmed = 0;            // 0 draft, 1 confirmed
    json::RawJson ActivitiesSummary;  // answer only: the run's payroll lines
    std::string SSSDeduction;         // contribution schedules copied at confirmation
    std::string PagIbigDeduction;
    std::string PhicDeduction;
    // The confirmation whose lines the run holds, a new UUID at each
    // confirmation; empty on a draft (and on runs confirmed by older
    // versions, whose lines carry none either).
    std::string Confirmation;
    db::SyncFields Sync;

    void Handler(api::Router& r);  // payroll_routes.cpp
};

}  // namespace tolva::services

template <>
struct tolva::db::Table<tolva::services::PayrollAdjustment> {
    using A = tolva::services::PayrollAdjustment;
    static constexpr auto fields =
        std::tuple{field("employee_id", &A::EmployeeID), field("adjustment", &A::Adjustment)};
};
TOLVA_RECORD_EXTERN(tolva::services::PayrollAdjustment);

template <>
struct tolva::db::Table<tolva::services::Payroll> {
    using P = tolva::services::Payroll;
    static constexpr std::string_view name = "payrolls";
    static constexpr auto fields =
        std::tuple{field("id", &P::ID, "integer primary key autoincrement"),
                   field("month_covered", &P::MonthCovered, "int"),
                   field("cut_off", &P::CutOff, "int"),
                   field("date_start", &P::DateStart, "varchar(10)"),
                   field("date_end", &P::DateEnd, "varchar(10)"),
                   field("employees", &P::Employees).json_only(),
                   field("salary_type", &P::SalaryType, "varchar(3)"),
                   field("adjustments", &P::Adjustments).json_only(),
                   field("adjustment_data", &P::AdjustmentData, "text"),
                   field("year", &P::Year, "int"),
                   field("month", &P::Month, "int"),
                   field("confirmed", &P::Confirmed, "integer"),
                   field("summary", &P::ActivitiesSummary).json_only(),
                   field("sss_deduction", &P::SSSDeduction, "varchar(3)").column_only().synced(),
                   field("pag_ibig_deduction", &P::PagIbigDeduction, "varchar(3)").column_only().synced(),
                   field("phic_deduction", &P::PhicDeduction, "varchar(3)").column_only().synced(),
                   field("confirmation", &P::Confirmation, "varchar(40)").omitempty(),
                   sync_fields(&P::Sync)};
};
TOLVA_STORED_RECORD_EXTERN(tolva::services::Payroll);
