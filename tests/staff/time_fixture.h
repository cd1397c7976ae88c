// A fresh API with a company and an administrator for the staff-time suites
// (calendar, absences, time records, imports, attendance review): employees,
// pay rates, work locations and payroll runs are written straight into the
// company database, and time sheets are workbooks written at test time.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "tests/support/company_fixture.h"
#include "tests/support/xlsx_files.h"

namespace tolva::test {

class TimeTest : public CompanyTest {
  protected:
    void SetUp() override;

    // An employee; `columns` of table staffs override the defaults (an hourly
    // employee paid 100, 5 days of 8 h, hired 2020-01-01).
    int64_t AddStaff(const std::map<std::string, std::string>& columns = {});
    int64_t AddPayRate(const std::string& name, double rate, const std::string& type,
                       const std::string& code);
    int64_t AddLocation(const std::string& name);
    int64_t AddPayroll(const std::string& start, const std::string& end, int confirmed = 0);
    void SetCountry(const std::string& country);

    std::string Workbook(const std::vector<XlsxRow>& rows);
    Answer Upload(const std::string& path, const std::string& bytes);

    int64_t regular_ = 0;   // "Regular", 100 %, basic
    int64_t overtime_ = 0;  // "Overtime", 125 %, ot
};

}  // namespace tolva::test
