// Import of calendar events from the sheet with id 1 of an uploaded workbook.
// Every row is judged first; one refused row (a cell too long to store, a
// validation failure, or the date and type of an event stored before the
// import) keeps the whole file out. A good file is stored in the
// transaction that judged it.
#include <unordered_set>

#include "api/db/orm.h"
#include "api/services/crud.h"
#include "api/services/import_chunks.h"
#include "api/services/staff/calendar_internal.h"

namespace tolva::services::calendar_detail {
namespace {

// The four cells of a row, taken as they are.
constexpr imports::TextCell<Calendar> kCells[] = {
    {"A", &Calendar::Event}, {"B", &Calendar::EventDate}, {"C", &Calendar::Type}, {"D", &Calendar::Memo}};

}  // namespace

db::Result<helpers::ImportResult> ImportFile(crud::Session& s) {
    auto upload = TRY(imports::ReadUpload(s.req));

    helpers::ImportResult result;
    std::vector<Calendar> good;
    auto judge_file = [&](db::Conn& c) -> db::Result<bool> {
        // The date-and-type keys of the stored events, read once.
        std::unordered_set<std::string> stored;
        TRY(db::query_each(c,
                           "SELECT event_date || type FROM calendars WHERE " TOLVA_LIVE_ROW " AND type <> ''",
                           [&](const db::Statement& r) { stored.insert(r.text(0)); }));
        for (const helpers::Row* row : upload.rows) {
            Calendar e;
            imports::ReadTexts(e, *row, kCells);
            if (e.Event.empty()) continue;
            result.RecordsTotal++;
            const std::string key = e.EventDate + e.Type;
            if (auto beyond = imports::BeyondBound(e, kCells)) {
                result.SkipRow(row->number, *beyond);
            } else if (auto ok = ValidateCalendar(e); !ok) {
                result.SkipRow(row->number, models::answer_text(ok.error()));
            } else if (!e.Type.empty() && stored.contains(key)) {
                result.SkipRow(row->number, "Type " + e.Type + " already exists on the event date");
            } else {
                good.push_back(std::move(e));
            }
        }
        return result.RecordsSkipped == 0;
    };
    auto store_file = [&](db::Conn& c) -> db::Status {
        for (Calendar& e : good) TRY(db::insert(c, e));
        result.RecordsSuccess = static_cast<int64_t>(good.size());
        return {};
    };
    TRY(imports::WriteFile(s.database(), result, judge_file, store_file));
    return result;
}

}  // namespace tolva::services::calendar_detail
