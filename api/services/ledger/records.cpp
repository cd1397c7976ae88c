// The ledger records built once for every file that uses them: their
// descriptions, and the migrations, reads and writes of the stored ones
// (see TOLVA_RECORD_EXTERN in api/db/record.h). The install order reaches
// the migrations through the entity registry. The journal's records are in
// journal_records.cpp.
#include "api/db/orm.h"
#include "api/services/ledger/accounting_years_record.h"
#include "api/services/ledger/accounts_record.h"
#include "api/services/ledger/country_record.h"
#include "api/services/ledger/currency_record.h"
#include "api/services/ledger/default_accounts_record.h"
#include "api/services/ledger/tax_record.h"
#include "api/services/ledger/vat_codes_record.h"

TOLVA_STORED_RECORD_BUILD(tolva::services::AccountingYears);
TOLVA_STORED_RECORD_BUILD(tolva::services::Periods);
TOLVA_RECORD_BUILD(tolva::services::IncState);
TOLVA_STORED_RECORD_BUILD(tolva::services::Accounts);
TOLVA_STORED_RECORD_BUILD(tolva::services::Country);
TOLVA_STORED_RECORD_BUILD(tolva::services::Currency);
TOLVA_STORED_RECORD_BUILD(tolva::services::DefaultAccounts);
TOLVA_RECORD_BUILD(tolva::services::DefaultAccountRequest);
TOLVA_STORED_RECORD_BUILD(tolva::services::Tax);
TOLVA_STORED_RECORD_BUILD(tolva::services::VatCodes);

namespace tolva::services {
TOLVA_RECORD_MEMBERS_BUILD(Accounts);
}  // namespace tolva::services
