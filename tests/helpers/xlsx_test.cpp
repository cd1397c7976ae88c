// The XLSX reader and the Excel import helpers, on workbooks the tests write
// themselves: libxlsxwriter for ordinary workbooks, libzip for the parts it
// cannot write (inline strings, sheet ids out of order, damaged files).
#include "api/helpers/nlohmann_json.h"
//
#include <gtest/gtest.h>
#include <xlsxwriter.h>
#include <zip.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <variant>

#include "api/xlsx/excel.h"
#include "api/xlsx/xlsx.h"
#include "tests/helpers/temp_dir.h"

namespace tolva::helpers {
namespace {

using testing::TempDir;

// ---- number formats --------------------------------------------------------------

struct FormatCase {
    // The serial or plain number handed to FormatNumber. Dates are day counts with the time of day
    // as the fraction, so 45306.75 is 18:00 on day 45306.
    double value;
    const char* code;
    const char* want;
};

// Each row is one call of FormatNumber in the default 1900 date system. The comparison is on the
// exact text, padding blanks included, so " 3/4" for 0.75 keeps the empty place of the whole
// number.
TEST(XlsxFormat, NumbersAsSpreadsheetsShowThem) {
    // Some rows turn on a single step. 99999999999.5 rounds to 100000000000, which has 12 digits,
    // so General goes over to 1E+11. 1.005 is stored slightly below its decimal value, yet must
    // round up to 1.01. -0.001 rounds to zero and drops its sign. The comma after the last digit
    // place in "#,##0," divides by 1000: 1234567 becomes 1234.567, then 1,235. "##0.0E+0" keeps
    // the exponent a multiple of three, 12.345 x 10^3. Serial 60 is the 29 February 1900 that
    // spreadsheets count although that year had none. 45306.999999 is under a tenth of a second
    // before midnight and carries into the next day.
    const FormatCase cases[] = {
        // General: at most 11 characters besides the sign
        {7.5, "General", "7.5"},
        {20, "General", "20"},
        {0.1 + 0.2, "General", "0.3"},
        {-0.5, "General", "-0.5"},
        {1234567.891234, "General", "1234567.891"},
        {0.000123456789123, "General", "0.000123457"},
        {12345678901, "General", "12345678901"},
        {123456789012, "General", "1.23457E+11"},
        {99999999999.5, "General", "1E+11"},
        {1e21, "General", "1E+21"},
        {0.0001, "General", "0.0001"},
        {0.00001, "General", "1E-05"},
        {-1.5e-10, "General", "-1.5E-10"},
        {1.23456789e-100, "General", "1.2346E-100"},
        // fixed decimals round half away from zero on the decimal value
        {1.005, "0.00", "1.01"},
        {2.675, "0.00", "2.68"},
        {7.5, "0.00", "7.50"},
        {-1.234, "0.00", "-1.23"},
        {-0.001, "0.00", "0.00"},
        {-2.5, "0", "-3"},
        {0.5, "#.00", ".50"},
        {1.5, "0.0#", "1.5"},
        {1.25, "0.0#", "1.25"},
        {42, "00000", "00042"},
        {123456789, "000-00-0000", "123-45-6789"},
        // thousands and scaling
        {1234567.891, "#,##0.00", "1,234,567.89"},
        {0.5, "#,##0.00", "0.50"},
        {-1234.5, "#,##0.00", "-1,234.50"},
        {999.5, "#,##0", "1,000"},
        {1234567, "#,##0,\"K\"", "1,235K"},
        // percentages
        {0.125, "0%", "13%"},
        {0.125, "0.00%", "12.50%"},
        {1, "0.00%", "100.00%"},
        // sections, literals, currencies, colours
        {-1234.5, "#,##0.00;(#,##0.00)", "(1,234.50)"},
        {0, "0;-0;\"zero\"", "zero"},
        {5, "\"$\"#,##0.00", "$5.00"},
        {5, "[$\xE2\x82\xAC-425]#,##0.00",
         "\xE2\x82\xAC"
         "5.00"},
        {1.25, "[Red]0.0", "1.3"},
        {1234.5, "#,##0 ;(#,##0)", "1,235 "},
        {-1234.5, "#,##0.00\\ _\xE2\x82\xAC;\\-#,##0.00\\ \"\xE2\x82\xAC\"", "-1,234.50 \xE2\x82\xAC"},
        {1234.5, "#,##0.00\\ _\xE2\x82\xAC;\\-#,##0.00\\ \"\xE2\x82\xAC\"", "1,234.50  "},
        // scientific and fractions
        {12345, "0.00E+00", "1.23E+04"},
        {0.00012, "0.00E+00", "1.20E-04"},
        {12345, "##0.0E+0", "12.3E+3"},
        {1.5, "# ?/?", "1 1/2"},
        {0.75, "# ?/4", " 3/4"},
        // dates: 45306 is 2024-01-15, a Monday
        {45306, "yyyy-mm-dd", "2024-01-15"},
        {45306, "m/d/yyyy", "1/15/2024"},
        {45306, "dd.mm.yyyy", "15.01.2024"},
        {45306, "d-mmm-yy", "15-Jan-24"},
        {45306, "dddd, mmmm d, yyyy", "Monday, January 15, 2024"},
        {45306, "mmmmm", "J"},
        {45306, "mm/dd", "01/15"},
        {45306, "[$-409]mmmm d, yyyy;@", "January 15, 2024"},
        {1, "yyyy-mm-dd", "1900-01-01"},
        {59, "yyyy-mm-dd", "1900-02-28"},
        {60, "yyyy-mm-dd", "1900-02-29"},
        {61, "yyyy-mm-dd", "1900-03-01"},
        {-1, "yyyy-mm-dd", "-1"},
        // times: rounded to the second, minutes told from months
        {45306.75, "h:mm AM/PM", "6:00 PM"},
        {0.5, "h:mm", "12:00"},
        {0.5 + 0.6 / 86400, "hh:mm:ss", "12:00:01"},
        {45306.999999, "yyyy-mm-dd hh:mm", "2024-01-16 00:00"},
        {1.5, "[h]:mm", "36:00"},
        {65.26 / 86400, "mm:ss.0", "01:05.3"},
    };
    // All rows fail at the same source line, so the message carries the value and the code to tell
    // them apart.
    for (const auto& c : cases)
        EXPECT_EQ(FormatNumber(c.value, c.code), c.want) << c.value << " with " << c.code;
}

// Built-in formats are stored in a workbook as a bare id without a code, so the id has to lead to
// a code before FormatNumber can use it. The last two checks pass true to count days from 1904.
TEST(XlsxFormat, BuiltinFormatsAnd1904Dates) {
    EXPECT_EQ(FormatNumber(45306, BuiltinNumberFormat(14)), "1/15/2024");
    EXPECT_EQ(FormatNumber(45306.5, BuiltinNumberFormat(22)), "1/15/2024 12:00");
    EXPECT_EQ(FormatNumber(0.125, BuiltinNumberFormat(10)), "12.50%");
    EXPECT_EQ(FormatNumber(1234.5, BuiltinNumberFormat(4)), "1,234.50");
    // Two places on each side of the slash: the numerator is padded on the left and the
    // denominator on the right, so 1/4 comes out as " 1/4 " after the whole number and its space.
    EXPECT_EQ(FormatNumber(1.25, BuiltinNumberFormat(13)), "1  1/4 ");
    // 4001 seconds are 3600 + 6 x 60 + 41, hence 1:06:41.
    EXPECT_EQ(FormatNumber(4001.0 / 86400, BuiltinNumberFormat(46)), "1:06:41");
    // In the 1904 system day 0 is a real date, while the 1900 system starts at day 1.
    EXPECT_EQ(FormatNumber(0, "yyyy-mm-dd", true), "1904-01-01");
    // The two systems lie 1462 days apart: 45306 - 1462 = 43844 for the same day.
    EXPECT_EQ(FormatNumber(43844, "yyyy-mm-dd", true), "2024-01-15");
}

// Letters are digits in base 26 with A as 1, so AH is 1 x 26 + 8 = 34 and XFD is 24 x 676 + 6 x 26
// + 4 = 16384, the last column of a sheet. Lower case is accepted. 0 means "no such column", which
// covers both a name past XFD and one with a digit in it.
TEST(XlsxColumns, LettersAndIndexes) {
    EXPECT_EQ(ColumnIndex("A"), 1);
    EXPECT_EQ(ColumnIndex("ah"), 34);
    EXPECT_EQ(ColumnIndex("XFD"), 16384);
    EXPECT_EQ(ColumnIndex("XFE"), 0);
    EXPECT_EQ(ColumnIndex("A1"), 0);
    EXPECT_EQ(ColumnLetters(34), "AH");
    EXPECT_EQ(ColumnLetters(16384), "XFD");
}

// ---- workbooks written with libxlsxwriter ------------------------------------------

using Value = std::variant<std::string, double, bool>;

// One cell for both directions: WriteCells stores the value with its format, and the tests then
// expect `want` as the text read back from the same column. An entry gives either a custom code or
// a built-in id, or neither for an unformatted cell.
struct CellCase {
    // Column letters, turned into an index for writing and used as they are to look the cell up in
    // a Row.
    const char* column;
    // The alternative held decides the type of cell written. Texts are given as std::string
    // outright, because under older variant rules a bare literal could convert to bool.
    Value value;
    const char* format;  // custom code, "" for none
    int builtin;         // built-in format id, -1 for none
    const char* want;
};

// Shown texts that spreadsheets agree on, so the LibreOffice check uses them too.
const std::vector<CellCase> kShownCells = {
    {"A", std::string("Widget"), "", -1, "Widget"},
    {"B", std::string("7,5"), "", -1, "7,5"},
    {"C", 7.5, "", -1, "7.5"},
    {"D", 20.0, "", -1, "20"},
    {"E", 0.1 + 0.2, "", -1, "0.3"},
    {"F", -3.25, "", -1, "-3.25"},
    {"G", 3.14159, "0.00", -1, "3.14"},
    {"H", 1234567.891, "#,##0.00", -1, "1,234,567.89"},
    {"I", 0.25, "0%", -1, "25%"},
    {"J", 0.125, "0.00%", -1, "12.50%"},
    {"K", 45306.0, "yyyy-mm-dd", -1, "2024-01-15"},
    {"L", 45306.0, "", 14, "1/15/2024"},
    {"M", 45306.0, "d-mmm-yy", -1, "15-Jan-24"},
    {"N", 45306.0, "dd.mm.yyyy", -1, "15.01.2024"},
    {"O", 45306.0, "mmmm d, yyyy", -1, "January 15, 2024"},
    {"P", 0.75, "h:mm", -1, "18:00"},
    {"Q", 0.75, "h:mm AM/PM", -1, "6:00 PM"},
    {"R", true, "", -1, "TRUE"},
    {"S", 12345.0, "0.00E+00", -1, "1.23E+04"},
    {"T", -1234.5, "#,##0;(#,##0)", -1, "(1,235)"},
    {"U", std::string("h\xC3\xA9llo \xC3\xBCn\xC3\xAF"), "", -1, "h\xC3\xA9llo \xC3\xBCn\xC3\xAF"},
};

// Creates the workbook in the temporary directory, lets `fill` add sheets and cells, and returns
// the bytes of the finished file. `fill` runs before this returns, so it may capture locals by
// reference. The file stays in `dir`, where the LibreOffice check picks it up by name.
std::string WriteWorkbook(const TempDir& dir, const std::string& name,
                          const std::function<void(lxw_workbook*)>& fill) {
    std::string path = dir.file(name);
    lxw_workbook* wb = workbook_new(path.c_str());
    fill(wb);
    // Closing is what writes the file and frees the workbook with its sheets and formats, so it
    // must come before the read, and no pointer from `fill` may be used after it. EXPECT rather
    // than ASSERT, since gtest's fatal assertions need a function returning void.
    EXPECT_EQ(workbook_close(wb), LXW_NO_ERROR);
    return dir.read(name);
}

// Writes one row of cases at `row` (0-based) of the sheet.
void WriteCells(lxw_workbook* wb, lxw_worksheet* ws, int row, const std::vector<CellCase>& cells) {
    for (const auto& c : cells) {
        // A null format leaves the cell in the default style, which shows numbers as General.
        lxw_format* f = nullptr;
        if (*c.format || c.builtin >= 0) {
            // The workbook owns the format and frees it on closing, so nothing is released here.
            f = workbook_add_format(wb);
            if (*c.format) format_set_num_format(f, c.format);
            if (c.builtin >= 0) format_set_num_format_index(f, static_cast<uint8_t>(c.builtin));
        }
        // ColumnIndex counts from 1 and libxlsxwriter from 0: "A" gives 1 and is written to column
        // 0.
        lxw_col_t col = static_cast<lxw_col_t>(ColumnIndex(c.column) - 1);
        // The last branch takes whatever is neither text nor number to be a bool. Another
        // alternative added to Value would make std::get throw there.
        if (auto* s = std::get_if<std::string>(&c.value))
            worksheet_write_string(ws, row, col, s->c_str(), f);
        else if (auto* d = std::get_if<double>(&c.value))
            worksheet_write_number(ws, row, col, *d, f);
        else
            worksheet_write_boolean(ws, row, col, std::get<bool>(c.value), f);
    }
}

// Covers the difference between a row's position in `rows` and its number in the sheet, which
// import messages depend on, along with the shown text and type of each cell in kShownCells.
TEST(XlsxReader, ReadsCellsAsShownWithRowNumbersOfTheSheet) {
    TempDir dir;
    std::string bytes = WriteWorkbook(dir, "shown.xlsx", [](lxw_workbook* wb) {
        lxw_worksheet* ws = workbook_add_worksheet(wb, "Items");
        workbook_add_worksheet(wb, "Other");
        worksheet_write_string(ws, 0, 0, "Name", nullptr);
        WriteCells(wb, ws, 1, kShownCells);
        lxw_format* styled = workbook_add_format(wb);
        format_set_num_format(styled, "0.00");
        worksheet_write_blank(ws, 2, 1, styled);                     // row 3: a styled blank only
        worksheet_set_row(ws, 3, 30, nullptr);                       // row 4: a height, no cells
        worksheet_write_string(ws, 6, 2, "after the gap", nullptr);  // row 7
    });

    // Opened from the bytes in memory, not from the path.
    auto wb = Workbook::Open(bytes);
    ASSERT_TRUE(wb) << wb.error();
    ASSERT_EQ(wb->Sheets().size(), 2u);
    EXPECT_EQ(wb->Sheets()[0].name, "Items");
    EXPECT_EQ(wb->Sheets()[0].sheet_id, 1);
    EXPECT_EQ(wb->Sheets()[1].name, "Other");
    EXPECT_EQ(wb->Sheets()[1].order, 1);

    // The argument is the sheet's id as listed in the workbook. It happens to match the tab's
    // place plus one here; the hand-built workbook below tells the two apart.
    auto sheet = wb->ReadSheetByID(1);
    ASSERT_TRUE(sheet) << sheet.error();
    std::vector<int> numbers;
    for (const auto& r : sheet->rows) numbers.push_back(r.number);
    // Rows 5 and 6 were never written and have no entry, while row 4 has one because of its
    // height. From here on `rows` must be indexed by position: rows[4] is row 7.
    EXPECT_EQ(numbers, (std::vector<int>{1, 2, 3, 4, 7}));
    EXPECT_TRUE(sheet->rows[3].cells.empty());
    ASSERT_EQ(sheet->rows[2].cells.size(), 1u);
    // A styled cell without a value is kept as a cell of type Empty, yet the row still counts as
    // blank.
    EXPECT_EQ(sheet->rows[2].cells[0].type, CellType::Empty);
    EXPECT_TRUE(sheet->rows[2].IsBlank());

    // Of rows 1, 2, 3, 4 and 7, DataRows leaves out the title row and the two without values, and
    // keeps the sheet's numbers for the rest.
    std::vector<int> data;
    for (const Row* r : sheet->DataRows()) data.push_back(r->number);
    EXPECT_EQ(data, (std::vector<int>{2, 7}));

    const Row& row = sheet->rows[1];
    for (const auto& c : kShownCells) EXPECT_EQ(row.Text(c.column), c.want) << "column " << c.column;
    // libxlsxwriter puts texts in the shared string table by default, so the cell itself holds an
    // index that the reader has resolved.
    EXPECT_EQ(row.Find("A")->type, CellType::SharedString);
    EXPECT_EQ(row.Find("C")->type, CellType::Number);
    // The serial stays available beside the formatted text.
    EXPECT_EQ(row.Find("K")->number, 45306);
    EXPECT_EQ(row.Find("R")->type, CellType::Boolean);
    EXPECT_EQ(row.Find("L")->format_id, 14);
    // A column without a cell reads as an empty text. Find returns a pointer, so the checks above
    // use it just for columns known to be filled.
    EXPECT_EQ(row.Text("Z"), "");
    EXPECT_EQ(sheet->rows[4].Text("C"), "after the gap");
    // Texts starts at column A and runs to the row's last cell, filling gaps with empty texts: a
    // lone cell in C gives three entries.
    EXPECT_EQ(sheet->rows[4].Texts(), (std::vector<std::string>{"", "", "after the gap"}));
}

// ---- hand-built workbooks ----------------------------------------------------------

std::string MakeZip(const std::vector<std::pair<std::string, std::string>>& entries) {
    // Builds the archive in memory: libzip writes into a growing buffer source, which is then read
    // back into a string. The parts are stored under the given names with their bytes unchanged,
    // so a test can pass damaged XML as easily as good XML.
    zip_error_t err;
    zip_error_init(&err);
    zip_source_t* src = zip_source_buffer_create(nullptr, 0, 0, &err);
    // The archive takes over one reference to the source and drops it when closed. This second
    // reference keeps the buffer alive for reading the result afterwards.
    zip_source_keep(src);
    zip_t* z = zip_open_from_source(src, ZIP_TRUNCATE, &err);
    // zip_source_buffer does not copy the data, and with 0 as its last argument does not free it
    // either. The strings in `entries` must therefore live until zip_close, which is when they are
    // read.
    for (const auto& [name, data] : entries)
        zip_file_add(z, name.c_str(), zip_source_buffer(z, data.data(), data.size(), 0), ZIP_FL_OVERWRITE);
    // The archive's bytes reach `src` here, so reading has to wait until after this call.
    zip_close(z);
    std::string out;
    zip_source_open(src);
    char buf[4096];
    // zip_source_read returns 0 at the end and a negative number on failure; both end the loop.
    for (zip_int64_t n; (n = zip_source_read(src, buf, sizeof buf)) > 0;)
        out.append(buf, static_cast<size_t>(n));
    zip_source_close(src);
    // Gives back the reference taken by zip_source_keep, and with it the buffer.
    zip_source_free(src);
    zip_error_fini(&err);
    return out;
}

// Lists no part types at all, and the workbook built with it is still expected to open.
const std::string kContentTypes =
    R"(<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"/>)";
// The entry point of the package: its one relationship names xl/workbook.xml as the main document.
const std::string kRootRels =
    R"(<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
    R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="xl/workbook.xml"/></Relationships>)";

// A workbook whose sheet with id 1 is its second tab, written with the x:
// prefix, absolute relationship targets, styles and shared strings.
std::vector<std::pair<std::string, std::string>> HandBuiltParts(const std::string& data_sheet) {
    // Binds the prefix x to the spreadsheet namespace, so elements arrive as x:row or x:c and not
    // under the plain names.
    const std::string ns = R"(xmlns:x="http://schemas.openxmlformats.org/spreadsheetml/2006/main")";
    const std::string rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
    // A sheet is found in steps: sheetId 1 has r:id rId1, whose relationship targets
    // /xl/worksheets/data.xml. That target starts at the package root, while
    // "worksheets/notes.xml" is relative to xl/. A cell's s attribute is a position in cellXfs,
    // counted from 0: s="3" picks numFmtId 164, the custom dd/mm/yyyy. A t="s" cell likewise holds
    // a position in the string table. `data_sheet` goes in unescaped between the sheetData tags,
    // so callers can break the XML on purpose.
    return {
        {"[Content_Types].xml", kContentTypes},
        {"_rels/.rels", kRootRels},
        {"xl/workbook.xml",
         "<x:workbook " + ns +
             R"( xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships">)"
             R"(<x:sheets><x:sheet name="Notes" sheetId="3" r:id="rId3"/><x:sheet name="Data" sheetId="1" r:id="rId1"/>)"
             "</x:sheets></x:workbook>"},
        {"xl/_rels/workbook.xml.rels",
         R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
         R"(<Relationship Id="rId1" Type=")" +
             rel +
             R"(worksheet" Target="/xl/worksheets/data.xml"/>)"
             R"(<Relationship Id="rId3" Type=")" +
             rel +
             R"(worksheet" Target="worksheets/notes.xml"/>)"
             R"(<Relationship Id="rId7" Type=")" +
             rel +
             R"(styles" Target="styles.xml"/>)"
             R"(<Relationship Id="rId8" Type=")" +
             rel +
             R"(sharedStrings" Target="sharedStrings.xml"/>)"
             "</Relationships>"},
        {"xl/styles.xml",
         "<x:styleSheet " + ns +
             R"(><x:numFmts count="1"><x:numFmt numFmtId="164" formatCode="dd/mm/yyyy"/></x:numFmts>)"
             R"(<x:cellXfs count="4"><x:xf numFmtId="0"/><x:xf numFmtId="14"/><x:xf numFmtId="10"/><x:xf numFmtId="164"/></x:cellXfs>)"
             "</x:styleSheet>"},
        {"xl/sharedStrings.xml",
         "<x:sst " + ns +
             R"(><x:si><x:t>Name</x:t></x:si>)"
             R"(<x:si><x:r><x:t>Rich </x:t></x:r><x:r><x:t>text</x:t></x:r><x:rPh><x:t>phonetic</x:t></x:rPh></x:si>)"
             R"(<x:si><x:t>line_x000D_break _x005F_x</x:t></x:si><x:si><x:t xml:space="preserve"> </x:t></x:si></x:sst>)"},
        {"xl/worksheets/notes.xml",
         "<x:worksheet " + ns +
             R"(><x:sheetData><x:row r="1"><x:c r="A1" t="inlineStr"><x:is><x:t>notes</x:t></x:is></x:c></x:row>)"
             "</x:sheetData></x:worksheet>"},
        {"xl/worksheets/data.xml",
         "<x:worksheet " + ns + "><x:sheetData>" + data_sheet + "</x:sheetData></x:worksheet>"},
    };
}

// Row 2 has a cell for each way of storing a value: shared, inline and rich text, numbers with and
// without style, boolean, error, formula text and ISO date. Its expected texts are in
// ReadsHandBuiltWorkbook.
const std::string kDataSheet =
    R"(<x:row r="1"><x:c r="A1" t="s"><x:v>0</x:v></x:c></x:row>)"
    R"(<x:row r="2"><x:c r="A2" t="s"><x:v>1</x:v></x:c><x:c r="B2" t="s"><x:v>2</x:v></x:c>)"
    R"(<x:c r="C2" t="inlineStr"><x:is><x:t>inline</x:t></x:is></x:c>)"
    R"(<x:c r="D2" t="inlineStr"><x:is><x:r><x:t>in</x:t></x:r><x:r><x:t>line rich</x:t></x:r></x:is></x:c>)"
    R"(<x:c r="E2"><x:v>0.30000000000000004</x:v></x:c><x:c r="F2" s="1"><x:v>45306</x:v></x:c>)"
    R"(<x:c r="G2" s="2"><x:v>0.075</x:v></x:c><x:c r="H2" s="3"><x:v>45306</x:v></x:c>)"
    R"(<x:c r="I2" t="b"><x:v>0</x:v></x:c><x:c r="J2" t="e"><x:v>#DIV/0!</x:v></x:c>)"
    R"(<x:c r="K2" t="str"><x:f>A1&amp;"x"</x:f><x:v>Namex</x:v></x:c>)"
    R"(<x:c r="L2" t="d" s="3"><x:v>2024-01-15T12:00:00</x:v></x:c><x:c r="M2" t="s"><x:v>3</x:v></x:c></x:row>)"
    R"(<x:row r="3"/>)"
    // no r attributes: the row follows the last, the cells follow each other
    R"(<x:row><x:c t="inlineStr"><x:is><x:t>a</x:t></x:is></x:c><x:c><x:v>1e3</x:v></x:c></x:row>)"
    R"(<x:row r="9"><x:c r="B9"><x:v>-7</x:v></x:c></x:row>)";

// Reads the forms that libxlsxwriter does not produce: prefixed elements, ids out of tab order,
// and rows or cells without references.
TEST(XlsxReader, ReadsHandBuiltWorkbook) {
    std::string bytes = MakeZip(HandBuiltParts(kDataSheet));
    auto wb = Workbook::Open(bytes);
    ASSERT_TRUE(wb) << wb.error();
    ASSERT_EQ(wb->Sheets().size(), 2u);
    // Sheets come in tab order, so the one with id 3 is first.
    EXPECT_EQ(wb->Sheets()[0].name, "Notes");
    EXPECT_EQ(wb->Sheets()[0].sheet_id, 3);

    auto sheet = wb->ReadSheetByID(1);
    ASSERT_TRUE(sheet) << sheet.error();
    EXPECT_EQ(sheet->info.name, "Data");
    // The rows numbered 1, 2, 3, 4 and 9.
    ASSERT_EQ(sheet->rows.size(), 5u);
    const Row& r = sheet->rows[1];
    // In B, _x000D_ is the escape for a carriage return, and _x005F_ for an underscore, so
    // "_x005F_x" reads as "_x". A joins its rich runs and leaves out the phonetic text. G is 0.075
    // under format 10, thus 7.50%. L shows the date alone because its style has no time. M is a
    // single space that must survive.
    const std::pair<const char*, const char*> want[] = {
        {"A", "Rich text"}, {"B", "line\rbreak _x"}, {"C", "inline"}, {"D", "inline rich"},
        {"E", "0.3"},       {"F", "1/15/2024"},      {"G", "7.50%"},  {"H", "15/01/2024"},
        {"I", "FALSE"},     {"J", "#DIV/0!"},        {"K", "Namex"},  {"L", "15/01/2024"},
        {"M", " "},
    };
    for (const auto& [col, text] : want) EXPECT_EQ(r.Text(col), text) << "column " << col;
    EXPECT_EQ(r.Find("C")->type, CellType::InlineString);
    // `raw` keeps the characters of the file, while the shown text is rounded to 0.3. The number
    // must be the very double that 0.1 + 0.2 gives, hence the exact comparison.
    EXPECT_EQ(r.Find("E")->raw, "0.30000000000000004");
    EXPECT_EQ(r.Find("E")->number, 0.1 + 0.2);
    EXPECT_EQ(r.Find("K")->type, CellType::FormulaString);
    EXPECT_EQ(r.Find("J")->type, CellType::Error);
    // Noon on 2024-01-15 is serial 45306 plus half a day. The ISO text is converted so that the
    // date format can apply to it.
    EXPECT_DOUBLE_EQ(r.Find("L")->number, 45306.5);

    EXPECT_EQ(sheet->rows[2].number, 3);
    EXPECT_TRUE(sheet->rows[2].cells.empty());
    // This row has no number of its own and takes the one after row 3. Its unnamed cells fill A
    // and then B, where 1e3 is shown as 1000.
    EXPECT_EQ(sheet->rows[3].number, 4);
    EXPECT_EQ(sheet->rows[3].Text("A"), "a");
    EXPECT_EQ(sheet->rows[3].Text("B"), "1000");
    EXPECT_EQ(sheet->rows[4].number, 9);
    EXPECT_EQ(sheet->rows[4].Text("B"), "-7");

    // First means the first tab, which is Notes, although Data has the lower id.
    auto first = wb->ReadFirstSheet();
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(first->info.name, "Notes");
    EXPECT_EQ(first->rows[0].Text("A"), "notes");
}

// Pins the exact message for each kind of refusal, from bytes that are no archive to XML that
// parses but refers to a string that does not exist.
TEST(XlsxReader, RefusesWhatItCannotRead) {
    auto with_sheet = [](const std::string& sheet) { return MakeZip(HandBuiltParts(sheet)); };
    // 3 << 20 is 3145728 spaces, three times the cap set below, though they compress to very
    // little. They stand between rows, where blanks mean nothing, so the size alone is the reason
    // for refusal.
    std::string bomb = "<x:row r=\"1\"><x:c r=\"A1\"><x:v>1</x:v></x:c></x:row>" + std::string(3 << 20, ' ');
    struct Case {
        const char* name;
        std::string bytes;
        int sheet_id;
        const char* error;
    } cases[] = {
        {"empty upload", "", 1, "The file is not an Excel workbook (.xlsx)"},
        {"plain text", "Name,Code\nWidget,W1\n", 1, "The file is not an Excel workbook (.xlsx)"},
        {"zip without a workbook", MakeZip({{"readme.txt", "hello"}}), 1,
         "The file is not an Excel workbook (.xlsx)"},
        {"no sheet with the id", with_sheet(""), 2, "The workbook has no sheet with id 2"},
        {"inflates past the cap", with_sheet(bomb), 1,
         "The workbook is too large: its contents exceed 1 MB when unpacked"},
        {"broken XML", with_sheet("<x:row>"), 1,
         "The workbook is damaged: xl/worksheets/data.xml cannot be read"},
        {"unknown shared string", with_sheet(R"(<x:row r="1"><x:c r="A1" t="s"><x:v>9</x:v></x:c></x:row>)"),
         1, "The workbook is damaged: xl/worksheets/data.xml cannot be read"},
        {"bad cell reference", with_sheet(R"(<x:row r="1"><x:c r="1A"><x:v>1</x:v></x:c></x:row>)"), 1,
         "The workbook is damaged: xl/worksheets/data.xml cannot be read"},
    };
    // 1 << 20 bytes is the 1 MB named in the message. The same limits go to all cases, and the
    // other workbooks stay far below them.
    XlsxLimits limits;
    limits.max_inflated = 1 << 20;
    for (const auto& c : cases) {
        auto sheet = ReadSheetWithID(c.bytes, c.sheet_id, limits);
        // Stops the test if a sheet was read after all, because error() on the next line is meant
        // for a failed result.
        ASSERT_FALSE(sheet) << c.name;
        EXPECT_EQ(sheet.error(), c.error) << c.name;
    }
    // The same large sheet reads under the default cap.
    auto sheet = ReadSheetWithID(with_sheet(bomb), 1);
    // The default cap must therefore lie above the roughly 3 MB of this sheet.
    ASSERT_TRUE(sheet) << sheet.error();
    EXPECT_EQ(sheet->rows[0].Text("A"), "1");
}

// ---- ReadExcelFile and ReadExcelFileToStructs ------------------------------------------

struct DeminimisImportRow {
    // The target record for the struct import, with text, decimal and whole-number fields to cover
    // the three column kinds.
    std::string EmployeeID, Type;
    // The zero is what a record keeps when the sheet has no such column or the row ends before it.
    double Amount = 0;
    std::string Date, IsRecurring;
    int64_t Period = 0;
};

// Ties a title to a member pointer, and the helper used decides how the cell's text is converted.
// Titles are matched without regard to case and in whatever order the sheet has them. Columns
// listed here may be absent from the sheet, and extra ones such as "Notes" are passed over.
const std::vector<ExcelColumn<DeminimisImportRow>> kDeminimisColumns = {
    ExcelText("Employee ID", &DeminimisImportRow::EmployeeID),
    ExcelText("Type", &DeminimisImportRow::Type),
    ExcelNumber("Amount", &DeminimisImportRow::Amount),
    ExcelText("When does the allowance start", &DeminimisImportRow::Date),
    ExcelText("Is recurring income?", &DeminimisImportRow::IsRecurring),
    ExcelInteger("Period (months)", &DeminimisImportRow::Period),
};

// A one-sheet workbook from rows of cells; numbers stay numbers, and a
// format code after "|" ("1000|#,##0.00") formats one.
std::string SheetOf(const TempDir& dir, const std::vector<std::vector<Value>>& rows) {
    // Each call overwrites rows.xlsx, which does no harm because the bytes have been read back by
    // the time it returns. A null sheet name lets libxlsxwriter choose one.
    return WriteWorkbook(dir, "rows.xlsx", [&](lxw_workbook* wb) {
        lxw_worksheet* ws = workbook_add_worksheet(wb, nullptr);
        for (size_t r = 0; r < rows.size(); ++r)
            for (size_t c = 0; c < rows[r].size(); ++c) {
                const Value& v = rows[r][c];
                auto row = static_cast<lxw_row_t>(r);
                auto col = static_cast<lxw_col_t>(c);
                if (auto* d = std::get_if<double>(&v)) {
                    worksheet_write_number(ws, row, col, *d, nullptr);
                } else if (auto* s = std::get_if<std::string>(&v)) {
                    // A bar anywhere in a text makes it a formatted number, so plain test texts
                    // must not contain one.
                    size_t bar = s->find('|');
                    if (bar == std::string::npos) {
                        // An empty text leaves the cell out altogether, which is how the tests
                        // make a gap before a filled cell.
                        if (!s->empty()) worksheet_write_string(ws, row, col, s->c_str(), nullptr);
                        continue;
                    }
                    lxw_format* f = workbook_add_format(wb);
                    format_set_num_format(f, s->substr(bar + 1).c_str());
                    // For "1000|#,##0.00" the part before the bar becomes the number 1000 and the
                    // rest its format, so the cell is shown as 1,000.00. std::stod throws if the
                    // first part is not a number.
                    worksheet_write_number(ws, row, col, std::stod(s->substr(0, bar)), f);
                }
            }
    });
}

// Rows become maps from title to shown text. Repeated titles and blank rows are the cases where
// such a map could lose or misplace data.
TEST(ExcelImport, ReadExcelFileKeysRowsByTitle) {
    TempDir dir;
    std::string bytes = SheetOf(dir, {
                                         {std::string("Code"), std::string("Name"), std::string("Code")},
                                         {std::string("A1"), std::string("Widget"), std::string("A2")},
                                         {},
                                         {std::string(""), 12.5},
                                     });
    auto read = ReadExcelFile(bytes);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->headers, (std::vector<std::string>{"Code", "Name", "Code"}));
    // Row 3 is blank and dropped, so positions and sheet numbers part ways; row_numbers keeps 2
    // and 4 for messages.
    ASSERT_EQ(read->rows.size(), 2u);
    EXPECT_EQ(read->rows[0].at("Code"), "A2");  // the later of two equal titles
    EXPECT_EQ(read->rows[0].at("Name"), "Widget");
    // No cell was written here, yet the key exists with an empty text, so at() does not throw.
    EXPECT_EQ(read->rows[1].at("Code"), "");
    EXPECT_EQ(read->rows[1].at("Name"), "12.5");
    EXPECT_EQ(read->row_numbers, (std::vector<int>{2, 4}));

    // A value without a title has no key to go under, so the whole read is refused and not just
    // the cell.
    auto wider =
        ReadExcelFile(SheetOf(dir, {{std::string("Code")}, {std::string("A1"), std::string("extra")}}));
    ASSERT_FALSE(wider);
    EXPECT_EQ(wider.error(), "Row 2 has a value in column B, which has no title in the first row");
}

// Runs the table for counts and messages first, then checks the fields of two records one by one.
TEST(ExcelImport, ReadExcelFileToStructsMapsTitlesToFields) {
    TempDir dir;
    // The id title is in lower case on purpose, unlike in kDeminimisColumns.
    const Value id = std::string("employee id"), type = std::string("Type"), amount = std::string("Amount"),
                period = std::string("Period (months)"), other = std::string("Notes");
    struct Case {
        const char* name;
        // An empty list stands for bytes that are no workbook at all; see the loop below.
        std::vector<std::vector<Value>> rows;
        size_t records;
        // Empty when the import must succeed. When it is set, `records` is not looked at.
        std::string error;
    } cases[] = {
        {"title in another case, missing cells keep zero",
         {{id, type, amount, other}, {std::string("E-1"), std::string("A"), 500.0, std::string("x")}},
         1,
         ""},
        {"header only", {{id, type, amount}}, 0, ""},
        {"decimal text", {{id, amount}, {std::string("E-1"), std::string("12.5")}}, 1, ""},
        {"decimal comma",
         {{id, amount}, {std::string("E-1"), std::string("12,5")}},
         0,
         "Cannot read \"12,5\" under \"Amount\" in row 2 as a number"},
        {"thousands separator as shown",
         {{id, amount}, {std::string("E-1"), std::string("1000|#,##0.00")}},
         0,
         "Cannot read \"1,000.00\" under \"Amount\" in row 2 as a number"},
        {"empty amount between cells",
         {{amount, id}, {std::string(""), std::string("E-1")}},
         0,
         "Cannot read \"\" under \"Amount\" in row 2 as a number"},
        {"whole months",
         {{id, period}, {std::string("E-1"), std::string("1.5")}},
         0,
         "Cannot read \"1.5\" under \"Period (months)\" in row 2 as a number"},
        {"unreadable upload", {}, 0, "The file is not an Excel workbook (.xlsx)"},
    };
    for (const auto& c : cases) {
        // SheetOf with no rows would still make a valid workbook, so the unreadable case needs
        // plain text in its place.
        std::string bytes = c.rows.empty() ? std::string("not a workbook") : SheetOf(dir, c.rows);
        // Conversion works on the text as shown, not on the stored number: 1000 formatted as
        // 1,000.00 is refused for its comma, just as "12,5" is.
        auto recs = ReadExcelFileToStructs(bytes, kDeminimisColumns);
        if (!c.error.empty()) {
            ASSERT_FALSE(recs) << c.name;
            EXPECT_EQ(recs.error(), c.error) << c.name;
            continue;
        }
        ASSERT_TRUE(recs) << c.name << ": " << recs.error();
        EXPECT_EQ(recs->size(), c.records) << c.name;
    }

    // Row 2 ends before the Period column and row 3 is blank. Row 4 mixes the number 3.0 with an
    // amount stored as text.
    auto recs = ReadExcelFileToStructs(
        SheetOf(dir, {{id, type, amount, period},
                      {std::string("E-1"), std::string("A"), 500.0},
                      {},
                      {std::string("E-2"), std::string(""), std::string("12.5"), 3.0}}),
        kDeminimisColumns);
    ASSERT_TRUE(recs) << recs.error();
    ASSERT_EQ(recs->size(), 2u);
    EXPECT_EQ((*recs)[0].EmployeeID, "E-1");
    EXPECT_EQ((*recs)[0].Type, "A");
    EXPECT_EQ((*recs)[0].Amount, 500);
    // The row's last cell is in C, so the Period in D is never converted and stays 0. An empty
    // cell with a filled one after it is different: the table above expects an error for that.
    EXPECT_EQ((*recs)[0].Period, 0);
    EXPECT_EQ((*recs)[0].Date, "");
    EXPECT_EQ((*recs)[1].Amount, 12.5);
    // 3.0 is shown as "3" and so passes as a whole number, where "1.5" was refused.
    EXPECT_EQ((*recs)[1].Period, 3);
}

// Fixes the JSON that clients receive: the key names, their order, and the form of a result with
// nothing skipped.
TEST(ExcelImport, ImportResultJson) {
    ImportResult empty;
    // With no skipped rows the list is written as null and not as [].
    EXPECT_EQ(json::encode(empty).value(),
              R"({"records_total":0,"records_success":0,"records_fail":0,"records_skipped":0,)"
              R"("skipped_rows":null,"error_message":""})");

    ImportResult r;
    r.RecordsTotal = 3;
    r.RecordsSuccess = 1;
    // SkipRow does two things: it raises RecordsSkipped and appends "Row #2: " with the reason.
    // That is why the count of 2 appears below without being set here.
    r.SkipRow(2, "Missing last name");
    r.SkipRow(4, "Country code ee is unknown");
    r.RecordsFail = 0;
    r.ErrMessage = "database is locked";
    std::string text = json::encode(r).value();
    EXPECT_EQ(text, R"({"records_total":3,"records_success":1,"records_fail":0,"records_skipped":2,)"
                    R"("skipped_rows":["Row #2: Missing last name","Row #4: Country code ee is unknown"],)"
                    R"("error_message":"database is locked"})");

    ImportResult back;
    // Decoding the encoded text must give the same result back, including the list of rows.
    ASSERT_TRUE(json::decode(text, back));
    EXPECT_EQ(back.RecordsSkipped, 2);
    EXPECT_EQ(back.SkippedRows, r.SkippedRows);
    EXPECT_EQ(back.ErrMessage, r.ErrMessage);
    // A number in quotes is a type error; it is not converted.
    auto bad = json::decode(R"({"records_total":"3"})", back);
    ASSERT_FALSE(bad);
}

// ---- cross-check with LibreOffice --------------------------------------------------------

std::vector<std::vector<std::string>> ParseCsv(const std::string& text) {
    // A small CSV reader for the export below, going character by character with one flag for
    // being inside quotes. It starts with one open row, so rows.back() is valid from the first
    // character.
    std::vector<std::vector<std::string>> rows(1);
    std::string field;
    bool quoted = false, any = false;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (quoted) {
            // Inside quotes a doubled quote stands for one: "a""b" in quotes yields a"b. The
            // second one is skipped here, or it would be taken as the closing quote in the next
            // round. Commas and line breaks in quotes fall through to the last branch and become
            // part of the field, as in "1,234,567.89".
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
                field += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                field += c;
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            rows.back().push_back(std::move(field));
            // A moved-from string has no guaranteed content, so it is cleared before it is used
            // again.
            field.clear();
        } else if (c == '\n' || c == '\r') {
            // Takes CR LF as one line break; otherwise the LF would add an empty row.
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
            rows.back().push_back(std::move(field));
            field.clear();
            rows.emplace_back();
        } else {
            field += c;
        }
        any = true;
    }
    // Ends a last line that has no line break. For "a," the field is empty but the row already
    // holds "a", so the empty second field is still added.
    if (!field.empty() || (any && !rows.back().empty())) rows.back().push_back(field);
    // After a final line break the row opened for the next line is still empty and is removed.
    if (rows.back().empty()) rows.pop_back();
    // Drops empty fields at the end of rows, so "a,," gives one field and a line of commas gives
    // none. Texts ends at a row's last cell, and without this a padded line would not compare
    // equal to it.
    for (auto& r : rows)
        while (!r.empty() && r.back().empty()) r.pop_back();
    return rows;
}

// Compares the reader's texts with those another spreadsheet program exports from the same file,
// so that the expectations in kShownCells do not rest on this code alone.
TEST(XlsxReader, ShowsTheSameTextsAsLibreOffice) {
    // The shell's exit status tells whether the program is on the PATH. Without it the test is
    // skipped, not failed.
    if (std::system("command -v soffice >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "soffice (LibreOffice) is not installed; scripts/install-deps installs it";
    TempDir dir;
    std::string bytes = WriteWorkbook(dir, "cross.xlsx", [](lxw_workbook* wb) {
        lxw_worksheet* ws = workbook_add_worksheet(wb, "Check");
        worksheet_write_string(ws, 0, 0, "Title", nullptr);
        WriteCells(wb, ws, 1, kShownCells);
        worksheet_write_number(ws, 4, 1, 0.5, nullptr);  // after two empty rows
    });
    auto sheet = ReadFirstSheet(bytes);
    ASSERT_TRUE(sheet) << sheet.error();

    // en-US formatting (1033), UTF-8 (76), cells as shown; a profile of its own
    // so that parallel runs do not share one. Its first start makes the
    // profile: minutes on a loaded machine, so the limit is generous (and the
    // test's own limit in CMakeLists.txt beyond it).
    std::string cmd = "cd " + dir.path() + " && HOME=" + dir.path() +
                      " timeout -k 30 900 soffice --headless --norestore" + " -env:UserInstallation=file://" +
                      dir.path() + "profile" +
                      " --convert-to 'csv:Text - txt - csv (StarCalc):44,34,76,1,,1033,false,true,true'" +
                      " --outdir " + dir.path() + " cross.xlsx >soffice.log 2>&1";
    // Any status but 0 ends the test, including the one `timeout` gives when the limit runs out,
    // and the program's own output is printed as the reason.
    ASSERT_EQ(std::system(cmd.c_str()), 0) << dir.read("soffice.log");
    // The converter names its output after the input, hence cross.csv.
    auto csv = ParseCsv(dir.read("cross.csv"));

    // One slot for each sheet row up to the last: the final cell is in row 5, so there are five.
    // Rows 3 and 4 have no entry in `rows` and keep their empty slots, which match the blank lines
    // of the CSV once those are stripped.
    std::vector<std::vector<std::string>> ours(sheet->rows.back().number);
    for (const auto& r : sheet->rows) ours[r.number - 1] = r.Texts();
    // Must hold before the loop, which uses one index for both lists.
    ASSERT_EQ(csv.size(), ours.size());
    for (size_t i = 0; i < ours.size(); ++i) EXPECT_EQ(ours[i], csv[i]) << "row " << i + 1;
}

}  // namespace
}  // namespace tolva::helpers
