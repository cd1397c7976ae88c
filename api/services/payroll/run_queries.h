// Reads of payroll runs and their stored lines that the payroll routes, the
// contribution and tax reports, the exports and the dashboard share.
//
// The month of a run: a run counts in month M of year Y when its
// month_covered is M and its end date lies in Y, or, without a month covered
// (0 or null), when its end date lies in Y-M. The list and what a month's
// confirmed runs took go by it; the monthly reports, the tax forms, the
// yearly reports and the annual tax go by the end date alone.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "api/db/error.h"
#include "api/db/sqlite.h"
#include "api/services/payroll/payroll_line_record.h"
#include "api/services/payroll/payroll_record.h"

namespace tolva::services {

// The condition (on alias `p`) of the runs that count in `year`-`month`,
// with its three values; year 0..9999, month 1..12.
struct MonthOfRun {
    std::string cond;
    db::Values args;
};
MonthOfRun RunsOfMonth(int year, int month);

// The confirmed runs whose end date lies in `year`-`month`, newest end
// date first.
db::Result<std::vector<int64_t>> GetByYearAndMonth(db::Conn& c, int year, int month);
// The confirmed runs whose end date lies in `year`, newest first.
db::Result<std::vector<int64_t>> GetByYear(db::Conn& c, int year);
// The live runs with those ids, in no set order.
db::Result<std::vector<Payroll>> GetByIdArray(db::Conn& c, const std::vector<int64_t>& ids);

// The stored lines of the runs `ids`, each with its employee joined (an
// employee since deleted is joined too), ordered by the employee's first
// name, last name, then run and line.
db::Result<std::vector<TimeActivitySummarized>> GetRunLines(db::Conn& c, const std::vector<int64_t>& ids);

// "1,2,3": ids for an IN list (integers only, never outside text).
std::string IdList(const std::vector<int64_t>& ids);

// The rows of a table with `payroll_id` and `date` (of the table named
// `alias`, when given) that the runs `runs` hold and, with `unlinked`, those
// of no run dated in [start, end]: the condition and what it binds. The
// period's term is left out, not made false, when it does not count: a term
// that can never hold still makes the engine read the whole table instead
// of looking the runs' rows up.
struct RunRows {
    std::string cond;
    db::Values args;
};
RunRows OfRuns(const std::vector<int64_t>& runs, bool unlinked, std::string_view start, std::string_view end,
               std::string_view alias = {});

}  // namespace tolva::services
