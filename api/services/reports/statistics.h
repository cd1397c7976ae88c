// The dashboard (GET /stats): income and expense of the last twelve months,
// last week's sales by weekday, the state of the open invoices, the balances
// of the bank accounts and cash registers, the employer's contributions and
// the hours worked. Every figure is computed on each call from the clock's
// today; a figure whose read fails stays at zero (or its list empty) and the
// others are still answered.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "api/db/record.h"
#include "api/services/purchases/means_record.h"

namespace tolva::api {
class Router;
}

namespace tolva::services {

struct IncomeExpenses {
    std::vector<std::string> Period;  // "Jan".."Dec", oldest first, ending with the current month
    std::vector<double> Income;
    std::vector<double> Expense;
};

struct WeekStruct {
    double Monday = 0, Tuesday = 0, Wednesday = 0, Thursday = 0, Friday = 0, Saturday = 0, Sunday = 0;
};

struct InvoicesStatus {
    double Unpaid = 0, Overdue = 0, Notdue = 0, Paid = 0;
};

struct Bank {
    int64_t ID = 0;
    services::BankAccounts BankAccounts;
    double Balance = 0;
};

struct POS {
    int64_t ID = 0;
    services::CashRegisters CashRegisters;
    double Balance = 0;
};

struct ErContribution {
    std::string Label;
    double Amount = 0;
};

struct WorkingHours {
    double CurrentRegularHours = 0, CurrentOTHours = 0, CurrentHolidayHours = 0;
    double PreviousRegularHours = 0, PreviousOTHours = 0, PreviousHolidayHours = 0;
};

struct Statistics {
    services::IncomeExpenses IncomeExpenses;
    WeekStruct Sales;
    InvoicesStatus Invoices;
    std::vector<Bank> Banks;
    std::vector<POS> Pos;
    std::vector<ErContribution> ErPreviousContribution;
    std::vector<ErContribution> ErPredictableContribution;
    services::WorkingHours WorkingHours;

    void Handler(api::Router& r);
};

// Monday and Sunday ("YYYY-MM-DD") of the ISO week before the one of the
// UTC day given.
struct WeekRange {
    std::string monday, sunday;
};
WeekRange LastWeekDates(const std::string& utc_today);

}  // namespace tolva::services

template <>
struct tolva::db::Table<tolva::services::IncomeExpenses> {
    using T = tolva::services::IncomeExpenses;
    static constexpr auto fields =
        db::Fields{field("period", &T::Period), field("income", &T::Income), field("expense", &T::Expense)};
};

template <>
struct tolva::db::Table<tolva::services::WeekStruct> {
    using T = tolva::services::WeekStruct;
    static constexpr auto fields = db::Fields{
        field("monday", &T::Monday),     field("tuesday", &T::Tuesday), field("wednesday", &T::Wednesday),
        field("thursday", &T::Thursday), field("friday", &T::Friday),   field("saturday", &T::Saturday),
        field("sunday", &T::Sunday)};
};

template <>
struct tolva::db::Table<tolva::services::InvoicesStatus> {
    using T = tolva::services::InvoicesStatus;
    static constexpr auto fields = db::Fields{field("unpaid", &T::Unpaid), field("overdue", &T::Overdue),
                                              field("notdue", &T::Notdue), field("paid", &T::Paid)};
};

template <>
struct tolva::db::Table<tolva::services::Bank> {
    using T = tolva::services::Bank;
    static constexpr auto fields = db::Fields{field("id", &T::ID), field("bank_account", &T::BankAccounts),
                                              field("balance", &T::Balance)};
};

template <>
struct tolva::db::Table<tolva::services::POS> {
    using T = tolva::services::POS;
    static constexpr auto fields = db::Fields{field("id", &T::ID), field("cash_register", &T::CashRegisters),
                                              field("balance", &T::Balance)};
};

template <>
struct tolva::db::Table<tolva::services::ErContribution> {
    using T = tolva::services::ErContribution;
    static constexpr auto fields = db::Fields{field("label", &T::Label), field("amount", &T::Amount)};
};

template <>
struct tolva::db::Table<tolva::services::WorkingHours> {
    using T = tolva::services::WorkingHours;
    static constexpr auto fields = db::Fields{field("current_regular_hours", &T::CurrentRegularHours),
                                              field("current_ot_hours", &T::CurrentOTHours),
                                              field("current_holiday_hours", &T::CurrentHolidayHours),
                                              field("previous_regular_hours", &T::PreviousRegularHours),
                                              field("previous_ot_hours", &T::PreviousOTHours),
                                              field("previous_holiday_hours", &T::PreviousHolidayHours)};
};

template <>
struct tolva::db::Table<tolva::services::Statistics> {
    using T = tolva::services::Statistics;
    static constexpr auto fields =
        db::Fields{field("income_expenses", &T::IncomeExpenses),
                   field("sales", &T::Sales),
                   field("invoices", &T::Invoices),
                   field("banks", &T::Banks),
                   field("cash_registers", &T::Pos),
                   field("er_prev_contributions", &T::ErPreviousContribution),
                   field("er_predictable_contributions", &T::ErPredictableContribution),
                   field("working_hours", &T::WorkingHours)};
};
