// A fresh API with a company, an administrator, a unit and the accounts an
// asset names, for the tests of the fixed-asset register, its import and
// its amortisation; and workbooks written at test time.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/company_fixture.h"

namespace tolva::test {

// One cell of a written sheet: a text, or a number shown in a format.
struct AssetCell {
    AssetCell(const char* t) : text(t) {}
    AssetCell(std::string t) : text(std::move(t)) {}
    AssetCell(double n, std::string f) : number(n), format(std::move(f)) {}
    std::string text;  // "" leaves the cell out
    std::optional<double> number;
    std::string format;
};
using AssetRow = std::vector<AssetCell>;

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
                                const std::function<std::string(std::string)>& edit);
    // POST of a workbook in the form field "importFile".
    Answer Upload(const std::string& bytes);

    int64_t unit_ = 0;       // "pcs"
    int64_t expense_ = 0;    // ISE, code 6910
    int64_t amortised_ = 0;  // BSL, code 1391: accumulated amortisation
    int64_t asset_ = 0;      // BSL, code 1392: the assets themselves
    int64_t revenue_ = 0;    // BSR, code 2991
};

}  // namespace tolva::test
