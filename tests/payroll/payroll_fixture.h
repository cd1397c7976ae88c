// A fresh API with a company and an administrator for the payroll catalogue
// suites: employees, payroll runs and stored payroll lines are written
// straight into the company database; deduction types and employee
// deductions go through the API.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "api/helpers/nlohmann_json.h"
#include "tests/support/company_fixture.h"
#include "tests/support/xlsx_files.h"

namespace tolva::test {

class PayrollTest : public CompanyTest {
  protected:
    void SetUp() override;

    // An employee with code `code`; `columns` of table staffs override the defaults.
    int64_t AddStaff(const std::string& code, const std::map<std::string, std::string>& columns = {});
    int64_t AddPayroll(const std::string& start, const std::string& end, int confirmed);
    // A stored payroll line of `staff` dated `date` with its deductions object.
    void AddLine(int64_t staff, int64_t payroll, const std::string& date, const std::string& deductions);
    // A deduction type through the API.
    int64_t AddType(const std::string& name, const std::string& type = "");
    // A created employee deduction's answer (the first row).
    nlohmann::json AddDeduction(const nlohmann::json& body);
    // The live employee deductions, by date then id.
    std::vector<std::map<std::string, std::string>> Rows(const std::string& where = "1");
    std::string UserToken(const std::string& name, const std::string& rights);

    std::string Workbook(const std::vector<XlsxRow>& rows);
    Answer Upload(const std::vector<XlsxRow>& rows);
};

}  // namespace tolva::test
