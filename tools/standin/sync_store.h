// The records of the stand-in's synchronisation service: one plain SQLite
// file per account, each record a JSON object under its service, its server
// id and the server time of its last change ("Edited", strictly increasing
// per account so that (Edited, id) orders every change once).
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

struct sqlite3;

namespace tolva::standin {

class SyncStore {
  public:
    // Opens (creating) the file and its tables.
    static std::expected<std::unique_ptr<SyncStore>, std::string> Open(const std::string& path);
    ~SyncStore();
    SyncStore(const SyncStore&) = delete;
    SyncStore& operator=(const SyncStore&) = delete;

    // Records of `service` changed after `mark`.
    std::expected<int64_t, std::string> CountAfter(const std::string& service, int64_t mark);

    // Applies uploaded records of one request in one transaction and gives,
    // per server id touched, the "local_id" the record came with. With the
    // uploader's origin (its "X-Sync-Origin"), that local id is kept for it.
    std::expected<std::map<int64_t, int64_t>, std::string> Apply(const std::string& service,
                                                                 const nlohmann::json& records,
                                                                 const std::string& origin = "");

    struct Stored {
        int64_t id = 0, edited = 0;
        bool deleted = false;
        std::string body;          // JSON object text, without ids
        int64_t origin_local = 0;  // the local id the asking origin uploaded it with, 0 when none
    };
    // One page of the records changed after `mark`, ordered by (Edited, id).
    std::expected<std::vector<Stored>, std::string> Page(const std::string& service, int64_t mark,
                                                         int64_t offset, int64_t limit,
                                                         const std::string& origin = "");

  private:
    explicit SyncStore(sqlite3* db) : db_(db) {}
    std::expected<void, std::string> Exec(const char* sql);
    std::expected<int64_t, std::string> NextStamp();
    sqlite3* db_ = nullptr;
    int64_t last_stamp_ = 0;
};

}  // namespace tolva::standin
