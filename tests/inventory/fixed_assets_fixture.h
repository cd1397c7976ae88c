// A fresh API with a company, an administrator, a unit and the accounts an
// asset names, for the tests of the fixed-asset register, its import and
// its amortisation; and workbooks written at test time.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "tests/support/company_fixture.h"
#include "tests/support/xlsx_files.h"

namespace tolva::test {

using AssetCell = XlsxCell;
using AssetRow = XlsxRow;

class FixedAssetsTest : public CompanyTest {
  protected:
    void SetUp() override;

    // A valid asset: SP 1200, 20 % yearly, started 2023-01-15.
    nlohmann::json Body(const std::string& name = "Laptop", const std::string& code = "LAP-001") const;
    // POST of an asset; its id (0 when refused).
    int64_t Create(const nlohmann::json& body);

    // The bytes of a workbook whose first sheet holds `rows` from row 1 on.
    std::string Workbook(const std::vector<AssetRow>& rows);
    // The workbook with one part of its zip container replaced by edit(part).
    static std::string EditPart(const std::string& xlsx, const std::string& part,
                                const std::function<std::string(std::string)>& edit) {
        return EditXlsxPart(xlsx, part, edit);
    }
    // POST of a workbook in the form field "importFile".
    Answer Upload(const std::string& bytes);

    int64_t unit_ = 0;       // "pcs"
    int64_t expense_ = 0;    // ISE, code 6910
    int64_t amortised_ = 0;  // BSL, code 1391: accumulated amortisation
    int64_t asset_ = 0;      // BSL, code 1392: the assets themselves
    int64_t revenue_ = 0;    // BSR, code 2991
};

}  // namespace tolva::test
