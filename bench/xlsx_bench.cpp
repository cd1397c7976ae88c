// Reading an import-sized workbook: 3,000 data rows of 13 columns (the shape
// of an item import). Baseline in the same run: inflating the sheet and the
// shared strings and parsing their XML, without building cells or showing
// numbers, so the ratio is the cost of our cell model and number formats.
#include <unistd.h>
#include <xlsxwriter.h>
#include <zip.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <pugixml.hpp>
#include <string>

#include "api/xlsx/xlsx.h"

namespace {

// Counts data rows only: the title row comes on top, so the sheet holds 3,001 rows. The
// rows-per-second figures are scaled by this number too.
constexpr int kRows = 3000;
constexpr int kIterations = 20;

// Builds the workbook in a fresh temporary directory, reads the finished file into memory and
// deletes the directory, so the timed reads touch no disk. An empty string means failure, and main
// checks for it.
std::string MakeWorkbook() {
    std::string dir_tmpl = (std::filesystem::temp_directory_path() / "tolva-xlsx-bench-XXXXXX").string();
    // mkdtemp replaces the X's in place, so from here on dir_tmpl is the real directory name, used
    // for the path and for the removal.
    if (!::mkdtemp(dir_tmpl.data())) return "";
    std::string path = dir_tmpl + "/items.xlsx";
    lxw_workbook* wb = workbook_new(path.c_str());
    lxw_worksheet* ws = workbook_add_worksheet(wb, "Items");
    lxw_format* money = workbook_add_format(wb);
    // Only the purchase price gets this format; the sale price and VAT stay without one. Row 1
    // thus holds 1.25 with the format and 1.85 without.
    format_set_num_format(money, "0.00");
    const char* titles[] = {"Name",
                            "Code",
                            "Manufacturer",
                            "Type",
                            "Description",
                            "Purchase price",
                            "Sale price",
                            "VAT",
                            "Sales account",
                            "Purchase account",
                            "Inventory account",
                            "Unit",
                            "Product group"};
    for (int c = 0; c < 13; ++c) worksheet_write_string(ws, 0, static_cast<lxw_col_t>(c), titles[c], nullptr);
    for (int r = 1; r <= kRows; ++r) {
        std::string n = std::to_string(r);
        worksheet_write_string(ws, r, 0, ("Item " + n).c_str(), nullptr);
        worksheet_write_string(ws, r, 1, ("SKU-" + n).c_str(), nullptr);
        worksheet_write_string(ws, r, 2, r % 2 ? "Acme" : "Globex", nullptr);
        worksheet_write_string(ws, r, 3, r % 3 ? "P" : "I", nullptr);
        worksheet_write_string(ws, r, 4, ("A longer description of item number " + n).c_str(), nullptr);
        worksheet_write_number(ws, r, 5, r * 1.25, money);
        worksheet_write_number(ws, r, 6, r * 1.75 + 0.1, nullptr);
        worksheet_write_number(ws, r, 7, 12, nullptr);
        // The account numbers are written as text, so they are stored as strings although they are
        // all digits.
        worksheet_write_string(ws, r, 8, "4000", nullptr);
        worksheet_write_string(ws, r, 9, "5000", nullptr);
        worksheet_write_string(ws, r, 10, "1200", nullptr);
        worksheet_write_string(ws, r, 11, "pcs", nullptr);
        worksheet_write_string(ws, r, 12, ("Group " + std::to_string(r % 20)).c_str(), nullptr);
    }
    // Closing writes the file and frees the workbook with its sheet and format, so it must come
    // before the read below.
    workbook_close(wb);
    std::ifstream f(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(f)), {});
    std::error_code ec;
    // With the error code, a failed removal does not throw and the bytes are still returned.
    std::filesystem::remove_all(dir_tmpl, ec);
    return bytes;
}

// A missing entry gives an empty string. The loop ends on 0 at the end of the entry and on a
// negative result for an error.
std::string Inflate(zip_t* z, const char* name) {
    std::string out;
    zip_file_t* f = zip_fopen(z, name, 0);
    if (!f) return out;
    char buf[1 << 16];
    for (zip_int64_t n; (n = zip_fread(f, buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
    zip_fclose(f);
    return out;
}

// Inflate and parse only; answers the number of cells seen.
size_t Baseline(const std::string& bytes) {
    zip_error_t err;
    zip_error_init(&err);
    // The 0 leaves ownership of the buffer with the caller: libzip reads straight from bytes,
    // which must outlive the archive.
    zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &err);
    zip_t* z = zip_open_from_source(src, ZIP_RDONLY, &err);
    std::string strings = Inflate(z, "xl/sharedStrings.xml");
    std::string sheet = Inflate(z, "xl/worksheets/sheet1.xml");
    zip_discard(z);
    pugi::xml_document sdoc, wdoc;
    // Parsing in place alters the strings and leaves the documents pointing into them. Both
    // strings are declared before the documents and so outlive them. Nothing reads sdoc
    // afterwards; it is parsed for its share of the time.
    sdoc.load_buffer_inplace(strings.data(), strings.size());
    wdoc.load_buffer_inplace(sheet.data(), sheet.size());
    size_t cells = 0;
    // Only cells with a stored value count: 3,001 rows of 13 give 39,013. A missing element yields
    // an empty node, so the loops simply do not run.
    for (auto row : wdoc.child("worksheet").child("sheetData").children("row"))
        for (auto c : row.children("c")) cells += c.child("v") ? 1 : 0;
    return cells;
}

template <class F>
double Seconds(F&& f) {
    auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main() {
    std::string bytes = MakeWorkbook();
    if (bytes.empty()) {
        std::fprintf(stderr, "could not write the workbook\n");
        return 1;
    }
    size_t rows = 0, cells = 0;
    // This untimed read proves that the workbook can be read, which is why the timed loop below
    // dereferences its results without a check.
    auto first = tolva::helpers::ReadSheetWithID(bytes, 1);
    if (!first) {
        std::fprintf(stderr, "read failed: %s\n", first.error().c_str());
        return 1;
    }
    // One untimed pass, so that both sides have run once before they are timed.
    Baseline(bytes);

    double base = Seconds([&] {
        for (int i = 0; i < kIterations; ++i) cells += Baseline(bytes);
    });
    double ours = Seconds([&] {
        for (int i = 0; i < kIterations; ++i)
            rows += tolva::helpers::ReadSheetWithID(bytes, 1)->DataRows().size();
    });
    // 3,000 rows times 20 reads make 60,000 rows for each side.
    double total_rows = static_cast<double>(kRows) * kIterations;
    std::printf("workbook: %d rows x 13 columns, %zu bytes; %d reads each\n", kRows, bytes.size(),
                kIterations);
    std::printf("baseline (inflate + XML parse): %.1f ms/read, %.0f rows/s (%zu cells)\n",
                base * 1000 / kIterations, total_rows / base, cells / kIterations);
    std::printf("ReadSheetWithID (cells as shown): %.1f ms/read, %.0f rows/s (%zu data rows)\n",
                ours * 1000 / kIterations, total_rows / ours, rows / kIterations);
    // Time over time, so 2.00x means that ReadSheetWithID takes twice as long as the baseline.
    std::printf("ratio to baseline: %.2fx\n", ours / base);
    return 0;
}
