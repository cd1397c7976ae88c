/*
 * Reads the first sheet of a workbook into maps keyed by header title, converts cell texts to
 * numbers under strict rules, and carries an import's result to and from JSON. Row 1 has to come
 * before the data rows, since its titles key everything after it. The record-filling templates
 * combine these pieces: they match titles to columns, parse each cell and stop at the first error.
 */
#include "api/xlsx/excel.h"

#include <charconv>

#include "api/helpers/json.h"
#include "api/helpers/nlohmann_json.h"

namespace tolva::helpers {
namespace {

// Folds only A to Z, so titles with accented letters match only when those letters have the same
// case.
std::string Lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// Skips a run of digits from i; false when there is none.
bool Digits(std::string_view s, size_t& i) {
    // On success i stands at the first character after the digits, where the number parsers carry
    // on.
    size_t start = i;
    while (i < s.size() && IsDigit(s[i])) ++i;
    return i > start;
}

}  // namespace

void ImportResult::SkipRow(int64_t row, std::string_view reason) {
    // The count and the list grow together here; the total and the other counters are left to the
    // caller.
    RecordsSkipped++;
    SkippedRows.push_back("Row #" + std::to_string(row) + ": " + std::string(reason));
}

std::expected<ExcelRows, std::string> ReadExcelFile(std::string_view upload, const XlsxLimits& limits) {
    auto sheet = ReadFirstSheet(upload, limits);
    if (!sheet) return std::unexpected(sheet.error());
    ExcelRows out;
    for (const Row& row : sheet->rows) {
        if (row.number == 1) {
            out.headers = row.Texts();
            continue;
        }
        std::vector<std::string> texts = row.Texts();
        if (texts.empty()) continue;
        // Keeps the loop below from indexing past the headers. With three titles and five texts,
        // the message points at column 5.
        if (texts.size() > out.headers.size()) {
            if (out.headers.empty())
                return std::unexpected(std::string("The first row of the sheet holds no titles"));
            return std::unexpected("Row " + std::to_string(row.number) + " has a value in column " +
                                   ColumnLetters(static_cast<int>(texts.size())) +
                                   ", which has no title in the first row");
        }
        std::map<std::string, std::string> m;
        // With titles A, B, A and texts 1, 2, 3 the map holds A = 3 and B = 2; a row with only the
        // first two texts keeps A = 1.
        for (size_t i = 0; i < texts.size(); ++i) m[out.headers[i]] = std::move(texts[i]);
        out.rows.push_back(std::move(m));
        // Pushed in step with `rows`, so equal indexes belong together. Passed-over rows make the
        // index differ from the sheet's row number.
        out.row_numbers.push_back(row.number);
    }
    return out;
}

bool ParseExcelDecimal(std::string_view s, double& out) {
    // The shape is checked by hand first because from_chars alone would also take "inf", "nan" and
    // ".5".
    size_t i = 0;
    if (i < s.size() && s[i] == '-') ++i;
    if (!Digits(s, i)) return false;
    if (i < s.size() && s[i] == '.') {
        ++i;
        if (!Digits(s, i)) return false;
    }
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        if (!Digits(s, i)) return false;
    }
    if (i != s.size()) return false;
    double v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // "1e999" has a valid shape but is out of range for a double and fails here, leaving `out`
    // untouched.
    if (ec != std::errc() || p != s.data() + s.size()) return false;
    out = v;
    return true;
}

bool ParseExcelInteger(std::string_view s, int64_t& out) {
    size_t i = 0;
    if (i < s.size() && s[i] == '-') ++i;
    if (!Digits(s, i) || i != s.size()) return false;
    int64_t v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // Catches overflow: 9223372036854775808 is one above the largest int64_t. A text such as
    // "12.0" has already failed the digit check.
    if (ec != std::errc() || p != s.data() + s.size()) return false;
    out = v;
    return true;
}

std::string ExcelNumberError(std::string_view text, std::string_view title, int row) {
    return "Cannot read \"" + std::string(text) + "\" under \"" + std::string(title) + "\" in row " +
           std::to_string(row) + " as a number";
}

namespace exceldetail {
// Headers Name, Note, TIN against titles tin, name give 1, -1, 0. With equal titles the first one
// wins, while two equal headers both point to the same column.
std::vector<int> MatchTitles(const std::vector<std::string>& headers,
                             const std::vector<std::string>& titles) {
    std::vector<int> out(headers.size(), -1);
    for (size_t h = 0; h < headers.size(); ++h) {
        std::string lower = Lower(headers[h]);
        for (size_t t = 0; t < titles.size(); ++t)
            if (Lower(titles[t]) == lower) {
                out[h] = static_cast<int>(t);
                break;
            }
    }
    return out;
}
}  // namespace exceldetail

}  // namespace tolva::helpers

namespace tolva::json {

void Codec<helpers::ImportResult>::write(Writer& w, const helpers::ImportResult& v) {
    w.begin_object();
    w.key("records_total");
    w.integer(v.RecordsTotal);
    w.key("records_success");
    w.integer(v.RecordsSuccess);
    w.key("records_fail");
    w.integer(v.RecordsFail);
    w.key("records_skipped");
    w.integer(v.RecordsSkipped);
    w.key("skipped_rows");
    if (v.SkippedRows.empty()) {
        w.null();
    } else {
        w.begin_array();
        for (const auto& s : v.SkippedRows) w.string(s);
        w.end_array();
    }
    w.key("error_message");
    w.string(v.ErrMessage);
    w.end_object();
}

DecodeResult Codec<helpers::ImportResult>::read(const nlohmann::json& j, helpers::ImportResult& v,
                                                std::string_view where) {
    // A null is accepted and leaves `v` as it was.
    if (j.is_null()) return {};
    if (!j.is_object()) return std::unexpected(mismatch(j, where, "helpers.ImportResult"));
    for (const auto& [key, value] : j.items()) {
        // Starts out as success, so an unknown key is passed over. A key that is absent leaves its
        // member unchanged.
        DecodeResult r;
        if (key == "records_total")
            r = read_int64(value, v.RecordsTotal, "ImportResult.records_total");
        else if (key == "records_success")
            r = read_int64(value, v.RecordsSuccess, "ImportResult.records_success");
        else if (key == "records_fail")
            r = read_int64(value, v.RecordsFail, "ImportResult.records_fail");
        else if (key == "records_skipped")
            r = read_int64(value, v.RecordsSkipped, "ImportResult.records_skipped");
        else if (key == "skipped_rows")
            r = Codec<std::vector<std::string>>::read(value, v.SkippedRows, "ImportResult.skipped_rows");
        else if (key == "error_message")
            r = read_string(value, v.ErrMessage, "ImportResult.error_message");
        // Stops at the first bad value; members read before it keep their new values.
        if (!r) return r;
    }
    return {};
}

}  // namespace tolva::json
