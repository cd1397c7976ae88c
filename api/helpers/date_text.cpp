#include "api/helpers/date_text.h"

#include <algorithm>
#include <ctime>
#include <set>
#include <string>

#include "api/helpers/dates.h"

namespace tolva::helpers {
namespace {

using namespace std::chrono;

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

std::string_view Trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// A run of one to `most` digits at the front of `s`, taken off it.
struct Part {
    int value = 0;
    size_t digits = 0;
};
std::optional<Part> TakePart(std::string_view& s, size_t most = 4) {
    Part p;
    while (p.digits < s.size() && IsDigit(s[p.digits])) {
        if (++p.digits > most) return std::nullopt;
        p.value = p.value * 10 + (s[p.digits - 1] - '0');
    }
    if (p.digits == 0) return std::nullopt;
    s.remove_prefix(p.digits);
    return p;
}

bool Take(std::string_view& s, char c) {
    if (s.empty() || s.front() != c) return false;
    s.remove_prefix(1);
    return true;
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

// Three runs of digits split by one separator, and nothing else.
struct Triple {
    Part a, b, c;
};
std::optional<Triple> TripleOf(std::string_view rest) {
    const auto a = TakePart(rest);
    const auto separator = TakeSeparator(rest, 0);
    const auto b = TakePart(rest);
    const auto second = TakeSeparator(rest, separator.value_or(0));
    const auto c = TakePart(rest);
    if (!a || !separator || !b || !second || !c || !rest.empty()) return std::nullopt;
    return Triple{*a, *b, *c};
}

std::optional<year_month_day> Day(int y, int m, int d) {
    if (m < 1 || m > 12 || d < 1 || d > 31) return std::nullopt;
    const year_month_day ymd{year(y), month(static_cast<unsigned>(m)), day(static_cast<unsigned>(d))};
    if (!ymd.ok()) return std::nullopt;
    return ymd;
}

// The day of a date without a time, when its order is beyond doubt.
std::optional<year_month_day> DayOf(std::string_view date) {
    if (auto d = ParseDate(date)) return *d;
    // Eight digits alone are a year, a month and a day (older versions
    // stored dates so).
    if (date.size() == 8 && std::all_of(date.begin(), date.end(), IsDigit)) {
        const auto part = [&](size_t at, size_t n) { return std::stoi(std::string(date.substr(at, n))); };
        return Day(part(0, 4), part(4, 2), part(6, 2));
    }
    const auto t = TripleOf(date);
    if (!t) return std::nullopt;
    const auto& [a, b, c] = *t;
    // Year first: year, month, day; no form writes the day before the month there.
    if (a.digits == 4 && b.digits <= 2 && c.digits <= 2) return Day(a.value, b.value, c.value);
    // Year last: which of the two first parts is the month shows only when
    // the other cannot be one, or when they are the same.
    if (c.digits != 4 || a.digits > 2 || b.digits > 2) return std::nullopt;
    if (a.value > 12 && b.value <= 12) return Day(c.value, b.value, a.value);
    if (b.value > 12 && a.value <= 12) return Day(c.value, a.value, b.value);
    if (a.value == b.value) return Day(c.value, a.value, b.value);
    return std::nullopt;
}

// A date text split from the time after it (the first blank or "T" followed
// by digits and a ":"). `read` is false for a time or zone that does not read.
struct Split {
    std::string_view date;
    bool read = true;
    seconds time{0};
    std::optional<minutes> offset;  // a zone: the instant is UTC plus the time less this
};

// The zone after a time: none, "Z" (or "UTC", "GMT"), or +hh, +hhmm, +hh:mm.
bool ReadZone(std::string_view z, Split& out) {
    z = Trimmed(z);
    if (z.empty()) return true;
    if (z == "Z" || z == "z" || z == "UTC" || z == "GMT") {
        out.offset = minutes{0};
        return true;
    }
    const bool ahead = z.front() == '+';
    if (!ahead && z.front() != '-') return false;
    z.remove_prefix(1);
    int h = 0, m = 0;
    if (z.size() == 4 && IsDigit(z[0]) && IsDigit(z[1]) && IsDigit(z[2]) && IsDigit(z[3])) {
        h = (z[0] - '0') * 10 + (z[1] - '0');
        m = (z[2] - '0') * 10 + (z[3] - '0');
    } else {
        const auto hh = TakePart(z, 2);
        if (!hh) return false;
        h = hh->value;
        if (Take(z, ':')) {
            const auto mm = TakePart(z, 2);
            if (!mm || mm->digits != 2) return false;
            m = mm->value;
        }
        if (!z.empty()) return false;
    }
    if (h > 14 || m > 59) return false;
    out.offset = minutes{(ahead ? 1 : -1) * (h * 60 + m)};
    return true;
}

std::optional<Split> SplitTime(std::string_view text) {
    const size_t cut = text.find_first_of(" T");
    if (cut == std::string_view::npos) return Split{.date = text};
    std::string_view time = Trimmed(text.substr(cut + 1));
    if (time.empty() || !IsDigit(time[0]) || time.find(':') == std::string_view::npos) return std::nullopt;
    Split out{.date = text.substr(0, cut)};
    const auto h = TakePart(time, 2);
    const bool colon = Take(time, ':');
    const auto m = TakePart(time, 2);
    std::optional<Part> s = Part{};
    if (Take(time, ':')) {
        s = TakePart(time, 2);
        if (s && (Take(time, '.') || Take(time, ',')))
            while (!time.empty() && IsDigit(time.front())) time.remove_prefix(1);
    }
    if (!h || !colon || !m || m->digits != 2 || !s || h->value > 23 || m->value > 59 || s->value > 59 ||
        !ReadZone(time, out)) {
        out.read = false;
        return out;
    }
    out.time = hours{h->value} + minutes{m->value} + seconds{s->value};
    return out;
}

// The day on this machine's wall clock of an instant.
year_month_day LocalDay(sys_seconds instant) {
    const std::time_t tt = instant.time_since_epoch().count();
    std::tm tm{};
    ::localtime_r(&tt, &tm);
    return year_month_day{year{tm.tm_year + 1900}, month{static_cast<unsigned>(tm.tm_mon + 1)},
                          day{static_cast<unsigned>(tm.tm_mday)}};
}

}  // namespace

std::optional<year_month_day> UnambiguousDate(std::string_view text) {
    const auto split = SplitTime(Trimmed(text));
    if (!split || !split->read) return std::nullopt;
    const auto d = DayOf(split->date);
    if (!d || !split->offset) return d;
    return LocalDay(sys_days{*d} + split->time - *split->offset);
}

std::optional<int> YearOfDateText(std::string_view text) {
    if (const auto d = UnambiguousDate(text)) return static_cast<int>(d->year());
    const std::string_view trimmed = Trimmed(text);
    // A zone moves a day across a year only on 31 December or 1 January,
    // days whose order is never in doubt: the date's own year stands.
    const auto split = SplitTime(trimmed);
    const std::string_view date = split && split->read ? split->date : trimmed;
    std::set<int> years;
    for (size_t i = 0; i < date.size();) {
        if (!IsDigit(date[i])) {
            ++i;
            continue;
        }
        size_t j = i;
        while (j < date.size() && IsDigit(date[j])) ++j;
        if (j - i == 4) years.insert(std::stoi(std::string(date.substr(i, 4))));
        i = j;
    }
    if (years.size() == 1) return *years.begin();
    if (!years.empty()) return std::nullopt;
    const auto t = TripleOf(date);
    if (!t || t->a.digits > 2 || t->b.digits > 2 || t->c.digits != 2) return std::nullopt;
    const int a = t->a.value, b = t->b.value;
    if (a < 1 || b < 1 || a > 31 || b > 31 || (a > 12 && b > 12)) return std::nullopt;
    return t->c.value < 69 ? 2000 + t->c.value : 1900 + t->c.value;
}

}  // namespace tolva::helpers
