// The builders of the tax forms and the printing of the PDF forms: what the
// tax-form service (tax_forms.cpp) calls for each form name.
//
// A builder runs inside the caller's write transaction, so that the look-up
// of the stored report of its period and the save of the new draft are one
// step: two requests for the same period are served one after the other
// and never store two drafts (regeneration.h holds the rule they share).
// It answers nothing, or the error whose text the request answers.
//
// A printer turns a stored report's content (its `data_json`) into the PDF
// document, answered as base64 text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "api/db/sqlite.h"

namespace tolva::services {

struct Company;

// The parameters of one run of a builder; 0 and empty mean not given.
struct ReportReq {
    int64_t Year = 0;
    int64_t Month = 0;
    int64_t EmployeeID = 0;  // a 2316 run: one employee, 0 for all
    std::string StartDate;   // a 2316 run's period, YYYY-MM-DD
    std::string EndDate;
};

// The annual forms (the 1604-C and its alphalist) refuse a year before this
// one, a missing year or one that is no number included.
inline constexpr int64_t kFirstReportYear = 2000;
inline constexpr std::string_view kYearUndefined = "Report year is undefined";

// The monthly return of income taxes withheld on compensation.
db::Status BuildBIR1601C(db::Conn& c, const Company& company, const ReportReq& req);
// The annual information return, from the year's confirmed 1601-C returns.
db::Status BuildBIR1604C(db::Conn& c, const Company& company, const ReportReq& req);
// One certificate of compensation and tax withheld per employee and period.
db::Status BuildBIR2316(db::Conn& c, const Company& company, const ReportReq& req);
// The alphalist of employees of a year, from their confirmed certificates
// (alphalist.cpp).
db::Status BuildBIR1604CAlphalist(db::Conn& c, const Company& company, const ReportReq& req);

// The PDF forms printed from a stored content, as base64 text.
db::Result<std::string> PrintBIR1601C(std::string_view data_json);
db::Result<std::string> PrintBIR1604C(std::string_view data_json);
db::Result<std::string> PrintBIR2316(std::string_view data_json);

}  // namespace tolva::services
