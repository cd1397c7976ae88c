// Adding a company account by its token, and the check of the company's
// online account.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <functional>
#include <mutex>
#include <system_error>

#include "api/app.h"
#include "api/db/orm.h"
#include "api/helpers/http_client.h"
#include "api/helpers/json_members.h"
#include "api/crypto/jwt.h"
#include "api/helpers/log.h"
#include "api/helpers/settings.h"
#include "api/models/db.h"
#include "api/http/route_table.h"
#include "api/services/auth/certificates.h"
#include "api/services/auth/certificates_internal.h"
#include "api/services/provisioning/account_setup.h"
#include "api/services/provisioning/defaults.h"
#include "api/services/provisioning/install.h"
#include "api/services/serve.h"
#include "api/services/sync/sync.h"

template <>
struct tolva::db::Table<tolva::services::CertUpdate> {
    using C = tolva::services::CertUpdate;
    static constexpr auto fields = std::tuple{
        field("token", &C::Token), field("username", &C::UserName), field("userpass", &C::UserPassword),
        field("userpass_repeat", &C::UserPasswordRepeat), field("initialsync", &C::InitialSyncRequired)};
};

template <>
struct tolva::db::Table<tolva::services::ServerAccount> {
    using C = tolva::services::ServerAccount;
    static constexpr auto fields = std::tuple{field("token", &C::Token), field("kolp_email", &C::KolpEmail),
                                              field("kolp_password", &C::KolpPassword)};
};

namespace tolva::services {

// The reply of the online authentication's /authentication.
struct OnlineAccountReply {
    std::string Status;
    std::string Timestamp;
    std::string ErrorReason;
    json::RawJson Result;
};

}  // namespace tolva::services

template <>
struct tolva::db::Table<tolva::services::OnlineAccountReply> {
    using C = tolva::services::OnlineAccountReply;
    static constexpr auto fields = std::tuple{field("status", &C::Status), field("timestamp", &C::Timestamp),
                                              field("errorReason", &C::ErrorReason).omitempty(),
                                              field("result", &C::Result).json_only()};
};

namespace tolva::services {
namespace {

// An addition in progress, per application.
struct InProgress {
    std::atomic<bool> flag{false};
};

// Clears the flag at every ending of an addition.
struct InProgressGuard {
    std::atomic<bool>& flag;
    ~InProgressGuard() { flag.store(false); }
};

std::string ErrnoText(int err) {
    return std::generic_category().message(err);
}

// The account service's reply to a refused request carries errorReason.
std::string ServiceError(const helpers::HttpAnswer& a) {
    if (auto reason = json::string_member(a.body, "errorReason")) return "account service: " + *reason;
    return "account service answered status " + std::to_string(a.status);
}

std::expected<void, std::string> WriteFileAtomically(const std::string& path, const std::string& content) {
    std::string tmp = path + ".part";
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return std::unexpected("open " + tmp + ": " + ErrnoText(errno));
    size_t done = 0;
    while (done < content.size()) {
        ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            int err = errno;
            ::close(fd);
            ::unlink(tmp.c_str());
            return std::unexpected("write " + tmp + ": " + ErrnoText(err));
        }
        done += static_cast<size_t>(n);
    }
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
        ::unlink(tmp.c_str());
        return std::unexpected("write " + tmp + ": " + ErrnoText(errno));
    }
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        int err = errno;
        ::unlink(tmp.c_str());
        return std::unexpected("rename " + tmp + " " + path + ": " + ErrnoText(err));
    }
    return {};
}

// GET <account service>/accounts/<token>.pem with the token for the maker's
// services: the account file's text.
std::expected<std::string, std::string> FetchAccountFile(const std::string& token) {
    auto bearer = helpers::GenerateServerJWT(token, "");
    if (!bearer) return std::unexpected(bearer.error());
    helpers::HttpOptions o;
    o.total_timeout_ms = 60000;
    o.headers.emplace_back("Authorization", "Bearer " + *bearer);
    auto answer = helpers::HttpGet(
        helpers::GetSettings().account_url + "/accounts/" + helpers::UrlEncode(token + ".pem"), o);
    if (!answer) return std::unexpected(answer.error());
    if (answer->status != 200) return std::unexpected(ServiceError(*answer));
    return std::move(answer->body);
}

// Stores the account file as <account folder><token>.pem. The account is
// listed and can be chosen only from now on, once its database is complete.
std::expected<void, std::string> StoreAccountFile(const std::string& token, const std::string& text) {
    auto folder = GetCertPath();
    if (!folder) {
        helpers::PrintErrorf("Certificate: %s", folder.error());
        return std::unexpected(std::string("The account folder is unknown"));
    }
    if (auto written = WriteFileAtomically(*folder + token + ".pem", text); !written) {
        helpers::PrintErrorf("Certificate: %s", written.error());
        return std::unexpected(std::string("The account file could not be stored"));
    }
    return {};
}

// A database file and the files SQLite keeps beside it.
void RemoveDatabaseFiles(const std::string& path) {
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) ::unlink((path + suffix).c_str());
}

// Gives the closed database at `from` the name `to`, with whatever SQLite
// kept beside it, and makes the new name durable.
std::expected<void, std::string> PlaceDatabase(const std::string& from, const std::string& to) {
    for (const char* suffix : {"-wal", "-shm"}) {
        std::string side = from + suffix;
        if (::access(side.c_str(), F_OK) != 0) continue;
        if (::rename(side.c_str(), (to + suffix).c_str()) != 0)
            return std::unexpected("rename " + side + ": " + ErrnoText(errno));
    }
    if (::rename(from.c_str(), to.c_str()) != 0)
        return std::unexpected("rename " + from + " " + to + ": " + ErrnoText(errno));
    std::string dir = to.substr(0, to.rfind('/') + 1);
    int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
    return {};
}

// The addition probe, per application.
struct Probe {
    std::mutex mu;
    std::function<void()> fn;
};
std::function<void()> AdditionProbe() {
    auto& p = api::CurrentApp().state<Probe>();
    std::lock_guard lock(p.mu);
    return p.fn;
}

std::string AuthBaseURL() {
    const auto& s = helpers::GetSettings();
    return api::CurrentApp().development ? s.auth_dev_url : s.auth_url;
}

}  // namespace

namespace {

db::Result<std::string> addAccount(crud::Bare& call) {
    bool expected = false;
    auto& in_progress = api::AppOf(call.req).state<InProgress>().flag;
    if (!in_progress.compare_exchange_strong(expected, true))
        return crud::Fail("Certificate request is in progress");
    InProgressGuard clear{in_progress};
    std::lock_guard lock(AccountsMutex());

    CertUpdate body;
    TRY(json::decode(call.req.body, body));
    if (body.Token.empty()) return crud::Fail("Missing token parameter in request");
    // A token that could not be a file name names no account.
    if (!models::IsValidAccountToken(body.Token)) return crud::Fail("Token validation failed");
    const std::string& token = body.Token;

    Sync sync;
    auto info = sync.getInfoRequest(token);
    if (!info) return crud::Fail("Token validation failed");
    if (info->status == "ERROR") return crud::Fail(info->errorReason);

    models::DB probe;
    const std::string folder = probe.GetLocationPath().value_or("");
    bool db_exists = models::IsDatabaseExist(folder, token);

    auto file = FetchAccountFile(token);
    if (!file) {
        helpers::PrintErrorf("Certificate: %s", file.error());
        return crud::Fail(file.error());
    }
    auto cert = helpers::ParseAccountCertificate(*file);
    if (!cert) {
        call.refusal_status = 2;
        return crud::Fail(cert.error());
    }

    models::CloseTolvaDB();
    auto handle = std::make_shared<models::DB>();
    models::SetTolvaDB(handle);
    // Every ending closes the database; a new one that is not complete is
    // removed.
    const std::string building = token + kBuildingSuffix;
    auto release = [&] {
        if (models::GetTolvaDB() == handle) models::SetTolvaDB(nullptr);
        models::CloseWhenReleased(std::move(handle));
    };
    auto fail = [&](db::Error error) {
        release();
        if (!db_exists) RemoveDatabaseFiles(folder + building);
        return std::unexpected(std::move(error));
    };

    // A new database is built under a name of its own and takes the
    // account's name only once its company row is written, so that an
    // addition that ends half-way leaves no database without one.
    if (!db_exists) {
        RemoveDatabaseFiles(folder + building);       // what an interrupted addition left
        RemoveDatabaseFiles(folder + token + ".db");  // a log left without its database
    }
    if (auto opened = db_exists ? handle->Init(token) : handle->Init(token, building); !opened) {
        helpers::PrintErrorf("DB init error: %s", opened.error());
        return fail(opened.error());
    }
    if (auto installed = InstallServices(*handle->Database); !installed) {
        helpers::PrintErrorf("Base install error: %s", installed.error());
        return fail(installed.error());
    }
    if (auto probe_fn = AdditionProbe()) probe_fn();
    // A database that an earlier addition left incomplete (stopped, or a
    // default step failed) is completed now, with the steps still missing.
    auto complete = IsSetupComplete(*handle->Database);
    if (!complete) return fail(complete.error());
    auto done = SetupSteps(*handle->Database);
    if (!done) return fail(done.error());
    auto companies = handle->Database->read(
        [](db::Conn& c) { return db::query_one<int64_t>(c, "SELECT count(*) FROM companies"); });
    if (!companies) return fail(companies.error());
    // A company row gone missing is written again; the recorded steps are not.
    bool incomplete = !db_exists || !*complete || companies->value_or(0) == 0;

    auto initial = sync.synchronize(1, 1, "initial", true);
    bool arrived = initial.value_or(false);
    if (!initial && !arrived)
        return fail("Initial sync could not be executed, check your internet connection");

    helpers::PrintInfof("Database exist %v", db_exists);
    // Defaults only for a company that is not online: an initial run that
    // found nothing new on a database that already holds the company's
    // records (an addition completed again) gets none either.
    bool fill = incomplete && !arrived;
    if (fill) {
        auto online = HoldsReceivedRecords(*handle->Database);
        if (!online) return fail(online.error());
        fill = !*online;
    }
    // The default-data steps that failed: the addition says so, while the
    // company row and the steps that succeeded stay, and the next addition
    // writes the missing ones.
    std::string failed_steps;
    if (fill) {
        helpers::PrintInfo("Database don't exist");
        if (companies->value_or(0) == 0) {
            if (auto company = SetCompanyDataFromCertificate(*handle->Database, cert->name, cert->country);
                !company) {
                helpers::PrintErrorf("Error: %s", company.error());
                return fail(company.error());
            }
        }
        for (const auto& writer : DefaultDataWriters()) {
            if (!writer.write || (*done && (*done)->contains(std::string(writer.name)))) continue;
            auto w = WriteSetupStep(*handle->Database, writer.name, [&] {
                return writer.write(*handle->Database, cert->country, cert->business_type);
            });
            if (!w) {
                helpers::PrintErrorf(writer.failure_log, w.error());
                failed_steps += (failed_steps.empty() ? "" : "; ") + std::string(writer.name) + ": " +
                                std::string(models::answer_text(w.error()));
            }
        }
    }
    // Complete: every default written, or the company's records arrived.
    if (incomplete && failed_steps.empty())
        if (auto marked = WriteSetupStep(*handle->Database, kSetupComplete, {}); !marked)
            return fail(marked.error());
    if (!db_exists) {
        release();
        if (auto placed = PlaceDatabase(folder + building, folder + token + ".db"); !placed) {
            helpers::PrintErrorf("DB init error: %s", placed.error());
            RemoveDatabaseFiles(folder + building);
            return crud::Fail("The new company database could not take its name");
        }
        if (fill) {
            handle = std::make_shared<models::DB>();
            if (auto opened = handle->Init(token); !opened) return fail(opened.error());
            models::SetTolvaDB(handle);
        }
    }
    if (fill) {
        for (int cycle = 1; cycle <= 3; ++cycle) {
            if (auto up = sync.synchronize(cycle, 3, "upsync", false); !up)
                helpers::PrintErrorf("Error: %s", up.error());
        }
    }

    // The addition leaves no database open, and no copy of one it built.
    release();
    RemoveDatabaseFiles(folder + building);
    if (!failed_steps.empty()) return crud::Fail("Default data incomplete: " + failed_steps);
    TRY(StoreAccountFile(token, *file));
    SetCurrentCertificateFile(token + ".pem");
    SetCurrentAccount(cert->country, cert->business_type);
    return std::string("Success");
}

}  // namespace

void GetCertificate(api::Request& req, api::Response& res) {
    crud::Serve(req, res, addAccount);
}

void SetAccountAdditionProbe(std::function<void()> probe) {
    auto& p = api::CurrentApp().state<Probe>();
    std::lock_guard lock(p.mu);
    p.fn = std::move(probe);
}

void VerifyServerAccount(api::Request& req, api::Response& res) {
    crud::Serve(req, res, [](crud::Bare& call) -> db::Result<OnlineAccountReply> {
        ServerAccount body;
        TRY(json::decode(call.req.body, body));
        if (body.KolpEmail.empty()) return crud::Fail("Online account user name is missing");
        if (body.KolpPassword.empty()) return crud::Fail("Online account password is missing");

        auto bearer = helpers::GenerateServerJWT(body.Token, "");
        if (!bearer) {
            helpers::PrintErrorf("Verification request: %s", bearer.error());
            return crud::Fail(bearer.error());
        }
        helpers::HttpOptions o;
        o.total_timeout_ms = 30000;
        o.headers.emplace_back("Authorization", "Bearer " + *bearer);
        std::string form = "email=" + helpers::UrlEncode(body.KolpEmail) +
                           "&password=" + helpers::UrlEncode(body.KolpPassword);
        auto answer = helpers::HttpPost(AuthBaseURL() + "/authentication", form,
                                        "application/x-www-form-urlencoded", o);
        if (!answer) {
            helpers::PrintErrorf("Verification request: %s", answer.error());
            return crud::Fail(answer.error());
        }
        OnlineAccountReply reply;
        if (auto d = json::decode(answer->body, reply); !d) {
            helpers::PrintErrorf("Verification request: %s", d.error());
            return crud::Fail(d.error());
        }
        if (reply.Status == "ERROR") {
            helpers::PrintErrorf("Verification failed: %s", reply.ErrorReason);
            return crud::Fail(reply.ErrorReason);
        }
        return reply;
    });
}

void RegisterCertificateUpdate(api::Router& r, const api::RouteContext&) {
    r.post("/certificate/update", GetCertificate);
}
void RegisterCertificateVerifyAccount(api::Router& r, const api::RouteContext&) {
    r.post("/certificate/verifyaccount", VerifyServerAccount);
}

}  // namespace tolva::services
