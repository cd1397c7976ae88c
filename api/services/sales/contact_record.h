// Customers and vendors share one table (`Contact`, table `contacts`). The
// route family a contact was last created or updated through (/customers or
// /vendors) marks its side. The record is also the service type: Handler
// registers /customers, /vendors (with their imports) and the picker /contact
// (contacts.cpp, contact_import.cpp).
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "api/db/record.h"
#include "api/db/record_members.h"
#include "api/db/sqlite.h"
#include "api/services/ledger/accounts_record.h"
#include "api/services/ledger/country_record.h"

namespace tolva::api {
class Router;
}

namespace tolva::services {

struct Contact {
    int64_t ID = 0;
    std::string Name;   // company or trading name; may be empty beside a person's names
    std::string Label;  // every answer sets it by the label rule (AddLabel)
    std::string FirstName;
    std::string LastName;
    std::string Email;
    std::string Tin;
    std::string RegNo;
    std::string VatNo;
    std::string Phone;
    std::string Address;
    std::string City;
    std::string State;
    std::string PostalCode;
    int64_t CountryID = 0;               // 0 = none
    ::tolva::services::Country Country;  // loaded by list and get
    std::string Notes;
    int64_t IsCustomer = 0;
    int64_t IsVendor = 0;
    db::SyncFields Sync;
    int64_t AccountReceivableID = 0;     // 0 = the documents take the INVOICE default account
    Accounts AccountReceivable;          // loaded by list and get
    int64_t AccountPayableID = 0;        // 0 = the PURCHASE_INVOICE default account
    Accounts AccountPayable;             // loaded by list and get
    std::string AccountReceivableLabel;  // words after the name of the receivable account made at creation
    std::string AccountPayableLabel;

    TOLVA_RECORD_MEMBERS(Contact);

    void Handler(api::Router& r);
};

// The label rule: the name alone, the first and last name, or
// "name | first last" when all three are set; any other combination keeps
// the label as it is.
void AddLabel(Contact& contact);
std::vector<Contact>& AddLabels(std::vector<Contact>& contacts);

// The live contact with that id; "Contact not found" when there is none.
db::Result<Contact> GetContactByID(db::Conn& c, int64_t id);
// Every live contact, labelled, by id.
db::Result<std::vector<Contact>> GetAllContacts(db::Conn& c);

// The delete guard: the first document family that names the contact, as
// its refusal text. Families whose tables do not exist yet name nobody.
db::Status IsContactUsed(db::Conn& c, int64_t id);

}  // namespace tolva::services

template <>
struct tolva::db::Table<tolva::services::Contact> {
    using C = tolva::services::Contact;
    static constexpr std::string_view name = "contacts";
    static constexpr auto fields = db::Fields{
        field("id", &C::ID, "integer primary key autoincrement"),
        field("name", &C::Name, "varchar(30)"),
        field("label", &C::Label, "text"),
        field("firstname", &C::FirstName, "varchar(30)").col("first_name"),
        field("lastname", &C::LastName, "varchar(30)").col("last_name"),
        field("email", &C::Email, "varchar(50)"),
        field("tin", &C::Tin, "varchar(25)"),
        field("regno", &C::RegNo, "varchar(20)").col("reg_no"),
        field("vatno", &C::VatNo, "varchar(20)").col("vat_no"),
        field("phone", &C::Phone, "varchar(20)"),
        field("address", &C::Address, "varchar(30)"),
        field("city", &C::City, "varchar(20)"),
        field("state", &C::State, "varchar(20)"),
        field("postalcode", &C::PostalCode, "varchar(15)").col("postal_code"),
        field("country_id", &C::CountryID, "integer").ref<services::Country>(),
        field("country", &C::Country).json_only(),
        field("notes", &C::Notes, "varchar(250)"),
        field("is_customer", &C::IsCustomer, "integer(1)"),
        field("is_vendor", &C::IsVendor, "integer(1)"),
        sync_fields(&C::Sync,
                    {SyncField::Added, SyncField::UUID, SyncField::Edited, SyncField::ServerID,
                     SyncField::LocalID, SyncField::SyncTime, SyncField::Deleted, SyncField::IsDeleted}),
        field("account_receivable_id", &C::AccountReceivableID, "integer")
            .ref<services::Accounts>()
            .may_be_empty(),
        field("account_receivable", &C::AccountReceivable).json_only(),
        field("account_payable_id", &C::AccountPayableID, "integer").ref<services::Accounts>().may_be_empty(),
        field("account_payable", &C::AccountPayable).json_only(),
        field("account_receivable_label", &C::AccountReceivableLabel, "text"),
        field("account_payable_label", &C::AccountPayableLabel, "text")};
    // The picker pages through vendors, then customers, in id order.
    static constexpr std::array indexes = {
        index_on("idx_contacts_picker", "is_vendor DESC, id").where(TOLVA_LIVE_ROW)};
};
TOLVA_STORED_RECORD_EXTERN(tolva::services::Contact);
