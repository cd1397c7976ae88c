// The chart of accounts: `Accounts` (table `accounts`), a tree through
// `Parent`. The record is also the service type: Handler registers the
// routes under /accounts (accounts.cpp). The look-ups that documents call
// while they post are declared in accounts.h.
#pragma once

#include <cstdint>
#include <string>

#include "api/db/record.h"
#include "api/db/record_members.h"
#include "api/services/reports/statement_lines_record.h"

namespace tolva::api {
class Router;
}

namespace tolva::services {

// The four account types.
inline constexpr const char* kAccountTypeAssets = "BSL";       // balance sheet, assets side
inline constexpr const char* kAccountTypeLiabilities = "BSR";  // balance sheet, liabilities and equity
inline constexpr const char* kAccountTypeRevenues = "ISR";     // income statement, revenues
inline constexpr const char* kAccountTypeExpenses = "ISE";     // income statement, expenses
bool IsAccountType(std::string_view type);

// The short form of an account, answered as a sub-account's `parentAccount`.
struct IncState {
    int64_t ID = 0;
    std::string Name;
    int64_t Parent = 0;
    std::string Code;
    std::string Type;
};

struct Accounts {
    int64_t ID = 0;
    std::string Name;
    int64_t Parent = 0;                         // 0 = top level
    ::tolva::services::IncState ParentAccount;  // filled by get only
    int64_t IncStateID = 0;                     // income-statement line, 0 = none
    std::string Code;                           // text; lists order by it
    std::string Type;                           // "BSL", "BSR", "ISR" or "ISE"
    std::string DefaultBalance;                 // "", "D" or "C"
    int64_t Protected = 0;                      // 1 on the groups of the default chart
    int64_t IsArchived = 0;                     // a mark only
    IS IncState;                                // the line of IncStateID; get and the tree
    json::NullableList<Accounts> Subaccounts;   // filled by the tree
    int64_t CashFlowStatementsID = 0;           // cash-flow line, 0 = none
    std::string CashFlowType;                   // "C", "D" or "DC" with a cash-flow line
    db::SyncFields Sync;

    TOLVA_RECORD_MEMBERS(Accounts);

    void Handler(api::Router& r);
};

}  // namespace tolva::services

template <>
struct tolva::db::Table<tolva::services::IncState> {
    using S = tolva::services::IncState;
    static constexpr auto fields =
        db::Fields{field("id", &S::ID), field("name", &S::Name), field("parentID", &S::Parent),
                   field("code", &S::Code), field("type", &S::Type)};
};
TOLVA_RECORD_EXTERN(tolva::services::IncState);

template <>
struct tolva::db::Table<tolva::services::Accounts> {
    using A = tolva::services::Accounts;
    static constexpr std::string_view name = "accounts";
    static constexpr auto fields =
        db::Fields{field("id", &A::ID, "integer primary key autoincrement"),
                   field("name", &A::Name, "varchar(20)"),
                   field("parentID", &A::Parent, "integer")
                       .col("parent")
                       .ref<services::Accounts>()
                       .may_be_empty(),
                   field("parentAccount", &A::ParentAccount).json_only(),
                   field("incstate_id", &A::IncStateID, "integer").col("inc_state_id").ref<services::IS>(),
                   field("code", &A::Code, "varchar(8)"),
                   field("type", &A::Type, "varchar(3)"),
                   field("default_balance", &A::DefaultBalance, "varchar(1)"),
                   field("protected", &A::Protected, "varchar(1)").omitempty(),
                   field("is_archived", &A::IsArchived, "varchar(1)"),
                   field("incstate", &A::IncState).json_only(),
                   field("accounts", &A::Subaccounts).json_only(),
                   field("cashflow_id", &A::CashFlowStatementsID, "integer")
                       .col("cash_flow_statements_id")
                       .ref<services::CashFlowStatements>(),
                   field("cashflow_type", &A::CashFlowType, "varchar(2)").col("cash_flow_type"),
                   sync_fields(&A::Sync, {SyncField::Added, SyncField::UUID, SyncField::Edited,
                                          SyncField::ServerID, SyncField::LocalID, SyncField::SyncTime,
                                          SyncField::Deleted, SyncField::IsDeleted})};
};
TOLVA_STORED_RECORD_EXTERN(tolva::services::Accounts);
