// A run's time-record rows read straight from their statement, and their
// JSON written straight into the answer's text: a run holds thousands of
// records, and a generic record per row (its members, its codec, its
// employee and customer objects) cost more than the computation itself.
// The JSON is byte for byte what the record's codec writes (keys in the
// table's order, sync fields last).
#include <charconv>
#include <cmath>
#include <mutex>
#include <string>

#include "api/db/record.h"
#include "api/db/try.h"
#include "api/helpers/json.h"
#include "api/services/payroll/run_sources.h"

namespace tolva::services::run_detail {
namespace {

// The columns in the order RecordRow reads them.
constexpr std::string_view kRowsSql =
    "SELECT \"id\", \"staff_id\", \"payroll_id\", \"confirmed\", \"customer_id\", \"location_id\", "
    "\"over_time_rate_id\", \"overtimerate_rate\", \"overtimerate_type\", \"overtimerate_name\", "
    "\"billable_hour\", \"date\", \"hours\", \"minutes\", \"description\", \"uuid\", \"added\", \"edited\", "
    "\"server_id\", \"sync_time\", \"deleted\" FROM \"time_activities\" WHERE " TOLVA_LIVE_ROW
    " AND (payroll_id = ?) ORDER BY \"id\"";

void AppendInt(std::string& out, int64_t v) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

// As the writer: a number JSON cannot express is written null.
void AppendNumber(std::string& out, double v) {
    if (std::isfinite(v))
        out += json::format_number(v);
    else
        out += "null";
}

// Beyond this a text is let go: a run of unusual size does not stay
// resident.
constexpr size_t kKeptTextLimit = size_t{64} << 20;

std::mutex kept_mutex;
std::string kept_text;

}  // namespace

std::string TakeRecordText() {
    std::string out;
    std::lock_guard lock(kept_mutex);
    out.swap(kept_text);
    return out;
}

void GiveBackRecordText(std::string&& text) {
    if (text.capacity() > kKeptTextLimit) return;
    text.clear();
    std::lock_guard lock(kept_mutex);
    if (text.capacity() > kept_text.capacity()) kept_text.swap(text);
}

db::Status EachRunRow(db::Conn& c, int64_t run, const std::function<db::Status(const RecordRow&)>& fn) {
    auto st = c.cached(kRowsSql);
    if (!st) return std::unexpected(st.error());
    if (auto r = (*st)->bind(1, run); !r) return r;
    RecordRow row;
    for (;;) {
        auto more = (*st)->step();
        if (!more) return std::unexpected(more.error());
        if (!*more) return {};
        const db::Statement& s = **st;
        row.id = s.int64(0);
        row.staff = s.int64(1);
        row.payroll = s.int64(2);
        row.confirmed = s.int64(3);
        row.customer = s.int64(4);
        row.location = s.int64(5);
        row.rate_id = s.int64(6);
        row.rate = s.real(7);
        row.type = s.text_view(8);
        row.name = s.text_view(9);
        row.billable = s.real(10);
        row.date = s.text_view(11);
        row.hours = s.int64(12);
        row.minutes = s.int64(13);
        row.description = s.text_view(14);
        row.uuid = s.text_view(15);
        row.added = s.int64(16);
        row.edited = s.int64(17);
        row.server_id = s.int64(18);
        row.sync_time = s.int64(19);
        row.deleted = s.is_null(20) ? std::nullopt : std::optional<std::string_view>(s.text_view(20));
        TRY(fn(row));
    }
}

ActivityText AppendRow(std::string& out, const RecordRow& r, std::string_view rate_json,
                       std::string_view customer_json) {
    ActivityText at;
    at.begin = out.size();
    out += "{\"id\":";
    AppendInt(out, r.id);
    out += ",\"staff_id\":";
    AppendInt(out, r.staff);
    out += ",\"payroll_id\":";
    AppendInt(out, r.payroll);
    out += ",\"confirmed\":";
    AppendInt(out, r.confirmed);
    out += ",\"customer_id\":";
    AppendInt(out, r.customer);
    out += ",\"location_id\":";
    AppendInt(out, r.location);
    out += ",\"overtimerate_id\":";
    AppendInt(out, r.rate_id);
    out += ",\"overtimerate_rate\":";
    AppendNumber(out, r.rate);
    out += ",\"overtimerate_type\":";
    json::append_quoted(out, r.type);
    out += ",\"overtimerate_name\":";
    json::append_quoted(out, r.name);
    out += ",\"overtime_rate\":";
    out += rate_json.empty() ? std::string_view("null") : rate_json;
    // The customer is written only for a record that names one.
    if (r.customer != 0) {
        out += ",\"customer\":";
        out += customer_json;
    }
    out += ",\"billable_hour\":";
    AppendNumber(out, r.billable);
    out += ",\"date\":";
    json::append_quoted(out, r.date);
    out += ",\"hours\":";
    AppendInt(out, r.hours);
    out += ",\"minutes\":";
    AppendInt(out, r.minutes);
    out += ",\"compensation\":";
    at.pay = out.size();
    out += ",\"description\":";
    json::append_quoted(out, r.description);
    out += ",\"is_duplicate\":0,\"UUID\":";
    json::append_quoted(out, r.uuid);
    out += ",\"Added\":";
    AppendInt(out, r.added);
    out += ",\"Edited\":";
    AppendInt(out, r.edited);
    out += ",\"ServerID\":";
    AppendInt(out, r.server_id);
    out += ",\"SyncTime\":";
    AppendInt(out, r.sync_time);
    out += ",\"Deleted\":";
    if (r.deleted)
        json::append_quoted(out, *r.deleted);
    else
        out += "null";
    out += ",\"local_id\":0,\"is_deleted\":0}";
    at.end = out.size();
    return at;
}

}  // namespace tolva::services::run_detail
