// What the row imports of an uploaded workbook share: reading the sheet with
// id 1 of "importFile" within the row limit, reading its cells, finding the
// cells too long to store while the rows are judged, and judging and storing
// a file in one write transaction, so that a file is stored whole or not at
// all: what its rows create on the way (a work location, a department, an
// employee's raised allowance) included.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "api/db/database.h"
#include "api/http/http.h"
#include "api/xlsx/excel.h"
#include "api/xlsx/xlsx.h"

namespace tolva::services::imports {

inline constexpr size_t kMaxRows = 3000;

// The uploaded sheet; its DataRows() are the rows to import.
struct Upload {
    helpers::Sheet sheet;
    std::vector<const helpers::Row*> rows;  // point into `sheet`
};

// The uploaded sheet with id 1, whatever its size; the error is the answer
// to give: no file or an unreadable workbook.
std::expected<helpers::Sheet, std::string> ReadSheet(const api::Request& req);

// The error is the answer to give: no file, an unreadable workbook, or more
// rows than kMaxRows.
std::expected<Upload, std::string> ReadUpload(const api::Request& req);

// A cell's decimal number, a comma taken for the point and a leading "+"
// allowed; anything else (text, an exponent, an empty cell, a value beyond
// a double) is 0.
double Number(std::string text);

// A cell's whole number, a leading "+" allowed; anything else is 0.
int64_t Whole(const std::string& text);

// A text cell of a sheet row, read by column letter, and the member of the
// record T it fills.
template <class T>
struct TextCell {
    std::string_view column;
    std::string T::*member;
};

// Fills each member of rec from its cell of row.
template <class T, class Cells>
void ReadTexts(T& rec, const helpers::Row& row, const Cells& cells) {
    for (const TextCell<T>& cell : cells) rec.*cell.member = row.Text(cell.column);
}

// A text of a record and the column letter of the cell it was read from.
struct CellText {
    std::string_view column;
    const std::string* text;
};

// Why a record built from a row could not be stored whole: the first cell
// beyond the bound of the column its member is stored in ("address in column
// H is too long (at most 65536 characters)"), else the first other text
// beyond its bound (one the import composed), as the record layer says it.
// Checked while the rows are judged, so that such a row is refused with the
// others before anything of the file is stored, never in the middle of it.
// A row that updates `stored` (the record as read) keeps a text equal to the
// stored one whatever its length, as the record layer keeps it: an old long
// text is refused only when it changes.
std::optional<std::string> BeyondBound(const db::RecordColumns& info, const void* rec,
                                       const std::vector<CellText>& cells, const void* stored = nullptr);

template <db::Record T, class Cells>
std::optional<std::string> BeyondBound(const T& rec, const Cells& cells, const T* stored = nullptr) {
    std::vector<CellText> texts;
    for (const TextCell<T>& cell : cells) texts.push_back({cell.column, &(rec.*cell.member)});
    return BeyondBound(db::record_columns<T>(), &rec, texts, stored);
}

template <db::Record T>
std::optional<std::string> BeyondBound(const T& rec) {
    return BeyondBound(db::record_columns<T>(), &rec, {});
}

// Judges and stores one file in one write transaction. `judge(c)` reads
// what the rows are judged by, judges them (writing what they create on the
// way) and says whether the file is stored: false rolls back all it wrote.
// Its error is the answer to give, nothing stored. `store(c)` then writes the
// rows judged good; its error, or a failing commit, rolls the whole file back
// and is the result's value. Other writers wait for the transaction (up to
// the busy timeout); readers keep reading the state before it.
db::Result<std::optional<db::Error>> WriteFile(db::Database& database,
                                               const std::function<db::Result<bool>(db::Conn& c)>& judge,
                                               const std::function<db::Status(db::Conn& c)>& store);

// WriteFile answering the shared record: a failed store is logged, its text
// becomes the result's message, nothing counts as stored and every row not
// skipped counts as failed.
db::Status WriteFile(db::Database& database, helpers::ImportResult& result,
                     const std::function<db::Result<bool>(db::Conn& c)>& judge,
                     const std::function<db::Status(db::Conn& c)>& store);

}  // namespace tolva::services::imports
