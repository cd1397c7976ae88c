// A fresh API over a Philippine company's open database with an
// administrator, for the tests of de minimis groups, benefits and their
// import: employees with allowance lists, groups, and workbooks written at
// test time.
#pragma once

#include <string>
#include <vector>

#include "tests/support/company_fixture.h"

namespace tolva::test {

class DeminimisTest : public CompanyTest {
  protected:
    void SetUp() override;

    // POST of a record; its id (0 when refused, the test failing).
    int64_t Add(const std::string& path, const nlohmann::json& body);
    int64_t Group(const std::string& name, const std::string& type);
    // An employee with the code `code` and the allowance list `allowances`
    // (JSON text), with `extra` over it.
    int64_t Employee(const std::string& code, const std::string& allowances,
                     const nlohmann::json& extra = nlohmann::json::object());
    // A benefit of `amount` on `date`, with `extra` over it.
    static nlohmann::json Benefit(int64_t staff, int64_t group, const std::string& date, double amount,
                                  const nlohmann::json& extra = nlohmann::json::object());
    // The token of a new user who is no administrator.
    std::string UserToken(const std::string& name, const std::string& rights);

    // The bytes of a workbook whose first sheet holds `rows` from row 1 on.
    std::string Workbook(const std::vector<std::vector<std::string>>& rows);
    Answer Upload(const std::string& bytes);
    std::string SqlText(const std::string& sql);
};

}  // namespace tolva::test
