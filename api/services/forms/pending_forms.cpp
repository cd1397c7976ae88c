// The builders of the PDF forms that are still to come answer that the form
// is not available, and store nothing. Each function is replaced by the
// real one in the file of its form.
#include "api/services/forms/form_builders.h"
#include "api/services/serve.h"

namespace tolva::services {

db::Status BuildBIR2316(db::Conn&, const Company&, const ReportReq&) {
    return crud::Fail("BIR 2316 form is not available yet");
}

}  // namespace tolva::services
