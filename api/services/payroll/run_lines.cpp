#include "api/services/payroll/run_lines.h"

namespace tolva::services {

db::Result<std::vector<TimeActivitySummarized>> ComputeLines(db::Conn&, const RunSources&) {
    return std::vector<TimeActivitySummarized>{};
}

db::Result<std::vector<TimeActivitySummarized>> ComputeRun(db::Conn&, const Payroll&, RunPurpose) {
    return std::vector<TimeActivitySummarized>{};
}

}  // namespace tolva::services
