// The financial statements: income statement (/incomestatement and the
// lines at /incomestatements), balance sheet (/balancesheet) and trial
// balance (/trialbalance); the cash-flow statement is the Handler of
// `CashFlowStatements` (statement_lines_record.h). All are computed on demand
// from the confirmed journal through its day totals (journal_totals.h);
// nothing is stored.
//
// Every statement counts only rows of live journal entries with status "C",
// takes an account's balance as its debits minus its credits and compares
// dates as "YYYY-MM-DD" text, ranges including both ends.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "api/db/database.h"
#include "api/db/record.h"
#include "api/services/ledger/accounts_record.h"
#include "api/services/reports/statement_lines_record.h"

namespace tolva::api {
class Router;
}

namespace tolva::services {

struct IncomeStatement {
    std::vector<IS> Revenues;
    std::vector<IS> Expenses;
    std::vector<IS> Investments;
    double RevenuesTotal = 0;
    double ExpensesTotal = 0;  // positive for expenses
    double InvestmentsTotal = 0;
    double RevenuesTotalAccumulated = 0;
    double ExpensesTotalAccumulated = 0;
    double InvestmentsTotalAccumulated = 0;
    double OperatingProfit = 0;
    double OperatingProfitAccumulated = 0;
    double Total = 0;
    double TotalAccumulated = 0;
    std::string AccumulateFromDate;  // 1 January of the start date's year

    void Handler(api::Router& r);
};

// The income statement from `start` to `end` (both included) when `period`
// is set, else of everything dated before `start`; the year-to-date figures
// always run from 1 January of the start date's year to `end`. Empty dates
// default to the first day of the current month and today; a malformed one
// answers the date parser's text.
db::Result<IncomeStatement> getIncomingStatement(db::Database& database, std::string_view start,
                                                 std::string_view end, bool period);

// One balance-sheet account with its sub-accounts; amounts include the whole
// subtree, and BSR amounts are negated so that credit balances are positive.
struct BalanceSheetTransaction {
    int64_t ID = 0;
    int64_t Parent = 0;  // not sent
    std::string Code;
    std::string Type;
    std::string Name;
    double Total = 0;     // Previous + Change
    double Previous = 0;  // dated before the start date
    double Change = 0;    // dated from the start date to the end date
    json::NullableList<BalanceSheetTransaction> SubTransactions;
};

struct BalanceSheet {
    std::vector<BalanceSheetTransaction> Accounts;
    double BSLTotal = 0;
    double BSRTotal = 0;
    double BSLTotalPrev = 0;
    double BSRTotalPrev = 0;
    double BSLTotalChange = 0;
    double BSRTotalChange = 0;

    void Handler(api::Router& r);
};

// One account of the trial balance; each pair is netted to one side.
struct TrialBalance {
    int64_t ID = 0;              // always 0
    services::Accounts Account;  // only id, name, code and type are filled
    double InitialDebit = 0;
    double InitialCredit = 0;
    double TurnoverDebit = 0;
    double TurnoverCredit = 0;
    double FinalDebit = 0;
    double FinalCredit = 0;

    void Handler(api::Router& r);
};

struct TrialBalanceTotals {
    double IntialDebit = 0;
    double IntialCredit = 0;
    double TurnoverDebit = 0;
    double TurnoverCredit = 0;
    double FinalDebit = 0;
    double FinalCredit = 0;
};

struct TrialBalanceResponse {
    std::vector<TrialBalance> TrialBalances;    // BSL and BSR accounts, by code
    std::vector<TrialBalance> RETrialBalances;  // every other account, by code
    TrialBalanceTotals BalanceTotals;
};

// The computations behind the routes, on checked dates, for callers that
// hold the database (the benchmark, other reports).
db::Result<BalanceSheet> ComputeBalanceSheet(db::Database& database, const std::string& start,
                                             const std::string& end);
db::Result<TrialBalanceResponse> ComputeTrialBalance(db::Database& database, const std::string& start,
                                                     const std::string& end);
db::Result<std::vector<CashFlowStatements>> ComputeCashFlow(db::Database& database, const std::string& start,
                                                            const std::string& end);

}  // namespace tolva::services

template <>
struct tolva::db::Table<tolva::services::IncomeStatement> {
    using S = tolva::services::IncomeStatement;
    static constexpr auto fields =
        db::Fields{field("revenues", &S::Revenues),
                   field("expenses", &S::Expenses),
                   field("investments", &S::Investments),
                   field("revenues_total", &S::RevenuesTotal),
                   field("expenses_total", &S::ExpensesTotal),
                   field("investments_total", &S::InvestmentsTotal),
                   field("revenues_total_accumulated", &S::RevenuesTotalAccumulated),
                   field("expenses_total_accumulated", &S::ExpensesTotalAccumulated),
                   field("investments_total_accumulated", &S::InvestmentsTotalAccumulated),
                   field("operating_profit", &S::OperatingProfit),
                   field("operating_profit_accumulated", &S::OperatingProfitAccumulated),
                   field("total", &S::Total),
                   field("total_accumulated", &S::TotalAccumulated),
                   field("accumulated_from_date", &S::AccumulateFromDate)};
};

template <>
struct tolva::db::Table<tolva::services::BalanceSheetTransaction> {
    using T = tolva::services::BalanceSheetTransaction;
    static constexpr auto fields = db::Fields{field("account_id", &T::ID),
                                              field("Parent", &T::Parent).column_only(),
                                              field("code", &T::Code),
                                              field("type", &T::Type),
                                              field("name", &T::Name),
                                              field("total", &T::Total),
                                              field("previous", &T::Previous),
                                              field("change", &T::Change),
                                              field("subtransactions", &T::SubTransactions)};
};

template <>
struct tolva::db::Table<tolva::services::BalanceSheet> {
    using S = tolva::services::BalanceSheet;
    static constexpr auto fields = db::Fields{field("accounts", &S::Accounts),
                                              field("bsl_total", &S::BSLTotal),
                                              field("bsr_total", &S::BSRTotal),
                                              field("bsl_total_prev", &S::BSLTotalPrev),
                                              field("bsr_total_prev", &S::BSRTotalPrev),
                                              field("bsl_total_change", &S::BSLTotalChange),
                                              field("bsr_total_change", &S::BSRTotalChange)};
};

template <>
struct tolva::db::Table<tolva::services::TrialBalance> {
    using T = tolva::services::TrialBalance;
    static constexpr auto fields = db::Fields{field("id", &T::ID),
                                              field("account", &T::Account),
                                              field("initial_debit", &T::InitialDebit),
                                              field("initial_credit", &T::InitialCredit),
                                              field("turnover_debit", &T::TurnoverDebit),
                                              field("turnover_credit", &T::TurnoverCredit),
                                              field("final_debit", &T::FinalDebit),
                                              field("final_credit", &T::FinalCredit)};
};

template <>
struct tolva::db::Table<tolva::services::TrialBalanceTotals> {
    using T = tolva::services::TrialBalanceTotals;
    static constexpr auto fields =
        db::Fields{field("initial_debit", &T::IntialDebit),    field("initial_credit", &T::IntialCredit),
                   field("turnover_debit", &T::TurnoverDebit), field("turnover_credit", &T::TurnoverCredit),
                   field("final_debit", &T::FinalDebit),       field("final_credit", &T::FinalCredit)};
};

template <>
struct tolva::db::Table<tolva::services::TrialBalanceResponse> {
    using T = tolva::services::TrialBalanceResponse;
    static constexpr auto fields =
        db::Fields{field("trial_balances", &T::TrialBalances),
                   field("re_trial_balances", &T::RETrialBalances), field("totals", &T::BalanceTotals)};
};
