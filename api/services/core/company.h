// The company profile service (record and routes in company_record.h): the
// country look-up other services use and the profile's setup status.
#pragma once

#include <string>

#include "api/db/database.h"
#include "api/services/core/company_record.h"

namespace tolva::services {

// The country code of the first company row; empty when there is none.
db::Result<std::string> GetCountry(db::Conn& c);
db::Result<std::string> GetCountry(db::Database& database);

// Setup status "wizard_company": ERROR while a required field of the
// profile's country is empty (EE: phone, email, regno, address, city,
// postalcode; PH: tin in place of regno), else SUCCESS; nothing when there
// is no row or it cannot be read.
void CheckCompanyStatus(db::Database& database);

}  // namespace tolva::services
