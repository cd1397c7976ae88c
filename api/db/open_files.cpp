// One handle per database file: the process's open handles by path, the
// re-check of one that is opened again, and the exclusive hold of a file
// that is swapped, moved or removed.
#include <openssl/crypto.h>
#include <sys/stat.h>

#include <map>
#include <thread>

#include "api/db/database.h"

namespace tolva::db {
namespace {

struct OpenFile {
    std::weak_ptr<Database> handle;
    bool busy = false;  // a thread opens, re-checks or closes the handle
    bool held = false;  // taken by `holder` (take_file)
    std::thread::id holder;
};

struct OpenFiles {
    std::mutex mu;
    std::condition_variable changed;
    std::map<std::string, OpenFile, std::less<>> files;
};

OpenFiles& Files() {
    static OpenFiles* files = new OpenFiles;  // outlives every handle closed at exit
    return *files;
}

bool SameKey(std::string_view a, std::string_view b) {
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// Waits for `handle`'s other holders to let it go, at most until `until`,
// then closes it: its running calls end first, later ones are refused.
// Whether it was still held then.
bool CloseWhenLetGo(std::shared_ptr<Database> handle, std::chrono::steady_clock::time_point until) {
    // Nobody can take a new copy from the registry meanwhile: a count of one stays one.
    while (handle.use_count() > 1 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    const bool held = handle.use_count() > 1;
    handle->close();
    return held;
}

}  // namespace

Result<bool> Database::recheck(std::string_view key) {
    struct stat st {};
    if (::stat(path_.c_str(), &st) != 0 || static_cast<uint64_t>(st.st_dev) != file_dev_ ||
        static_cast<uint64_t>(st.st_ino) != file_ino_)
        return false;
    bool same_key = false;
    {
        std::lock_guard lock(mu_);
        same_key = SameKey(key, key_);
    }
    // Another key must open the file itself before it may use the handle.
    if (!same_key) {
        auto proof =
            Connection::open(path_, key, {.busy_timeout_ms = options_.busy_timeout_ms, .create = false});
        if (!proof) return std::unexpected(proof.error());
    }
    if (auto r = read([](Conn& c) { return c.exec("SELECT count(*) FROM sqlite_master"); }); !r)
        return std::unexpected(r.error());
    return true;
}

Result<std::shared_ptr<Database>> Database::open(const std::string& path, std::string_view key,
                                                 Options options) {
    auto& files = Files();
    std::unique_lock lock(files.mu);
    const auto me = std::this_thread::get_id();
    OpenFile* file = nullptr;  // found again after each wait: another thread may drop it
    files.changed.wait(lock, [&] {
        file = &files.files[path];
        return !file->busy;
    });
    if (file->held && file->holder != me)
        return std::unexpected(Error::busy("the database file is being replaced or removed"));
    std::shared_ptr<Database> open = file->handle.lock();
    file->busy = true;
    lock.unlock();

    Result<std::shared_ptr<Database>> result = open;
    if (open && open->is_open()) {
        if (auto checked = open->recheck(key); !checked) {
            result = std::unexpected(checked.error());
        } else if (!*checked) {
            // Replaced or removed outside the program: what the handle would
            // still write would not be in the file at the path.
            open->close();
            open.reset();
        }
    } else {
        open.reset();
    }
    if (!open && result) result = open_new(path, key, options);

    lock.lock();
    file->busy = false;
    if (result && *result != file->handle.lock()) file->handle = *result;
    if (!result && file->handle.expired() && !file->held) files.files.erase(path);
    files.changed.notify_all();
    return result;
}

Database::FileHold Database::take_file(const std::string& path, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    auto& files = Files();
    std::unique_lock lock(files.mu);
    OpenFile* file = nullptr;
    files.changed.wait(lock, [&] {
        file = &files.files[path];
        return !file->busy && !file->held;
    });
    file->held = true;
    file->holder = std::this_thread::get_id();
    std::shared_ptr<Database> open = file->handle.lock();
    file->handle.reset();
    lock.unlock();
    const bool forced = open && CloseWhenLetGo(std::move(open), until);
    return FileHold(path, forced);
}

Database::FileHold::~FileHold() {
    if (path_.empty()) return;
    auto& files = Files();
    std::lock_guard lock(files.mu);
    if (auto it = files.files.find(path_); it != files.files.end()) {
        it->second.held = false;
        if (it->second.handle.expired()) files.files.erase(it);
    }
    files.changed.notify_all();
}

}  // namespace tolva::db
