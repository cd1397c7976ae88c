// A run's time records read row by row into one record and written by a
// plan drawn from the record's field table, and the room a read's records
// take, kept from one read to the next: a run holds thousands of records,
// and a generic codec per record, or objects and texts of megabytes made
// afresh at each read, cost more than the computation itself.
#include <algorithm>
#include <charconv>
#include <cmath>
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

namespace {

// The JSON of a time record as the record's codec writes it, from a plan
// made once from the codec's table of keys. What a read keeps of a record
// is its values alone, each ended by a NUL (which JSON text never holds),
// in the order of the keys: the keys are most of the text, and a run's
// records are megabytes of it, fresh memory at the first read of a process.
// The keys go back in as the record is written into an answer, with the pay
// it was given and its pay rate's JSON, which no record holds a copy of.
class ActivityPlan {
  public:
    ActivityPlan() {
        const auto& keys = db::record_json<TimeActivity>();
        for (size_t i = 0; i < keys.size(); ++i) {
            const db::JsonMember& m = keys[i];
            Step step{.prefix = i == 0 ? "{" : ",", .member = &m, .kind = KindOf(m)};
            json::append_quoted(step.prefix, m.key);
            step.prefix += ':';
            steps_.push_back(std::move(step));
        }
    }

    // Writes the values; an empty one is a key left out (a value's JSON is
    // never empty). The pay and the pay rate keep no value.
    ActivityText append(std::string& out, const TimeActivity& t, const SharedJson& shared) const {
        ActivityText at{.begin = out.size(), .rate = shared.rate};
        std::string scratch;
        for (const Step& s : steps_) {
            if (s.kind == Kind::Skip || s.kind == Kind::Pay || s.kind == Kind::Rate) continue;
            const void* p = s.member->ref.get(&t);
            const bool left_out = (s.kind == Kind::Customer && t.CustomerID == 0) ||
                                  ((s.member->flags & db::flag::OmitEmpty) && s.member->ops->empty(p));
            if (!left_out) append_value(out, s, p, shared, scratch);
            out += '\0';
        }
        at.end = out.size();
        return at;
    }

    // The record's JSON from its values, with the pay it was given (a
    // number JSON cannot express is written null, as the writer does).
    void expand(std::string& out, std::string_view values, const std::string* rate, double pay) const {
        size_t at = 0;
        for (const Step& s : steps_) {
            switch (s.kind) {
                case Kind::Skip:
                    continue;
                case Kind::Pay:
                    out += s.prefix;
                    out += std::isfinite(pay) ? json::format_number(pay) : "null";
                    continue;
                case Kind::Rate:
                    out += s.prefix;
                    out += rate && !rate->empty() ? std::string_view(*rate) : std::string_view("null");
                    continue;
                default: {
                    const size_t end = std::min(values.find('\0', at), values.size());
                    if (end > at) {
                        out += s.prefix;
                        out.append(values.substr(at, end - at));
                    }
                    at = end + 1;
                }
            }
        }
        out += '}';
    }

  private:
    enum class Kind { Int, Real, Text, Codec, Skip, Customer, Rate, Pay };
    struct Step {
        std::string prefix;
        const db::JsonMember* member = nullptr;
        Kind kind = Kind::Codec;
    };

    // What the plan writes itself, and the plain types; the codec's
    // functions of a type are the same for every record of it.
    static Kind KindOf(const db::JsonMember& m) {
        if (m.key == "staff") return Kind::Skip;
        if (m.key == "customer") return Kind::Customer;
        if (m.key == "overtime_rate") return Kind::Rate;
        if (m.key == "compensation") return Kind::Pay;
        if (m.ops->write == &db::detail::write_json_erased<int64_t>) return Kind::Int;
        if (m.ops->write == &db::detail::write_json_erased<double>) return Kind::Real;
        if (m.ops->write == &db::detail::write_json_erased<std::string>) return Kind::Text;
        return Kind::Codec;
    }

    static void append_value(std::string& out, const Step& s, const void* p, const SharedJson& shared,
                             std::string& scratch) {
        switch (s.kind) {
            case Kind::Int: {
                char buf[24];
                auto r = std::to_chars(buf, buf + sizeof buf, *static_cast<const int64_t*>(p));
                out.append(buf, r.ptr);
                return;
            }
            case Kind::Real: {
                // As the writer: a number JSON cannot express is written null.
                const double v = *static_cast<const double*>(p);
                out += std::isfinite(v) ? json::format_number(v) : "null";
                return;
            }
            case Kind::Text:
                json::append_quoted(out, *static_cast<const std::string*>(p));
                return;
            case Kind::Customer:
                out += shared.customer.empty() ? std::string_view("null") : shared.customer;
                return;
            default: {
                json::Writer w(std::move(scratch));
                s.member->ops->write(w, p);
                out += w.str();
                scratch = w.take();
                return;
            }
        }
    }

    std::vector<Step> steps_;
};

const ActivityPlan& Plan() {
    static const ActivityPlan plan;
    return plan;
}

}  // namespace

ActivityText AppendActivityText(std::string& out, const TimeActivity& t, const SharedJson& shared) {
    return Plan().append(out, t, shared);
}

void AppendPaid(std::string& out, std::string_view texts, const ActivityText& at, double pay) {
    Plan().expand(out, texts.substr(at.begin, at.end - at.begin), at.rate, pay);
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
