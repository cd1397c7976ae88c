// The stored side of the backup service (see backup_store.h).
#include "tools/standin/backup_store.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <ctime>

#include "api/crypto/jwt.h"
#include "api/db/sqlite.h"
#include "api/helpers/nlohmann_json.h"
#include "api/helpers/settings.h"

namespace tolva::standin {

namespace fs = std::filesystem;

// Checks the token of a backup request and works on the database files the service keeps. The
// functions share no state: a failed token check gives nullopt, and StoredBackups puts each
// directory entry through BackupNumber, so a file with another kind of name is skipped without an
// error.
std::optional<BackupClaims> VerifyBackupToken(const std::string& authorization) {
    const std::string& auth = authorization;
    constexpr std::string_view kBearer = "Bearer ";
    if (auth.compare(0, kBearer.size(), kBearer) != 0) return std::nullopt;
    const std::string key = helpers::GetSettings().service_key;
    // Without a service_key every token is refused, since a signature made with no key proves
    // nothing about its sender.
    if (key.empty()) return std::nullopt;
    auto claims = helpers::VerifyHS256(auth.substr(kBearer.size()), key);
    if (!claims || !claims->is_object()) return std::nullopt;
    // The claim "key" holds the account name, not the signing key above; the synchronisation
    // service reads it from "account" instead.
    auto account = claims->find("key");
    auto exp = claims->find("exp");
    if (account == claims->end() || !account->is_string() || exp == claims->end() || !exp->is_number())
        return std::nullopt;
    // A token is already expired in the second it names: at time 1000 an exp of 1000 is refused
    // and 1000.5 passes.
    if (exp->get<double>() <= static_cast<double>(std::time(nullptr))) return std::nullopt;
    BackupClaims c;
    c.account = account->get<std::string>();
    if (!IsAccountName(c.account)) return std::nullopt;
    if (auto file = claims->find("file"); file != claims->end()) {
        if (!file->is_string()) return std::nullopt;
        c.file = file->get<std::string>();
    }
    return c;
}

bool IsBareName(const std::string& name) {
    // A NUL inside the string would end the name early for C file calls, so the name checked and
    // the name opened would differ.
    return !name.empty() && name.size() <= 255 && name != "." && name != ".." &&
           name.find('/') == std::string::npos && name.find('\0') == std::string::npos;
}

std::optional<uint64_t> BackupNumber(const std::string& name) {
    // The shortest name is "1.db"; ".db" alone must fail here, because all_of accepts an empty
    // string.
    if (name.size() < 4 || name.size() > 23 || !name.ends_with(".db")) return std::nullopt;
    std::string digits = name.substr(0, name.size() - 3);
    if (!std::all_of(digits.begin(), digits.end(), [](unsigned char c) { return std::isdigit(c); }))
        return std::nullopt;
    return std::stoull(digits);
}

std::vector<std::pair<uint64_t, fs::path>> StoredBackups(const fs::path& folder) {
    std::vector<std::pair<uint64_t, fs::path>> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec)) {
        if (!e.is_regular_file(ec)) continue;
        if (auto n = BackupNumber(e.path().filename().string())) out.emplace_back(*n, e.path());
    }
    // Pairs sort by number first, so 9.db comes before 10.db; "07.db" and "7.db" share a number
    // and fall back to path order.
    std::sort(out.begin(), out.end());
    return out;
}

std::string Created(const fs::path& p) {
    struct stat st {};
    std::time_t t = ::stat(p.c_str(), &st) == 0 ? st.st_mtime : 0;
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
    return buf;
}

std::optional<std::string> MakeForeignDatabase(const Context& ctx) {
    std::string path = ctx.data_dir + "backups/.foreign-XXXXXX";
    std::error_code ec;
    fs::create_directories(ctx.data_dir + "backups", ec);
    // mkstemp creates the file and writes the chosen name into path itself, so each later failure
    // has to unlink it.
    int fd = ::mkstemp(path.data());
    if (fd < 0) return std::nullopt;
    ::close(fd);
    {
        auto c = db::Connection::open(path, "another-account" + helpers::GetSettings().db_key_suffix);
        if (!c || !(*c)->exec("CREATE TABLE companies (id integer primary key); CREATE TABLE users (id "
                              "integer primary key); CREATE TABLE configurations (id integer primary key);"
                              "INSERT INTO companies (id) VALUES (1);")) {
            ::unlink(path.c_str());
            return std::nullopt;
        }
    }
    return path;
}

}  // namespace tolva::standin
