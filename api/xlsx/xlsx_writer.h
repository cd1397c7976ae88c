// Workbooks written with libxlsxwriter and answered from memory. The library
// only writes files, so a workbook goes to a private temporary file (mkstemp
// in the system temp folder, mode 0600) that is read back and removed at
// once, also when writing fails: no file stays behind. Include from the .cpp
// files that write workbooks (it brings xlsxwriter.h).
//
//     auto bytes = helpers::WriteXlsx([&](lxw_workbook* wb) -> helpers::XlsxStatus {
//         helpers::XlsxSheet sheet(workbook_add_worksheet(wb, nullptr));  // "Sheet1"
//         sheet.Text(0, 0, "Name", bold);
//         sheet.Number(1, 0, 12.5);
//         return sheet.Status();
//     });
#pragma once

#include <xlsxwriter.h>

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

namespace tolva::helpers {

using XlsxStatus = std::expected<void, std::string>;

// The text of a libxlsxwriter error.
std::string XlsxErrorText(lxw_error error);

// Runs `fill` on a new workbook and gives the workbook's bytes, or the
// first error of fill or of writing the file.
std::expected<std::string, std::string> WriteXlsx(const std::function<XlsxStatus(lxw_workbook*)>& fill);

// Cell writes on one worksheet (rows and columns from 0) that keep the first
// failure and skip every write after it, so that a layout stops at its first
// failed write and says which.
class XlsxSheet {
  public:
    explicit XlsxSheet(lxw_worksheet* ws) : ws_(ws) {
        if (!ws_) error_ = LXW_ERROR_MEMORY_MALLOC_FAILED;
    }

    void Text(uint32_t row, uint16_t col, std::string_view text, lxw_format* format = nullptr);
    void Number(uint32_t row, uint16_t col, double value, lxw_format* format = nullptr);
    void Blank(uint32_t row, uint16_t col, lxw_format* format);
    // `text` in the first cell of the range, `format` on every cell of it.
    void Merge(uint32_t first_row, uint16_t first_col, uint32_t last_row, uint16_t last_col,
               std::string_view text, lxw_format* format = nullptr);
    // `format` on every cell of the range, which holds nothing yet.
    void Style(uint32_t first_row, uint16_t first_col, uint32_t last_row, uint16_t last_col,
               lxw_format* format);

    bool Failed() const { return error_ != LXW_NO_ERROR; }
    XlsxStatus Status() const;

  private:
    void Keep(lxw_error e) {
        if (error_ == LXW_NO_ERROR) error_ = e;
    }
    lxw_worksheet* ws_;
    lxw_error error_ = LXW_NO_ERROR;
};

}  // namespace tolva::helpers
