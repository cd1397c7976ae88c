// A fresh API with a PH company whose default data (chart, default accounts,
// countries) is written, an administrator and its token, for the tests of
// customers, vendors and their import; and workbooks written at test time.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "tests/support/company_fixture.h"
#include "tests/support/xlsx_files.h"

namespace tolva::test {

// The cells of one sheet row from column A on ("" leaves a cell out); an
// empty row leaves the whole row out.
using SheetRow = std::vector<std::string>;

class SalesTest : public CompanyTest {
  protected:
    void SetUp() override;

    // The bytes of a workbook whose first sheet holds `rows` from row 1 on.
    std::string Workbook(const std::vector<SheetRow>& rows);
    // The workbook with one part of its zip container replaced by edit(part).
    static std::string EditPart(const std::string& xlsx, const std::string& part,
                                const std::function<std::string(std::string)>& edit) {
        return EditXlsxPart(xlsx, part, edit);
    }
    // POST of a workbook in the form field "importFile" (path with its query).
    Answer Upload(const std::string& path, const std::string& bytes, const std::string& token = "");

    // The first column of the first row of a query, "" when there is none.
    std::string SqlText(const std::string& sql);
    // The code of the account of a default-account class.
    std::string DefaultCode(const std::string& cls);

    // POST of a contact; its id (0 when refused).
    int64_t AddContact(const std::string& family, const nlohmann::json& body);
    // A stand-in table of a document service that is not built yet, with
    // the column that names a contact (a built service's table is kept).
    void DocumentTable(const std::string& table, const std::string& column);
};

}  // namespace tolva::test
