// Absences and tardiness: routes under /absences. The handlers ask no right
// of their own; the route check of the request pipeline applies. A record
// that a confirmed payroll run holds is locked; so is a new record dated in
// the period of a confirmed run. Leave weighs in the month rate of a fixed
// salary's time records, which each change derives again.
#include "api/helpers/dates.h"
#include "api/helpers/money.h"
#include "api/services/crud.h"
#include "api/services/listing.h"
#include "api/services/staff/absences_internal.h"
#include "api/services/staff/time_activity_record.h"
#include "api/services/staff/time_internal.h"
#include "api/services/staff/time_lists.h"

namespace tolva::services {
namespace {

constexpr std::string_view kLocked = "Absence or tardy is related with payroll";
// Lists longer than this are sent while they are written.
constexpr int64_t kLongList = 2000;

// Both conditions must hold: a record taken by a run that is not yet confirmed can still be
// changed or deleted.
bool locked(const Absences& a) {
    return a.PayrollID > 0 && a.Confirmed == 1;
}

// The employee of the record, its hourly rate, the rules and, for a
// Philippine company, sick leave beyond the allowance at the employee's cost.
db::Status prepare(db::Conn& c, Absences& a) {
    // The employee is read from the database and replaces whatever the request body carried. The
    // rate, the release date and the allowances below all come from this row. As update also
    // passes through here, a corrected record takes the employee's present hourly rate, not the
    // one it was first written with.
    a.Staff = TRY(crud::Load<Staff>(c, a.StaffID));
    a.BillingRateHour = time_detail::HourlyRate(a.Staff);
    // Must run before the sick-leave sum: it puts Date into its checked form, and UsedLeave takes
    // the year from the first four characters.
    TRY(ValidateAbsence(c, a));
    if (a.Leave == "SL" && TRY(time_detail::CompanyCountry(c)) == "PH") {
        const double used = TRY(absences_detail::UsedLeave(c, a));
        // Unlike vacation leave, sick leave over the allowance is accepted and flagged. With 5
        // days of 8 hours the limit is 40: 36 hours used plus 8 gives 44, so the flag is set for
        // the whole record, not just the 4 hours over. Exactly 40 stays within the allowance.
        if (used + a.Time > static_cast<double>(a.Staff.LeaveSL * a.Staff.WorkhoursInDay))
            a.IsEmployeeCost = 1;
    }
    return {};
}

struct AbsenceResource {
    using Record = Absences;
    static constexpr std::string_view path = "/absences";

    // Fills in the employee for an answer. When the employee is not found, the record is still
    // answered, with an empty Staff.
    static db::Status complete(crud::Call& call, Absences& a) {
        auto s = TRY(db::find<Staff>(call.c, a.StaffID));
        if (s) a.Staff = std::move(*s);
        return {};
    }

    static db::Result<Absences> create(crud::Call& call) {
        Absences a = TRY(crud::Decode<Absences>(call.req));
        time_detail::AsNew(a);
        TRY(prepare(call.c, a));
        // Asked after prepare, so that the period is looked up with the checked date, and before
        // the insert, so that a refused record is never written.
        if (TRY(time_detail::DateInPayrollRun(call.c, a.Date, time_detail::Runs::Confirmed)))
            return crud::Fail(kLocked);
        TRY(db::insert(call.c, a));
        const int64_t staff[] = {a.StaffID};
        // Comes after the insert because the rates are derived from the stored rows, which must
        // already include this absence.
        TRY(DeriveMonthRates(call.c, staff));
        return a;
    }

    static db::Result<Absences> update(crud::Call& call) {
        Absences a = TRY(crud::Decode<Absences>(call.req));
        // The id in the path wins over one in the body.
        a.ID = PathID(call.req);
        auto stored = TRY(db::find<Absences>(call.c, a.ID));
        if (!stored) return crud::Fail("Absence not found");
        // The lock is judged on the stored row; the body's own payroll fields have no say in it.
        if (locked(*stored)) return crud::Fail(kLocked);
        TRY(prepare(call.c, a));
        // Set after decoding and before the write, so a request can neither attach the absence to
        // a run nor release it from one.
        a.PayrollID = stored->PayrollID;  // the payroll link stays as stored
        a.Confirmed = stored->Confirmed;
        TRY(db::update(call.c, a));
        // An edit may move the absence to another employee. Moving it from employee 3 to 5 changes
        // the month rates of both, so both are derived again.
        const int64_t staff[] = {a.StaffID, stored->StaffID};
        TRY(DeriveMonthRates(call.c, staff));
        return a;
    }

    static db::Result<std::string> remove(crud::Call& call) {
        auto stored = TRY(db::find<Absences>(call.c, PathID(call.req)));
        if (!stored) return crud::Fail("Unknown absence or tardy");
        if (locked(*stored)) return crud::Fail(kLocked);
        TRY(crud::Remove(call.c, *stored));
        // The row read before the removal still supplies the employee whose rates have to follow.
        const int64_t staff[] = {stored->StaffID};
        TRY(DeriveMonthRates(call.c, staff));
        return std::string();
    }
};

using Resource = crud::Resource<AbsenceResource>;

struct Filter {
    std::string cond;
    db::Values args;
};

db::Result<Filter> readFilter(const api::Request& req) {
    std::string start = req.query_value("date_start"), end = req.query_value("date_end");
    // Without dates the list runs from the first of this month to today: asked on 2024-05-17, it
    // covers 2024-05-01 to 2024-05-17, both ends included. A date that cannot be parsed ends the
    // request with the parser's error.
    if (start.empty()) start = helpers::GetFirstDayOfCurrentMonth();
    if (end.empty()) end = helpers::GetCurrentDate();
    start = TRY(helpers::GetISO8601Date(start));
    end = TRY(helpers::GetISO8601Date(end));
    Filter f;
    // Each condition added to cond brings its value to args in the same order, since the
    // placeholders are filled by position. Request values go only into args, never into the SQL
    // text.
    f.cond = TOLVA_LIVE_ROW " AND date BETWEEN ? AND ?";
    f.args = {start, end};
    if (std::string employee = req.query_value("employee_id"); employee != "0") {
        f.cond += " AND staff_id = ?";
        f.args.push_back(employee);
    }
    if (std::string type = req.query_value("type"); !type.empty()) {
        f.cond += " AND type = ?";
        f.args.push_back(type);
    }
    return f;
}

// The rows in date order with their employees; a row repeating the
// employee, date, type, leave and hours of an earlier row is marked.
db::Status writeList(db::Conn& c, const Filter& f, json::Writer& out) {
    crud::EncodedRefs<Staff> staffs;
    time_detail::RepeatMarks repeats;
    out.begin_array();
    const std::string sql =
        "SELECT " + db::column_list<Absences>() + " FROM absences WHERE " + f.cond + " ORDER BY date, id";
    TRY(db::query_each(
        c, sql,
        [&](const db::Statement& row) -> db::Status {
            Absences a;
            db::read_row(row, a);
            // Only rows already read count as earlier, so the query's order decides which row is
            // marked. Of two equal 8-hour entries on one day, the one with the higher id gets the
            // mark.
            a.IsDuplicate = repeats.mark(a.StaffID, a.Date, a.Type, a.Leave, a.Time);
            // The staff field is not a column, so the row just read leaves it empty. It is written
            // here from StaffID instead; returning false leaves every other key to the normal
            // encoding.
            db::write_with(out, a, [&](std::string_view key, json::Writer& w) {
                if (key != "staff") return false;
                w.key(key);
                staffs.write(w, c, a.StaffID);
                return true;
            });
            // A failed flush returns an error from the row callback, so the list does not go on to
            // its closing bracket.
            if (!out.flush_point()) return crud::Fail("The answer could not be sent");
            return {};
        },
        f.args));
    out.end_array();
    return {};
}

void list(api::Request& req, api::Response& w) {
    crud::RunListing<AbsenceResource>(req, w, [](crud::Call& call) -> db::Result<crud::Listing> {
        Filter f = TRY(readFilter(call.req));
        // Counts with the same condition and values as the list itself. 2000 rows are still an
        // ordinary answer, 2001 make it a long one.
        auto n = TRY(db::query_one<int64_t>(call.c, "SELECT count(*) FROM absences WHERE " + f.cond, f.args));
        // The writer owns its copy of the filter because it can run after this function has
        // returned.
        return crud::Listing{n.value_or(0) > kLongList, [f = std::move(f)](db::Conn& c, json::Writer& out) {
                                 return writeList(c, f, out);
                             }};
    });
}

}  // namespace

namespace absences_detail {

// A date of 2024-05-17 gives the pattern 2024-%. Leaving out the record's own id matters on
// update: its stored hours would otherwise be added to the new ones and count twice. With no
// matching rows the sum is 0, not null.
db::Result<double> UsedLeave(db::Conn& c, const Absences& a) {
    auto sum = TRY(
        db::query_one<double>(c,
                              "SELECT coalesce(sum(time), 0) FROM absences WHERE " TOLVA_LIVE_ROW
                              " AND staff_id = ? AND type = 'A' AND leave = ? AND date LIKE ? AND id <> ?",
                              a.StaffID, a.Leave, a.Date.substr(0, 4) + "-%", a.ID));
    return sum.value_or(0);
}

}  // namespace absences_detail

db::Status ValidateAbsence(db::Conn& c, Absences& a) {
    if (a.StaffID == 0) return crud::Fail("Employee is mandatory");
    if (a.Date.empty()) return crud::Fail("Date is mandatory");
    if (!a.Staff.ReleasedDate.empty() && a.Date > a.Staff.ReleasedDate)
        return crud::Fail("Cannot be added for released employees");
    a.Date = TRY(helpers::GetISO8601Date(a.Date));
    if (a.Type != "A" && a.Type != "T") return crud::Fail("Absence type is invalid (A - absent, T - tardy)");
    if (a.Time == 0) return crud::Fail("Time is mandatory");
    TRY(helpers::CheckAmount("time", a.Time));
    if (a.BillingRateHour == 0) return crud::Fail("Hourly rate is mandatory");
    // An absence without leave has no allowance to check and is done here.
    if (a.Leave.size() != 2) return {};
    if (a.Leave == "VL") {
        if (a.Staff.LeaveVL == 0) return crud::Fail("Employee allowed vacation leave is not defined");
        const double allowed = static_cast<double>(a.Staff.LeaveVL * a.Staff.WorkhoursInDay);
        // Vacation beyond the allowance is refused outright. With 10 days of 8 hours the limit is
        // 80: 72 hours used plus 8 passes, plus 9 fails.
        if (TRY(absences_detail::UsedLeave(c, a)) + a.Time > allowed)
            return crud::Fail("Amount exceeds maximum allowed leave");
    }
    return {};
}

void Absences::Handler(api::Router& r) {
    r.get_reading("/absences", &list);
    r.post("/absences", &Resource::create);
    // The id pattern takes digits only, so the report paths further down cannot be mistaken for a
    // record id.
    r.get_reading("/absences/{id:[0-9]+}", &Resource::get);
    r.put("/absences/{id:[0-9]+}", &Resource::update);
    r.del("/absences/{id:[0-9]+}", &Resource::delete_);
    r.get_reading("/absences/vacationsickreport", &absences_detail::ReportVacationSick);
    r.get_reading("/absences/vacationsickreport/{year:[0-9]+}", &absences_detail::ReportVacationSick);
    r.get_reading("/absences/report/{year:[0-9]+}/{id:[0-9]+}", &absences_detail::ReportEmployeeAbsences);
}

}  // namespace tolva::services
