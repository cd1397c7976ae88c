#include "api/http/middlewares.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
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
#include "api/http/middlewares_internal.h"
#include "api/models/api_result.h"
#include "api/models/db.h"
#include "api/models/modules.h"
#include "api/models/token.h"
#include "api/services/auth/authentication.h"
#include "api/services/auth/certificates.h"
#include "api/services/auth/user_keys.h"
#include "api/services/auth/users.h"
#include "api/services/backupmanager/backup_files.h"
#include "api/services/provisioning/account_setup.h"
#include "api/services/provisioning/install.h"

namespace tolva::api {
namespace {

using middleware_detail::Listed;

constexpr std::array<std::string_view, 10> kTokenExempt = {
    "/authentication",       "/authentication/reset", "/certificate/list",
    "/certificate/validate", "/certificate/update",   "/certificate/remove",
    "/base/install",         "/base/versioninfo",     "/appmenu",
    "/notifications"};
constexpr std::array<std::string_view, 9> kRoleExempt = {
    "/authentication",     "/authentication/reset", "/certificate/list", "/certificate/validate",
    "/certificate/update", "/certificate/remove",   "/base/versioninfo", "/appmenu",
    "/notifications"};

constexpr std::string_view kMissing = "Missing authentication token";
constexpr std::string_view kInvalidHeader = "Invalid / malformed authentication token";
constexpr std::string_view kMalformed = "Malformed authentication token";
constexpr std::string_view kNotValid = "Token is not valid";

struct CheckedToken {
    models::Token token;
    std::string account;  // the account claim; "" when absent
};

// Verified tokens by their text. A token's signature and claims never change,
// so a token seen before skips verification; its time claims are checked on
// every use. Bounded: emptied when full. Looked up by a hash of the text's
// end, which holds the signature (a login token weighs kilobytes), taken
// outside the lock; the whole text is compared outside it too.
class VerifiedTokens {
  public:
    static size_t hash(std::string_view text) {
        constexpr size_t kTail = 64;
        const size_t tail =
            std::hash<std::string_view>{}(text.substr(text.size() - std::min(text.size(), kTail)));
        return tail ^ (text.size() * 0x9E3779B97F4A7C15ull);
    }
    struct Entry {
        std::string text;
        CheckedToken checked;
    };
    // Entries count only under the signing key they were verified with.
    std::shared_ptr<const Entry> find(std::string_view text, const std::string& key) {
        const size_t key_hash = hash(text);
        std::shared_ptr<const Entry> found;
        {
            std::lock_guard lock(mu_);
            if (key != key_) return nullptr;
            auto it = map_.find(key_hash);
            if (it == map_.end()) return nullptr;
            found = it->second;
        }
        return found->text == text ? found : nullptr;
    }
    std::shared_ptr<const Entry> add(std::string_view text, const std::string& key, const CheckedToken& t) {
        const size_t key_hash = hash(text);
        auto entry = std::make_shared<const Entry>(Entry{std::string(text), t});
        std::lock_guard lock(mu_);
        if (key != key_ || map_.size() >= kMax) {
            map_.clear();
            key_ = key;
        }
        map_[key_hash] = entry;
        return entry;
    }

  private:
    static constexpr size_t kMax = 1024;
    std::mutex mu_;
    std::string key_;
    std::unordered_map<size_t, std::shared_ptr<const Entry>> map_;
};

VerifiedTokens& TokenCache(const Request& req) {
    return AppOf(req).state<VerifiedTokens>();
}

// The tokens this thread verified or found last, each with the settings
// generation whose signing key it was verified under: while that generation
// holds, a token of the same text is as good as then, and is found without
// the shared cache's lock or the settings' (every request thread asks).
class RecentTokens {
  public:
    using Entry = VerifiedTokens::Entry;
    static std::shared_ptr<const Entry> find(std::string_view text, const helpers::SettingsStore& store,
                                             uint64_t generation) {
        for (const auto& r : recent_)
            if (r.store == &store && r.generation == generation && r.entry && r.entry->text == text)
                return r.entry;
        return nullptr;
    }
    static void add(const helpers::SettingsStore& store, uint64_t generation,
                    std::shared_ptr<const Entry> entry) {
        Recent& r = recent_[next_];
        next_ = (next_ + 1) % recent_.size();
        r = Recent{&store, generation, std::move(entry)};
    }

  private:
    struct Recent {
        const helpers::SettingsStore* store;
        uint64_t generation;
        std::shared_ptr<const Entry> entry;
    };
    static inline thread_local std::array<Recent, 4> recent_{};
    static inline thread_local size_t next_ = 0;
};

// The bearer token with the messages of models::GetToken, plus the account
// it was issued for (one verification serves both).
std::expected<CheckedToken, std::string_view> ReadToken(const Request& req) {
    std::string_view header = req.header_view("Authorization");
    if (header.empty()) return std::unexpected(kMissing);
    // Split at every blank: two blanks in a row make three words.
    size_t blank = header.find(' ');
    if (blank == std::string_view::npos || header.find(' ', blank + 1) != std::string_view::npos)
        return std::unexpected(kInvalidHeader);
    std::string_view text = header.substr(blank + 1);
    const helpers::SettingsStore& store = AppOf(req).settings;
    // Read before the snapshot: the key read below is that generation's or a later one's.
    const uint64_t generation = store.generation();
    if (auto known = RecentTokens::find(text, store, generation)) {
        if (!known->checked.token.Valid()) return std::unexpected(kMalformed);
        return known->checked;
    }
    auto settings = store.snapshot();
    const std::string& key = settings->jwt_secret;
    if (auto known = TokenCache(req).find(text, key)) {
        RecentTokens::add(store, generation, known);
        if (!known->checked.token.Valid()) return std::unexpected(kMalformed);
        return known->checked;
    }
    auto claims = helpers::VerifyHS256(std::string(text), key);
    if (!claims) return std::unexpected(kMalformed);
    auto token = models::TokenFromClaims(*claims);
    if (!token) return std::unexpected(kMalformed);
    CheckedToken out{std::move(*token), {}};
    if (auto it = claims->find(services::kAccountClaim); it != claims->end() && it->is_string())
        out.account = it->get<std::string>();
    RecentTokens::add(store, generation, TokenCache(req).add(text, key, out));
    if (!out.token.Valid()) return std::unexpected(kMalformed);
    return out;
}

// The callers' records as last read, per application: good while their
// database file's version is the one they were read after, so that a changed
// right, role or user counts from the next request on, whoever wrote it.
class Callers {
  public:
    std::shared_ptr<const services::Users> find(const std::shared_ptr<db::Database>& database,
                                                uint64_t version, int64_t id) {
        std::lock_guard lock(mu_);
        if (!same(database) || version != version_) return nullptr;
        auto it = users_.find(id);
        return it == users_.end() ? nullptr : it->second;
    }
    // `version`: the file's version taken before the record was read.
    void add(const std::shared_ptr<db::Database>& database, uint64_t version,
             std::shared_ptr<const services::Users> user) {
        std::lock_guard lock(mu_);
        if (same(database) && version < version_) return;  // read before a newer write
        if (!same(database) || version != version_ || users_.size() >= kMax) {
            users_.clear();
            database_ = database;
            version_ = version;
        }
        users_[user->ID] = std::move(user);
    }

  private:
    static constexpr size_t kMax = 256;
    bool same(const std::shared_ptr<db::Database>& database) const {
        return !database_.expired() && !database_.owner_before(database) && !database.owner_before(database_);
    }
    std::mutex mu_;
    std::weak_ptr<db::Database> database_;
    uint64_t version_ = 0;
    std::unordered_map<int64_t, std::shared_ptr<const services::Users>> users_;
};

// The callers this thread found last, as Callers holds them, each a copy of
// its own: found without the shared lock, and the copy's count is touched
// by this thread alone, not by every request thread at once. Good by the
// same rule as Callers' records: while the file's version is the one they
// were read after.
class RecentCallers {
  public:
    static std::shared_ptr<const services::Users> find(const std::shared_ptr<db::Database>& database,
                                                       uint64_t version, int64_t id) {
        for (const auto& r : recent_)
            if (r.user && r.id == id && r.version == version && same(r.database, database)) return r.user;
        return nullptr;
    }
    static std::shared_ptr<const services::Users> add(const std::shared_ptr<db::Database>& database,
                                                      uint64_t version, const services::Users& user) {
        Recent& r = recent_[next_];
        next_ = (next_ + 1) % recent_.size();
        r = Recent{database, version, user.ID, std::make_shared<const services::Users>(user)};
        return r.user;
    }

  private:
    struct Recent {
        std::weak_ptr<db::Database> database;  // never keeps a database from closing
        uint64_t version;
        int64_t id;
        std::shared_ptr<const services::Users> user;
    };
    static bool same(const std::weak_ptr<db::Database>& kept, const std::shared_ptr<db::Database>& database) {
        return !kept.expired() && !kept.owner_before(database) && !database.owner_before(kept);
    }
    static inline thread_local std::array<Recent, 4> recent_{};
    static inline thread_local size_t next_ = 0;
};

// The caller and, unless an administrator, the caller's roles.
db::Result<services::Users> LoadCaller(db::Database& database, int64_t id) {
    return database.read([&](db::Conn& c) -> db::Result<services::Users> {
        auto found = db::find<services::Users>(c, id);
        if (!found) return std::unexpected(found.error());
        if (!*found) return std::unexpected(std::string("record not found"));
        services::Users u = std::move(**found);
        u.Userpass.clear();
        auto key = services::UserKeyOf(c, id);
        if (!key) return std::unexpected(key.error());
        u.TokenKey = std::move(*key);
        if (u.IsAdmin > 0) return u;
        auto roles = services::GetRoles(c, u);
        if (!roles) return std::unexpected(roles.error());
        u.UserRoles = std::move(*roles);
        return u;
    });
}

bool HasRole(const services::Users& u, std::string_view role) {
    for (const auto& r : u.UserRoles)
        if (r.Role == role) return true;
    return false;
}

bool RolesAdmit(const services::Users& u, std::string_view method, const std::string& module) {
    using namespace services;
    if (HasRole(u, kRoleSystemAdmin)) return true;
    bool get = method == "GET";
    if (get && HasRole(u, kRoleSystemViewer)) return true;
    auto a = models::ContainsModule(models::GetModules("accounting"), module);
    auto p = models::ContainsModule(models::GetModules("payroll"), module);
    if (get && HasRole(u, kRoleAccountingViewer) && a.present && !a.admin_only) return true;
    if (get && HasRole(u, kRolePayrollViewer) && p.present && !p.admin_only) return true;
    if (HasRole(u, kRoleAccountingAdmin) && a.present) return true;
    if (HasRole(u, kRolePayrollAdmin) && p.present) return true;
    return false;
}

}  // namespace

bool AsksNoRight(std::string_view path) {
    return Listed(kRoleExempt, path);
}

std::string_view RequestMethodToAction(std::string_view method) {
    if (method == "GET") return "V";
    if (method == "PUT") return "E";
    if (method == "POST") return "A";
    if (method == "DELETE") return "D";
    return "";
}

PathModule ModuleOfPath(std::string_view path) {
    return PathModule{std::string(access::ModuleOfPath(path)), access::EntityOfPath(path)};
}

bool Admits(const Request& req, std::string_view method, std::string_view path) {
    const services::Users* caller = services::RequestUser(req);
    if (!caller) return false;
    if (caller->IsAdmin > 0) return true;
    auto module = ModuleOfPath(path);
    auto acc = access::ForRequest(req);
    if (acc.HasRight(path, RequestMethodToAction(method))) return true;
    return RolesAdmit(*caller, method, module.module);
}

bool JWTValidate(Request& req, Response& res) {
    if ((req.path.size() >= 11 && req.path.starts_with("/app-update")) || Listed(kTokenExempt, req.path))
        return true;
    auto token = ReadToken(req);
    if (!token) {
        models::APIResult{}.SetError(res, token.error());
        return false;
    }
    req.context[models::ContextToken] = std::move(token->token);
    req.context[kAccountContextKey] = std::move(token->account);
    return true;
}

bool RoleValidate(Request& req, Response& res) {
    if (AsksNoRight(req.path)) return true;
    const models::Token* token = req.ctx<models::Token>(models::ContextToken);
    const std::string* account = req.ctx<std::string>(kAccountContextKey);
    CheckedToken read;
    if (!token || !account) {
        auto t = ReadToken(req);
        if (!t) {
            models::APIResult{}.SetError(res, t.error());
            return false;
        }
        read = std::move(*t);
        token = &read.token;
        account = &read.account;
    }

    // The handle the account middleware stored, without a copy of its own.
    const auto* kept = req.ctx<std::shared_ptr<models::DB>>(models::kRequestDBKey);
    std::shared_ptr<models::DB> taken;
    if (!kept) {
        taken = models::RequestDB(req);
        kept = &taken;
    }
    const std::shared_ptr<models::DB>& handle = *kept;
    if (!handle || !handle->Database) {
        models::APIResult{}.SetError(res, "database is not open");
        return false;
    }
    // A token is good only for the company account it was issued for.
    if (*account != handle->Token) {
        models::APIResult{}.SetError(res, kNotValid);
        return false;
    }
    // Taken before the reads, from the file as it is after the request came:
    // a record read now is at least this recent, and one kept from before
    // counts only while nothing was committed to the file since.
    const uint64_t version = handle->Database->version();
    // The caller's load and the handler's reads share one read transaction
    // and one connection; the hold ends when the handler returns, or at its
    // first write.
    if (auto hold = handle->Database->hold_reads(version))
        req.until_handled.push_back(std::shared_ptr<db::Database::ReadHold>(std::move(*hold)));
    const auto id = static_cast<int64_t>(token->UserID);
    std::shared_ptr<const services::Users> user = RecentCallers::find(handle->Database, version, id);
    if (!user) {
        auto& callers = AppOf(req).state<Callers>();
        std::shared_ptr<const services::Users> shared = callers.find(handle->Database, version, id);
        if (!shared) {
            auto loaded = LoadCaller(*handle->Database, id);
            if (!loaded) {
                models::APIResult{}.SetError(res, loaded.error());
                return false;
            }
            shared = std::make_shared<const services::Users>(std::move(*loaded));
            callers.add(handle->Database, version, shared);
        }
        user = RecentCallers::add(handle->Database, version, *shared);
    }
    const services::Users& caller = *user;
    // The id alone may now name another user (a restore, a re-added account):
    // the token is good only for the row it was issued to.
    if (caller.TokenKey.empty() || caller.TokenKey != token->UserKey) {
        models::APIResult{}.SetError(res, "record not found");
        return false;
    }

    access::Access acc;
    acc.SetUser(caller.ID);
    acc.SetAccess(caller.UserRights);
    req.context[access::kContextKey] = acc;
    req.context[services::kUserContextKey] = std::move(user);

    if (caller.IsAdmin > 0) return true;
    auto module = ModuleOfPath(req.path);
    // A refusal by the rights only means that the roles decide.
    if (acc.HasRight(req.path, RequestMethodToAction(req.method))) return true;
    if (RolesAdmit(caller, req.method, module.module)) return true;
    models::APIResult{}.SetError(res, "Unauthorized access");
    return false;
}

}  // namespace tolva::api
