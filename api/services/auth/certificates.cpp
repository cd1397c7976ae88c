/*
 * Lists, chooses and removes the company accounts kept as .pem files in one folder, and remembers
 * which one is chosen. Each of the three handlers holds AccountsMutex for its whole run, because
 * listing and removing can close the open database and validating changes the choice. A choice
 * goes from the query value through the name check, the file read and the parser, and reaches the
 * setters only when all of them succeed. The chosen file, country and business type share one
 * state with its own mutex, which the handlers take after AccountsMutex.
 */
#include "api/services/auth/certificates.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <system_error>

#include "api/app.h"
#include "api/db/orm.h"
#include "api/helpers/dates.h"
#include "api/helpers/dotenv.h"
#include "api/helpers/files.h"
#include "api/helpers/log.h"
#include "api/http/route_table.h"
#include "api/models/db.h"
#include "api/services/auth/certificates_internal.h"
#include "api/services/backupmanager/backup_files.h"
#include "api/services/serve.h"
#include "api/services/sync/sync.h"

// Pairs each name with its member by pointer, so a member added to CertData needs its own entry in
// this tuple.
template <>
struct tolva::db::Table<tolva::services::CertData> {
    using C = tolva::services::CertData;
    static constexpr auto fields =
        std::tuple{field("Name", &C::Name),        field("Country", &C::Country), field("Plan", &C::Plan),
                   field("Token", &C::Token),      field("Email", &C::Email),     field("Pin", &C::Pin),
                   field("FileName", &C::FileName)};
};

namespace tolva::services {
namespace {

// The chosen account, per application.
std::atomic<uint64_t> g_choices{0};

// The mutex guards the three strings. The generation is atomic so that it can be polled without
// the mutex.
struct CurrentState {
    std::mutex mu;
    std::string certificate_file, country, business_type;
    // fetch_add returns the old count, hence the + 1: with g_choices at 0 this state starts at 1
    // and the next choice gets 2. Drawing from the process-wide counter keeps two applications
    // from ever holding the same number.
    std::atomic<uint64_t> generation{g_choices.fetch_add(1) + 1};
};

CurrentState& Current() {
    return api::CurrentApp().state<CurrentState>();
}

std::string ErrnoText(int err) {
    return std::generic_category().message(err);
}

// Answers texts name no path of this machine: they go to pages. The paths go
// to the log.
constexpr std::string_view kNoAccountChosen = "No company account chosen";
constexpr std::string_view kAccountFileMissing = "Company account file not found";
constexpr std::string_view kAdditionUnfinished =
    "The addition of this company account did not finish: add the account again with its token";

// The file's text, or the errno of the failure.
std::expected<std::string, int> ReadWholeFile(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(errno);
    std::string out;
    char buf[16 * 1024];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            // A signal interrupted the read before any byte arrived, so nothing is lost by trying
            // again.
            if (errno == EINTR) continue;
            // Saved first because close may overwrite errno.
            int err = errno;
            ::close(fd);
            return std::unexpected(err);
        }
        if (n == 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return out;
}

// The PIN stays in the account file: its key ships with every installation,
// so anybody who read the encrypted PIN could reset a password with it.
CertData ToCertData(const helpers::AccountCertValues& v, const std::string& file_name) {
    // The values are matched by position and all are strings, so a changed member order in
    // CertData would still compile and fill the wrong fields. The empty sixth one is Pin.
    return CertData{v.name, v.country, v.business_type, v.token, v.email, std::string(), file_name};
}

// Any failure of stat counts as absent, a denied permission included, and a folder of that name
// counts as present.
bool FileExists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

}  // namespace

bool AdditionUnfinished(const std::string& token) {
    auto location = models::DB{}.GetLocationPath();
    // The token is checked before it becomes part of a path. An unknown database folder or a
    // malformed token answers false, which callers read as "not unfinished" and not as "usable".
    if (!location || !models::IsValidAccountToken(token)) return false;
    // A database under its final name wins: a .db.new left beside it does not make the account
    // unfinished.
    return !models::IsDatabaseExist(*location, token) && FileExists(*location + token + kBuildingSuffix);
}

namespace {
struct AccountsLock {
    std::mutex mu;
};
}  // namespace

// The lock has a type of its own, so it is separate from the mutex inside CurrentState. It is not
// recursive: code called with it held, such as getCertificatesList, must not lock it again.
std::mutex& AccountsMutex() {
    return api::CurrentApp().state<AccountsLock>().mu;
}

std::string CurrentCertificateFile() {
    std::lock_guard lock(Current().mu);
    return Current().certificate_file;
}
std::string CurrentAccountCountry() {
    std::lock_guard lock(Current().mu);
    return Current().country;
}
std::string CurrentBusinessType() {
    std::lock_guard lock(Current().mu);
    return Current().business_type;
}
// The acquire load pairs with the release store in SetCurrentCertificateFile: whoever sees a new
// number and then asks for the file gets that choice or a later one.
uint64_t CurrentCertificateGeneration() {
    return Current().generation.load(std::memory_order_acquire);
}
void SetCurrentCertificateFile(const std::string& file) {
    std::lock_guard lock(Current().mu);
    Current().certificate_file = file;
    // Stored after the file name and still under the mutex, so the numbers rise in the order of
    // the choices. Choosing the same file again also gives a new number.
    Current().generation.store(g_choices.fetch_add(1) + 1, std::memory_order_release);
}
void SetCurrentAccount(const std::string& country, const std::string& business_type) {
    std::lock_guard lock(Current().mu);
    Current().country = country;
    Current().business_type = business_type;
}

bool IsValidAccountFileName(std::string_view file_name) {
    constexpr std::string_view kExt = ".pem";
    // The name must be longer than the four characters of the extension, so ".pem" alone is
    // refused. For "abc.pem" the part handed to the token check is "abc".
    if (file_name.size() <= kExt.size() || !file_name.ends_with(kExt)) return false;
    return models::IsValidAccountToken(file_name.substr(0, file_name.size() - kExt.size()));
}

std::expected<std::string, std::string> GetCertPath() {
    auto base = api::CurrentApp().base_folder();
    if (!base) return std::unexpected(base.error());
    std::string location = helpers::GetDotEnvValue(*base, "ACCOUNT_LOCATION");
    // A missing key and an empty value both fall back to the base folder. Callers append file
    // names directly to the result, without adding a separator.
    if (!location.empty()) return location;
    return *base;
}

std::expected<helpers::AccountCertValues, std::string> VerifyUserCertificate(const std::string& file_name) {
    if (file_name.empty()) return std::unexpected(std::string(kNoAccountChosen));
    // Names from requests are file names inside the folder, nothing else.
    if (!IsValidAccountFileName(file_name)) return std::unexpected(std::string(kAccountFileMissing));
    auto folder = GetCertPath();
    if (!folder) {
        helpers::PrintErrorf("Account folder: %s", folder.error());
        return std::unexpected(std::string(kAccountFileMissing));
    }
    auto text = ReadWholeFile(*folder + file_name);
    // An absent file is an ordinary answer and is not logged. Other read errors are logged with
    // the path, while the caller gets only the system's text.
    if (!text && text.error() == ENOENT) return std::unexpected(std::string(kAccountFileMissing));
    if (!text) {
        helpers::PrintErrorf("Account file %s: %s", *folder + file_name, ErrnoText(text.error()));
        return std::unexpected("Company account file cannot be read: " + ErrnoText(text.error()));
    }
    return helpers::ParseAccountCertificate(*text);
}

// Callers hold AccountsMutex. The jobs and the database are stopped before the folder is looked
// at, so they stay stopped even when this returns an error.
std::expected<std::vector<CertData>, std::string> getCertificatesList() {
    End();
    models::CloseTolvaDB();

    auto folder = GetCertPath();
    if (!folder) {
        helpers::PrintErrorf("Account folder: %s", folder.error());
        return std::unexpected(std::string("Failed opening directory. The account folder is unknown"));
    }
    DIR* dir = ::opendir(folder->c_str());
    if (!dir) {
        int err = errno;
        helpers::PrintErrorf("Failed opening directory. open %s: %s", *folder, ErrnoText(err));
        return std::unexpected("Failed opening directory. " + ErrnoText(err));
    }
    std::vector<std::string> names;
    while (dirent* e = ::readdir(dir)) {
        std::string name = e->d_name;
        // Only the last extension counts: "a.b.pem" is taken and "a.pem.bak" is not.
        auto dot = name.rfind('.');
        if (dot != std::string::npos && name.substr(dot) == ".pem") names.push_back(std::move(name));
    }
    ::closedir(dir);
    // Directory order is not stable on Linux: the folder's order is the byte order of the names.
    std::sort(names.begin(), names.end());

    std::vector<CertData> out;
    for (const auto& name : names) {
        auto text = ReadWholeFile(*folder + name);
        if (!text) {
            helpers::PrintErrorf("Unable to read file: open %s: %s", *folder + name, ErrnoText(text.error()));
            continue;
        }
        // One damaged file must not hide the other accounts, so it is skipped. The token checked
        // afterwards comes from the file's contents, not from its name.
        auto values = helpers::ParseAccountCertificate(*text);
        if (!values) {
            helpers::PrintErrorf("Failed to parse certificate PEM: %s, from file %s", values.error(), name);
            continue;
        }
        // Not usable until an addition completes it.
        if (AdditionUnfinished(values->token)) {
            helpers::PrintErrorf("Account file %s: its addition did not finish", name);
            continue;
        }
        out.push_back(ToCertData(*values, name));
    }
    return out;
}

void GetAvailableCertificates(api::Request& req, api::Response& res) {
    crud::Serve(req, res, [](crud::Bare& call) -> db::Result<std::vector<CertData>> {
        // What fails here is the folders', answered with status 4.
        call.refusal_status = 4;
        std::lock_guard lock(AccountsMutex());
        auto list = TRY(getCertificatesList());
        auto location = TRY(models::DB{}.GetLocationPath());
        // Opened only to prove that the database folder can be read; its entries are not used. The
        // error is saved before logging can change errno.
        DIR* dir = ::opendir(location.c_str());
        if (!dir) {
            int err = errno;
            helpers::PrintErrorf("Database folder %s: %s", location, ErrnoText(err));
            return crud::Fail("Database folder cannot be opened: " + ErrnoText(err));
        }
        ::closedir(dir);
        // Stable, so accounts with equal names keep the byte order of their file names.
        std::stable_sort(list.begin(), list.end(),
                         [](const CertData& a, const CertData& b) { return a.Name < b.Name; });
        return list;
    });
}

void ValidateCertificate(api::Request& req, api::Response& res) {
    crud::Serve(req, res, [](crud::Bare& call) -> db::Result<CertData> {
        std::lock_guard lock(AccountsMutex());
        std::string file = call.req.query_value("cert_file");
        if (file.empty()) {
            auto list = getCertificatesList();
            // Without a requested file the first one by file name is taken, not the first by
            // company name as the list page shows it. If listing fails or finds nothing, the name
            // stays empty and the check below refuses it. This path also stops the jobs and closes
            // the database, which a named file does not.
            if (list && !list->empty()) file = list->front().FileName;
        }
        helpers::PrintInfof("Using certificate from file: %s", helpers::Outside(file));
        // Only an account file of this machine whose account is usable becomes
        // the chosen one; a refusal leaves the choice as it was.
        auto values = VerifyUserCertificate(file);
        if (values && AdditionUnfinished(values->token))
            values = std::unexpected(std::string(kAdditionUnfinished));
        if (!values) {
            helpers::PrintInfo("Certificate does not exist, new certificate needed");
            call.refusal_status = 2;
            return crud::Fail(values.error());
        }
        SetCurrentCertificateFile(file);
        SetCurrentAccount(values->country, values->business_type);
        return ToCertData(*values, file);
    });
}

void RemoveCertificate(api::Request& req, api::Response& res) {
    crud::Serve(req, res, [](crud::Bare& call) -> db::Result<std::string> {
        std::lock_guard lock(AccountsMutex());
        std::string token = call.req.query_value("token");
        // Cuts the five characters ".pem?" out of the value, so "abc.pem?" becomes "abc".
        if (auto p = token.find(".pem?"); p != std::string::npos) token.erase(p, 5);

        auto folder = TRY(GetCertPath());
        // The token check comes first, so a malformed token never reaches the file system or the
        // moves below.
        if (!models::IsValidAccountToken(token) || !FileExists(folder + token + ".pem"))
            return crud::Fail("Account does not exist");

        std::string archive = folder + helpers::GetCurrentDate() + "/";
        TRY(MakeFolders(archive));
        TRY(helpers::MoveFile(folder + token + ".pem", archive + token + ".pem"));

        // The database goes with it, once every connection of it is closed
        // (whoever held them: a run, a request, a handle a login replaced),
        // so that no write is answered as done into a file that moved.
        const models::DB keys;
        std::string db_folder = keys.GetLocationPath().value_or("");
        // An account without a database is removed by moving its account file alone.
        if (models::IsDatabaseExist(db_folder, token)) {
            // A run under way stops at its next step and lets the file go.
            auto no_runs = StopAndHoldSyncRuns();
            // The handle fetched here ends with this statement, before take_file waits for the
            // remaining holders; kept longer, this request could be one of them.
            if (auto open = models::GetTolvaDB(); open && open->Token == token) models::CloseTolvaDB();
            const std::string live = db_folder + token + ".db";
            // Waits for other holders up to the limit given, then closes the file anyway. A forced
            // close is logged and the move goes on.
            auto closed = db::Database::take_file(live, models::HolderWait());
            if (closed.forced()) helpers::PrintError("Account removal: the database was closed while still held");
            if (auto moved =
                    backups::MoveClosedDatabase(live, archive + token + ".db", keys.getCryptoKey(token));
                !moved) {
                helpers::PrintErrorf("Account removal: %s", moved.error());
                return crud::Fail(moved.error());
            }
        }
        return std::string("Account removed successfully");
    });
}

// The path is fixed, so the route context is left unnamed.
void RegisterCertificateList(api::Router& r, const api::RouteContext&) {
    r.get("/certificate/list", GetAvailableCertificates);
}
void RegisterCertificateValidate(api::Router& r, const api::RouteContext&) {
    r.get("/certificate/validate", ValidateCertificate);
}
void RegisterCertificateRemove(api::Router& r, const api::RouteContext&) {
    r.get("/certificate/remove", RemoveCertificate);
}

}  // namespace tolva::services
