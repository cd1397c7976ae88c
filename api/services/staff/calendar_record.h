// The company's work calendar (`Calendar`, table `calendars`): named, dated
// events whose type is the code of a pay rate (the pay rate of that day) or
// "NH" for a national holiday. The record is also the service type: Handler
// registers the routes under /calendar (calendar.cpp, calendar_import.cpp).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "api/db/record.h"
#include "api/db/sqlite.h"

namespace tolva::api {
class Router;
}

namespace tolva::services {

struct Calendar {
    int64_t ID = 0;
    std::string Event;      // required
    std::string EventDate;  // YYYY-MM-DD, required
    std::string Type;       // a pay rate's code or "NH"; not checked
    std::string Memo;
    db::SyncFields Sync;
    int64_t OverTimeRateID = 0;  // answer of the day query only: the pay rate whose code is Type

    void Handler(api::Router& r);
};

// The rules of a stored event, first failure answers: "Event name is empty",
// "Date is mandatory", the date parser's text. EventDate becomes its checked form.
db::Status ValidateCalendar(Calendar& event);

// Every date from `start` to `end` (both included) on which a live event of
// type "NH" falls, ascending, each once; a failing read is returned.
db::Result<std::vector<std::string>> GetNationalHolidays(db::Conn& c, std::string_view start,
                                                         std::string_view end);

}  // namespace tolva::services

template <>
struct tolva::db::Table<tolva::services::Calendar> {
    using C = tolva::services::Calendar;
    static constexpr std::string_view name = "calendars";
    static constexpr auto fields = std::tuple{field("id", &C::ID, "integer primary key autoincrement"),
                                              field("event", &C::Event, "varchar(50)"),
                                              field("event_date", &C::EventDate, "varchar(10)"),
                                              field("type", &C::Type, "varchar(20)"),
                                              field("memo", &C::Memo, "varchar(200)"),
                                              sync_fields(&C::Sync),
                                              field("overtime_rate_id", &C::OverTimeRateID).json_only()};
    static constexpr std::array indexes = {index_on("idx_calendars_event_date", "event_date")};
};
TOLVA_STORED_RECORD_EXTERN(tolva::services::Calendar);
