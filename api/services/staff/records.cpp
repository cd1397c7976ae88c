// The staff records built once for every file that uses them: their
// descriptions, and the migrations, reads and writes of the stored ones
// (see TOLVA_RECORD_EXTERN in api/db/record.h). The install order reaches
// the migrations through the entity registry.
#include "api/db/orm.h"
#include "api/services/staff/absences_record.h"
#include "api/services/staff/calendar_record.h"
#include "api/services/staff/department_record.h"
#include "api/services/staff/overtime_rates_record.h"
#include "api/services/staff/staff_record.h"
#include "api/services/staff/time_activity_record.h"
#include "api/services/staff/time_attendance_record.h"

TOLVA_STORED_RECORD_BUILD(tolva::services::Staff);
TOLVA_STORED_RECORD_BUILD(tolva::services::Absences);
TOLVA_STORED_RECORD_BUILD(tolva::services::Calendar);
TOLVA_STORED_RECORD_BUILD(tolva::services::Department);
TOLVA_STORED_RECORD_BUILD(tolva::services::Location);
TOLVA_STORED_RECORD_BUILD(tolva::services::OvertimeRates);
TOLVA_STORED_RECORD_BUILD(tolva::services::TimeActivity);
TOLVA_STORED_RECORD_BUILD(tolva::services::TimeAttendance);

namespace tolva::services {
TOLVA_RECORD_MEMBERS_BUILD(Staff);
}  // namespace tolva::services
