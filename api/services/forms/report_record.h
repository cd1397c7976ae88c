// One stored tax form (`Report`, table `reports`): a BIR 1601-C, 1604-C,
// 2316 certificate or 1604-C alphalist, built as a draft by its form's
// builder from the payroll and the forms confirmed before, then confirmed
// and its remittance recorded. `data_json` holds what the form prints.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "api/db/record.h"
#include "api/services/staff/staff_record.h"

namespace tolva::services {

struct Report {
    int64_t ID = 0;
    std::string Name;  // the form: "BIR1601C", "BIR1604C", "BIR2316", "BIR1604CALPHALIST"
    std::string Country;
    std::string Submission;
    int64_t IsAccounting = 0;
    int64_t IsPayroll = 0;
    int64_t Year = 0;     // a 1601-C, 1604-C or alphalist; 0 on a 2316
    int64_t Month = 0;    // a 1601-C: 1..12
    int64_t StaffID = 0;  // a 2316's employee
    Staff Empoyee;        // the list's employee of a 2316; empty elsewhere
    std::string StartDate;
    std::string EndDate;
    std::string DataJSON;
    std::string Status;  // "D" draft, "C" confirmed
    std::string PaymentDate;
    std::string PaymentRef;
    db::SyncFields Sync;
};

// The form names, as requests and records spell them.
inline constexpr std::string_view kFormBIR1601C = "BIR1601C";
inline constexpr std::string_view kFormBIR1604C = "BIR1604C";
inline constexpr std::string_view kFormBIR2316 = "BIR2316";
inline constexpr std::string_view kFormAlphalist = "BIR1604CALPHALIST";

inline constexpr std::string_view kReportDraft = "D";
inline constexpr std::string_view kReportConfirmed = "C";

}  // namespace tolva::services

template <>
struct tolva::db::Table<tolva::services::Report> {
    using R = tolva::services::Report;
    static constexpr std::string_view name = "reports";
    static constexpr auto fields =
        db::Fields{field("id", &R::ID, "integer primary key autoincrement"),
                   field("name", &R::Name, "varchar(50)"),
                   field("country", &R::Country, "varchar(2)"),
                   field("submission", &R::Submission, "varchar(30)"),
                   field("is_accounting", &R::IsAccounting, "integer"),
                   field("is_payroll", &R::IsPayroll, "integer"),
                   field("year", &R::Year, "integer"),
                   field("month", &R::Month, "integer"),
                   field("staff_id", &R::StaffID, "integer").ref<tolva::services::Staff>(),
                   field("employee", &R::Empoyee).json_only(),
                   field("start_date", &R::StartDate, "varchar(30)"),
                   field("end_date", &R::EndDate, "varchar(30)"),
                   field("data_json", &R::DataJSON, "text"),
                   field("status", &R::Status, "varchar(1)"),
                   field("payment_date", &R::PaymentDate, "varchar(10)"),
                   field("payment_ref", &R::PaymentRef, "varchar(30)"),
                   sync_fields(&R::Sync, {SyncField::Added, SyncField::UUID, SyncField::Edited,
                                          SyncField::ServerID, SyncField::LocalID, SyncField::SyncTime,
                                          SyncField::Deleted, SyncField::IsDeleted})};
};
TOLVA_STORED_RECORD_EXTERN(tolva::services::Report);
