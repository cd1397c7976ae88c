// A fresh API over a company's open database with its company row and an
// administrator, for the tests of employees, departments, locations and pay
// rates; workbooks written at test time for the employee import.
#pragma once

#include <string>
#include <vector>

#include "tests/support/company_fixture.h"

namespace tolva::test {

class StaffTest : public CompanyTest {
  protected:
    void SetUp() override { Open("PH"); }
    void Open(const std::string& country);

    // An employee that passes every rule, with `extra` over it.
    static nlohmann::json Employee(const std::string& first, const std::string& last,
                                   const nlohmann::json& extra = nlohmann::json::object());
    // POST of a record; its id (0 when refused, the test failing).
    int64_t Add(const std::string& path, const nlohmann::json& body);
    // The token of a new user who is no administrator.
    std::string UserToken(const std::string& name, const std::string& rights);

    // The bytes of a workbook whose first sheet holds `rows` from row 1 on.
    std::string Workbook(const std::vector<std::vector<std::string>>& rows);
    Answer Upload(const std::string& path, const std::string& bytes);
    std::string SqlText(const std::string& sql);
};

}  // namespace tolva::test
