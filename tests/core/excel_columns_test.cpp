// Import rows declared by a field table: header titles are the JSON keys.
#include <gtest/gtest.h>
#include <unistd.h>
#include <xlsxwriter.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "api/db/orm.h"
#include "api/xlsx/excel.h"

namespace {

struct DeminimisRow {
    std::string EmployeeID;
    std::string Type;
    double Amount = 0;
    std::string Date;
    int64_t Period = 0;
    std::vector<int> Ignored;  // no column of a sheet
};

}  // namespace

template <>
struct tolva::db::Table<DeminimisRow> {
    // Each title serves both as JSON key and as sheet header. json_only() keeps Ignored out of
    // ExcelColumnsOf, so the six fields here give the five columns the test expects, and the
    // vector never needs a conversion from a cell.
    static constexpr auto fields = std::tuple{field("Employee ID", &DeminimisRow::EmployeeID),
                                              field("Type", &DeminimisRow::Type),
                                              field("Amount", &DeminimisRow::Amount),
                                              field("When does the allowance start", &DeminimisRow::Date),
                                              field("Period (months)", &DeminimisRow::Period),
                                              field("ignored", &DeminimisRow::Ignored).json_only()};
};

namespace {

// A workbook of one sheet; numbers are written as numbers, texts as strings.
std::string Workbook(const std::vector<std::vector<std::string>>& rows) {
    // The process id keeps test processes that run side by side from writing the same file. Within
    // one process the path repeats, so each call removes its file before it returns.
    auto path =
        std::filesystem::temp_directory_path() / ("core-excel-" + std::to_string(::getpid()) + ".xlsx");
    lxw_workbook* wb = workbook_new(path.c_str());
    lxw_worksheet* ws = workbook_add_worksheet(wb, nullptr);
    for (size_t r = 0; r < rows.size(); ++r)
        for (size_t c = 0; c < rows[r].size(); ++c) {
            const std::string& v = rows[r][c];
            char* end = nullptr;
            // A cell below the header becomes a number only if strtod consumes all of it: "500"
            // and "12.5" do, while "12,5" stops at the comma and is written as text. An empty
            // string writes no cell at all, which is how a test gets a missing one.
            double d = std::strtod(v.c_str(), &end);
            if (r > 0 && !v.empty() && end && *end == '\0')
                worksheet_write_number(ws, r, c, d, nullptr);
            else if (!v.empty())
                worksheet_write_string(ws, r, c, v.c_str(), nullptr);
        }
    // The library writes the file and frees the workbook on close, so the bytes can be read only
    // after this call.
    EXPECT_EQ(workbook_close(wb), LXW_NO_ERROR);
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    std::filesystem::remove(path);
    return bytes.str();
}

TEST(ExcelColumnsOf, FillsRecordsByTheirJsonKeys) {
    auto columns = tolva::helpers::ExcelColumnsOf<DeminimisRow>();
    ASSERT_EQ(columns.size(), 5u);
    EXPECT_EQ(columns[4].title, "Period (months)");

    // The header "employee id" differs in case from the declared title and still matches, the
    // "Unknown" column is passed over, and the absent date column leaves Date empty.
    auto rows = tolva::helpers::ReadExcelFileToStructs<DeminimisRow>(
        Workbook({{"employee id", "Type", "Amount", "Unknown", "Period (months)"},
                  {"E-1", "A", "500", "x", ""},
                  {"E-2", "B", "12.5", "", "3"}}));
    ASSERT_TRUE(rows) << rows.error();
    ASSERT_EQ(rows->size(), 2u);
    EXPECT_EQ((*rows)[0].EmployeeID, "E-1");
    EXPECT_EQ((*rows)[0].Amount, 500);
    EXPECT_EQ((*rows)[0].Period, 0);  // a missing cell keeps the initial value
    EXPECT_EQ((*rows)[1].Type, "B");
    EXPECT_EQ((*rows)[1].Amount, 12.5);
    EXPECT_EQ((*rows)[1].Period, 3);
    EXPECT_EQ((*rows)[1].Date, "");

    // Workbook leaves "12,5" as text, so the numeric Amount gets a string that is no number and
    // the read returns an error instead of rows.
    auto bad = tolva::helpers::ReadExcelFileToStructs<DeminimisRow>(
        Workbook({{"Employee ID", "Amount"}, {"E-1", "12,5"}}));
    EXPECT_FALSE(bad);
}

}  // namespace
