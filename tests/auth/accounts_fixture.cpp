#include "tests/auth/accounts_fixture.h"

#include <crypt.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "api/helpers/log.h"
#include "api/models/db.h"
#include "api/services/auth/certificates.h"
#include "api/services/sync/sync.h"

namespace tolva::test {
// The error_code overload makes a failed lookup answer false instead of throwing.
bool Exists(const std::string& path) {
    std::error_code ec;
    return std::filesystem::exists(path, ec);
}

CommandResult RunCommand(const std::string& command) {
    CommandResult r;
    FILE* p = ::popen((command + " 2>&1").c_str(), "r");
    if (!p) return r;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.output.append(buf, n);
    int st = ::pclose(p);
    // The status is the exit code only after a normal exit; a command ended by a signal reports
    // -1, as does one that could not be started.
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

void AccountsTest::SetUp() {
    ResetProcessState();
    std::string tmpl = (std::filesystem::temp_directory_path() / "tolva-standin-XXXXXX").string();
    // mkdtemp writes the final name over the X characters, so it needs the string's own writable
    // buffer.
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    root_ = tmpl;
    nlohmann::json settings = {
        {"service_key", kServiceKey}, {"pin_key", kPinKey}, {"pin_iv", kPinIv}, {"db_key_suffix", kDbSuffix}};
    std::ofstream(root_ + "/settings.json") << settings.dump(2);
    // One hash serves all accounts that have the online user, so the costly step runs once.
    std::string hash = Bcrypt(kOnlinePassword);
    nlohmann::json accounts = {
        {"accounts",
         {{{"token", kPhToken},
           {"name", "Acme Trading"},
           {"country", "PH"},
           {"email", "books@acme.test"},
           {"business_type", "HOUSEHOLD"},
           {"pin", "4321"},
           {"users", {{{"email", kOnlineUser}, {"password_hash", hash}}}}},
          {{"token", kEeToken}, {"name", "Nord OU"}, {"country", "EE"}, {"email", "info@nord.test"}},
          {{"token", kLongToken},
           {"name", kLongName},
           {"country", "PH"},
           {"email", "books@mabuhay.test"},
           {"users", {{{"email", kOnlineUser}, {"password_hash", hash}}}}}}}};
    for (auto [token, name] : {std::pair{kName65Token, kName65}, std::pair{kName112Token, kName112},
                               std::pair{kName255Token, kName255}})
        accounts["accounts"].push_back({{"token", token},
                                        {"name", name},
                                        {"country", "PH"},
                                        {"email", "books@" + std::string(token) + ".test"},
                                        {"users", {{{"email", kOnlineUser}, {"password_hash", hash}}}}});
    std::filesystem::create_directories(root_ + "/data");
    std::ofstream(root_ + "/data/accounts.json") << accounts.dump(2);
    standin_ = std::make_unique<StandIn>(root_ + "/settings.json", root_ + "/data");

    std::string url = standin_->url();
    TestApi::Options o;
    // The callback refers to locals of SetUp and must not be called after SetUp returns.
    o.settings = [&](nlohmann::json& s) {
        for (const char* k : {"sync_url", "sync_dev_url", "auth_url", "auth_dev_url", "account_url"})
            s[k] = url;
        // Runs over the API's own settings, replacing the keys of the same name, so both sides
        // hold the same secrets.
        s.update(settings);
    };
    api_ = std::make_unique<TestApi>(o);
}

void AccountsTest::TearDown() {
    ResetProcessState();
    api_.reset();
    standin_.reset();
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
}

// Replaces the whole file, so a second call drops what the first one wrote.
void AccountsTest::WriteEnv(const std::string& text) {
    std::ofstream(base() + ".env") << text;
}

Answer AccountsTest::Add(const std::string& token) {
    return api().post("/certificate/update", nlohmann::json{{"token", token}}.dump());
}

std::string AccountsTest::Log() {
    // Lines still held in the logger's buffer would otherwise be missing from the file.
    helpers::FlushLog();
    std::ifstream in(helpers::LogFilePath());
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void AccountsTest::WriteCert(const std::string& path, const helpers::AccountCertValues& v) {
    // Created on the first call and shared by all later ones in the process.
    static auto issuer = helpers::AccountCertIssuer::Create("test issuer");
    ASSERT_TRUE(issuer.has_value());
    auto pem = issuer->Issue(v);
    ASSERT_TRUE(pem.has_value()) << pem.error();
    std::ofstream(path) << *pem;
}

std::string AccountsTest::Sqlcipher(const std::string& db_file, const std::string& key,
                                    const std::string& sql) {
    // Passing the SQL in a file spares quoting it for the shell. The key has to be the first
    // statement, before anything reads the database. Each call overwrites the script.
    std::string script = root_ + "/query.sql";
    std::ofstream(script) << "PRAGMA key='" << key << "';\n" << sql << "\n";
    return RunCommand("sqlcipher -batch '" + db_file + "' < '" + script + "'").output;
}

}  // namespace tolva::test
