// The Philippine statutory tables of a company, one row per bracket: SSS
// contributions (`SSContribution`), PhilHealth premiums (`PhilHealth`),
// Pag-IBIG contributions (`PhPagIbig`), withholding tax on compensation
// (`WithHoldingTax`, brackets per salary type) and the annual income tax
// (`IncomeTax`). A range holds both ends; a range end of -1 marks the open top
// bracket. Ranges may overlap or leave gaps: the lookups of
// api/payroll/brackets.h settle which row an amount belongs to. Each record
// is also its service type (routes in statutory_tables.cpp); the lookups the
// payroll makes on them are in statutory_tables.h.
#pragma once

#include <cstdint>
#include <string>

#include "api/db/record.h"

namespace tolva::api {
class Router;
}

namespace tolva::services {

// Routes under /ssc. A company of business type "HOUSEHOLD" keeps the
// household employers' schedule in the same table.
struct SSContribution {
    int64_t ID = 0;
    double RangeStart = 0;  // monthly compensation
    double RangeEnd = 0;
    double ERContribution = 0;
    double EEContribution = 0;
    double ECContribution = 0;
    double ERMandatoryProvidentFund = 0;
    double EEMandatoryProvidentFund = 0;
    db::SyncFields Sync;

    void Handler(api::Router& r);
};

// Routes under /ph_philhealth. The premium is a percent of the monthly basic
// pay, capped at MaxPremium and split equally.
struct PhilHealth {
    int64_t ID = 0;
    double RangeStart = 0;
    double RangeEnd = 0;
    int64_t Percentage = 0;      // whole percent; the database lookup's rate
    double PercentageFloat = 0;  // takes the place of Percentage in memory when above 0
    double MinPremium = 0;       // stored and compared only
    double MaxPremium = 0;
    db::SyncFields Sync;

    void Handler(api::Router& r);
};

// Routes under /phpagibig.
struct PhPagIbig {
    int64_t ID = 0;
    double Rangestart = 0;
    double Rangeend = 0;
    double MaxValue = 0;  // cap of each share, on the open top bracket only
    int64_t Eeshare = 0;  // whole percent of the compensation
    int64_t Ershare = 0;
    db::SyncFields Sync;

    void Handler(api::Router& r);
};

// Routes under /withholdingtax; taxable compensation of one pay period.
struct WithHoldingTax {
    int64_t ID = 0;
    double Rangestart = 0;
    double Rangeend = 0;
    std::string Type;  // "D", "W", "SM" or "M"
    double Tax = 0;    // base tax
    int64_t Active = 0;
    int64_t OverPercentage = 0;
    db::SyncFields Sync;

    void Handler(api::Router& r);
};

// Routes under /incometax; annual taxable income.
struct IncomeTax {
    int64_t ID = 0;
    double Rangestart = 0;
    double Rangeend = 0;
    double Tax = 0;
    int64_t OverPercentage = 0;
    db::SyncFields Sync;

    void Handler(api::Router& r);
};

}  // namespace tolva::services

// The lookups select the live row with the greatest range start at or below
// an amount; each index carries what that read and its order need.
template <>
struct tolva::db::Table<tolva::services::SSContribution> {
    using S = tolva::services::SSContribution;
    static constexpr std::string_view name = "ss_contributions";
    static constexpr auto fields =
        std::tuple{field("id", &S::ID, "integer primary key autoincrement"),
                   field("range_start", &S::RangeStart, "double(10,2)"),
                   field("range_end", &S::RangeEnd, "double(10,2)"),
                   field("er_contribution", &S::ERContribution, "double(10,2)"),
                   field("ee_contribution", &S::EEContribution, "double(10,2)"),
                   field("ec_contribution", &S::ECContribution, "double(10,2)"),
                   field("er_mandatory_provident_fund", &S::ERMandatoryProvidentFund, "double(10,2)"),
                   field("ee_mandatory_provident_fund", &S::EEMandatoryProvidentFund, "double(10,2)"),
                   sync_fields(&S::Sync)};
    static constexpr std::array indexes = {index_on("idx_ss_contributions_range", "range_start, deleted")};
};
TOLVA_STORED_RECORD_EXTERN(tolva::services::SSContribution);

template <>
struct tolva::db::Table<tolva::services::PhilHealth> {
    using P = tolva::services::PhilHealth;
    static constexpr std::string_view name = "phil_healths";
    static constexpr auto fields = std::tuple{field("id", &P::ID, "integer primary key autoincrement"),
                                              field("range_start", &P::RangeStart, "double(10,2)"),
                                              field("range_end", &P::RangeEnd, "double(10,2)"),
                                              field("percentage", &P::Percentage, "integer"),
                                              field("percentage_float", &P::PercentageFloat, "double(10,2)"),
                                              field("min_premium", &P::MinPremium, "double(10,2)"),
                                              field("max_premium", &P::MaxPremium, "double(10,2)"),
                                              sync_fields(&P::Sync)};
    static constexpr std::array indexes = {index_on("idx_phil_healths_range", "range_start, deleted")};
};
TOLVA_STORED_RECORD_EXTERN(tolva::services::PhilHealth);

template <>
struct tolva::db::Table<tolva::services::PhPagIbig> {
    using P = tolva::services::PhPagIbig;
    static constexpr std::string_view name = "ph_pag_ibigs";
    static constexpr auto fields =
        std::tuple{field("id", &P::ID, "integer primary key autoincrement"),
                   field("range_start", &P::Rangestart, "double(10,2)").col("rangestart"),
                   field("range_end", &P::Rangeend, "double(10,2)").col("rangeend"),
                   field("max_value", &P::MaxValue, "double(10,2)"),
                   field("ee_share", &P::Eeshare, "integer").col("eeshare"),
                   field("er_share", &P::Ershare, "integer").col("ershare"),
                   sync_fields(&P::Sync)};
    static constexpr std::array indexes = {index_on("idx_ph_pag_ibigs_range", "rangestart, deleted")};
};
TOLVA_STORED_RECORD_EXTERN(tolva::services::PhPagIbig);

template <>
struct tolva::db::Table<tolva::services::WithHoldingTax> {
    using W = tolva::services::WithHoldingTax;
    static constexpr std::string_view name = "with_holding_taxes";
    static constexpr auto fields = std::tuple{
        field("id", &W::ID, "integer primary key autoincrement"),
        field("range_start", &W::Rangestart, "double(10,2)").col("rangestart"),
        field("range_end", &W::Rangeend, "double(10,2)").col("rangeend"),
        field("type", &W::Type, "varchar(2)"),
        field("withholding_tax", &W::Tax, "double(10,2)").col("tax"),
        field("active", &W::Active, "integer(1)"),
        field("withholding_tax_over_percentage", &W::OverPercentage, "integer").col("over_percentage"),
        sync_fields(&W::Sync)};
    static constexpr std::array indexes = {
        index_on("idx_with_holding_taxes_range", "type, rangestart, deleted")};
};
TOLVA_STORED_RECORD_EXTERN(tolva::services::WithHoldingTax);

template <>
struct tolva::db::Table<tolva::services::IncomeTax> {
    using I = tolva::services::IncomeTax;
    static constexpr std::string_view name = "income_taxes";
    static constexpr auto fields =
        std::tuple{field("id", &I::ID, "integer primary key autoincrement"),
                   field("range_start", &I::Rangestart, "double(10,2)").col("rangestart"),
                   field("range_end", &I::Rangeend, "double(10,2)").col("rangeend"),
                   field("income_tax", &I::Tax, "double(10,2)").col("tax"),
                   field("income_tax_over_percentage", &I::OverPercentage, "integer").col("over_percentage"),
                   sync_fields(&I::Sync, {SyncField::Added, SyncField::UUID, SyncField::Edited,
                                          SyncField::ServerID, SyncField::SyncTime, SyncField::Deleted,
                                          SyncField::LocalID, SyncField::IsDeleted})};
    static constexpr std::array indexes = {index_on("idx_income_taxes_range", "rangestart, deleted")};
};
TOLVA_STORED_RECORD_EXTERN(tolva::services::IncomeTax);
