// The alphalist's workbook: two sheets, one per schedule, each with its
// header block in rows 1 to 16, one row per entry from row 17 and a closing
// block of four rows with the column totals.
#include <span>

#include "api/db/record_impl.h"
#include "api/helpers/cents.h"
#include "api/helpers/dates.h"
#include "api/helpers/log.h"
#include "api/xlsx/xlsx_writer.h"
#include "api/services/forms/alphalist.h"
#include "api/services/forms/alphalist_headings.h"

namespace tolva::services::forms {
namespace {

using Row1 = ExcelObjBIR1604CAlphalistRow;
using Row2 = ExcelObjBIR1604CAlphalistMinimumRow;

constexpr int kHeaderRows = 16;  // data from row 17
constexpr int kLastColumn = 50;  // AY: both sheets are laid out to it
constexpr double kColumnWidth = 25;
constexpr const char* kHyphens = "------------------------------";
constexpr const char* kEquals = "==================";

// The amount columns of each schedule, as runs of members from a column on.
template <class Row, size_t N>
struct Amounts {
    int first_column;
    double Row::*member[N];
};

constexpr Amounts<Row1, 10> kPresent1{
    7, {&Row1::H, &Row1::I, &Row1::J, &Row1::K, &Row1::L, &Row1::M, &Row1::N, &Row1::O, &Row1::P, &Row1::Q}};
constexpr Amounts<Row1, 17> kPrevious1{
    22,
    {&Row1::W, &Row1::X, &Row1::Y, &Row1::Z, &Row1::AA, &Row1::AB, &Row1::AC, &Row1::AD, &Row1::AE, &Row1::AF,
     &Row1::AG, &Row1::AH, &Row1::AI, &Row1::AJ, &Row1::AK, &Row1::AL, &Row1::AM}};
constexpr Amounts<Row2, 18> kPresent2{
    7,
    {&Row2::H, &Row2::I, &Row2::J, &Row2::K, &Row2::L, &Row2::M, &Row2::N, &Row2::O, &Row2::P, &Row2::Q,
     &Row2::R, &Row2::S, &Row2::T, &Row2::U, &Row2::V, &Row2::W, &Row2::X, &Row2::Y}};
constexpr Amounts<Row2, 21> kPrevious2{
    30, {&Row2::AE, &Row2::AF, &Row2::AG, &Row2::AH, &Row2::AI, &Row2::AJ, &Row2::AK,
         &Row2::AL, &Row2::AM, &Row2::AN, &Row2::AO, &Row2::AP, &Row2::AQ, &Row2::AR,
         &Row2::AS, &Row2::AT, &Row2::AU, &Row2::AV, &Row2::AW, &Row2::AX, &Row2::AY}};

struct Styles {
    lxw_format* bold;
    lxw_format* amount;
    lxw_format* bold_amount;
    lxw_format* date;
};

// What differs between the two sheets besides their rows.
struct Layout {
    const char* name;
    const char* title;
    const char* subtitle;
    int previous_column;  // where the previous employer's banner stands
    std::span<const headings::Column> columns;
    int last_column;  // the last column of its headings and closing block
    bool marks_last;  // the closing block's rules reach the last column too
};

const Layout kScheduleOne{"ACTIVE & RESIGNED",
                          "BIR FORM 1604C - SCHEDULE 1",
                          "ALPHABETICAL LIST EMPLOYEES (Declared and Certified using BIR Form No. 2316)",
                          17,
                          headings::kActiveResigned,
                          39,
                          true};
const Layout kScheduleTwo{
    "MINIMUM WAGE EARNER",
    "BIR FORM 1604C - SCHEDULE 2",
    "ALPHABETICAL LIST OF MINIMUM WAGE EARNERS (Declared and Certified using BIR Form No. 2316)",
    25,
    headings::kMinimumWage,
    kLastColumn,
    false};

class SheetWriter {
  public:
    SheetWriter(lxw_workbook* wb, const Styles& styles, const Layout& layout)
        : ws_(workbook_add_worksheet(wb, layout.name)), st_(styles), layout_(layout) {
        worksheet_set_column(ws_, 0, kLastColumn, kColumnWidth, nullptr);
    }

    lxw_worksheet* sheet() const { return ws_; }

    void Header(const ExcelObjBIR1604CAlphalist& content) {
        const std::string as_of = "AS OF DECEMBER 31," + content.Year;
        const std::string tin = "Tin : " + content.Tin;
        const std::string agent = "WITHHOLDING AGENT'S NAME: " + content.Company;
        const char* grid[kHeaderRows][kLastColumn + 1] = {};
        grid[0][0] = layout_.title;
        grid[1][0] = layout_.subtitle;
        grid[2][0] = as_of.c_str();
        grid[4][0] = tin.c_str();
        grid[6][0] = agent.c_str();
        grid[8][2] = headings::kPresent;
        grid[8][layout_.previous_column] = headings::kPrevious;
        for (size_t c = 0; c < layout_.columns.size(); ++c)
            for (int line = 0; line < 6; ++line) grid[9 + line][c] = layout_.columns[c].line[line];
        for (int c = 0; c <= layout_.last_column; ++c) grid[15][c] = kHyphens;
        for (int r = 0; r < kHeaderRows; ++r)
            for (int c = 0; c <= layout_.last_column; ++c) Bold(r, c, grid[r][c]);
    }

    template <class Row, size_t N>
    void Figures(int r, const Row& row, const Amounts<Row, N>& run) {
        for (size_t i = 0; i < N; ++i) {
            const int c = run.first_column + static_cast<int>(i);
            worksheet_write_number(ws_, r, c, row.*run.member[i], st_.amount);
            totals_[c].add(row.*run.member[i]);
        }
    }

    void Number(int r, int c, double v) { worksheet_write_number(ws_, r, c, v, nullptr); }

    void Text(int r, int c, const std::string& s) {
        if (!s.empty()) worksheet_write_string(ws_, r, c, s.c_str(), nullptr);
    }

    // A date text as a date; one that does not read as a day a workbook can
    // hold keeps its text, in the date style all the same.
    void Date(int r, int c, const std::string& s) {
        auto d = helpers::ParseDate(s);
        if (d && static_cast<int>(d->year()) >= 1900) {
            lxw_datetime dt{static_cast<int>(d->year()),
                            static_cast<int>(static_cast<unsigned>(d->month())),
                            static_cast<int>(static_cast<unsigned>(d->day())),
                            0,
                            0,
                            0};
            worksheet_write_datetime(ws_, r, c, &dt, st_.date);
        } else if (s.empty()) {
            worksheet_write_blank(ws_, r, c, st_.date);
        } else {
            worksheet_write_string(ws_, r, c, s.c_str(), st_.date);
        }
    }

    // Dates of a period written only as a pair.
    void Period(int r, int c, const std::string& from, const std::string& to) {
        if (from.empty() || to.empty()) return;
        Date(r, c, from);
        Date(r, c + 1, to);
    }

    // The rules, the totals and the end mark under `rows` data rows. The
    // amount columns are those of `runs`.
    template <class... Run>
    void Closing(int rows, const Run&... runs) {
        (mark(runs), ...);
        const int n = kHeaderRows + rows;
        for (int c = 0; c <= layout_.last_column; ++c) {
            const bool ruled = amount_column_[c] || (layout_.marks_last && c == layout_.last_column);
            Bold(n, c, ruled ? kHyphens : nullptr);
            if (amount_column_[c])
                worksheet_write_number(ws_, n + 1, c, totals_[c].value(), st_.bold_amount);
            else
                Bold(n + 1, c, c == 0 ? "Grand Total :" : nullptr);
            Bold(n + 2, c, ruled ? kEquals : nullptr);
            Bold(n + 3, c, c == 0 ? "END OF REPORT" : nullptr);
        }
    }

  private:
    template <class Row, size_t N>
    void mark(const Amounts<Row, N>& run) {
        for (size_t i = 0; i < N; ++i) amount_column_[run.first_column + static_cast<int>(i)] = true;
    }

    void Bold(int r, int c, const char* text) {
        if (text)
            worksheet_write_string(ws_, r, c, text, st_.bold);
        else
            worksheet_write_blank(ws_, r, c, st_.bold);
    }

    lxw_worksheet* ws_;
    const Styles& st_;
    const Layout& layout_;
    helpers::Cents totals_[kLastColumn + 1];
    bool amount_column_[kLastColumn + 1] = {};
};

// Columns A to G, alike in both schedules: number, TIN, names, and dates.
template <class Row>
void WriteHead(SheetWriter& w, int r, const Row& row) {
        w.Number(r, 0, static_cast<double>(row.A));
        w.Text(r, 1, row.B);
        w.Text(r, 2, row.C);
        w.Text(r, 3, row.D);
        w.Date(r, 4, row.E);
        w.Date(r, 5, row.F);
        w.Text(r, 6, row.G);
}

void WriteScheduleOne(SheetWriter& w, const std::vector<Row1>& rows) {
    int r = kHeaderRows;
    for (const auto& row : rows) {
        WriteHead(w, r, row);
        w.Figures(r, row, kPresent1);
        w.Text(r, 17, row.R);
        w.Text(r, 18, row.S);
        w.Period(r, 19, row.T, row.U);
        w.Text(r, 21, row.V);
        w.Figures(r, row, kPrevious1);
        ++r;  // AN is carried in the record, not shown
    }
    w.Closing(static_cast<int>(rows.size()), kPresent1, kPrevious1);
}

void WriteScheduleTwo(SheetWriter& w, const std::vector<Row2>& rows) {
    int r = kHeaderRows;
    for (const auto& row : rows) {
        WriteHead(w, r, row);
        w.Figures(r, row, kPresent2);
        w.Text(r, 25, row.Z);
        w.Text(r, 26, row.AA);
        w.Period(r, 27, row.AB, row.AC);
        w.Text(r, 29, row.AD);
        w.Figures(r, row, kPrevious2);
        ++r;
    }
    w.Closing(static_cast<int>(rows.size()), kPresent2, kPrevious2);
}

// The whole workbook into `wb`, which the caller closes.
void Write(lxw_workbook* wb, const ExcelObjBIR1604CAlphalist& content) {
    Styles st{workbook_add_format(wb), workbook_add_format(wb), workbook_add_format(wb),
              workbook_add_format(wb)};
    format_set_bold(st.bold);
    format_set_num_format(st.amount, "# 0.00");
    format_set_bold(st.bold_amount);
    format_set_num_format(st.bold_amount, "# 0.00");
    format_set_num_format_index(st.date, 14);
    static const std::vector<Row1> no_rows1;
    static const std::vector<Row2> no_rows2;

    SheetWriter one(wb, st, kScheduleOne);
    one.Header(content);
    WriteScheduleOne(one, content.ActiveResigned ? *content.ActiveResigned : no_rows1);
    SheetWriter two(wb, st, kScheduleTwo);
    two.Header(content);
    WriteScheduleTwo(two, content.MinimumWageEarners ? *content.MinimumWageEarners : no_rows2);
    worksheet_activate(one.sheet());
}

std::unexpected<std::string> Failed(const std::string& why) {
    std::string text = "The alphalist workbook could not be written: " + why;
    helpers::PrintErrorf("Error: %s", text);
    return std::unexpected(std::move(text));
}

}  // namespace

std::string AlphalistFileName(int64_t unix_seconds) {
    return "BIR1604CAlphalist_" + std::to_string(unix_seconds) + ".xlsx";
}

std::expected<std::string, std::string> AlphalistWorkbook(std::string_view data_json) {
    ExcelObjBIR1604CAlphalist content;
    // A content that does not decode prints what decoded (nothing, for a
    // text that is no JSON).
    (void)json::decode(data_json, content);

    auto bytes = helpers::WriteXlsx([&](lxw_workbook* wb) -> helpers::XlsxStatus {
        Write(wb, content);
        return {};
    });
    if (!bytes) return Failed(bytes.error());
    return bytes;
}

}  // namespace tolva::services::forms
