#include "api/services/staff/staff_dates.h"

#include <array>
#include <vector>

#include "api/db/orm.h"
#include "api/helpers/dates.h"
#include "api/services/serve.h"

namespace tolva::services {
namespace {

using std::chrono::year_month_day;

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

std::string_view Trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// The date part of a text that carries a time after it: what stands before
// the first blank or "T", when a time (digits and a ":") follows.
std::optional<std::string_view> WithoutTime(std::string_view text) {
    const size_t cut = text.find_first_of(" T");
    if (cut == std::string_view::npos) return text;
    const std::string_view time = Trimmed(text.substr(cut + 1));
    if (time.empty() || !IsDigit(time[0]) || time.find(':') == std::string_view::npos) return std::nullopt;
    return text.substr(0, cut);
}

// A run of one to four digits at the front of `s`, taken off it.
struct Part {
    int value = 0;
    size_t digits = 0;
};
std::optional<Part> TakePart(std::string_view& s) {
    Part p;
    while (p.digits < s.size() && IsDigit(s[p.digits])) {
        if (++p.digits > 4) return std::nullopt;
        p.value = p.value * 10 + (s[p.digits - 1] - '0');
    }
    if (p.digits == 0) return std::nullopt;
    s.remove_prefix(p.digits);
    return p;
}

// The separator at the front of `s`, taken off it: "/", "-" or ".", or
// only `same` when it is not 0.
std::optional<char> TakeSeparator(std::string_view& s, char same) {
    if (s.empty()) return std::nullopt;
    const char c = s.front();
    if (same != 0 ? c != same : c != '/' && c != '-' && c != '.') return std::nullopt;
    s.remove_prefix(1);
    return c;
}

std::optional<year_month_day> Day(int y, int m, int d) {
    if (m < 1 || m > 12 || d < 1 || d > 31) return std::nullopt;
    const year_month_day ymd{std::chrono::year(y), std::chrono::month(static_cast<unsigned>(m)),
                             std::chrono::day(static_cast<unsigned>(d))};
    if (!ymd.ok()) return std::nullopt;
    return ymd;
}

// The stored columns of the dates an older version kept as any text.
constexpr std::array<std::string_view, 3> kColumns = {"date_of_birth", "prev_employment_from",
                                                      "prev_employment_to"};

}  // namespace

std::optional<year_month_day> UnambiguousDate(std::string_view text) {
    const auto date = WithoutTime(Trimmed(text));
    if (!date) return std::nullopt;
    if (auto d = helpers::ParseDate(*date)) return *d;
    std::string_view rest = *date;
    const auto a = TakePart(rest);
    const auto separator = TakeSeparator(rest, 0);
    const auto b = TakePart(rest);
    const auto second = TakeSeparator(rest, separator.value_or(0));
    const auto c = TakePart(rest);
    if (!a || !separator || !b || !second || !c || !rest.empty()) return std::nullopt;
    // Year first: year, month, day; no form writes the day before the month there.
    if (a->digits == 4 && b->digits <= 2 && c->digits <= 2) return Day(a->value, b->value, c->value);
    // Year last: which of the two first parts is the month shows only when
    // the other cannot be one, or when they are the same.
    if (c->digits != 4 || a->digits > 2 || b->digits > 2) return std::nullopt;
    if (a->value > 12 && b->value <= 12) return Day(c->value, b->value, a->value);
    if (b->value > 12 && a->value <= 12) return Day(c->value, a->value, b->value);
    if (a->value == b->value) return Day(c->value, a->value, b->value);
    return std::nullopt;
}

db::Status CheckStaffDate(const std::string& value, const std::string* stored, std::string_view name) {
    if (value.empty() || (stored && value == *stored) || helpers::ParseDate(value)) return {};
    return crud::Fail(std::string(name) + " must be a date written YYYY-MM-DD");
}

db::Result<int64_t> MendStaffDates(db::Conn& c) {
    struct Mend {
        int64_t id;
        std::string was, date;
    };
    // Every machine mends its own copy when it opens the file, so a mend is no
    // edit of the record's own: a row that is not pending stays acknowledged,
    // lest its copy go up whole over another machine's later edit. A file made
    // before revisions has no marks yet; they are set after the mend.
    // (Unquoted: SQLite reads a quoted name that is no column as a string.)
    const bool marked = c.prepare("SELECT acked_revision FROM staffs LIMIT 0").has_value();
    int64_t mended = 0;
    for (std::string_view column : kColumns) {
        const std::string col = db::quote_ident(column);
        std::vector<Mend> mends;
        // Only texts that are not already a date of the form are looked at.
        TRY(db::query_each(c,
                           "SELECT id, " + col + " FROM staffs WHERE " TOLVA_LIVE_ROW " AND " + col +
                               " <> '' AND NOT (" + col +
                               " GLOB '[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]')",
                           [&](const db::Statement& row) {
                               std::string was = row.text(1);
                               if (auto d = UnambiguousDate(was))
                                   mends.push_back({row.int64(0), std::move(was), helpers::FormatDate(*d)});
                           }));
        const std::string keep = marked
                                     ? ", \"acked_revision\" = CASE WHEN \"revision\" > \"acked_revision\" "
                                       "THEN \"acked_revision\" ELSE -1 END"
                                     : "";
        for (const Mend& m : mends)
            mended += TRY(
                db::exec(c, "UPDATE staffs SET " + col + " = ?" + keep + " WHERE id = ? AND " + col + " = ?",
                         m.date, m.id, m.was));
        // The revision the update took is acknowledged with the row.
        if (marked)
            TRY(db::exec(
                c,
                "UPDATE staffs SET \"acked_revision\" = \"revision\", \"sent_revision\" = \"revision\" "
                "WHERE \"acked_revision\" = -1"));
    }
    return mended;
}

db::Status MendStaffDates(db::Database& database) {
    TRY(database.write([](db::Conn& c) { return MendStaffDates(c); }));
    return {};
}

}  // namespace tolva::services
