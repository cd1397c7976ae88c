// Import of calendar events from the sheet with id 1 of an uploaded workbook.
// Every row is judged first; one refused row (a validation failure, or the
// date and type of an event stored before the import) keeps the whole file
// out. Good files are stored 50 events to a transaction.
#include <unordered_set>

#include "api/db/orm.h"
#include "api/models/api_result.h"
#include "api/services/crud.h"
#include "api/services/import_chunks.h"
#include "api/services/request.h"
#include "api/services/staff/calendar_internal.h"

namespace tolva::services::calendar_detail {

void ImportFile(api::Request& req, api::Response& w) {
    models::APIResult r;
    auto h = RequestDatabase(req, w);
    if (!h) return;
    auto upload = imports::ReadUpload(req);
    if (!upload) return r.SetError(w, upload.error());

    // The date-and-type keys of the stored events, read once; a failed read
    // leaves none.
    std::unordered_set<std::string> stored;
    (void)h->Database->read([&](db::Conn& c) -> db::Status {
        return db::query_each(
            c, "SELECT event_date || type FROM calendars WHERE " TOLVA_LIVE_ROW " AND type <> ''",
            [&](const db::Statement& s) { stored.insert(s.text(0)); });
    });

    helpers::ImportResult result;
    std::vector<Calendar> good;
    for (const helpers::Row* row : upload->rows) {
        Calendar e;
        e.Event = row->Text("A");
        if (e.Event.empty()) continue;
        e.EventDate = row->Text("B");
        e.Type = row->Text("C");
        e.Memo = row->Text("D");
        result.RecordsTotal++;
        const std::string key = e.EventDate + e.Type;
        if (auto ok = ValidateCalendar(e); !ok) {
            result.SkipRow(row->number, models::answer_text(ok.error()));
        } else if (!e.Type.empty() && stored.contains(key)) {
            result.SkipRow(row->number, "Type " + e.Type + " already exists on the event date");
        } else {
            good.push_back(std::move(e));
        }
    }
    if (result.RecordsSkipped > 0) return r.SetSuccess(w, result);

    imports::StoreInChunks(*h->Database, good.size(), result,
                           [&](db::Conn& c, size_t at, size_t end) -> db::Status {
                               for (size_t i = at; i < end; ++i) TRY(db::insert(c, good[i]));
                               return {};
                           });
    r.SetSuccess(w, result);
}

}  // namespace tolva::services::calendar_detail
