// What the files of GET /stats share: the figures (statistics.cpp, the
// payroll ones statistics_payroll.cpp) gathered by its route
// (statistics_route.cpp), and the dates of its months. Each reader leaves
// its figure as it was when its read fails.
#pragma once

#include <string>

#include "api/db/sqlite.h"
#include "api/helpers/dates.h"
#include "api/services/reports/statistics.h"

namespace tolva::services::crud {
struct Session;
}

namespace tolva::services::statistics_detail {

// Every figure of the start page. Its own transactions: the income and
// expenses of each month bring the journal totals up to date first.
db::Result<Statistics> Read(crud::Session& session);

// Last week's sales by weekday.
void ReadLastWeekSales(db::Conn& c, WeekStruct& week);
// The open invoices of the last year: unpaid, overdue, not yet due; and what
// was received in the last 30 days.
db::Result<InvoicesStatus> ReadInvoicesStatus(db::Conn& c);
// Income and expenses of the last twelve months, each month on its own
// transaction.
void ReadIncomeExpenses(db::Database& database, IncomeExpenses& out);

// The clock's today as date text.
std::string TodayText();
// The first and last day of the month `back` months before the current one.
helpers::DateRange MonthRange(int back);

// The hours of the time records of the current month so far and of the
// previous month, by pay-rate type; a failing read leaves its month at 0.
void ReadWorkingHours(db::Conn& c, WorkingHours& h);
// The employer's contributions: of the previous month from the time records
// of its confirmed runs (none: an empty list), expected for the current
// month from its time records so far (none: the country's labels at 0). A
// failing read leaves its list as it was.
void ReadContributions(db::Conn& c, const std::string& country, Statistics& s);

}  // namespace tolva::services::statistics_detail
