// The payroll workbook of one run (GET /payroll/xlsx/{id}): one row per
// stored payroll line, in the Estonian or the Philippine layout by the
// company's country; and the route of the payroll register
// (payroll_register.h).
#include <optional>
#include <string>
#include <vector>

#include "api/helpers/clock.h"
#include "api/payroll/payroll_data.h"
#include "api/payroll/rounding.h"
#include "api/services/core/company_record.h"
#include "api/services/crud.h"
#include "api/services/payroll/payroll_record.h"
#include "api/services/payroll/payroll_register.h"
#include "api/services/payroll/payroll_routes.h"
#include "api/services/payroll/payroll_xlsx.h"
#include "api/services/payroll/run_queries.h"

namespace tolva::services {

namespace payroll_xlsx {

// The error of `fill` is copied into `refused` on its way through WriteXlsx, because the two kinds
// of failure get different answers: a refusal keeps its own text, while a file that cannot be
// written becomes a storage fault.
db::Result<crud::Download> Download(const std::function<helpers::XlsxStatus(lxw_workbook*)>& fill) {
    std::optional<std::string> refused;
    auto bytes = helpers::WriteXlsx([&](lxw_workbook* wb) -> helpers::XlsxStatus {
        auto filled = fill(wb);
        if (!filled) refused = filled.error();
        return filled;
    });
    // Tested before `bytes`, so that a refusal by `fill` is not answered as a storage fault.
    if (refused) return std::unexpected(db::Error(*refused));
    if (!bytes) return std::unexpected(db::Error::storage_fault("payroll workbook: " + bytes.error()));
    return crud::Download{"payroll_" + std::to_string(helpers::UnixNow()) + ".xlsx", std::move(*bytes)};
}

}  // namespace payroll_xlsx

namespace {

using helpers::XlsxSheet;
using payroll::Round2;

// The routes answer to the route check of the request pipeline alone.
struct PayrollExports {
    static constexpr std::string_view path = "/payroll";
};

// "2023-11-01-2023-11-15"
std::string PeriodText(const Payroll& run) {
    return run.DateStart + "-" + run.DateEnd;
}

// A cell write of the Estonian layout that fails leaves its cell empty.
void xlsEE(lxw_workbook* wb, const Payroll& run, const std::vector<TimeActivitySummarized>& lines) {
    lxw_worksheet* ws = workbook_add_worksheet(wb, nullptr);
    if (!ws) return;
    // The position of a header is its column, so this order must match the writes below: three
    // texts in columns 0 to 2, then the eleven figures of `values` in columns 3 to 13.
    static constexpr const char* kHeaders[] = {"Firstname",
                                               "Lastname",
                                               "Period",
                                               "Basic salary",
                                               "Basic Pay",
                                               "Holiday",
                                               "OT",
                                               "Adjustment",
                                               "Withholding tax",
                                               "Social Tax",
                                               "Funded pension (pillar II)",
                                               "Employer unemployment insurance",
                                               "Employee unemployment insurance",
                                               "Net Pay"};
    for (uint16_t c = 0; c < std::size(kHeaders); ++c) worksheet_write_string(ws, 0, c, kHeaders[c], nullptr);
    const std::string period = PeriodText(run);
    uint32_t row = 1;
    for (const auto& l : lines) {
        payroll::PayrollData data;
        // A line whose JSON does not decode keeps its row: resetting `data` drops whatever was
        // read before the failure, and the four figures taken from it fall back to their defaults.
        if (!payroll::DecodePayrollData(l.PayrollDataJSON, data)) data = {};
        XlsxSheet s(ws);  // one per line: a failed write skips only the rest of its line
        s.Text(row, 0, l.Staff.FirstName);
        s.Text(row, 1, l.Staff.LastName);
        s.Text(row, 2, period);
        // Four of these come from the decoded JSON and the others from the line itself. The column
        // headed "Basic salary" is filled from GrossPay.
        const double values[] = {l.GrossPay,
                                 l.BasicPay,
                                 l.HolidayPay,
                                 l.OTPay,
                                 l.Adjustment,
                                 l.WithHoldingTax,
                                 data.SocialTax,
                                 data.FundedPension,
                                 data.ERunemploymentInsurance,
                                 data.EEunemploymentInsurance,
                                 l.NetPay};
        for (uint16_t k = 0; k < std::size(values); ++k) {
            // A writer of its own for each figure: one that fails leaves the figures after it to
            // be written, whereas the three texts above share a writer.
            XlsxSheet cell(ws);
            // The figures start after the three text columns: k = 0 goes to column 3 and k = 10,
            // the net pay, to column 13.
            cell.Number(row, static_cast<uint16_t>(3 + k), Round2(values[k]));
        }
        ++row;
    }
}

// Stops at the first style, merge or cell write that fails.
helpers::XlsxStatus xlsPH(lxw_workbook* wb, const Payroll& run,
                          const std::vector<TimeActivitySummarized>& lines) {
    // One writer serves the whole sheet and keeps its first failure, so the status is asked for
    // after a group of writes rather than after each.
    XlsxSheet s(workbook_add_worksheet(wb, nullptr));
    TRY(s.Status());
    // Both formats belong to the workbook, which frees them, and are shared by the cells that use
    // them.
    lxw_format* head = workbook_add_format(wb);
    format_set_align(head, LXW_ALIGN_CENTER);
    format_set_bold(head);
    format_set_border(head, LXW_BORDER_THIN);
    format_set_border_color(head, 0x000000);
    lxw_format* cell = workbook_add_format(wb);
    format_set_border(cell, LXW_BORDER_THIN);
    format_set_border_color(cell, 0x000000);

    // Covers rows 0 and 1 across all fifteen columns, 0 to 14.
    s.Style(0, 0, 1, 14, head);
    const struct {
        uint16_t first, last;
        const char* text;
    } kGroups[] = {{0, 0, "Firstname"}, {1, 1, "Lastname"},    {2, 2, "Period"},   {3, 3, "Basic salary"},
                   {4, 8, "Salary"},    {9, 13, "Deductions"}, {14, 14, "Net pay"}};
    for (const auto& g : kGroups) {
        // A group of one column is merged downwards over both header rows, since libxlsxwriter
        // refuses to merge a single cell: {3, 3} takes rows 0 and 1 of column 3. A wider group is
        // merged across row 0 alone, {4, 8} over five cells, which leaves row 1 free for the
        // headings of its columns.
        if (g.first == g.last)
            s.Merge(0, g.first, 1, g.last, g.text, head);
        else
            s.Merge(0, g.first, 0, g.last, g.text, head);
    }
    static constexpr const char* kRow2[] = {"Basic Pay",  "Holiday", "OT",          "Deminimis allowance",
                                            "Other",      "SSS",     "Phil Health", "Pag-IBIG",
                                            "Income Tax", "Other"};
    // The ten headings fill columns 4 to 13: the first five stand under "Salary" (4 to 8), the
    // last five under "Deductions" (9 to 13). This is why "Other" appears twice.
    for (uint16_t k = 0; k < std::size(kRow2); ++k) s.Text(1, static_cast<uint16_t>(4 + k), kRow2[k], head);
    TRY(s.Status());

    const std::string period = PeriodText(run);
    uint32_t row = 2;
    for (const auto& l : lines) {
        s.Text(row, 0, l.Staff.FirstName, cell);
        s.Text(row, 1, l.Staff.LastName, cell);
        s.Text(row, 2, period, cell);
        s.Number(row, 3, Round2(l.GrossPay), cell);
        s.Number(row, 4, Round2(l.BasicPay), cell);
        s.Number(row, 5, Round2(l.HolidayPay), cell);
        s.Number(row, 6, Round2(l.OTPay), cell);
        s.Number(row, 7, Round2(l.Deminimis), cell);
        s.Text(row, 8, "0.00", cell);
        // The two employee shares are added before rounding, so the cell is rounded once.
        s.Number(row, 9, Round2(l.SSSEE + l.SSSEEMPF), cell);
        s.Number(row, 10, Round2(l.PhilHealthEE), cell);
        s.Number(row, 11, Round2(l.PagIbigEE), cell);
        s.Number(row, 12, Round2(l.WithHoldingTax), cell);
        s.Number(row, 13, Round2(l.OtherDeductionsTotal), cell);
        s.Number(row, 14, Round2(l.NetPay), cell);
        // Asked once per line: a failure ends the sheet here, and Download then answers the error
        // instead of a file.
        TRY(s.Status());
        ++row;
    }
    return {};
}

// A draft has no stored lines: its workbook holds the headers alone.
db::Result<crud::Download> reportDownload(crud::Call& call) {
    const Payroll run = TRY(crud::Load<Payroll>(call.c, PathID(call.req)));
    std::string country;
    // A company that is missing or cannot be read is no error here: `country` stays empty and the
    // workbook takes the last branch below.
    if (auto company = db::first<Company>(call.c); company && *company) country = (*company)->Country;
    auto lines = GetRunLines(call.c, {run.ID});
    // Only a failed query ends here, its own error replaced by this text; an empty list goes on.
    if (!lines) return crud::Fail("Payroll summary not found");
    // The lambda holds `run`, `country` and `lines` by reference, which works because Download has
    // the finished bytes before it returns.
    return payroll_xlsx::Download([&](lxw_workbook* wb) -> helpers::XlsxStatus {
        if (country == "PH") return xlsPH(wb, run, *lines);
        // xlsEE reports no status, so this branch succeeds even when cells were left empty.
        if (country == "EE") {
            xlsEE(wb, run, *lines);
            return {};
        }
        // For any other country the workbook is one blank sheet, without headers.
        if (!workbook_add_worksheet(wb, nullptr)) return std::unexpected(std::string("cannot add a sheet"));
        return {};
    });
}

db::Result<crud::Download> registerDownload(crud::Call& call) {
    return xlsPayrollRegister(call.c, call.req);
}

}  // namespace

void payroll_routes::RouteWorkbooks(api::Router& r) {
    // Both patterns admit digits only, so a path with any other id does not match these routes.
    crud::Route<PayrollExports, crud::Action::Get, reportDownload>(r, "GET", "/payroll/xlsx/{id:[0-9]+}",
                                                                   api::Effect::Reads);
    crud::Route<PayrollExports, crud::Action::Get, registerDownload>(r, "GET", "/payroll/export/{id:[0-9]+}",
                                                                     api::Effect::Reads);
}

}  // namespace tolva::services
