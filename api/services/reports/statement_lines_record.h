// The statement lines that accounts point into: the income-statement lines
// (`IS`, table `is`) and the cash-flow sections and lines
// (`CashFlowStatements`, table `cash_flow_statements`). The statements
// compute their totals on demand; the stored columns hold 0.
#pragma once

#include <cstdint>
#include <string>

#include "api/db/record.h"

namespace tolva::api {
// Describes two stored records and one that exists only in answers, each a plain struct paired
// with a `Table` specialization that maps its members to column and JSON names. A specialization
// with a `name` has a table and goes through the stored macro; the one without uses the plain
// macro. Each extern line pairs with a build line in records.cpp, so a new record needs both.
// Nested accounts and child lines live in memory only, to be sent inside their parent.
class Router;
}

namespace tolva::services {

// One account within an income-statement line (not stored).
struct ISAccounts {
    int64_t AccountID = 0;
    int64_t IncStateID = 0;
    std::string Name;
    std::string Code;
    double Debit = 0;
    double Credit = 0;
    double Total = 0;
    double TotalAccumulated = 0;
};

// One income-statement line.
struct IS {
    int64_t ID = 0;
    std::string Name;
    std::string Type;  // "REVENUES", "EXPENSES" or "INVESTMENTS"
    int64_t Sorting = 0;
    double Total = 0;
    double TotalAccumulated = 0;
    // Has no column (json_only below) and is sent as `revenues_accounts` for every line type,
    // expenses and investments included.
    json::NullableList<ISAccounts> Accounts;
    db::SyncFields Sync;
};

// A cash-flow section (ParentID 0) or one of its lines.
struct CashFlowStatements {
    int64_t ID = 0;
    std::string Name;
    int64_t ParentID = 0;
    // A vector of the still incomplete type is allowed since C++17, so a section can hold its
    // lines by value.
    std::vector<CashFlowStatements> Statements;
    double Total = 0;
    db::SyncFields Sync;

    // GET /cashflowstatements (cash_flow.cpp).
    void Handler(api::Router& r);
};

}  // namespace tolva::services

template <>
struct tolva::db::Table<tolva::services::ISAccounts> {
    using A = tolva::services::ISAccounts;
    // These keys are spelled like the members, unlike the snake_case names of the two records
    // below.
    static constexpr auto fields =
        db::Fields{field("AccountID", &A::AccountID), field("IncStateID", &A::IncStateID),
                   field("Name", &A::Name),           field("Code", &A::Code),
                   field("Debit", &A::Debit),         field("Credit", &A::Credit),
                   field("Total", &A::Total),         field("TotalAccumulated", &A::TotalAccumulated)};
};
TOLVA_RECORD_EXTERN(tolva::services::ISAccounts);

template <>
struct tolva::db::Table<tolva::services::IS> {
    using L = tolva::services::IS;
    static constexpr std::string_view name = "is";
    static constexpr auto fields = db::Fields{field("id", &L::ID, "integer primary key autoincrement"),
                                              field("name", &L::Name, "varchar(30)"),
                                              field("type", &L::Type, "varchar(20)"),
                                              field("sorting", &L::Sorting, "integer(2)"),
                                              field("total", &L::Total, "real"),
                                              field("total_accumulated", &L::TotalAccumulated, "real"),
                                              field("revenues_accounts", &L::Accounts).json_only(),
                                              sync_fields(&L::Sync)};
};
TOLVA_STORED_RECORD_EXTERN(tolva::services::IS);

template <>
struct tolva::db::Table<tolva::services::CashFlowStatements> {
    using L = tolva::services::CashFlowStatements;
    static constexpr std::string_view name = "cash_flow_statements";
    // `parent_id` refers back to this same table. It and `total` lack omitempty, so a section's 0
    // is still sent, while a line without children has no `statements` key.
    static constexpr auto fields =
        db::Fields{field("id", &L::ID, "integer primary key autoincrement").omitempty(),
                   field("name", &L::Name, "varchar(30)").omitempty(),
                   field("parent_id", &L::ParentID, "integer").ref<services::CashFlowStatements>(),
                   field("statements", &L::Statements).json_only().omitempty(),
                   field("total", &L::Total, "real"),
                   sync_fields(&L::Sync)};
};
TOLVA_STORED_RECORD_EXTERN(tolva::services::CashFlowStatements);
