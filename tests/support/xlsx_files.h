// Workbooks written at test time for the import tests, edits of their zip
// parts, and the uploads that are no usable workbook.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tolva::test {

// One cell of a written sheet: a text, or a number shown in a format.
struct XlsxCell {
    XlsxCell(const char* t) : text(t) {}
    XlsxCell(std::string t) : text(std::move(t)) {}
    XlsxCell(double n, std::string f) : number(n), format(std::move(f)) {}
    std::string text;  // "" leaves the cell out
    std::optional<double> number;
    std::string format;
};
using XlsxRow = std::vector<XlsxCell>;

// Writes a workbook to `path` whose one sheet `sheet` holds `rows` from row
// 1 on, and gives its bytes.
std::string WriteWorkbook(const std::string& path, const std::string& sheet,
                          const std::vector<XlsxRow>& rows);

// The workbook with one part of its zip container replaced by edit(part).
std::string EditXlsxPart(const std::string& xlsx, const std::string& part,
                         const std::function<std::string(std::string)>& edit);

struct UploadCase {
    const char* what;
    std::string bytes;
    std::string message;  // the refusal
};
// Uploads made from the good workbook `good` that no import may read: plain
// `text`, nothing, a workbook without the sheet with id 1, and a sheet that
// unpacks beyond the limit; each with the message it is refused with.
std::vector<UploadCase> UnusableWorkbooks(const std::string& good, const std::string& text);

}  // namespace tolva::test
