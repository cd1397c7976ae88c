// The company profile record (table `companies`, one row). The provisioning
// writes its first row from the account file; the profile service answers and
// edits it.
#pragma once

#include <cstdint>
#include <string>

#include "api/db/record.h"
#include "api/db/record_members.h"

namespace tolva::api {
// Declared only, because Handler takes the router by reference; users of the record need not
// include the router's header.
class Router;
}

namespace tolva::services {

// The service works on the first row alone. Its answers carry ID 0, and an update takes the stored
// row's ID in place of the one sent.
struct Company {
    int64_t ID = 0;
    std::string Name;
    std::string Regno;
    std::string Vatno;
    std::string Address;
    std::string City;
    // CheckCompanyStatus compares this exactly, in upper case. With another value, or none, it
    // requires no fields and reports SUCCESS.
    std::string Country;  // "PH" or "EE"
    std::string PostalCode;
    std::string Phone;
    std::string Email;
    int64_t CurrencyID = 0;
    // Required for "PH", where "EE" requires Regno.
    std::string Tin;
    std::string RdoCode;
    std::string Pen;
    std::string PagIBIG;
    std::string SSSNumber;
    double BenefitLimitation = 0;
    std::string Locations;
    std::string SSSDeduction;  // "FP", "LP" or "EP"
    std::string PagIbigDeduction;
    std::string PhicDeduction;
    // Holds the eight synchronisation columns listed at the end of the table description.
    db::SyncFields Sync;

    TOLVA_RECORD_MEMBERS(Company);

    // The /company service (company.cpp).
    void Handler(api::Router& r);
};

}  // namespace tolva::services

template <>
struct tolva::db::Table<tolva::services::Company> {
    using C = tolva::services::Company;
    static constexpr std::string_view name = "companies";
    // A name given here is the JSON key and also the column, unless .col names another, so
    // renaming one changes both the pages' data and the stored table. SQLite does not enforce the
    // length in varchar(30); the update in company.cpp checks the text bounds before it writes.
    // Shortening a length therefore leaves longer stored texts in place, and they pass as long as
    // they are sent back unchanged.
    static constexpr auto fields =
        db::Fields{field("id", &C::ID, "integer primary key autoincrement"),
                   field("name", &C::Name, "varchar(30)"),
                   field("regno", &C::Regno, "varchar(30)"),
                   field("vatno", &C::Vatno, "varchar(30)"),
                   field("address", &C::Address, "varchar(30)"),
                   field("city", &C::City, "varchar(20)"),
                   field("country", &C::Country, "varchar(20)"),
                   field("postalcode", &C::PostalCode, "varchar(15)"),
                   field("phone", &C::Phone, "varchar(20)"),
                   field("email", &C::Email, "varchar(50)"),
                   field("currency_id", &C::CurrencyID, "integer"),
                   field("tin", &C::Tin, "varchar(25)"),
                   field("rdo_code", &C::RdoCode, "varchar(15)"),
                   field("pen", &C::Pen, "varchar(25)"),
                   field("pagibig_no", &C::PagIBIG, "varchar(20)"),
                   field("sss_no", &C::SSSNumber, "varchar(25)"),
                   field("benefit_limitation", &C::BenefitLimitation, "double(10,2)"),
                   field("locations", &C::Locations, "varchar(100)"),
                   field("sss_deduction", &C::SSSDeduction, "varchar(3)"),
                   field("pagibig_deduction", &C::PagIbigDeduction, "varchar(3)"),
                   field("phic_deduction", &C::PhicDeduction, "varchar(3)"),
                   sync_fields(&C::Sync, {SyncField::Added, SyncField::UUID, SyncField::Edited,
                                          SyncField::ServerID, SyncField::LocalID, SyncField::SyncTime,
                                          SyncField::Deleted, SyncField::IsDeleted})};
};
TOLVA_STORED_RECORD_EXTERN(tolva::services::Company);
