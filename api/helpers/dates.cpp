/*
 * Reads and writes date texts and answers calendar questions about them. Text goes through the
 * strict ParseDate, whose error the checks and differences between two texts hand back as it is,
 * while GetDatesOnPreviousYear turns it into empty texts. Functions about the current day go from
 * the clock through LocalNow and Today. Month arithmetic starts from the first of a month, a day
 * that exists in every month, and day arithmetic goes through a count of days.
 */
#include "api/helpers/dates.h"

#include <cstdio>
#include <ctime>

#include "api/helpers/clock.h"

namespace tolva::helpers {

using namespace std::chrono;

namespace {

bool Digits(std::string_view s, size_t n) {
    if (s.size() < n) return false;
    for (size_t i = 0; i < n; ++i)
        if (s[i] < '0' || s[i] > '9') return false;
    return true;
}

// Checks nothing itself: the caller must have passed the same text and length through Digits
// first.
int Number(std::string_view s, size_t n) {
    int v = 0;
    for (size_t i = 0; i < n; ++i) v = v * 10 + (s[i] - '0');
    return v;
}

year_month_day FirstOfMonth(const year_month_day& d) {
    return d.year() / d.month() / 1;
}

// A text as an error repeats it: cut after a few dozen bytes (never inside a
// character), so that a refusal stays short whatever was sent.
std::string Shown(std::string_view text) {
    constexpr size_t kShown = 40;
    if (text.size() <= kShown) return std::string(text);
    // text[n] is the first byte left out. While it is a UTF-8 continuation byte the cut moves
    // back, so a two-byte character at 39 and 40 is dropped whole and 39 bytes stay.
    size_t n = kShown;
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
    return std::string(text.substr(0, n)) + "...";
}

}  // namespace

std::expected<year_month_day, std::string> ParseDate(std::string_view text) {
    const std::string quoted = "\"" + Shown(text) + "\"";
    // `rest` is the text still unread when a part fails, and `element` is the piece of the layout
    // 2006-01-02 that was expected there.
    auto cannot = [&](std::string_view rest, std::string_view element) {
        return std::unexpected("parsing time " + quoted + " as \"2006-01-02\": cannot parse \"" + Shown(rest) +
                               "\" as \"" + std::string(element) + "\"");
    };
    auto out_of_range = [&](std::string_view what) {
        return std::unexpected("parsing time " + quoted + ": " + std::string(what) + " out of range");
    };
    std::string_view rest = text;
    if (!Digits(rest, 4)) return cannot(rest, "2006");
    int y = Number(rest, 4);
    rest.remove_prefix(4);
    if (rest.empty() || rest[0] != '-') return cannot(rest, "-");
    rest.remove_prefix(1);
    if (!Digits(rest, 2)) return cannot(rest, "01");
    int m = Number(rest, 2);
    // Checked before the day is read, so a text wrong in both is refused for its month.
    if (m < 1 || m > 12) return out_of_range("month");
    rest.remove_prefix(2);
    if (rest.empty() || rest[0] != '-') return cannot(rest, "-");
    rest.remove_prefix(1);
    if (!Digits(rest, 2)) return cannot(rest, "02");
    int d = Number(rest, 2);
    rest.remove_prefix(2);
    if (!rest.empty())
        return std::unexpected("parsing time " + quoted + ": extra text: \"" + Shown(rest) + "\"");
    year_month_day ymd{year{y}, month{static_cast<unsigned>(m)}, day{static_cast<unsigned>(d)}};
    // The month is already known to be good, so a failure here is the day's: 2025-02-30 or
    // 2025-03-00.
    if (!ymd.ok()) return out_of_range("day");
    return ymd;
}

std::string FormatDate(const year_month_day& d) {
    // Zero padding gives the year 33 as 0033, the four digits ParseDate asks for.
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(d.year()),
                  static_cast<unsigned>(d.month()), static_cast<unsigned>(d.day()));
    return buf;
}

std::string FormatDate(const CivilTime& t) {
    return FormatDate(year_month_day{floor<days>(t)});
}

CivilTime ToCivil(const year_month_day& d) {
    return CivilTime{local_days{d}};
}

CivilTime LocalNow() {
    // Read once, so that the seconds and the fraction added below belong to the same instant.
    auto now = Now();
    std::time_t tt = system_clock::to_time_t(now);
    std::tm tm{};
    ::localtime_r(&tt, &tm);
    // to_time_t truncates; keep the part of the second it dropped.
    auto sub = duration_cast<nanoseconds>(now - system_clock::from_time_t(tt));
    year_month_day ymd{year{tm.tm_year + 1900}, month{static_cast<unsigned>(tm.tm_mon + 1)},
                       day{static_cast<unsigned>(tm.tm_mday)}};
    // Built from the wall clock's own fields, so the zone's offset is already in the result and
    // must not be applied again.
    return CivilTime{local_days{ymd}} + hours{tm.tm_hour} + minutes{tm.tm_min} + seconds{tm.tm_sec} + sub;
}

year_month_day Today() {
    return year_month_day{floor<days>(LocalNow())};
}

std::expected<std::string, std::string> GetISO8601Date(std::string_view text) {
    auto d = ParseDate(text);
    if (!d) return std::unexpected(d.error());
    return FormatDate(*d);
}

std::expected<bool, std::string> IsEndDateValid(std::string_view start, std::string_view end) {
    auto s = ParseDate(start);
    if (!s) return std::unexpected(s.error());
    auto e = ParseDate(end);
    if (!e) return std::unexpected(e.error());
    return sys_days{*e} > sys_days{*s};
}

std::string GetCurrentDate() {
    return FormatDate(Today());
}

std::expected<double, std::string> GetDaysBetween(std::string_view start, std::string_view end) {
    auto s = ParseDate(start);
    if (!s) return std::unexpected(s.error());
    auto e = ParseDate(end);
    if (!e) return std::unexpected(e.error());
    // Both are midnights, so the hours divide evenly into days.
    return static_cast<double>((sys_days{*e} - sys_days{*s}).count());
}

std::expected<int64_t, std::string> GetMonthBetween(std::string_view start, std::string_view end) {
    auto s = ParseDate(start);
    if (!s) return std::unexpected(s.error());
    auto e = ParseDate(end);
    if (!e) return std::unexpected(e.error());
    // Needed because days do not enter the count below: 2025-03-20 to 2025-03-05 would give 0. In
    // order, 2024-11-30 to 2025-02-01 is 1 * 12 + 2 - 11 = 3, though barely two months passed.
    if (sys_days{*e} < sys_days{*s}) return -1;
    // Walking day by day meets one month change per calendar month passed.
    return (static_cast<int64_t>(static_cast<int>(e->year())) - static_cast<int>(s->year())) * 12 +
           static_cast<int64_t>(static_cast<unsigned>(e->month())) - static_cast<unsigned>(s->month());
}

std::string GetFirstDayOfCurrentMonth() {
    return FormatDate(FirstOfMonth(Today()));
}

std::string GetFirstDayOfPreviousMonth() {
    // Taking a month straight from 31 March would give 31 February, which is no date.
    return FormatDate(FirstOfMonth(Today()) - months{1});
}

std::string GetLastDayOfPreviousMonth() {
    // The step through sys_days finds the month's length: 1 March 2024 less a day is 29 February.
    return FormatDate(year_month_day{sys_days{FirstOfMonth(Today())} - days{1}});
}

YearMonth GetCurrentMonthAndYear() {
    auto t = Today();
    return {static_cast<int>(t.year()), static_cast<int>(static_cast<unsigned>(t.month()))};
}

YearMonth GetPreviousMonthAndYear() {
    auto p = FirstOfMonth(Today()) - months{1};
    return {static_cast<int>(p.year()), static_cast<int>(static_cast<unsigned>(p.month()))};
}

CivilTime BeginningOfYear(const CivilTime& t) {
    year_month_day d{floor<days>(t)};
    return ToCivil(d.year() / January / 1);
}

CivilTime EndOfYear(const CivilTime& t) {
    year_month_day d{floor<days>(t)};
    // For any time in 2025 this is 2025-12-31 23:59:59.999999999, so a range up to it must include
    // its end.
    return ToCivil((d.year() + years{1}) / January / 1) - nanoseconds{1};
}

CivilTime BeginningOfMonth(const CivilTime& t) {
    return ToCivil(FirstOfMonth(year_month_day{floor<days>(t)}));
}

CivilTime EndOfMonth(const CivilTime& t) {
    return ToCivil(FirstOfMonth(year_month_day{floor<days>(t)}) + months{1}) - nanoseconds{1};
}

DateRange GetDatesOnPreviousYear(std::string_view date) {
    auto d = ParseDate(date);
    if (!d) return {};
    auto first = FirstOfMonth(*d);
    // 2025-03-31 gives 2024-02-01 to 2025-02-28: thirteen whole months, with the date's own month
    // left out.
    return {FormatDate(first - months{13}), FormatDate(year_month_day{sys_days{first} - days{1}})};
}

}  // namespace tolva::helpers
