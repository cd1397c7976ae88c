// The company-account middleware: the chosen account's file, its database
// opened when needed, one opening at a time.
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "api/access/access.h"
#include "api/access/entities.h"
#include "api/app.h"
#include "api/crypto/jwt.h"
#include "api/db/orm.h"
#include "api/helpers/log.h"
#include "api/helpers/nlohmann_json.h"
#include "api/helpers/settings.h"
#include "api/http/middlewares.h"
#include "api/http/middlewares_internal.h"
#include "api/models/api_result.h"
#include "api/models/db.h"
#include "api/models/modules.h"
#include "api/models/token.h"
#include "api/services/auth/authentication.h"
#include "api/services/auth/certificates.h"
#include "api/services/auth/users.h"
#include "api/services/backupmanager/backup_files.h"
#include "api/services/provisioning/account_setup.h"
#include "api/services/provisioning/install.h"

namespace tolva::api {
namespace {

using middleware_detail::Listed;

constexpr std::array<std::string_view, 8> kAccountExempt = {"/authentication/reset",
                                                            "/certificate/list",
                                                            "/certificate/validate",
                                                            "/certificate/update",
                                                            "/certificate/remove",
                                                            "/base/versioninfo",
                                                            "/appmenu",
                                                            "/notifications"};
constexpr std::string_view kNotOpened = "The company database was not opened: ";
constexpr std::string_view kSetupUnfinished =
    "The setup of this company account did not finish: add the account again with its token";

std::atomic<uint64_t> g_account_epochs{0};

// The chosen account's file as last read, per application.
struct AccountFile {
    struct Entry {
        std::string file, path;
        struct stat st {};
        helpers::AccountCertValues values;
        std::chrono::steady_clock::time_point checked;
    };
    std::mutex mu;
    std::optional<Entry> cached;
    // Changes (under mu) whenever `cached` is set or dropped; no two
    // values of the process are the same.
    std::atomic<uint64_t> epoch{g_account_epochs.fetch_add(1) + 1};
    void changed() { epoch.store(g_account_epochs.fetch_add(1) + 1, std::memory_order_release); }
};

// What this thread last found good in an AccountFile: while its entry and
// the chosen file are the same, the look at the file made then still counts
// until it is kAccountRecheck old, without the locks every request thread
// would meet on.
struct RecentAccount {
    const AccountFile* owner = nullptr;
    uint64_t epoch = 0, choice = 0;
    std::chrono::steady_clock::time_point checked;
};
thread_local RecentAccount t_recent_account;

// While the account's database is open, its file is looked at again (three
// file-system calls) at most this often: a file replaced or removed outside
// the program is noticed within it. Choosing another account takes effect at
// once, and so does anything that closes the database (removing the account
// through the API, a restore): a request that finds none open looks again.
constexpr auto kAccountRecheck = std::chrono::seconds(1);

// The chosen account's file, read again only when the file changes (its
// parsing costs far more than the request it guards). `recheck`: look at the
// file whenever it was last looked at.
std::expected<helpers::AccountCertValues, std::string> CurrentAccount(const Request& req, bool recheck) {
    auto& account = AppOf(req).state<AccountFile>();
    std::mutex& mu = account.mu;
    std::optional<AccountFile::Entry>& cached = account.cached;
    // Taken before the file's name: what is found below is of this choice or a later one.
    const uint64_t choice = services::CurrentCertificateGeneration();
    auto remember = [&](std::chrono::steady_clock::time_point checked) {
        t_recent_account =
            RecentAccount{&account, account.epoch.load(std::memory_order_acquire), choice, checked};
    };

    std::string file = services::CurrentCertificateFile();
    const auto now = std::chrono::steady_clock::now();
    if (!recheck) {
        std::lock_guard lock(mu);
        if (cached && cached->file == file && now - cached->checked < kAccountRecheck) {
            remember(cached->checked);
            return cached->values;
        }
    }
    auto folder = services::GetCertPath();
    struct stat st {};
    bool stated =
        folder && services::IsValidAccountFileName(file) && ::stat((*folder + file).c_str(), &st) == 0;
    if (stated) {
        std::lock_guard lock(mu);
        if (cached && cached->file == file && cached->path == *folder + file &&
            cached->st.st_ino == st.st_ino && cached->st.st_dev == st.st_dev &&
            cached->st.st_size == st.st_size && cached->st.st_mtim.tv_sec == st.st_mtim.tv_sec &&
            cached->st.st_mtim.tv_nsec == st.st_mtim.tv_nsec) {
            cached->checked = now;
            remember(now);
            return cached->values;
        }
    }
    auto values = services::VerifyUserCertificate(file);
    std::lock_guard lock(mu);
    if (values && stated) {
        cached = AccountFile::Entry{file, *folder + file, st, *values, now};
        account.changed();
        remember(now);
    } else {
        cached.reset();
        account.changed();
    }
    return values;
}

// Whether the chosen account's file was found good, as CurrentAccount(req,
// false) would find it, by this thread's last look alone.
bool AccountRecentlyGood(const Request& req) {
    const RecentAccount& recent = t_recent_account;
    const auto& account = AppOf(req).state<AccountFile>();
    return recent.owner == &account && recent.epoch == account.epoch.load(std::memory_order_acquire) &&
           recent.choice == services::CurrentCertificateGeneration() &&
           std::chrono::steady_clock::now() - recent.checked < kAccountRecheck;
}

// Opening and replacing the application's database is one step at a time.
struct OpenLock {
    std::mutex mu;
};
std::mutex& OpenMutex(const Request& req) {
    return AppOf(req).state<OpenLock>().mu;
}

// Why the company database that is there could not be opened, in words its
// user can act on: the file is examined through the engine (a damaged file,
// one made under another installation's key, one that cannot be read). A
// failure that is not the file's is answered as it is.
db::Error WhyNotOpened(const std::string& token, const db::Error& failed) {
    if (failed.kind != db::Error::Kind::StorageFault) return failed;
    const models::DB keys;
    auto folder = keys.GetLocationPath();
    if (!folder) return failed;
    const auto check =
        services::backups::ExamineDatabaseFile(*folder + token + ".db", keys.getCryptoKey(token));
    if (check.state == services::backups::FileState::Sound) return failed;
    const std::string why = check.state == services::backups::FileState::Broken
                                ? "it is damaged (" + check.reason + ")"
                                : check.reason;
    helpers::PrintErrorf("The company database %s was not opened: %s", token, why);
    return db::Error(std::string(kNotOpened) + why + ". Its files are kept as they are.");
}

}  // namespace

bool CertificateValidation(Request& req, Response& res) {
    if (Listed(kAccountExempt, req.path)) return true;
    bool login = req.path == "/authentication";
    auto handle = models::GetTolvaDB();
    const bool open = handle && handle->Database;
    if (!login && open && AccountRecentlyGood(req)) {
        req.context[models::kRequestDBKey] = std::move(handle);
        return true;
    }
    auto cert = CurrentAccount(req, login || !open);
    if (!cert) {
        models::APIResult r;
        r.Status = 2;
        r.ErrorReason = cert.error();
        r.ReturnResult(res);
        return false;
    }

    if (login || !open) {
        // Why a database did not open is examined after the lock is let go:
        // a full check of a large damaged file must not stall every other
        // login and request of the company.
        std::optional<db::Error> not_opened;
        // Not held while waiting for the lock: a restore holds it while it
        // waits for every holder of the database to let go.
        handle.reset();
        {
            std::lock_guard lock(OpenMutex(req));
            handle = models::GetTolvaDB();
            // A login re-checks the file and migrates it, and so does a
            // request that finds no database open: through the file's one
            // handle when it is open (see db::Database::open), so that a
            // run or request still holding the handle it replaces works on
            // the same connections and caches.
            if (login || !handle || !handle->Database) {
                auto fresh = std::make_shared<models::DB>();
                if (auto opened = fresh->OpenExisting(cert->token); !opened) {
                    not_opened = opened.error();
                } else if (auto complete = services::IsSetupComplete(*fresh->Database);
                           !complete || !*complete) {
                    // An account whose addition did not finish is never worked
                    // in: the next addition of its token completes it.
                    if (!complete) helpers::PrintErrorf("Account setup check: %s", complete.error());
                    models::APIResult{}.SetError(res, kSetupUnfinished);
                    return false;
                } else {
                    models::SetTolvaDB(fresh);
                    handle = fresh;
                    if (auto installed = services::InstallServices(*fresh->Database); !installed) {
                        helpers::PrintErrorf("Install service on cert validation: %s", installed.error());
                        models::APIResult{}.SetError(res, installed.error());
                        return false;
                    }
                }
            }
        }
        if (not_opened) {
            models::APIResult{}.SetError(res, WhyNotOpened(cert->token, *not_opened));
            return false;
        }
    }
    req.context[models::kRequestDBKey] = std::move(handle);
    return true;
}

std::unique_lock<std::mutex> HoldDatabaseOpening(const Request& req) {
    return std::unique_lock(OpenMutex(req));
}

}  // namespace tolva::api
