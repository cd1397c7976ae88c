// The PDF forms printed from a stored content: the layout of the form's
// kind made afresh, the stored texts placed over its template page.
#include "api/services/forms/form_builders.h"
#include "api/taxforms/forms.h"

namespace tolva::services {

db::Result<std::string> PrintBIR1601C(std::string_view data_json) {
    return taxforms::RenderPdf(taxforms::FormKind::BIR1601C, data_json);
}

db::Result<std::string> PrintBIR1604C(std::string_view data_json) {
    return taxforms::RenderPdf(taxforms::FormKind::BIR1604C, data_json);
}

db::Result<std::string> PrintBIR2316(std::string_view data_json) {
    return taxforms::RenderPdf(taxforms::FormKind::BIR2316, data_json);
}

}  // namespace tolva::services
