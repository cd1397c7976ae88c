#include "api/services/backupmanager/backup_manager.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <map>
#include <mutex>
#include <system_error>

#include "api/app.h"
#include "api/crypto/jwt.h"
#include "api/helpers/http_client.h"
#include "api/helpers/json.h"
#include "api/helpers/log.h"
#include "api/helpers/nlohmann_json.h"
#include "api/helpers/notifications.h"
#include "api/helpers/settings.h"
#include "api/http/middlewares.h"
#include "api/models/api_result.h"
#include "api/models/closed_companies.h"
#include "api/models/db.h"
#include "api/services/auth/caller.h"
#include "api/services/backupmanager/backup_files.h"
#include "api/services/sync/sync.h"

namespace tolva::services {
namespace {

// One backup operation at a time per application: an upload never reads a
// file that a restore is replacing, and two restores never meet. A request
// that finds one under way is answered at once rather than holding a server
// thread for as long as a transfer may take.
struct BackupState {
    std::mutex operation;
    std::mutex timeouts_mu;
    BackupTimeouts timeouts;
};

BackupState& State() {
    return api::CurrentApp().state<BackupState>();
}

std::string BackupBaseURL() {
    auto s = helpers::SettingsSnapshot();
    return api::CurrentApp().development ? s->backup_dev_url : s->backup_url;
}

std::expected<helpers::HttpOptions, std::string> ServiceOptions(const std::string& token,
                                                                const std::string& file, bool transfer) {
    auto jwt = helpers::GenerateServerJWT(token, file);
    if (!jwt) return std::unexpected(jwt.error());
    BackupTimeouts t = GetBackupTimeouts();
    helpers::HttpOptions o;
    o.connect_timeout_ms = t.connect_ms;
    o.read_timeout_ms = t.read_ms;
    o.total_timeout_ms = transfer ? t.transfer_total_ms : t.list_total_ms;
    o.headers.emplace_back("Authorization", "Bearer " + *jwt);
    return o;
}

// The open database of the request with its folder: what every handler needs.
struct OpenCompany {
    std::shared_ptr<models::DB> handle;
    std::string folder, token;
};

std::expected<OpenCompany, std::string> CompanyOf(api::Request& req) {
    OpenCompany c;
    c.handle = models::RequestDB(req);
    if (!c.handle || !c.handle->Database) return std::unexpected(std::string("database is not open"));
    auto folder = c.handle->GetLocationPath();
    if (!folder) return std::unexpected(folder.error());
    c.folder = *folder;
    c.token = c.handle->Token;
    if (!models::IsValidAccountToken(c.token)) return std::unexpected(std::string("invalid account token"));
    return c;
}

// The list answer, decoded strictly: a key that is not declared, in the
// answer or in an item, fails it.
std::expected<std::string, std::string> DecodeBackups(const std::string& body) {
    auto doc = nlohmann::json::parse(body, nullptr, false);
    if (doc.is_discarded()) return std::unexpected(std::string("invalid backup list answer"));
    if (!doc.is_object()) return std::unexpected(std::string("json: backup list answer is not an object"));
    auto text = [](const nlohmann::json& v,
                   std::string_view name) -> std::expected<std::string, std::string> {
        if (v.is_null()) return std::string();
        if (!v.is_string()) return std::unexpected("json: \"" + std::string(name) + "\" is not a string");
        return v.get<std::string>();
    };
    json::Writer w;
    bool items_seen = false;
    for (const auto& [key, value] : doc.items()) {
        if (key == "status") {
            if (auto s = text(value, "status"); !s) return std::unexpected(s.error());
            continue;
        }
        if (key != "items") return std::unexpected("json: unknown field \"" + key + "\"");
        items_seen = true;
        if (value.is_null()) {
            w.null();
            continue;
        }
        if (!value.is_array()) return std::unexpected(std::string("json: \"items\" is not a list"));
        w.begin_array();
        for (const auto& item : value) {
            if (!item.is_object()) return std::unexpected(std::string("json: a backup is not an object"));
            int64_t id = 0;
            std::string k, filename, created;
            for (const auto& [name, v] : item.items()) {
                if (name == "id") {
                    if (v.is_number_integer())
                        id = v.get<int64_t>();
                    else if (!v.is_null())
                        return std::unexpected(std::string("json: \"id\" is not an integer"));
                    continue;
                }
                std::string* into = name == "key"        ? &k
                                    : name == "filename" ? &filename
                                    : name == "created"  ? &created
                                                         : nullptr;
                if (!into) return std::unexpected("json: unknown field \"" + name + "\"");
                auto s = text(v, name);
                if (!s) return std::unexpected(s.error());
                *into = std::move(*s);
            }
            w.begin_object();
            w.key("id");
            w.integer(id);
            w.key("key");
            w.string(k);
            w.key("filename");
            w.string(filename);
            w.key("created");
            w.string(created);
            w.end_object();
        }
        w.end_array();
    }
    if (!items_seen) return std::string("null");
    if (!w.ok()) return std::unexpected(w.error());
    return w.take();
}

}  // namespace

void SetBackupTimeouts(const BackupTimeouts& t) {
    auto& s = State();
    std::lock_guard lock(s.timeouts_mu);
    s.timeouts = t;
}

BackupTimeouts GetBackupTimeouts() {
    auto& s = State();
    std::lock_guard lock(s.timeouts_mu);
    return s.timeouts;
}

void GetBackupList(api::Request& req, api::Response& res) {
    models::APIResult result;
    helpers::PrintInfo("Getting backups list from server ...");
    auto company = CompanyOf(req);
    if (!company) return result.SetError(res, company.error());
    auto o = ServiceOptions(company->token, "", false);
    if (!o) return result.SetError(res, o.error());
    auto answer = helpers::HttpGet(BackupBaseURL() + "/backup-list", *o);
    if (!answer) {
        helpers::PrintError(answer.error());
        return result.SetError(res, answer.error());
    }
    auto items = DecodeBackups(answer->body);
    if (!items) {
        helpers::PrintError(items.error());
        return result.SetError(res, items.error());
    }
    auto list = nlohmann::json::parse(*items, nullptr, false);
    helpers::PrintInfof("Retrived %v backups", list.is_array() ? list.size() : 0);
    result.SetSuccessJson(res, std::move(*items));
}

void Upload(api::Request& req, api::Response& res) {
    models::APIResult result;
    auto company = CompanyOf(req);
    if (!company) return result.SetError(res, company.error());
    std::unique_lock one_at_a_time(State().operation, std::try_to_lock);
    if (!one_at_a_time) return result.SetError(res, kBackupBusy);
    // The request's held snapshot would only keep the log from folding.
    req.until_handled.clear();

    const std::string name = company->token + ".db";
    auto copy = backups::MakeTempFile(company->folder, company->token, "upload");
    if (!copy) return result.SetError(res, copy.error());
    const std::string key = company->handle->getCryptoKey(company->token);
    if (auto s = backups::Snapshot(company->folder + name, copy->path(), key); !s) {
        helpers::PrintErrorf("Backup snapshot: %s", s.error().text);
        return result.SetError(res, s.error());
    }
    company->handle.reset();

    // The service learns the file's name, never where it lies here.
    auto o = ServiceOptions(company->token, name, true);
    if (!o) return result.SetError(res, o.error());
    auto answer = helpers::HttpPostFile(BackupBaseURL() + "/uploads", "file", name, copy->path(), *o);
    if (!answer) {
        helpers::PrintError(answer.error());
        return result.SetError(res, answer.error());
    }
    auto doc = nlohmann::json::parse(answer->body, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) return result.SetError(res, "invalid upload answer");
    std::string message;
    if (auto it = doc.find("message"); it != doc.end() && !it->is_null()) {
        if (!it->is_string()) return result.SetError(res, "json: \"message\" is not a string");
        message = it->get<std::string>();
    }
    if (message != "SUCCESS") return result.SetError(res, message);
    result.SetSuccess(res, std::string("Database backup successfully uploaded"));
}

namespace {

// Downloads the backup `name` into the file `copy`: no error only when a
// complete, non-empty copy was written and flushed.
std::expected<void, std::string> DownloadSelectedBackup(const std::string& token, const std::string& name,
                                                        const std::string& copy) {
    auto o = ServiceOptions(token, name, true);
    if (!o) return std::unexpected(o.error());
    helpers::PrintInfo("Checking backup");
    auto answer =
        helpers::HttpPostToFile(BackupBaseURL() + "/download/" + helpers::UrlEncode(name), copy, *o);
    if (!answer) {
        helpers::PrintError(answer.error());
        return std::unexpected(answer.error());
    }
    if (answer->status == 206) {
        helpers::PrintError(answer->body);
        return std::unexpected(answer->body);
    }
    if (answer->status != 200) {
        helpers::PrintError(answer->body);
        return std::unexpected(std::string("Critical error, can't get database"));
    }
    auto size = backups::FileSize(copy);
    if (!size) return std::unexpected(size.error());
    helpers::PrintInfof("Backup file size is %v", *size);
    if (*size == 0) {
        helpers::PrintError("Backup database file size is 0");
        return std::unexpected(std::string("Backup file size is zero"));
    }
    return backups::SyncPath(copy);
}

// Opens `token`'s live database again and makes it the application's.
void Reopen(const std::string& token) {
    auto again = std::make_shared<models::DB>();
    if (auto opened = again->OpenExisting(token); !opened) {
        helpers::PrintErrorf("Reopening the database after a failed restore: %s", opened.error().text);
        return;
    }
    models::SetTolvaDB(std::move(again));
}

// Closes the application's database, swaps the checked copy in and proves
// that it opens. Any failure puts the live file back and reopens it.
std::expected<void, std::string> SwapIn(const std::string& folder, const std::string& token,
                                        const std::string& key, backups::TempFile& copy) {
    const std::string live = folder + token + ".db";
    const std::string bak = live + ".bak";
    auto open = models::GetTolvaDB();
    // Another account was chosen meanwhile: its database is not ours to close.
    if (!open || open->Token != token)
        return std::unexpected(std::string("the account's database is not open"));
    models::SetTolvaDB(nullptr);
    open.reset();
    // Every connection of the file closes, whoever holds it (a handle a
    // login replaced included), and none opens but on this thread until the
    // swap is over: no write is answered as done into the file set aside.
    auto closed = db::Database::take_file(live, models::HolderWait());
    if (closed.forced()) helpers::PrintError("Restore: the database was closed while still held");

    // Each file is whole in itself before it moves: at no step of a move
    // cut short can a log be taken for another database's.
    for (const std::string* file : {&live, &copy.path()}) {
        if (auto settled = backups::SettleDatabase(*file, key); !settled) {
            Reopen(token);
            return std::unexpected(settled.error().text);
        }
    }
    // A crash from here on is undone at the next start or restore: the ".bak"
    // is put back while the live file is missing.
    if (auto moved = backups::MoveDatabase(live, bak); !moved) {
        Reopen(token);
        return std::unexpected(moved.error());
    }
    auto put_back = [&](std::string error) -> std::expected<void, std::string> {
        backups::RemoveDatabase(live);
        if (auto back = backups::MoveDatabase(bak, live); !back)
            helpers::PrintErrorf("Restore: the live database stays as %s: %s", token + ".db.bak",
                                 back.error());
        Reopen(token);
        return std::unexpected(std::move(error));
    };
    if (auto placed = backups::MoveDatabase(copy.path(), live); !placed) return put_back(placed.error());
    copy.keep();
    (void)backups::SyncPath(folder);

    // The restored file must answer before the old one goes.
    {
        models::DB restored;
        if (auto opened = restored.OpenExisting(token); !opened) return put_back(opened.error().text);
        auto answers = restored.Database->read(
            [](db::Conn& c) -> db::Status { return c.exec("SELECT count(*) FROM companies"); });
        restored.Close();
        if (!answers) return put_back(answers.error().text);
    }
    backups::RemoveDatabase(bak);
    (void)backups::SyncPath(folder);
    return {};
}

}  // namespace

void RestoreSelectedBackup(api::Request& req, api::Response& res) {
    models::APIResult result;
    if (!CallerIsAdmin(req)) return result.SetError(res, "Unauthorized access");
    auto company = CompanyOf(req);
    if (!company) return result.SetError(res, company.error());
    std::unique_lock one_at_a_time(State().operation, std::try_to_lock);
    if (!one_at_a_time) return result.SetError(res, kBackupBusy);
    // Nothing of an earlier restore that was cut short may meet this one.
    backups::RecoverDatabaseFolder(company->folder, {}, company->token);

    const std::string name = req.var("filename") + ".db";
    auto copy = backups::MakeTempFile(company->folder, company->token, "restore");
    if (!copy) {
        helpers::PrintError(copy.error());
        return result.SetError(res, kRestoreFailed);
    }
    if (auto got = DownloadSelectedBackup(company->token, name, copy->path()); !got)
        return result.SetError(res, kRestoreFailed);
    helpers::PrintInfof("Create database from backup to %s", company->token + ".db");
    const std::string key = company->handle->getCryptoKey(company->token);
    if (auto sound = backups::CheckDatabaseFile(copy->path(), key); !sound) {
        helpers::PrintErrorf("Restore: the backup is no sound database of this account: %s",
                             sound.error().text);
        return result.SetError(res, kRestoreFailed);
    }

    // Nothing may hold the database while its file is swapped: no run (the
    // one under way stops at its next step), no request opening it, and not
    // this request either.
    auto no_runs = StopAndHoldSyncRuns();
    auto no_opening = api::HoldDatabaseOpening(req);
    req.until_handled.clear();
    req.context.erase(models::kRequestDBKey);
    company->handle.reset();
    if (auto swapped = SwapIn(company->folder, company->token, key, *copy); !swapped) {
        helpers::PrintErrorf("Restore: %s", swapped.error());
        return result.SetError(res, kRestoreFailed);
    }
    helpers::PrintInfo("Database successfully restored from backup");
    result.SetSuccess(res, std::string("Database successfully restored from backup"));
}

namespace {

// The database folders this application holds: an exclusive lock on a file
// in each, released when the application ends. Another instance on the same
// folder then never acts on this one's files, nor this one on its.
struct HeldFolders {
    std::mutex mu;
    std::map<std::string, int> fds;
    ~HeldFolders() {
        for (auto& [folder, fd] : fds) ::close(fd);
    }
};

std::expected<void, std::string> HoldFolder(const std::string& folder) {
    auto& held = api::CurrentApp().state<HeldFolders>();
    std::lock_guard lock(held.mu);
    if (held.fds.contains(folder)) return {};
    const std::string path = folder + ".tolva.lock";
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return std::unexpected("open " + path + ": " + std::generic_category().message(errno));
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        int err = errno;
        ::close(fd);
        if (err == EWOULDBLOCK)
            return std::unexpected(std::string("another instance of the program uses it"));
        return std::unexpected("lock " + path + ": " + std::generic_category().message(err));
    }
    held.fds.emplace(folder, fd);
    return {};
}

}  // namespace

void RecoverUnfinishedRestores(std::string_view settings_error) {
    auto folder = models::DB{}.GetLocationPath();
    if (!folder) return helpers::PrintErrorf("Restore recovery: %s", folder.error());
    if (auto held = HoldFolder(*folder); !held)
        return helpers::PrintErrorf("Restore recovery: the database folder is left alone: %s", held.error());
    // The settings' own error is in the log already.
    const std::string no_key = settings_error.empty() ? std::string() : "the settings did not load";
    const models::DB keys;
    auto done = backups::RecoverDatabaseFolder(
        *folder, [&](const std::string& token) -> std::expected<std::string, std::string> {
            if (!no_key.empty()) return std::unexpected(no_key);
            return keys.getCryptoKey(token);
        });
    using Kind = backups::Recovered::Kind;
    for (const auto& r : done) {
        const std::string id = "restore_recovery_" + r.token;
        switch (r.kind) {
            case Kind::PutBack:
            case Kind::Finished:
                break;
            case Kind::Replaced:
                helpers::AddNotification(id, "WARNING", "backup", "Restore",
                                         "The restored database did not pass its check: it is kept as " +
                                             r.detail + " and the database from before the restore is back");
                break;
            case Kind::LeftAlone:
            case Kind::Failed: {
                const std::string why = std::string(kLeftClosed) + " (" + r.detail +
                                        "). Its files are kept as they are; once the cause is resolved, "
                                        "start the program again.";
                models::KeepCompanyClosed(r.token, why);
                helpers::PrintErrorf("Restore: the company %s stays closed", r.token);
                helpers::AddNotification(id, "ERROR", "backup", "Restore", why);
                break;
            }
        }
    }
}

void RegisterBackupUpload(api::Router& r, const api::RouteContext&) {
    r.post("/dbupload", Upload);
}

void RegisterBackupList(api::Router& r, const api::RouteContext&) {
    r.get_reading("/db/backups-list", GetBackupList);
}

void RegisterBackupRestore(api::Router& r, const api::RouteContext&) {
    r.get("/db/restore/{filename:[0-9]+}", RestoreSelectedBackup);
}

}  // namespace tolva::services
