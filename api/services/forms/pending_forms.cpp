// The builders of the PDF forms that are still to come answer that the form
// is not available, and store nothing. Each function is replaced by the
// real one in the file of its form.
#include "api/services/forms/form_builders.h"
#include "api/services/serve.h"

namespace tolva::services {

db::Status BuildBIR1601C(db::Conn&, const Company&, const ReportReq&) {
    return crud::Fail("BIR 1601-C form is not available yet");
}

db::Status BuildBIR1604C(db::Conn&, const Company&, const ReportReq&) {
    return crud::Fail("BIR 1604-C form is not available yet");
}

}  // namespace tolva::services
