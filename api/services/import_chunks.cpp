/*
 * Reads an uploaded workbook into rows, parses its cells, measures texts against their columns and
 * runs an import as one database write. The row pointers of an upload refer to the sheet kept
 * beside them. An import supplies a judging and a storing step; how far these got decides whether
 * a failure is returned as an error or as a value.
 */
#include "api/services/import_chunks.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "api/db/bounds.h"
#include "api/db/record_impl.h"
#include "api/db/try.h"
#include "api/helpers/log.h"
#include "api/models/api_result.h"

namespace tolva::services::imports {
std::expected<helpers::Sheet, std::string> ReadSheet(const api::Request& req) {
    const api::UploadedFile* file = req.file("importFile");
    if (!file) return std::unexpected(std::string("No file selected for import"));
    return helpers::ReadSheetWithID(file->content, 1);
}

std::expected<Upload, std::string> ReadUpload(const api::Request& req) {
    auto sheet = ReadSheet(req);
    if (!sheet) return std::unexpected(sheet.error());
    // The rows are taken only after the sheet has moved into `up`, because they point into it.
    Upload up{std::move(*sheet), {}};
    up.rows = up.sheet.DataRows();
    if (up.rows.size() > kMaxRows) return std::unexpected(std::string("Max import size is 3000 rows"));
    return up;
}

double Number(std::string text) {
    // "1,5" reads as 1.5, but "1.234,5" becomes "1.234.5", where parsing stops at the second
    // point, so the result is 0.
    std::replace(text.begin(), text.end(), ',', '.');
    const char* begin = text.data();
    const char* end = begin + text.size();
    if (begin != end && *begin == '+') ++begin;
    double v = 0;
    auto [at, ec] = std::from_chars(begin, end, v, std::chars_format::fixed);
    // Text left over, as in "12 kg", voids the whole number. from_chars also accepts "inf" and
    // "nan", hence the finite check.
    if (ec != std::errc() || at != end || !std::isfinite(v)) return 0;
    return v;
}

int64_t Whole(const std::string& text) {
    const char* begin = text.data();
    const char* end = begin + text.size();
    if (begin != end && *begin == '+') ++begin;
    int64_t v = 0;
    auto [at, ec] = std::from_chars(begin, end, v);
    // "12.0" stops at the point and gives 0, as does a number too large for int64_t.
    if (ec != std::errc() || at != end) return 0;
    return v;
}

std::optional<std::string> BeyondBound(const db::RecordColumns& info, const void* rec,
                                       const std::vector<CellText>& cells, const void* stored) {
    for (const CellText& cell : cells) {
        for (size_t k = 0; k < info.columns.size(); ++k) {
            // A cell is matched to its column by address, so its text pointer must point into
            // `rec` itself; a copy of the string would match nothing.
            if (info.refs[k].get(rec) != cell.text || !db::is_text_column(info.ops[k])) continue;
            const db::ColumnInfo& col = info.columns[k];
            const size_t bound = db::text_bound(info.table, col.name, col.decl);
            if (db::utf8_chars(*cell.text) <= bound) break;
            // A text the record already holds is kept, however long.
            if (stored)
                if (const std::string* old = db::text_member(info.ops[k], info.refs[k].get(stored));
                    old && *old == *cell.text)
                    break;
            return std::string(col.key.empty() ? col.name : col.key) + " in column " +
                   std::string(cell.column) + " is too long (at most " + std::to_string(bound) +
                   " characters)";
        }
    }
    auto fits = stored ? db::check_changed_text_bounds(info, rec, stored) : db::check_text_bounds(info, rec);
    if (!fits) return fits.error().text;
    return std::nullopt;
}

db::Result<std::optional<db::Error>> WriteFile(db::Database& database,
                                               const std::function<db::Result<bool>(db::Conn& c)>& judge,
                                               const std::function<db::Status(db::Conn& c)>& store) {
    // The flags tell apart the ways a write can fail, since database.write reports them all as an
    // error.
    bool storing = false, refused = false;
    auto written = database.write([&](db::Conn& c) -> db::Status {
        if (!TRY(judge(c))) {
            refused = true;
            return std::unexpected(db::Error("file refused"));  // rolls back what judging wrote
        }
        storing = true;
        return store(c);
    });
    // A stored and a refused file both give nullopt, so the caller must know from its own judge
    // which it was. Past this line, a failure before storing began is the error, and a later one,
    // a failing commit included, is the value.
    if (written || refused) return std::nullopt;
    if (!storing) return std::unexpected(std::move(written).error());
    return std::move(written).error();
}

db::Status WriteFile(db::Database& database, helpers::ImportResult& result,
                     const std::function<db::Result<bool>(db::Conn& c)>& judge,
                     const std::function<db::Status(db::Conn& c)>& store) {
    // An error from judging leaves here with `result` untouched.
    auto failed = TRY(WriteFile(database, judge, store));
    if (!failed) return {};
    result.ErrMessage = models::answer_text(*failed);
    result.RecordsSuccess = 0;
    // The total and skipped counts must be set by now: 10 rows with 2 skipped give 8 failed.
    result.RecordsFail = result.RecordsTotal - result.RecordsSkipped;
    helpers::PrintError(*failed);
    return {};
}

}  // namespace tolva::services::imports
