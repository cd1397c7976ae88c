// What the row imports of an uploaded workbook share: reading the sheet with
// id 1 of "importFile" within the row limit, and storing the rows judged
// good 50 to a transaction with a pause between transactions, so that other
// requests reach the database while a large file is imported.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <string>
#include <vector>

#include "api/db/database.h"
#include "api/helpers/excel.h"
#include "api/helpers/xlsx.h"
#include "api/http.h"

namespace tolva::services::imports {

inline constexpr size_t kMaxRows = 3000;

// The uploaded sheet; its DataRows() are the rows to import.
struct Upload {
    helpers::Sheet sheet;
    std::vector<const helpers::Row*> rows;  // point into `sheet`
};

// The error is the answer to give: no file, an unreadable workbook, or more
// rows than kMaxRows.
std::expected<Upload, std::string> ReadUpload(const api::Request& req);

// Calls `store(c, at, end)` for the good rows [at, end), each chunk in its
// own write transaction. The first chunk that fails ends the import: its
// error becomes the result's message and every row not stored nor skipped
// counts as failed.
void StoreInChunks(db::Database& database, size_t count, helpers::ImportResult& result,
                   const std::function<db::Status(db::Conn& c, size_t at, size_t end)>& store);

}  // namespace tolva::services::imports
