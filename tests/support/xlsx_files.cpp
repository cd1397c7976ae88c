/*
 * Builds spreadsheet bytes for upload tests. A workbook is written to disk with libxlsxwriter and
 * read back; its zip container can then be repacked in memory with libzip, passing one part
 * through a callback. The refused uploads are derived this way from a good workbook, so each
 * edited one differs from it in a single part.
 */
#include "tests/support/xlsx_files.h"

#include <gtest/gtest.h>
#include <xlsxwriter.h>
#include <zip.h>

#include <fstream>
#include <sstream>

namespace tolva::test {

std::string WriteWorkbook(const std::string& path, const std::string& sheet,
                          const std::vector<XlsxRow>& rows) {
    lxw_workbook* wb = workbook_new(path.c_str());
    lxw_worksheet* ws = workbook_add_worksheet(wb, sheet.c_str());
    for (size_t r = 0; r < rows.size(); ++r) {
        for (size_t c = 0; c < rows[r].size(); ++c) {
            const XlsxCell& cell = rows[r][c];
            const auto row = static_cast<lxw_row_t>(r);
            const auto col = static_cast<lxw_col_t>(c);
            // A number wins over text; a cell with neither is skipped, so the sheet holds no entry
            // for it.
            if (cell.number) {
                lxw_format* f = workbook_add_format(wb);
                format_set_num_format(f, cell.format.c_str());
                worksheet_write_number(ws, row, col, *cell.number, f);
            } else if (!cell.text.empty()) {
                worksheet_write_string(ws, row, col, cell.text.c_str(), nullptr);
            }
        }
    }
    // libxlsxwriter writes the file only on close, which also frees the workbook and its formats,
    // so the read below must come after it.
    EXPECT_EQ(workbook_close(wb), LXW_NO_ERROR);
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

std::string EditXlsxPart(const std::string& xlsx, const std::string& part,
                         const std::function<std::string(std::string)>& edit) {
    zip_error_t err;
    zip_error_init(&err);
    zip_t* in =
        zip_open_from_source(zip_source_buffer_create(xlsx.data(), xlsx.size(), 0, &err), ZIP_RDONLY, &err);
    zip_source_t* out_src = zip_source_buffer_create(nullptr, 0, 0, &err);
    // zip_close drops the archive's reference to its source; this extra one keeps the packed bytes
    // readable afterwards, until zip_source_free.
    zip_source_keep(out_src);
    zip_t* out = zip_open_from_source(out_src, ZIP_TRUNCATE, &err);
    const auto count = static_cast<zip_uint64_t>(zip_get_num_entries(in, 0));
    std::vector<std::string> parts;
    parts.reserve(count);  // the buffers must stay put until zip_close
    char buf[4096];
    for (zip_uint64_t i = 0; i < count; ++i) {
        std::string name = zip_get_name(in, i, 0);
        zip_file_t* f = zip_fopen_index(in, i, 0);
        std::string data;
        for (zip_int64_t got; (got = zip_fread(f, buf, sizeof buf)) > 0;)
            data.append(buf, static_cast<size_t>(got));
        zip_fclose(f);
        // Other parts are copied unchanged; if no name matches, edit never runs and the result is
        // a plain repack.
        if (name == part) data = edit(std::move(data));
        parts.push_back(std::move(data));
        zip_file_add(out, name.c_str(), zip_source_buffer(out, parts.back().data(), parts.back().size(), 0),
                     0);
    }
    zip_close(out);
    zip_discard(in);
    std::string result;
    zip_source_open(out_src);
    for (zip_int64_t got; (got = zip_source_read(out_src, buf, sizeof buf)) > 0;)
        result.append(buf, static_cast<size_t>(got));
    zip_source_close(out_src);
    zip_source_free(out_src);
    zip_error_fini(&err);
    return result;
}

std::vector<UploadCase> UnusableWorkbooks(const std::string& good, const std::string& text) {
    // 40 MB of comment that packs into far less than 1 MB.
    std::string bomb = EditXlsxPart(good, "xl/worksheets/sheet1.xml", [](std::string xml) {
        // The comment goes after the XML declaration, which must stay first. 40u << 20 is
        // 41,943,040 bytes, past the 32 MB in the expected message.
        xml.insert(xml.find("?>") + 2, "<!--" + std::string(40u << 20, ' ') + "-->");
        return xml;
    });
    // Shows that the packed upload itself is small, so only its unpacked size can be the ground
    // for refusal.
    EXPECT_LT(bomb.size(), 1u << 20);
    std::string second_sheet = EditXlsxPart(good, "xl/workbook.xml", [](std::string xml) {
        // 11 is the length of sheetId="1"; only the id changes, the sheet's own part stays in the
        // container.
        xml.replace(xml.find("sheetId=\"1\""), 11, "sheetId=\"2\"");
        return xml;
    });
    return {
        {"text", text, "The file is not an Excel workbook (.xlsx)"},
        {"empty", "", "The file is not an Excel workbook (.xlsx)"},
        {"no sheet 1", second_sheet, "The workbook has no sheet with id 1"},
        {"bomb", bomb, "The workbook is too large: its contents exceed 32 MB when unpacked"},
    };
}

}  // namespace tolva::test
