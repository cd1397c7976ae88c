#include "api/models/db.h"

#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <map>
#include <mutex>
#include <thread>

#include "api/app.h"
#include "api/helpers/dotenv.h"
#include "api/helpers/log.h"
#include "api/helpers/settings.h"
#include "api/models/closed_companies.h"

namespace tolva::models {
namespace {

std::atomic<uint64_t> g_handle_generations{0};
std::atomic<int64_t> g_holder_wait_ms{30000};

// The current application's handle.
struct Handle {
    std::mutex mu;
    std::shared_ptr<DB> db;
    // Replaced (under mu) with every change of `db`; no two values of the
    // process are the same.
    std::atomic<uint64_t> generation{g_handle_generations.fetch_add(1) + 1};
};

// The handle this thread took last, and the generation it was current in.
// Weak: it never keeps a database from closing, and once the last copy of a
// handle is gone none comes back from here.
struct RecentHandle {
    const Handle* owner = nullptr;
    uint64_t generation = 0;
    std::weak_ptr<DB> db;
};
thread_local RecentHandle t_recent_handle;

// The current application's companies kept closed, with why.
struct ClosedCompanies {
    std::mutex mu;
    std::map<std::string, std::string, std::less<>> why;
};

}  // namespace

void KeepCompanyClosed(const std::string& token, std::string why) {
    auto& c = api::CurrentApp().state<ClosedCompanies>();
    std::lock_guard lock(c.mu);
    c.why[token] = std::move(why);
}

std::optional<std::string> WhyCompanyClosed(const std::string& token) {
    auto& c = api::CurrentApp().state<ClosedCompanies>();
    std::lock_guard lock(c.mu);
    if (auto it = c.why.find(token); it != c.why.end()) return it->second;
    return std::nullopt;
}

bool IsValidAccountToken(std::string_view token) {
    if (token.empty() || token.size() > 128) return false;
    for (char c : token) {
        bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
                  c == '-';
        if (!ok) return false;
    }
    return true;
}

std::expected<std::string, std::string> DB::GetLocationPath() const {
    auto base = api::CurrentApp().base_folder();
    if (!base) return std::unexpected(base.error());
    std::string location = helpers::GetDotEnvValue(*base, "DATABASE_LOCATION");
    if (!location.empty()) return location;
    return *base;
}

std::string DB::getCryptoKey(const std::string& token) const {
    return token + helpers::GetSettings().db_key_suffix;
}

db::Status DB::Init(const std::string& token) {
    return Init(token, token + ".db");
}

db::Status DB::OpenExisting(const std::string& token) {
    if (Database) return {};
    if (IsValidAccountToken(token) && !WhyCompanyClosed(token) &&
        !IsDatabaseExist(GetLocationPath().value_or(""), token))
        return std::unexpected(std::string(kDatabaseMissing));
    return Open(token, token + ".db", false);
}

db::Status DB::Init(const std::string& token, const std::string& file_name) {
    return Open(token, file_name, true);
}

namespace {
constexpr int kPoolSize = 32;
constexpr int kWarmConnections = 8;
}  // namespace

db::Status DB::Open(const std::string& token, const std::string& file_name, bool create) {
    if (Database) return {};
    helpers::PrintInfo("Initializing DB");
    Token = token;
    // Never a path built from a name that could leave the folder.
    if (!IsValidAccountToken(token)) {
        std::string err = "invalid account token";
        helpers::PrintCriticalf("Init DB failed: %s", err);
        return std::unexpected(err);
    }
    // Under any file name: an addition that builds a new database would
    // otherwise take the name of one that recovery left alone.
    if (auto closed = WhyCompanyClosed(token)) {
        helpers::PrintErrorf("Init DB refused: %s", *closed);
        return std::unexpected(db::Error(*closed));
    }
    std::string folder = GetLocationPath().value_or("");
    db::Database::Options options;
    options.create = create;
    // Requests take a connection only while they read or write (not for
    // their rights when their caller is known), so that 90 clients find one
    // free; each kept connection holds its own schema and statements (about
    // a megabyte), and those beyond the warm ones keep no cached pages: as
    // many as the clients of a usual load, each with up to 8 MB of pages.
    options.pool_size = kPoolSize;
    options.warm_connections = kWarmConnections;
    auto opened = db::Database::open(folder + file_name, getCryptoKey(token), options);
    if (!opened) {
        helpers::PrintCriticalf("Init DB failed: %s", opened.error().text);
        return std::unexpected(opened.error());
    }
    Database = std::move(*opened);
    return {};
}

void DB::Close() {
    if (Database) Database->close();
}

bool IsDatabaseExist(const std::string& folder, const std::string& token) {
    struct stat st {};
    if (::stat((folder + token + ".db").c_str(), &st) == 0) return true;
    return errno != ENOENT;
}

std::shared_ptr<DB> GetTolvaDB() {
    auto& h = api::CurrentApp().state<Handle>();
    // Every request asks: while the handle this thread took last is still
    // the current one it is taken again without the lock. The generation is
    // read again once it is held: unchanged, the handle was current then.
    RecentHandle& recent = t_recent_handle;
    if (const uint64_t generation = h.generation.load(std::memory_order_acquire);
        recent.owner == &h && recent.generation == generation)
        if (auto db = recent.db.lock(); db && h.generation.load(std::memory_order_acquire) == generation)
            return db;
    std::lock_guard lock(h.mu);
    recent = RecentHandle{&h, h.generation.load(std::memory_order_relaxed), h.db};
    return h.db;
}

std::shared_ptr<DB> SetTolvaDB(std::shared_ptr<DB> db) {
    auto& h = api::CurrentApp().state<Handle>();
    std::lock_guard lock(h.mu);
    std::swap(h.db, db);
    h.generation.store(g_handle_generations.fetch_add(1) + 1, std::memory_order_release);
    return db;
}

void CloseTolvaDB() {
    // The database closes when the last copy of its handle goes.
    SetTolvaDB(nullptr);
}

std::chrono::milliseconds HolderWait() {
    return std::chrono::milliseconds(g_holder_wait_ms.load());
}

std::chrono::milliseconds SetHolderWait(std::chrono::milliseconds wait) {
    return std::chrono::milliseconds(g_holder_wait_ms.exchange(wait.count()));
}

void CloseTolvaDBAndWait(std::chrono::milliseconds limit) {
    CloseWhenReleased(SetTolvaDB(nullptr), limit);
}

void CloseWhenReleased(std::shared_ptr<DB> handle, std::chrono::milliseconds limit) {
    if (!handle || !handle->Database) return;
    std::shared_ptr<db::Database> database = handle->Database;
    handle.reset();
    // Nobody can take a new copy once the application's handle no longer
    // holds it: a count of one stays one.
    auto until = std::chrono::steady_clock::now() + limit;
    while (database.use_count() > 1) {
        if (std::chrono::steady_clock::now() >= until) {
            helpers::PrintError("Closing the database while requests still hold it");
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    database->close();
}

std::shared_ptr<DB> RequestDB(api::Request& req) {
    if (auto* kept = req.ctx<std::shared_ptr<DB>>(kRequestDBKey)) return *kept;
    api::AppScope bound(api::AppOf(req));
    auto h = GetTolvaDB();
    if (h) req.context[kRequestDBKey] = h;
    return h;
}

}  // namespace tolva::models
