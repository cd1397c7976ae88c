#include "api/services/provisioning/defaults.h"

#include "api/db/orm.h"
#include "api/services/core/company_record.h"

namespace tolva::services {
namespace {

// Each provisioning issue fills its writer in place.
const DefaultWriter kWriters[] = {
    {"InsertAccounts", "Error: %s", nullptr},
    {"InsertDefaultCountries", "Error countries: %s", nullptr},
    {"InsertCashFlowStatments", "Error: %s", nullptr},
    {"InsertIncomeStatements", "Error: %s", nullptr},
    {"InsertDefaultPaymentMethods", "Error: %s", nullptr},
    {"CreateDefaultsByCountry", "Error: %s", nullptr},
    {"InsertDefaultWithholdingTaxes", "Error: %s", nullptr},
    {"InsertDefaultExtendedWithholdingTaxes", "Error: %s", nullptr},
    {"InsertDefaultOvertimeRates", "Error: %s", nullptr},
    {"InsertDefaultSSContributions", "Error: %s", nullptr},
    {"InsertDefaultPagIbigContributions", "Error: %s", nullptr},
    {"InsertDefaultIncomeTaxes", "Error: %s", nullptr},
    {"InsertDefaultTemplates", "Error: %s", nullptr},
    {"InsertDefaultVATCodes", "Error: %s", nullptr},
    {"InsertDefaultAccountingYear", "Error: %s", nullptr},
};

}  // namespace

std::expected<void, std::string> SetCompanyDataFromCertificate(db::Database& database,
                                                               const std::string& name,
                                                               const std::string& country) {
    return database.write([&](db::Conn& c) -> db::Status {
        Company company;
        company.Name = name;
        company.Country = country;
        return db::insert(c, company);
    });
}

std::span<const DefaultWriter> DefaultDataWriters() {
    return kWriters;
}

}  // namespace tolva::services
