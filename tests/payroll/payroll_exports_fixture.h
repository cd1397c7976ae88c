// The payroll workbook and payroll register suites: runs, stored payroll
// lines, time records, locations, departments and pay rates written straight
// into the company database, and the downloaded workbooks read back with the
// project's XLSX reader. Workbooks are written through a temporary folder of
// the test's own (TMPDIR), so that a test can see that nothing stays there.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "api/xlsx/xlsx.h"
#include "tests/payroll/payroll_fixture.h"

namespace tolva::test {

using Columns = std::map<std::string, std::string>;  // column -> SQL literal

class PayrollExportsTest : public PayrollTest {
  protected:
    void SetUp() override;
    void TearDown() override;
    // GET /payroll/month-register: the register's entry called with the
    // request as the month register of GET /reports will call it.
    void AddRoutes(api::Router& r) override;

    // The company profile's name and country.
    void SetCompany(const std::string& name, const std::string& country);
    // A row of `table` with `columns`; its id.
    int64_t Insert(const std::string& table, const Columns& columns);
    int64_t AddRun(const std::string& start, const std::string& end, int confirmed, const Columns& more = {});
    // A stored payroll line (columns of time_activity_summarizeds).
    void AddRunLine(int64_t run, int64_t staff, const Columns& figures);
    // A time record taken by `run`.
    void AddTime(int64_t run, int64_t staff, const Columns& columns);
    // The pay rate with that code (a new one when the company has none).
    int64_t RateID(const std::string& code, const std::string& type = "ot", double rate = 169);

    // The first sheet of a downloaded workbook (the test fails when the
    // answer is no workbook).
    helpers::Sheet SheetOf(const Answer& a);
    // The merged ranges of the first worksheet ("A1:A2").
    std::vector<std::string> Merges(const std::string& xlsx);
    // Files left in the test's temporary folder.
    std::vector<std::string> LeftInTemp() const;

    std::string temp_;
};

// The cell at "X14" (null when the row or cell is not stored).
const helpers::Cell* At(const helpers::Sheet& s, std::string_view a1);
// Its shown text ("" when missing) and its number (NaN when it is no number).
std::string TextAt(const helpers::Sheet& s, std::string_view a1);
double NumberAt(const helpers::Sheet& s, std::string_view a1);

// The texts of `xlsx` as LibreOffice shows them, converted to CSV; an empty
// list and `skipped` set when soffice is not installed.
std::vector<std::vector<std::string>> LibreOfficeCsv(const std::string& xlsx, const std::string& dir,
                                                     bool& skipped);

}  // namespace tolva::test
