// Excel imports: the answer every import gives (`ImportResult`) and the
// readers that turn the first sheet of an uploaded workbook into rows keyed
// by the header titles (`ReadExcelFile`) or into records (`ReadExcelFileToStructs`).
// Imports that read cells by column letter use xlsx.h directly.
#pragma once

#include <concepts>
#include <cstdint>
#include <expected>
#include <functional>
#include <limits>
#include <map>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "api/db/record.h"
#include "api/helpers/json.h"
#include "api/xlsx/xlsx.h"

namespace tolva::helpers {

struct ImportResult {
    int64_t RecordsTotal = 0;
    int64_t RecordsSuccess = 0;
    int64_t RecordsFail = 0;
    int64_t RecordsSkipped = 0;
    std::vector<std::string> SkippedRows;  // written as null while empty
    std::string ErrMessage;

    // Counts a refused row in RecordsSkipped and adds "Row #<row>: <reason>".
    void SkipRow(int64_t row, std::string_view reason);
};

// The rows below the header of a sheet, each a map from header title to the
// cell's shown text.
struct ExcelRows {
    std::vector<std::map<std::string, std::string>> rows;
    std::vector<std::string> headers;
    std::vector<int> row_numbers;  // sheet row number of each entry of `rows`
};

// Reads the first sheet of an uploaded workbook. Row 1 gives the titles;
// rows without any shown text are passed over; a cell maps to the title of
// its column (with two equal titles the later column wins). A row holding a
// cell right of the last title is an error.
std::expected<ExcelRows, std::string> ReadExcelFile(std::string_view upload, const XlsxLimits& limits = {});

// Numbers written as text in a cell: an optional minus sign, digits, and for
// a decimal an optional fraction and exponent ("12.5", "-3", "1e3"). Anything
// else ("12,5", "1,000.00", "", " 5") is refused.
bool ParseExcelDecimal(std::string_view text, double& out);
bool ParseExcelInteger(std::string_view text, int64_t& out);
std::string ExcelNumberError(std::string_view text, std::string_view title, int row);

// How one header title fills a member of a record.
template <class T>
struct ExcelColumn {
    std::string title;  // matched without regard to case
    // Sets the member from the cell text; the error fails the whole reading.
    std::function<std::expected<void, std::string>(T&, const std::string& text, int row)> set;
};

template <class T>
ExcelColumn<T> ExcelText(std::string title, std::string T::*member) {
    return {std::move(title),
            [member](T& rec, const std::string& text, int) -> std::expected<void, std::string> {
                rec.*member = text;
                return {};
            }};
}

template <class T>
ExcelColumn<T> ExcelNumber(std::string title, double T::*member) {
    std::string t = title;
    return {std::move(title),
            [member, t](T& rec, const std::string& text, int row) -> std::expected<void, std::string> {
                if (!ParseExcelDecimal(text, rec.*member))
                    return std::unexpected(ExcelNumberError(text, t, row));
                return {};
            }};
}

template <class T, std::integral I>
ExcelColumn<T> ExcelInteger(std::string title, I T::*member) {
    std::string t = title;
    return {std::move(title),
            [member, t](T& rec, const std::string& text, int row) -> std::expected<void, std::string> {
                int64_t v = 0;
                if (!ParseExcelInteger(text, v) || v < std::numeric_limits<I>::min() ||
                    v > std::numeric_limits<I>::max())
                    return std::unexpected(ExcelNumberError(text, t, row));
                rec.*member = static_cast<I>(v);
                return {};
            }};
}

namespace exceldetail {
// For each header title, the index of the column it fills (-1 for none).
std::vector<int> MatchTitles(const std::vector<std::string>& headers, const std::vector<std::string>& titles);
}  // namespace exceldetail

// Reads the first sheet into records, one per row, in row order, and the
// sheet row number of each into `numbers` (the titles being row 1). Titles
// that name no column are ignored; a member whose title is missing, or whose
// cell is missing in a row, keeps its initial value. A cell that does not
// read as a number fails the whole call and no record is answered.
template <class T>
std::expected<std::vector<T>, std::string> ReadExcelFileToStructs(std::string_view upload,
                                                                  const std::vector<ExcelColumn<T>>& columns,
                                                                  std::vector<int>& numbers,
                                                                  const XlsxLimits& limits = {}) {
    auto read = ReadExcelFile(upload, limits);
    if (!read) return std::unexpected(read.error());
    numbers = read->row_numbers;
    std::vector<std::string> titles;
    for (const auto& c : columns) titles.push_back(c.title);
    std::vector<int> match = exceldetail::MatchTitles(read->headers, titles);
    std::vector<T> out;
    out.reserve(read->rows.size());
    for (size_t r = 0; r < read->rows.size(); ++r) {
        const auto& row = read->rows[r];
        T rec{};
        for (size_t h = 0; h < read->headers.size(); ++h) {
            if (match[h] < 0) continue;
            auto cell = row.find(read->headers[h]);
            if (cell == row.end()) continue;
            auto set = columns[match[h]].set(rec, cell->second, read->row_numbers[r]);
            if (!set) return std::unexpected(set.error());
        }
        out.push_back(std::move(rec));
    }
    return out;
}

template <class T>
std::expected<std::vector<T>, std::string> ReadExcelFileToStructs(std::string_view upload,
                                                                  const std::vector<ExcelColumn<T>>& columns,
                                                                  const XlsxLimits& limits = {}) {
    std::vector<int> numbers;
    return ReadExcelFileToStructs(upload, columns, numbers, limits);
}

// The columns of a record with a field table: each JSON field whose member is
// text, a number or an integer is filled from the header title equal to its
// JSON key (other members are left out).
template <db::Record T>
std::vector<ExcelColumn<T>> ExcelColumnsOf() {
    std::vector<ExcelColumn<T>> out;
    using L = std::remove_cvref_t<decltype(db::Table<T>::fields)>;
    [&]<size_t... I>(std::index_sequence<I...>) {
        auto one = [&](const auto& field) {
            using F = std::decay_t<decltype(field)>;
            if constexpr (requires { typename F::member_type; }) {
                using M = typename F::member_type;
                if (!field.in_json()) return;
                std::string title(field.key);
                if constexpr (std::is_same_v<M, std::string>)
                    out.push_back(ExcelText<T>(std::move(title), field.member));
                else if constexpr (std::is_same_v<M, double>)
                    out.push_back(ExcelNumber<T>(std::move(title), field.member));
                else if constexpr (std::is_integral_v<M> && !std::is_same_v<M, bool>)
                    out.push_back(ExcelInteger<T>(std::move(title), field.member));
            }
        };
        (one(db::detail::field_get<I>(db::Table<T>::fields)), ...);
    }
    (std::make_index_sequence<db::detail::fields_size<L>()>{});
    return out;
}

// Reads the first sheet into records of a field table (see ExcelColumnsOf).
template <db::Record T>
std::expected<std::vector<T>, std::string> ReadExcelFileToStructs(std::string_view upload,
                                                                  const XlsxLimits& limits = {}) {
    return ReadExcelFileToStructs<T>(upload, ExcelColumnsOf<T>(), limits);
}

}  // namespace tolva::helpers

template <>
struct tolva::json::Codec<tolva::helpers::ImportResult> {
    static void write(Writer& w, const tolva::helpers::ImportResult& v);
    static DecodeResult read(const nlohmann::json& j, tolva::helpers::ImportResult& v,
                             std::string_view where);
};
