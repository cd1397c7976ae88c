// A run's time records read row by row into one record and written by a
// plan drawn from the record's field table, and the room a read's records
// take, kept from one read to the next: a run holds thousands of records,
// and a generic codec per record, or objects and texts of megabytes made
// afresh at each read, cost more than the computation itself.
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

// The JSON of a time record as AppendActivity writes it through the
// record's codec, from a plan made once from the codec's table of keys: each
// key's text (with the comma before it) written out once, each value of a
// plain type written straight from its member, any other through the codec.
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
        // The pay rate's place is kept only ahead of the pay's, as the
        // pieces of a record are put back together.
        bool paid = false;
        for (Step& s : steps_) {
            if (s.kind == Kind::Pay) paid = true;
            if (s.kind == Kind::Rate && paid) s.kind = Kind::RateInline;
        }
    }

    ActivityText append(std::string& out, const TimeActivity& t, const SharedJson& shared) const {
        ActivityText at;
        at.begin = out.size();
        std::string scratch;
        for (const Step& s : steps_) {
            const void* p = s.member->ref.get(&t);
            if (s.kind == Kind::Skip || (s.kind == Kind::Customer && t.CustomerID == 0)) continue;
            if ((s.member->flags & db::flag::OmitEmpty) && s.member->ops->empty(p)) continue;
            out += s.prefix;
            switch (s.kind) {
                case Kind::Int: {
                    char buf[24];
                    auto r = std::to_chars(buf, buf + sizeof buf, *static_cast<const int64_t*>(p));
                    out.append(buf, r.ptr);
                    break;
                }
                case Kind::Real: {
                    // As the writer: a number JSON cannot express is written null.
                    const double v = *static_cast<const double*>(p);
                    out += std::isfinite(v) ? json::format_number(v) : "null";
                    break;
                }
                case Kind::Text:
                    json::append_quoted(out, *static_cast<const std::string*>(p));
                    break;
                case Kind::Pay:
                    at.pay = out.size();
                    break;
                case Kind::Rate:
                    if (shared.rate && !shared.rate->empty()) {
                        at.rate_at = out.size();
                        at.rate = shared.rate;
                    } else {
                        out += "null";
                    }
                    break;
                case Kind::RateInline:
                case Kind::Customer: {
                    const std::string_view text = s.kind == Kind::Customer ? shared.customer
                                                  : shared.rate              ? std::string_view(*shared.rate)
                                                                             : std::string_view();
                    out += text.empty() ? std::string_view("null") : text;
                    break;
                }
                case Kind::Codec:
                case Kind::Skip: {
                    json::Writer w(std::move(scratch));
                    s.member->ops->write(w, p);
                    out += w.str();
                    scratch = w.take();
                    break;
                }
            }
        }
        out += '}';
        at.end = out.size();
        return at;
    }

  private:
    enum class Kind { Int, Real, Text, Codec, Skip, Customer, Rate, RateInline, Pay };
    struct Step {
        std::string prefix;
        const db::JsonMember* member = nullptr;
        Kind kind = Kind::Codec;
    };

    // What AppendActivity writes itself, and the plain types; the codec's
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

    std::vector<Step> steps_;
};

}  // namespace

ActivityText AppendActivityText(std::string& out, const TimeActivity& t, const SharedJson& shared) {
    static const ActivityPlan plan;
    return plan.append(out, t, shared);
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
