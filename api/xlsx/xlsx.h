// A small XLSX reader for uploaded workbooks: the sheet list, and the cells of
// one sheet with their raw values and their text as a spreadsheet shows it
// (number formats applied). Uploads arrive in memory, so a workbook is opened
// from bytes; the parts inflated while reading are capped, so a zip bomb is
// refused instead of filling the memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tolva::helpers {

struct XlsxLimits {
    // Bytes inflated over every part read from one workbook (workbook, styles,
    // shared strings and the sheets asked for).
    size_t max_inflated = 32u << 20;
};

enum class CellType {
    Empty,          // a cell without a value (a styled blank)
    Number,         // numbers, dates and times: `number` holds the value
    SharedString,   // text from the shared-string table
    InlineString,   // text stored in the cell itself
    FormulaString,  // the cached text result of a formula
    Boolean,        // raw "1" or "0", shown as TRUE or FALSE
    Error,          // an error value such as "#DIV/0!"
};

struct Cell {
    int column = 0;  // 1 for A
    CellType type = CellType::Empty;
    std::string raw;   // the value as stored ("0.30000000000000004", the string itself, "1")
    std::string text;  // as a spreadsheet shows it ("0.3", "12.50%", "1/15/2024")
    double number = 0;
    int format_id = 0;  // number format of the cell's style (0 is General)
};

struct Row {
    int number = 0;           // as in the sheet: 1 is the first row
    std::vector<Cell> cells;  // the cells stored in the file, in column order

    const Cell* Find(int column) const;
    const Cell* Find(std::string_view column_letters) const;
    // The shown text of a cell, "" when the row has no such cell.
    std::string Text(std::string_view column_letters) const;
    std::string Text(int column) const;
    // True when no cell shows any text.
    bool IsBlank() const;
    // Shown texts from column A to the last cell that shows text; missing
    // cells in between are "". Empty for a blank row.
    std::vector<std::string> Texts() const;
};

struct SheetInfo {
    std::string name;
    int sheet_id = 0;  // the sheetId of the workbook's sheet list
    int order = 0;     // position in the sheet list, 0 for the first tab
    std::string part;  // zip entry of the worksheet
};

// A run of columns given one width (<col min max width>).
struct ColumnWidth {
    int min = 0, max = 0;  // 1 for A
    double width = 0;
};

struct Sheet {
    SheetInfo info;
    std::vector<ColumnWidth> widths;  // as the sheet declares them
    // Rows stored in the file, ascending by number; gaps are rows that hold
    // nothing. A stored row may have no cells (a row with only a height).
    std::vector<Row> rows;

    // The rows below row 1 (the header) that show at least one text.
    std::vector<const Row*> DataRows() const;
    // The declared width of a column (1 for A); 0 when it has none.
    double Width(int column) const;
};

class Workbook {
  public:
    // Opens an XLSX workbook held in memory; the bytes are copied.
    static std::expected<Workbook, std::string> Open(std::string_view bytes, const XlsxLimits& limits = {});

    Workbook(Workbook&&) noexcept;
    Workbook& operator=(Workbook&&) noexcept;
    ~Workbook();

    const std::vector<SheetInfo>& Sheets() const;
    bool Date1904() const;
    // The position in the sheet list of the sheet the workbook opens on.
    int ActiveSheet() const;

    std::expected<Sheet, std::string> ReadSheet(const SheetInfo& sheet);
    // The worksheet whose sheetId is `sheet_id` (1 for the sheet an import reads).
    std::expected<Sheet, std::string> ReadSheetByID(int sheet_id);
    // The first sheet of the sheet list (the leftmost tab).
    std::expected<Sheet, std::string> ReadFirstSheet();

    struct Impl;

  private:
    explicit Workbook(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// Open and read in one step, for imports.
std::expected<Sheet, std::string> ReadSheetWithID(std::string_view bytes, int sheet_id,
                                                  const XlsxLimits& limits = {});
std::expected<Sheet, std::string> ReadFirstSheet(std::string_view bytes, const XlsxLimits& limits = {});

// "A" -> 1, "AH" -> 34; 0 for anything that is not a column of a sheet (A..XFD).
int ColumnIndex(std::string_view letters);
// 1 -> "A", 34 -> "AH".
std::string ColumnLetters(int column);

// Number formats, as spreadsheets show numbers.
// The code of a built-in number format id ("" when the id has none).
std::string_view BuiltinNumberFormat(int id);
// A number written with the General format: at most 11 characters besides
// the sign, scientific form for large and tiny numbers ("0.3", "1.23457E+11").
std::string FormatGeneral(double value);
// A number written with a format code ("0.00", "#,##0.00", "0%", "yyyy-mm-dd",
// "m/d/yyyy h:mm", "0.00E+00", "# ?/?" ...). Dates count from 1900-01-00, or
// from 1904-01-01 in a 1904 workbook.
std::string FormatNumber(double value, std::string_view format_code, bool date1904 = false);

}  // namespace tolva::helpers
