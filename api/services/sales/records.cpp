// The sales records built once for every file that uses them: their
// descriptions, and the migrations, reads and writes of the stored ones
// (see TOLVA_RECORD_EXTERN in api/db/record.h). The install order reaches
// the migrations through the entity registry. The documents' records are in
// document_records.cpp.
#include "api/db/orm.h"
#include "api/services/sales/contact_record.h"
#include "api/services/sales/item_record.h"
#include "api/services/sales/product_group_record.h"
#include "api/services/sales/template_builder_record.h"
#include "api/services/sales/unit_record.h"

TOLVA_STORED_RECORD_BUILD(tolva::services::Contact);
TOLVA_STORED_RECORD_BUILD(tolva::services::Item);
TOLVA_STORED_RECORD_BUILD(tolva::services::ProductGroup);
TOLVA_STORED_RECORD_BUILD(tolva::services::TemplateBuilder);
TOLVA_STORED_RECORD_BUILD(tolva::services::Unit);

namespace tolva::services {
TOLVA_RECORD_MEMBERS_BUILD(Contact);
TOLVA_RECORD_MEMBERS_BUILD(Item);
}  // namespace tolva::services
