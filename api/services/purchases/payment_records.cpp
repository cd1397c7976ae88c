// The means of payment, the payment methods and the payments built once for
// every file that uses them (see TOLVA_RECORD_EXTERN in api/db/record.h);
// apart from the documents' records (records.cpp) so that neither file
// builds them all.
#include "api/db/orm.h"
#include "api/services/purchases/means_record.h"
#include "api/services/purchases/payment_methods_record.h"
#include "api/services/purchases/payments_record.h"

TOLVA_STORED_RECORD_BUILD(tolva::services::BankAccounts);
TOLVA_STORED_RECORD_BUILD(tolva::services::CashRegisters);
TOLVA_STORED_RECORD_BUILD(tolva::services::Settlements);
TOLVA_STORED_RECORD_BUILD(tolva::services::PaymentMethods);
TOLVA_STORED_RECORD_BUILD(tolva::services::Payments);

namespace tolva::services {
TOLVA_RECORD_MEMBERS_BUILD(Payments);
}  // namespace tolva::services
