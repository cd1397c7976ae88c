// A fresh API with a company and an administrator for the tax-form suites:
// employees and stored reports (certificates among them) are written
// straight into the company database; the forms are built, listed, printed
// and changed through the API.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "api/helpers/nlohmann_json.h"
#include "api/xlsx/xlsx.h"
#include "tests/support/company_fixture.h"

namespace tolva::test {

class FormsTest : public CompanyTest {
  protected:
    void SetUp() override;

    // An employee; `columns` of table staffs (SQL literals) override the defaults.
    int64_t AddStaff(const std::map<std::string, std::string>& columns = {});
    // A stored report; `columns` of table reports (SQL literals) over a draft alphalist of 2023.
    int64_t AddReport(const std::map<std::string, std::string>& columns = {});
    // A confirmed certificate of `staff` from `start` whose content maps the keys to texts.
    int64_t AddCertificate(int64_t staff, const std::string& start, const nlohmann::json& boxes,
                           const std::string& status = "C");
    // One column of a stored report, as text ("" for NULL).
    std::string Column(int64_t id, const std::string& column);
    // GET /reports with the query, as the administrator.
    Answer Build(const std::string& query) { return Get("/reports?" + query); }
    // The stored content of the alphalist of `year` (the first live one).
    nlohmann::json Alphalist(int year);
    std::string UserToken(const std::string& name, const std::string& rights);
    // Makes the company a Philippine one with its default data, the given
    // yearly benefit limitation and no contribution deductions.
    void BecomePhilippine(double benefit_limitation);
};

// A workbook answered as a file, opened with our reader (the test fails
// when it does not open).
struct ReadBack {
    explicit ReadBack(const std::string& bytes);
    helpers::Sheet Sheet(int order);
    std::optional<helpers::Workbook> book;
};

// The text of a cell of a read sheet ("" when it is not stored).
std::string CellText(const helpers::Sheet& sheet, int row, const std::string& column);
const helpers::Cell* CellAt(const helpers::Sheet& sheet, int row, const std::string& column);

}  // namespace tolva::test
