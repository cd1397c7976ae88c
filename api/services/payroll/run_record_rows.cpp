// A run's time records read row by row into one record, and the room a
// read's records take, kept from one read to the next: a run holds thousands
// of records, and objects and texts of megabytes made afresh at each read
// cost more than the computation itself.
#include <mutex>
#include <string>
#include <vector>

#include "api/db/orm.h"
#include "api/db/try.h"
#include "api/services/payroll/run_sources.h"

namespace tolva::services::run_detail {
namespace {

// Beyond this a room is let go: a run of unusual size does not stay
// resident.
constexpr size_t kKeptRoomLimit = size_t{64} << 20;

// One room of each kind, the largest given back.
template <class Room>
class KeptRoom {
  public:
    Room take() {
        Room out;
        std::lock_guard lock(mu_);
        out.swap(kept_);
        return out;
    }
    void give_back(Room&& room) {
        if (room.capacity() * sizeof(typename Room::value_type) > kKeptRoomLimit) return;
        room.clear();
        std::lock_guard lock(mu_);
        if (room.capacity() > kept_.capacity()) kept_.swap(room);
    }

  private:
    std::mutex mu_;
    Room kept_;
};

KeptRoom<std::string> kept_text;
KeptRoom<std::vector<Slim>> kept_records;
KeptRoom<std::vector<payroll::TimeEntry>> kept_entries;

}  // namespace

std::string TakeRecordText() {
    return kept_text.take();
}
void GiveBackRecordText(std::string&& text) {
    kept_text.give_back(std::move(text));
}
std::vector<Slim> TakeRecordRoom() {
    return kept_records.take();
}
void GiveBackRecordRoom(std::vector<Slim>&& records) {
    kept_records.give_back(std::move(records));
}
std::vector<payroll::TimeEntry> TakeEntryRoom() {
    return kept_entries.take();
}
void GiveBackEntryRoom(std::vector<payroll::TimeEntry>&& entries) {
    kept_entries.give_back(std::move(entries));
}

db::Status EachRunRecord(db::Conn& c, int64_t run, const std::function<db::Status(const TimeActivity&)>& fn) {
    static const std::string sql = "SELECT " + db::column_list<TimeActivity>() + " FROM \"" +
                                   std::string(db::table_name<TimeActivity>()) +
                                   "\" WHERE " TOLVA_LIVE_ROW " AND (payroll_id = ?) ORDER BY \"id\"";
    auto st = c.cached(sql);
    if (!st) return std::unexpected(st.error());
    if (auto r = (*st)->bind(1, run); !r) return r;
    TimeActivity t;
    for (;;) {
        auto more = (*st)->step();
        if (!more) return std::unexpected(more.error());
        if (!*more) return {};
        db::read_row(**st, t);
        TRY(fn(t));
    }
}

}  // namespace tolva::services::run_detail
