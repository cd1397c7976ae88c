#include "api/services/import_chunks.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <thread>

#include "api/db/bounds.h"
#include "api/db/record_impl.h"
#include "api/helpers/log.h"
#include "api/models/api_result.h"

namespace tolva::services::imports {
namespace {

constexpr size_t kChunk = 50;
constexpr auto kPause = std::chrono::milliseconds(30);

}  // namespace

std::expected<helpers::Sheet, std::string> ReadSheet(const api::Request& req) {
    const api::UploadedFile* file = req.file("importFile");
    if (!file) return std::unexpected(std::string("No file selected for import"));
    return helpers::ReadSheetWithID(file->content, 1);
}

std::expected<Upload, std::string> ReadUpload(const api::Request& req) {
    auto sheet = ReadSheet(req);
    if (!sheet) return std::unexpected(sheet.error());
    Upload up{std::move(*sheet), {}};
    up.rows = up.sheet.DataRows();
    if (up.rows.size() > kMaxRows) return std::unexpected(std::string("Max import size is 3000 rows"));
    return up;
}

double Number(std::string text) {
    std::replace(text.begin(), text.end(), ',', '.');
    const char* begin = text.data();
    const char* end = begin + text.size();
    if (begin != end && *begin == '+') ++begin;
    double v = 0;
    auto [at, ec] = std::from_chars(begin, end, v, std::chars_format::fixed);
    if (ec != std::errc() || at != end || !std::isfinite(v)) return 0;
    return v;
}

int64_t Whole(const std::string& text) {
    const char* begin = text.data();
    const char* end = begin + text.size();
    if (begin != end && *begin == '+') ++begin;
    int64_t v = 0;
    auto [at, ec] = std::from_chars(begin, end, v);
    if (ec != std::errc() || at != end) return 0;
    return v;
}

std::optional<std::string> BeyondBound(const db::RecordColumns& info, const void* rec,
                                       const std::vector<CellText>& cells, const void* stored) {
    for (const CellText& cell : cells) {
        for (size_t k = 0; k < info.columns.size(); ++k) {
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

std::optional<db::Error> StoreChunks(
    db::Database& database, size_t count,
    const std::function<db::Status(db::Conn& c, size_t at, size_t end)>& store,
    const std::function<void(size_t stored)>& stored) {
    for (size_t at = 0; at < count; at += kChunk) {
        if (at > 0) std::this_thread::sleep_for(kPause);
        const size_t end = std::min(count, at + kChunk);
        auto done = database.write([&](db::Conn& c) { return store(c, at, end); });
        if (!done) return std::move(done).error();
        stored(end - at);
    }
    return std::nullopt;
}

void StoreInChunks(db::Database& database, size_t count, helpers::ImportResult& result,
                   const std::function<db::Status(db::Conn& c, size_t at, size_t end)>& store) {
    auto failed = StoreChunks(database, count, store,
                              [&](size_t n) { result.RecordsSuccess += static_cast<int64_t>(n); });
    if (!failed) return;
    result.ErrMessage = models::answer_text(*failed);
    result.RecordsFail = result.RecordsTotal - result.RecordsSuccess - result.RecordsSkipped;
    helpers::PrintError(*failed);
}

}  // namespace tolva::services::imports
