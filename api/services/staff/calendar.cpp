// The work calendar: routes under /calendar. The handlers ask no right of
// their own; the route check of the request pipeline applies.
#include <unordered_map>

#include "api/helpers/dates.h"
#include "api/xlsx/excel.h"
#include "api/services/crud.h"
#include "api/services/staff/calendar_internal.h"
#include "api/services/staff/time_internal.h"

namespace tolva::services {
namespace {

struct CalendarResource {
    using Record = Calendar;
    static constexpr std::string_view path = "/calendar";

    // The events of the year `year` (the current year without it), by date.
    static db::Result<std::vector<Calendar>> list(crud::Call& call) {
        std::string year = call.req.query_value("year");
        if (year.empty()) year = std::to_string(static_cast<int>(helpers::Today().year()));
        return db::select<Calendar>(call.c, "event_date LIKE ? ORDER BY event_date, id", year + "-%");
    }

    static db::Status validate(crud::Call&, Calendar& event) { return ValidateCalendar(event); }
};

using Resource = crud::Resource<CalendarResource>;

// The events of the day `day`, each with the id of the pay rate its type names.
db::Result<std::vector<Calendar>> getDay(crud::Call& call) {
    auto events = TRY(
        db::select<Calendar>(call.c, "event_date = ? ORDER BY event_date, id", call.req.query_value("day")));
    if (events.empty()) return events;
    std::unordered_map<std::string, int64_t> by_code;  // a later (higher) rate wins a repeated code
    for (const auto& rate : TRY(time_detail::AllPayRates(call.c))) by_code[rate.Code] = rate.ID;
    for (auto& e : events)
        if (auto it = by_code.find(e.Type); it != by_code.end()) e.OverTimeRateID = it->second;
    return events;
}

}  // namespace

db::Status ValidateCalendar(Calendar& event) {
    if (event.Event.empty()) return crud::Fail("Event name is empty");
    if (event.EventDate.empty()) return crud::Fail("Date is mandatory");
    event.EventDate = TRY(helpers::GetISO8601Date(event.EventDate));
    return {};
}

db::Result<std::vector<std::string>> GetNationalHolidays(db::Conn& c, std::string_view start,
                                                         std::string_view end) {
    return db::query<std::string>(c,
                                  "SELECT event_date FROM calendars WHERE " TOLVA_LIVE_ROW
                                  " AND type = 'NH' "
                                  "AND event_date BETWEEN ? AND ? GROUP BY event_date ORDER BY event_date",
                                  std::string(start), std::string(end));
}

void Calendar::Handler(api::Router& r) {
    r.get_reading("/calendar", &Resource::list);
    crud::Route<CalendarResource, crud::Action::List, getDay>(r, "GET", "/calendar/getday",
                                                              api::Effect::Reads);
    r.post("/calendar", &Resource::create);
    r.get_reading("/calendar/{id:[0-9]+}", &Resource::get);
    r.put("/calendar/{id:[0-9]+}", &Resource::update);
    r.del("/calendar/{id:[0-9]+}", &Resource::delete_);
    crud::RouteOn<CalendarResource, crud::Action::Create, calendar_detail::ImportFile>(r, "POST",
                                                                                       "/calendar/import");
}

}  // namespace tolva::services
