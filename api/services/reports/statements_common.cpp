/*
 * Turns request dates into sums of the journal. Dates are checked and given defaults first, and
 * NextDay makes an inclusive end into the exclusive one that ranges use. SumRanges has each range
 * cut into month and day segments, runs one query over them all and folds its rows into one entry
 * per key; FirstRowOf separately finds the first day-total row of one account. Everything relies
 * on dates being zero-padded "YYYY-MM-DD" text, so that comparing texts compares days.
 */
#include <chrono>
#include <map>

#include "api/db/orm.h"
#include "api/helpers/dates.h"
#include "api/services/reports/statements_internal.h"

namespace tolva::services::statements {
namespace {

// A stretch of one totals table: days [from, to) or months [from, to).
struct Segment {
    bool months = false;
    std::string from, to;
};

// "2024-12" gives "2025-01". An unreadable month or one past year 9999 gives "9999-13", which
// sorts after every real month.
std::string nextMonth(const std::string& month) {
    auto d = helpers::ParseDate(month + "-01");
    if (!d) return "9999-13";
    auto next = std::chrono::year_month_day{d->year() / d->month() / 1} + std::chrono::months{1};
    if (next.year() > std::chrono::year{9999}) return "9999-13";
    return helpers::FormatDate(next).substr(0, 7);
}

// Whole months from the month totals, the partial ones at either end from
// the day totals.
std::vector<Segment> segmentsOf(const DayRange& r) {
    if (!r.from.empty() && r.from >= r.to) return {};
    // `to` must be a full date: the substr(8) below throws on a text shorter than eight
    // characters.
    const std::string last = r.to.substr(0, 7);  // the month of `to`
    // From 2024-01-15 to 2024-04-10 this yields days [01-15, 02-01), months [02, 04) and days
    // [04-01, 04-10).
    std::vector<Segment> out;
    std::string monthsFrom;  // the first whole month; "" from the beginning
    if (!r.from.empty()) {
        const std::string first = r.from.substr(0, 7);
        // `to` is exclusive, so a range inside one month never covers that month whole.
        if (first == last) return {{false, r.from, r.to}};
        if (r.from.substr(8) == "01") {
            monthsFrom = first;
        } else {
            monthsFrom = nextMonth(first);
            out.push_back({false, r.from, monthsFrom + "-01"});
        }
    }
    // An empty `monthsFrom` sorts before every month, which leaves the range open below;
    // neighbouring months leave nothing between them.
    if (monthsFrom < last) out.push_back({true, monthsFrom, last});
    // A `to` on the first of a month takes no day of it, so the months already cover everything.
    if (r.to.substr(8) != "01") out.push_back({false, last + "-01", r.to});
    return out;
}

}  // namespace

std::expected<Dates, std::string> CheckDates(std::string_view start, std::string_view end) {
    Dates d;
    if (!start.empty()) {
        auto s = helpers::GetISO8601Date(start);
        if (!s) return std::unexpected(s.error());
        d.start = std::move(*s);
    }
    if (!end.empty()) {
        auto e = helpers::GetISO8601Date(end);
        if (!e) return std::unexpected(e.error());
        d.end = std::move(*e);
    }
    // Defaults come after both checks, so a malformed end is an error even when the start is
    // missing.
    if (d.start.empty()) d.start = helpers::GetFirstDayOfCurrentMonth();
    if (d.end.empty()) d.end = helpers::GetCurrentDate();
    return d;
}

std::expected<Dates, std::string> RequestDates(const api::Request& req) {
    return CheckDates(req.query_value("date_start"), req.query_value("date_end"));
}

// Going through sys_days carries over month and leap-year ends: "2024-02-28" gives "2024-02-29".
// An unreadable text comes back unchanged.
std::string NextDay(const std::string& date) {
    auto d = helpers::ParseDate(date);
    if (!d) return date;
    auto next = std::chrono::year_month_day{std::chrono::sys_days{*d} + std::chrono::days{1}};
    // Past the last four-digit year: a text after every date and month.
    if (next.year() > std::chrono::year{9999}) return "9999-13-01";
    return helpers::FormatDate(next);
}

std::string SumRangesSql(const std::vector<DayRange>& ranges, bool byCode, db::Values& args) {
    std::string inner;
    // Ranges past the second are ignored, since `KeySums::parts` has two slots and `part` becomes
    // the index into it.
    for (size_t part = 0; part < ranges.size() && part < 2; ++part)
        for (const auto& s : segmentsOf(ranges[part])) {
            // UNION ALL keeps equal rows from different segments; a plain UNION would drop them
            // and lower the sums.
            if (!inner.empty()) inner += " UNION ALL ";
            inner += "SELECT " + std::to_string(part) +
                     " AS part, account_id, code, rows, debit_cents, credit_cents FROM " +
                     (s.months ? "journal_month_totals WHERE month" : "journal_day_totals WHERE date") +
                     " >= ? AND " + (s.months ? "month" : "date") + " < ?";
            // Appended in the order of the placeholders, two per segment.
            args.emplace_back(s.from);
            args.emplace_back(s.to);
        }
    if (inner.empty()) return {};
    const std::string key = byCode ? "account_id, code" : "account_id";
    // Without codes an empty text fills the second column, so SumRanges reads the same positions
    // either way.
    return "SELECT account_id, " + std::string(byCode ? "code" : "''") +
           ", part, sum(rows), sum(debit_cents), sum(credit_cents) "
           "FROM (" +
           inner + ") GROUP BY " + key + ", part";
}

db::Result<std::vector<KeySums>> SumRanges(db::Conn& c, const std::vector<DayRange>& ranges, bool byCode) {
    db::Values args;
    const std::string sql = SumRangesSql(ranges, byCode, args);
    if (sql.empty()) return std::vector<KeySums>{};
    // Brings both parts of a key together and orders the result by account, then code; a part
    // without rows keeps its zeros.
    std::map<std::pair<int64_t, std::string>, KeySums> sums;
    auto st = db::query_each(
        c, sql,
        [&](const db::Statement& r) {
            KeySums& k = sums[{r.int64(0), r.text(1)}];
            k.AccountID = r.int64(0);
            k.Code = r.text(1);
            PartSums& p = k.parts[static_cast<size_t>(r.int64(2))];
            p.rows = r.int64(3);
            p.debit = Amount::FromCents(r.int64(4));
            p.credit = Amount::FromCents(r.int64(5));
        },
        args);
    if (!st) return std::unexpected(st.error());
    std::vector<KeySums> out;
    out.reserve(sums.size());
    for (auto& [k, v] : sums) out.push_back(std::move(v));
    return out;
}

// The order by code and name after the date makes the pick repeatable when one day has several
// rows.
const std::string& FirstRowSql(bool withCode) {
    static const std::string any =
        "SELECT date, code, name FROM journal_day_totals WHERE account_id = ? AND date >= ? AND date < ? "
        "ORDER BY account_id, date, code, name LIMIT 1";
    static const std::string ofCode =
        "SELECT date, code, name FROM journal_day_totals WHERE account_id = ? AND date >= ? AND date < ? AND "
        "code = ? ORDER BY account_id, date, code, name LIMIT 1";
    return withCode ? ofCode : any;
}

// Reads only the day totals, as the answer needs an exact date. A `code` holding an empty text
// still filters on it; only nullopt takes every code.
db::Result<std::optional<FirstRow>> FirstRowOf(db::Conn& c, int64_t account, const DayRange& range,
                                               const std::optional<std::string>& code) {
    auto st = c.cached(FirstRowSql(code.has_value()));
    if (!st) return std::unexpected(st.error());
    db::Status b = code ? db::bind_all(**st, 1, account, range.from, range.to, *code)
                        : db::bind_all(**st, 1, account, range.from, range.to);
    if (!b) return std::unexpected(b.error());
    auto row = (*st)->step();
    if (!row) return std::unexpected(row.error());
    // No matching row is a success with an empty optional, distinct from a failed read.
    if (!*row) return std::optional<FirstRow>();
    return std::optional<FirstRow>(FirstRow{(*st)->text(0), (*st)->text(1), (*st)->text(2)});
}

}  // namespace tolva::services::statements
