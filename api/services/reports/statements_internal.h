// Pieces the statements share: their dates and the sums of the journal over
// ranges of days, read from the day and month totals (journal_totals.h).
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/db/sqlite.h"
#include "api/http/http.h"
#include "api/services/ledger/journal_totals.h"

namespace tolva::services::statements {

struct Dates {
    std::string start, end;
};

// A non-empty date is checked (the start first) and answered in date-text
// form; an empty start is the first day of the current month, an empty end
// today. The order of the two is not checked here.
std::expected<Dates, std::string> CheckDates(std::string_view start, std::string_view end);
std::expected<Dates, std::string> RequestDates(const api::Request& req);

// The day after a checked date text (ranges below end before it).
std::string NextDay(const std::string& date);

// The days [from, to); an empty `from` has no lower bound.
struct DayRange {
    std::string from, to;
};

struct PartSums {
    int64_t rows = 0;
    Amount debit, credit;
};

// The sums of one account (and one copied code when asked) in each range.
struct KeySums {
    int64_t AccountID = 0;
    std::string Code;
    std::array<PartSums, 2> parts;
};

// Every account (or account and code) with confirmed rows in one of at most
// two ranges; one grouped query over whole months and the partial months'
// days.
db::Result<std::vector<KeySums>> SumRanges(db::Conn& c, const std::vector<DayRange>& ranges, bool byCode);
// Its SQL and the values it binds; empty when the ranges hold no day.
std::string SumRangesSql(const std::vector<DayRange>& ranges, bool byCode, db::Values& args);

// The earliest day of an account's rows in the range (of that copied code
// when `code` is given), with the code and name copied into them.
struct FirstRow {
    std::string date, code, name;
};
db::Result<std::optional<FirstRow>> FirstRowOf(db::Conn& c, int64_t account, const DayRange& range,
                                               const std::optional<std::string>& code);
// Its SQL (bound: account, from, to and, with a code, the code).
const std::string& FirstRowSql(bool withCode);

}  // namespace tolva::services::statements
