// The payroll driver: the time records of one period become payroll lines,
// one per employee in the order of each employee's first record. It sums
// hours and pay by pay-rate type, gathers each employee's de minimis
// benefits, deductions and adjustment, applies the company's benefit
// limitation, and has the calculator of the company's country (PH or EE)
// compute each line. It reads nothing itself: the database layer gathers the
// period's sources into a SummaryInput, and stores nothing of the result.
//
//   payroll::SummaryInput in;
//   in.start = run.DateStart; in.end = run.DateEnd;
//   in.company = {.Country = "PH", .BenefitLimitation = 90000, .schedules = ...};
//   in.month_schedules = first confirmed run of the month's schedules, if any;
//   in.entries = the time records;  in.adjustments = the run's adjustments;
//   in.absences = ...; in.deminimis = ...; in.deductions = ...;
//   in.year_other_income = ...; in.month_contributions = ...;
//   in.tables = TRY(services::LoadTimeActivityCalculator(c));
//   in.ee_history[id] = ...;            // Estonian companies, per employee
//   payroll::Summary out = payroll::ActivitiesSummary(in);
//   // out.lines[i].line: the figures; out.lines[i].activities: which
//   // entries belong to it and the pay each was given.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "api/payroll/brackets.h"
#include "api/payroll/ee_calculator.h"
#include "api/payroll/inputs.h"
#include "api/payroll/payroll_line.h"

namespace tolva::payroll {

struct Company {
    std::string Country;           // "PH" or "EE"; another computes no figures
    double BenefitLimitation = 0;  // yearly non-taxable benefits; 0: no limit
    Schedules schedules;           // the company's contribution schedules
};

// The de minimis benefits dated in the period, whatever run holds them.
struct PeriodDeminimis {
    std::map<int64_t, double> totals;  // employee id -> sum
    // Employee id -> group name -> sum, with every group of the company;
    // id 0 holds every group with 0. Empty when it could not be read: the
    // lines then carry "null".
    std::map<int64_t, std::map<std::string, double>> by_group;
    std::set<std::string> taxable_groups;  // names of the groups whose IsTaxable is 1
    // Employee id -> the period's de minimis of non-taxable groups above
    // their own ceilings (api/payroll/benefits.h).
    std::map<int64_t, double> excess;
};

// The employee deductions of the period's runs (and the unlinked ones of
// the period, when a record is unlinked).
struct PeriodDeductions {
    std::map<int64_t, DeductionSums> by_type;  // employee id -> sums by type
    // Employee id -> deduction name -> amount, with every deduction type; id 0
    // holds every name with 0. Empty when it could not be read: "null".
    std::map<int64_t, std::map<std::string, double>> by_name;
};

// An employee's stored lines of the year so far, what the thirteenth-month
// pay is a twelfth of.
struct YearPaid {
    double BasicLessPaidAbsent = 0;  // basic pay less paid absence
    double AdditionalPay = 0;        // thirteenth-month pay already granted
};

// The thirteenth-month figure of a line: a twelfth of the year's basic pay
// less paid absence, this line's included, less what was already granted,
// in cents. An employee without a stored line in the year counts from zero
// totals: a twelfth of the line's own basic pay less paid absence.
double AdditionalPayOf(const std::unordered_map<int64_t, YearPaid>& year, const PayrollLine& line);

struct SummaryInput {
    std::string start, end;  // the period, YYYY-MM-DD
    Company company;
    // The schedules of the month's first confirmed run, when the month has
    // one: they replace the company's, so that a month keeps one schedule.
    std::optional<Schedules> month_schedules;
    std::vector<TimeEntry> entries;
    std::map<int64_t, double> adjustments;  // employee id -> amount added once to the line
    std::vector<Absence> absences;          // the period's absences and tardiness, every employee
    PeriodDeminimis deminimis;
    PeriodDeductions deductions;
    // Employee id -> non-taxable benefits of the year so far in confirmed
    // runs (deminimis + additional pay - taxable other income).
    std::map<int64_t, double> year_other_income;
    // Set when the run pays the thirteenth-month pay: each line's figure
    // (AdditionalPayOf) counts with the year's other benefits against the
    // limitation, and what lies above it is taxed in this run.
    std::optional<std::unordered_map<int64_t, YearPaid>> thirteenth;
    // Employee id -> what the month's confirmed runs already took (PH).
    std::map<int64_t, EmployeeContributions> month_contributions;
    TimeActivityCalculator tables;            // PH
    std::map<int64_t, EeHistory> ee_history;  // EE: employee id -> its past
};

struct ActivityPay {
    size_t entry = 0;  // index into SummaryInput::entries
    double pay = 0;    // the record's compensation, in cents
};

struct SummaryLine {
    PayrollLine line;
    std::vector<ActivityPay> activities;  // the employee's records, in list order
};

struct Summary {
    std::vector<SummaryLine> lines;
};

Summary ActivitiesSummary(const SummaryInput& in);

}  // namespace tolva::payroll
