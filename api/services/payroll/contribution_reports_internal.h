// What the monthly contribution reports share: the period of the path, the
// stored lines of the month's confirmed runs, the rows gathered per employee
// and the Pag-IBIG row that the report and the contribution file both use.
// Included by the reports' own .cpp files only (it brings crud.h).
//
//   auto month = TRY(PathPeriod(call.req));
//   auto read = TRY(ConfirmedMonthLines(call.c, month));
//   auto rows = PerEmployee<Sums>(read.lines, [](Sums& row, const TimeActivitySummarized& line) {
//       row.ee.add(line.SSSEE);
//   });
#pragma once

#include <cstdint>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "api/helpers/cents.h"
#include "api/services/crud.h"
#include "api/services/payroll/payroll_line_record.h"

namespace tolva::services::contribution_reports {

inline constexpr std::string_view kNoConfirmedRuns =
    "Payrolls for selected period are not created or unconfirmed";
inline constexpr std::string_view kNoLines = "Payroll summary not found";

// The routes' description: the route check of the request pipeline governs
// them; the handlers ask no right of their own.
template <crud::PathText P>
struct RouteCheckOnly {
    static constexpr std::string_view path{P.text, sizeof(P.text) - 1};
};

struct Period {
    int year = 0;
    int month = 0;  // 0: a whole year
};

// The path's `year` (1 to 9999) and, with `monthly`, its `month` (1 to 12).
// Any other value names a period that no run ends in, and answers so.
db::Result<Period> PathPeriod(const api::Request& req, bool monthly = true);

struct PeriodLines {
    std::vector<int64_t> runs;
    // Each with its employee, by the employee's last name, then first name.
    std::vector<TimeActivitySummarized> lines;
};

// The confirmed runs whose end date lies in the period (a month, or a year
// when its month is 0) and their stored lines. No run, or a failed look-up,
// answers kNoConfirmedRuns; lines that cannot be read answer kNoLines.
db::Result<PeriodLines> ConfirmedLines(db::Conn& c, const Period& period);

// Walks the lines in their order: the first line of an employee (by id)
// opens a row holding the joined employee, and every line adds to its
// employee's row through `add`. Rows stand in the order of their first line.
template <class Row, class Add>
std::vector<Row> PerEmployee(const std::vector<TimeActivitySummarized>& lines, Add add) {
    std::vector<Row> rows;
    std::unordered_map<int64_t, size_t> at;
    for (const auto& line : lines) {
        auto [it, fresh] = at.emplace(line.StaffID, rows.size());
        if (fresh) {
            rows.emplace_back();
            rows.back().staff = line.Staff;
        }
        add(rows[it->second], line);
    }
    return rows;
}

// One employee's Pag-IBIG contributions of the month.
struct PagIbigReport {
    ::tolva::services::Staff Staff;
    double ErContribution = 0;
    double EeContribution = 0;
};

// The lines' Pag-IBIG shares summed per employee, in the lines' order.
std::vector<PagIbigReport> GatherPagIbig(const std::vector<TimeActivitySummarized>& lines);

// GET /reports/phpagibig/mcl/{year}/{month} (pagibig_file.cpp).
db::Result<crud::Download> PagIbigFile(crud::Call& call);

}  // namespace tolva::services::contribution_reports
