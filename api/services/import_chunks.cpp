#include "api/services/import_chunks.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "api/helpers/log.h"
#include "api/models/api_result.h"

namespace tolva::services::imports {
namespace {

constexpr size_t kChunk = 50;
constexpr auto kPause = std::chrono::milliseconds(30);

}  // namespace

std::expected<Upload, std::string> ReadUpload(const api::Request& req) {
    const api::UploadedFile* file = req.file("importFile");
    if (!file) return std::unexpected(std::string("No file selected for import"));
    auto sheet = helpers::ReadSheetWithID(file->content, 1);
    if (!sheet) return std::unexpected(sheet.error());
    Upload up{std::move(*sheet), {}};
    up.rows = up.sheet.DataRows();
    if (up.rows.size() > kMaxRows) return std::unexpected(std::string("Max import size is 3000 rows"));
    return up;
}

void StoreInChunks(db::Database& database, size_t count, helpers::ImportResult& result,
                   const std::function<db::Status(db::Conn& c, size_t at, size_t end)>& store) {
    for (size_t at = 0; at < count; at += kChunk) {
        if (at > 0) std::this_thread::sleep_for(kPause);
        const size_t end = std::min(count, at + kChunk);
        auto stored = database.write([&](db::Conn& c) { return store(c, at, end); });
        if (!stored) {
            result.ErrMessage = models::answer_text(stored.error());
            result.RecordsFail = result.RecordsTotal - result.RecordsSuccess - result.RecordsSkipped;
            helpers::PrintError(stored.error());
            break;
        }
        result.RecordsSuccess += static_cast<int64_t>(end - at);
    }
}

}  // namespace tolva::services::imports
