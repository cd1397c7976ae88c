// The review of attendance records: routes under /timeattendance. Create
// asks the right A, update E, delete D, confirm C and reject U (the two GET
// routes that change a record ask their own letter). Only pending records
// change; confirming one makes its time record or absence in the same
// transaction, so a refused confirmation changes nothing.
#include "api/helpers/dates.h"
#include "api/services/crud.h"
#include "api/services/ref_cache.h"
#include "api/services/staff/absences_record.h"
#include "api/services/staff/time_activity_record.h"
#include "api/services/staff/time_attendance_record.h"
#include "api/services/staff/time_internal.h"
#include "api/services/staff/time_lists.h"

namespace tolva::services {
namespace {

std::string upper(std::string s) {
    for (auto& ch : s) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    return s;
}

// The rules of a record, first failure answers; fills Staff and gives Date
// its checked form.
db::Status validate(db::Conn& c, TimeAttendance& t) {
    if (t.StaffID == 0) return crud::Fail("Staff is mandatory");
    t.Staff = TRY(time_detail::StaffByID(c, t.StaffID));
    if (t.Type != "DTR" && t.Type != "ABSENT" && t.Type != "TARDY")
        return crud::Fail("Record type is invalid");
    if (t.Type == "DTR") {
        if (t.OverTimeRateID == 0) return crud::Fail("Missing activity type");
        if (!TRY(time_detail::FindPayRate(c, t.OverTimeRateID)))
            return crud::Fail("Overtime rate does not exist");
    }
    if (t.Date.empty()) return crud::Fail("Date is mandatory");
    t.Date = TRY(helpers::GetISO8601Date(t.Date));
    if (t.Minutes < 0 || t.Minutes > 59) return crud::Fail("Minutes value must be between 0 and 59");
    return time_detail::BoundedHours(t.Hours);
}

// The body as the server stores it: the type upper-cased, a pay rate only
// for worked time.
db::Result<TimeAttendance> decode(const api::Request& req) {
    TimeAttendance t = TRY(crud::Decode<TimeAttendance>(req));
    t.Type = upper(t.Type);
    if (t.Type != "DTR") t.OverTimeRateID = 0;
    return t;
}

db::Status fill(db::Conn& c, std::vector<TimeAttendance>& records) {
    const auto rates = TRY(time_detail::EncodedPayRates(c));
    RefCache<Staff> staff;
    for (auto& t : records) {
        t.Staff = TRY(staff.read(c, t.StaffID));
        if (auto r = rates.find(t.OverTimeRateID); r != rates.end()) t.OverTimeRate.text = r->second;
    }
    return {};
}

struct AttendanceResource {
    using Record = TimeAttendance;
    static constexpr std::string_view path = "/timeattendance";
    static constexpr std::string_view not_found = "Record not found";
    static constexpr unsigned checks_rights = crud::Create | crud::Delete;

    static db::Status complete(crud::Call& call, TimeAttendance& t) {
        std::vector<TimeAttendance> one{std::move(t)};
        TRY(fill(call.c, one));
        t = std::move(one.front());
        return {};
    }

    static db::Result<TimeAttendance> create(crud::Call& call) {
        TimeAttendance t = TRY(decode(call.req));
        t.ID = 0;
        t.Sync = {};
        t.Status.clear();  // every new record waits for review
        TRY(validate(call.c, t));
        TRY(db::insert(call.c, t));
        return t;
    }

    static db::Result<TimeAttendance> update(crud::Call& call) {
        TimeAttendance t = TRY(decode(call.req));
        t.ID = PathID(call.req);
        TRY(validate(call.c, t));
        TRY(crud::Right<AttendanceResource>(call.acc, "E"));
        auto stored = TRY(db::find<TimeAttendance>(call.c, t.ID));
        if (!stored) return crud::Fail("Time activity not found");
        if (!stored->Status.empty()) return crud::Fail("Record is not in pending status");
        t.Status = stored->Status;  // only confirm and reject change it
        TRY(db::update(call.c, t));
        return t;
    }
};

using Resource = crud::Resource<AttendanceResource>;

// The pending record of the path's id, its employee filled.
db::Result<TimeAttendance> pending(crud::Call& call, std::string_view letter) {
    TRY(crud::Right<AttendanceResource>(call.acc, letter));
    auto found = TRY(db::find<TimeAttendance>(call.c, PathID(call.req)));
    if (!found) return crud::Fail("Record not found");
    if (!found->Status.empty()) return crud::Fail("Record status is not pending");
    found->Staff = TRY(time_detail::StaffByID(call.c, found->StaffID));
    return std::move(*found);
}

db::Result<TimeAttendance> reject(crud::Call& call) {
    TimeAttendance t = TRY(pending(call, "U"));
    t.Status = "R";
    TRY(db::update(call.c, t));
    return t;
}

db::Result<TimeAttendance> confirm(crud::Call& call) {
    TimeAttendance t = TRY(pending(call, "C"));
    t.Status = "C";
    const Staff& s = t.Staff;
    if (t.Type == "ABSENT" || t.Type == "TARDY") {
        Absences a;
        a.StaffID = s.ID;
        a.Staff = s;
        a.Date = t.Date;
        a.Type = t.Type == "ABSENT" ? "A" : "T";
        a.BillingRateHour = time_detail::HourlyRate(s);
        a.Time = static_cast<double>(t.Hours) + static_cast<double>(t.Minutes) * 100 / 60 / 100;
        TRY(ValidateAbsence(call.c, a));
        TRY(db::update(call.c, t));
        TRY(db::insert(call.c, a));
    } else {
        TimeActivity r;
        r.StaffID = s.ID;
        r.LocationID = t.LocationID;
        r.OverTimeRateID = t.OverTimeRateID;
        r.Date = t.Date;
        r.Hours = t.Hours;
        r.Minutes = t.Minutes;
        r.BillableHour = time_detail::HourlyRate(s);
        TRY(ValidateTimeActivity(call.c, r));
        if (!TRY(CopyPayRate(call.c, r))) return crud::Fail("Overtime rate does not exist");
        if (TRY(time_detail::EmployeeHasPayrollOn(call.c, r.StaffID, r.Date)))
            return crud::Fail("Employee already have payroll on selected date");
        TRY(db::update(call.c, t));
        TRY(db::insert(call.c, r));
    }
    // Leave and worked hours both weigh in a fixed salary's month rate.
    const int64_t staff[] = {s.ID};
    TRY(DeriveMonthRates(call.c, staff));
    return t;
}

// GET /timeattendance: one page of a period's records, newest first;
// pending ones only unless `status` says otherwise ("all" for every status).
db::Result<crud::Paged<std::vector<TimeAttendance>>> list(crud::Call& call) {
    auto f = TRY(time_detail::ReadDayFilter(call.req));
    if (std::string status = call.req.query_value("status"); status != "all") {
        f.cond += " AND status = ?";
        f.args.push_back(status);
    }
    auto page = TRY(time_detail::ReadPage<TimeAttendance>(call.c, call.req, f, "date DESC, id DESC"));
    TRY(fill(call.c, page.rows));
    return page;
}

}  // namespace

void TimeAttendance::Handler(api::Router& r) {
    crud::Route<AttendanceResource, crud::Action::List, list>(r, "GET", "/timeattendance",
                                                              api::Effect::Reads);
    r.post("/timeattendance", &Resource::create);
    r.get_reading("/timeattendance/{id:[0-9]+}", &Resource::get);
    crud::Route<AttendanceResource, crud::Action::Update, confirm>(r, "GET",
                                                                   "/timeattendance/confirm/{id:[0-9]+}");
    crud::Route<AttendanceResource, crud::Action::Update, reject>(r, "GET",
                                                                  "/timeattendance/reject/{id:[0-9]+}");
    r.put("/timeattendance/{id:[0-9]+}", &Resource::update);
    r.del("/timeattendance/{id:[0-9]+}", &Resource::delete_);
}

}  // namespace tolva::services
