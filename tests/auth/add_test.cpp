// Adding a company account by its token (POST /certificate/update).
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>

#include "api/crypto/pin_cipher.h"
#include "api/db/bounds.h"
#include "api/models/db.h"
#include "api/services/auth/certificates.h"
#include "api/services/sync/sync.h"
#include "tests/auth/accounts_fixture.h"

namespace tolva::test {
namespace {

TEST_F(AccountsTest, AdditionWritesAccountFileAndEncryptedDatabaseWithCompanyRow) {
    auto a = Add(kPhToken);
    ASSERT_EQ(a.api_status(), 0) << a.body;
    EXPECT_EQ(a.result(), "Success");

    std::string pem = base() + kPhToken + ".pem";
    std::string db = base() + kPhToken + ".db";
    ASSERT_TRUE(Exists(pem));
    ASSERT_TRUE(Exists(db));

    // The account file carries the six values; its PIN decrypts with the installation's key.
    auto values = services::VerifyUserCertificate(std::string(kPhToken) + ".pem");
    ASSERT_TRUE(values.has_value()) << values.error();
    EXPECT_EQ(values->name, "Acme Trading");
    EXPECT_EQ(values->country, "PH");
    EXPECT_EQ(values->token, kPhToken);
    EXPECT_EQ(values->email, "books@acme.test");
    EXPECT_EQ(values->business_type, "HOUSEHOLD");
    auto pin = helpers::DecryptPin(values->pin, kPinKey, kPinIv);
    ASSERT_TRUE(pin.has_value());
    EXPECT_EQ(*pin, "4321");

    // Current account: the new file, its country and business type; no database left open.
    EXPECT_EQ(services::CurrentCertificateFile(), std::string(kPhToken) + ".pem");
    EXPECT_EQ(services::CurrentAccountCountry(), "PH");
    EXPECT_EQ(services::CurrentBusinessType(), "HOUSEHOLD");
    EXPECT_EQ(models::GetTolvaDB(), nullptr);

    // Plain SQLite cannot read the file; sqlcipher opens it with token + suffix.
    auto plain = RunCommand("sqlite3 -batch '" + db + "' 'SELECT count(*) FROM sqlite_master'");
    // An encrypted file lacks the plain SQLite header, so the tool must fail and not merely print
    // an empty result.
    EXPECT_NE(plain.status, 0);
    EXPECT_NE(plain.output.find("not a database"), std::string::npos) << plain.output;
    auto row =
        Sqlcipher(db, std::string(kPhToken) + kDbSuffix, "SELECT name || '|' || country FROM companies;");
    EXPECT_NE(row.find("Acme Trading|PH"), std::string::npos) << row;
    // The right token with another suffix of the same 32 characters: the suffix must take part in
    // the key.
    auto wrong = Sqlcipher(db, std::string(kPhToken) + "0123456789abcdef0123456789abcdef",
                           "SELECT count(*) FROM companies;");
    EXPECT_NE(wrong.find("not a database"), std::string::npos) << wrong;

    auto log = Log();
    EXPECT_NE(log.find("Database exist false"), std::string::npos);
    EXPECT_NE(log.find("Database don't exist"), std::string::npos);
    EXPECT_NE(log.find("Data migration SUCCESS"), std::string::npos);
}

TEST_F(AccountsTest, AdditionRefusalsWriteNothing) {
    struct Case {
        std::string body;
        std::string reason;
    };
    // The token becomes part of file names, so separators, "..", a space and a length of 129 are
    // turned down. An empty token and a missing one give the same reason. In the backslash row
    // JSON decodes the two characters to a single one.
    const Case cases[] = {
        {R"({"token":"unknown-account"})", "Account not found"},  // the service's errorReason
        {R"({"token":""})", "Missing token parameter in request"},
        {R"({})", "Missing token parameter in request"},
        {R"({"token":"../acme-ph"})", "Token validation failed"},
        {R"({"token":"a/b"})", "Token validation failed"},
        {R"({"token":"a\\b"})", "Token validation failed"},
        {R"({"token":"acme..ph"})", "Token validation failed"},
        {R"({"token":"acme ph"})", "Token validation failed"},
        {R"({"token":")" + std::string(129, 'a') + R"("})", "Token validation failed"},
    };
    for (const auto& c : cases) {
        auto a = api().post("/certificate/update", c.body);
        EXPECT_EQ(a.api_status(), 1) << c.body;
        EXPECT_EQ(a.error_reason(), c.reason) << c.body;
    }
    // Well-formed JSON with a number where a string belongs. The wording is left open; only a
    // reason has to be there.
    auto bad_json = api().post("/certificate/update", "{\"token\": 5}");
    EXPECT_EQ(bad_json.api_status(), 1);
    EXPECT_FALSE(bad_json.error_reason().empty());

    // After all ten refused requests the folder may hold just the settings and the logs, so a
    // leftover of any other name fails the test.
    for (const auto& e : std::filesystem::directory_iterator(base()))
        EXPECT_TRUE(e.path().filename() == "settings.json" || e.path().filename() == "logs") << e.path();
    EXPECT_EQ(services::CurrentCertificateFile(), "");
}

// The reason is the same text that a malformed token gets, so a client cannot tell the two cases
// apart by it.
TEST_F(AccountsTest, UnreachableSyncServiceFailsTokenValidation) {
    standin_.reset();  // nothing listens there any more
    auto a = Add(kPhToken);
    EXPECT_EQ(a.error_reason(), "Token validation failed");
    EXPECT_FALSE(Exists(base() + kPhToken + ".pem"));
}

TEST_F(AccountsTest, SecondAdditionWhileOneRunsIsRefused) {
    std::mutex mu;
    std::condition_variable cv;
    bool entered = false, release = false;
    // Holds the first addition inside its initial sync until release is set; other kinds return at
    // once. Both flags are guarded by mu, and the waits test them as predicates, so a notification
    // sent early is not lost.
    services::SetSyncRunner([&](int, int, std::string_view kind, bool) -> std::expected<bool, std::string> {
        if (kind != "initial") return false;
        std::unique_lock lock(mu);
        entered = true;
        cv.notify_all();
        cv.wait(lock, [&] { return release; });
        return false;
    });
    // Runs on its own thread because the request does not return while the runner blocks.
    auto first = std::async(std::launch::async, [&] { return Add(kPhToken); });
    {
        std::unique_lock lock(mu);
        // Without this wait the second request could arrive before the first one is under way, and
        // the result would depend on timing.
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::minutes(2), [&] { return entered; }));
    }
    // A different token, so the refusal shows that one addition blocks those of other accounts
    // too.
    auto second = Add(kEeToken);
    EXPECT_EQ(second.error_reason(), "Certificate request is in progress");
    EXPECT_FALSE(Exists(base() + kEeToken + ".pem"));
    {
        std::lock_guard lock(mu);
        release = true;
    }
    cv.notify_all();
    auto done = first.get();
    EXPECT_EQ(done.api_status(), 0) << done.body;
    // The account refused before is now accepted, so the finished addition has given up its claim.
    // The runner is still installed, but release stays true and it no longer blocks.
    EXPECT_EQ(Add(kEeToken).api_status(), 0);
}

TEST_F(AccountsTest, DefaultDataOnlyForNewDatabaseThatReceivedNothing) {
    // The initial field is what the replaced sync answers: true for records received, false for
    // none, or an error.
    struct Case {
        const char* name;
        bool database_exists;  // added once before
        std::expected<bool, std::string> initial;
        int companies;       // rows after the addition; -1: no database
        const char* reason;  // "" for success
        int upsync_runs;
    };
    // Only a new database that received nothing gets the default company row and three upsync
    // runs. With "records arrived" the runner reports records without storing any, so 0 rows
    // proves that the defaults were skipped. The existing database keeps the 1 row of its earlier
    // addition, and a failed initial sync leaves no database at all.
    const Case cases[] = {
        {"new, nothing arrived", false, false, 1, "", 3},
        {"new, records arrived", false, true, 0, "", 0},
        {"existing database", true, false, 1, "", 0},
        {"initial sync failed", false, std::unexpected(std::string("Initial sync could not be performed")),
         -1, "Initial sync could not be executed, check your internet connection", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both files of the previous row go, so that each row starts as an account this machine
        // has not seen.
        std::filesystem::remove(base() + std::string(kPhToken) + ".db");
        std::filesystem::remove(base() + std::string(kPhToken) + ".pem");
        // This addition comes before the counting runner is installed, so its own runs do not
        // enter the counts.
        if (c.database_exists) {
            ASSERT_EQ(Add(kPhToken).api_status(), 0);
        }

        // Atomic, as the runner may be called from a thread other than the test's.
        std::atomic<int> upsync{0};
        std::string initial_args;
        services::SetSyncRunner([&](int cycle, int total, std::string_view kind,
                                    bool initial) -> std::expected<bool, std::string> {
            if (kind == "upsync") {
                // Runs must arrive numbered in order: with none counted yet the cycle is 1, then
                // 2, then 3.
                EXPECT_EQ(cycle, upsync + 1);
                EXPECT_EQ(total, 3);
                EXPECT_FALSE(initial);
                ++upsync;
                return false;
            }
            initial_args = std::to_string(cycle) + "/" + std::to_string(total) + std::string(kind) +
                           (initial ? " initial" : "");
            return c.initial;
        });
        auto a = Add(kPhToken);
        // The runner refers to variables of this loop pass, so it is removed before they go out of
        // scope.
        services::SetSyncRunner({});
        EXPECT_EQ(a.error_reason(), c.reason);
        // Reads as cycle 1 of 1, kind "initial", with the initial flag set. The sync is asked for
        // in all four rows, the existing database included.
        EXPECT_EQ(initial_args, "1/1initial initial");
        EXPECT_EQ(upsync, c.upsync_runs);
        EXPECT_EQ(Exists(base() + kPhToken + ".db"), c.companies >= 0);
        // The working file must be gone after a failure as well as after a success.
        EXPECT_FALSE(Exists(base() + kPhToken + ".db.new"));
        if (c.companies >= 0) {
            auto count = Sqlcipher(base() + kPhToken + ".db", std::string(kPhToken) + kDbSuffix,
                                   "SELECT count(*) FROM companies;");
            // Comparing the whole output also fails if the tool prints an error.
            EXPECT_EQ(count, std::to_string(c.companies) + "\n");
        }
        // Closes a database that may still be open before the next row deletes its file.
        models::CloseTolvaDB();
    }
}

// The files of the base folder whose names start with the token, but its account file.
std::vector<std::string> DatabaseFiles(const std::string& folder, const std::string& token) {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(folder)) {
        std::string name = e.path().filename().string();
        // The prefix match also catches the working file and any journal that SQLite would keep
        // beside the database.
        if (name.starts_with(token) && name != token + ".pem") out.push_back(name);
    }
    // Directory order is unspecified; sorting makes the list comparable.
    std::sort(out.begin(), out.end());
    return out;
}

TEST_F(AccountsTest, AdditionStoppedAfterTheFileWasCreatedIsCompletedByTheNext) {
    // The process ends right after the new database was created and migrated.
    services::SetAccountAdditionProbe([] { throw std::runtime_error("process ended"); });
    // The exception ends the addition, and the request answers with status 1.
    EXPECT_EQ(Add(kPhToken).api_status(), 1);
    // Left in place, the probe would stop the next addition as well.
    services::SetAccountAdditionProbe({});
    // The test process lives on, so the handle that a real end of the process would release is
    // closed by hand.
    models::CloseTolvaDB();
    // No database under the account's name: the next addition sees a new account.
    EXPECT_EQ(DatabaseFiles(base(), kPhToken), std::vector<std::string>{std::string(kPhToken) + ".db.new"});

    int upsync = 0;
    // Answers that nothing arrived, which leads to the defaults and their three upsync runs, as
    // for an account that was never begun.
    services::SetSyncRunner([&](int, int, std::string_view kind, bool) -> std::expected<bool, std::string> {
        upsync += kind == "upsync";
        return false;
    });
    auto a = Add(kPhToken);
    ASSERT_EQ(a.api_status(), 0) << a.body;
    EXPECT_EQ(a.result(), "Success");
    EXPECT_EQ(upsync, 3);
    // The abandoned working file is gone and only the finished database remains.
    EXPECT_EQ(DatabaseFiles(base(), kPhToken), std::vector<std::string>{std::string(kPhToken) + ".db"});
    auto row = Sqlcipher(base() + kPhToken + ".db", std::string(kPhToken) + kDbSuffix,
                         "SELECT name || '|' || country FROM companies;");
    // Exactly one row: nothing from the broken-off attempt was doubled.
    EXPECT_EQ(row, "Acme Trading|PH\n");
    EXPECT_EQ(models::GetTolvaDB(), nullptr);
}

TEST_F(AccountsTest, DatabaseLeftWithoutItsCompanyRowIsCompletedByTheNextAddition) {
    ASSERT_EQ(Add(kPhToken).api_status(), 0);
    std::string db = base() + kPhToken + ".db";
    std::string key = std::string(kPhToken) + kDbSuffix;
    // Empties the table with the tool and reads the count back, so the state is certain before the
    // next addition. The file itself exists, which tells that its presence alone does not count as
    // a complete account.
    ASSERT_EQ(Sqlcipher(db, key, "DELETE FROM companies; SELECT count(*) FROM companies;"), "0\n");

    auto a = Add(kPhToken);
    ASSERT_EQ(a.api_status(), 0) << a.body;
    EXPECT_EQ(Sqlcipher(db, key, "SELECT name || '|' || country FROM companies;"), "Acme Trading|PH\n");
    // Complete now: one more addition writes nothing.
    ASSERT_EQ(Add(kPhToken).api_status(), 0);
    EXPECT_EQ(Sqlcipher(db, key, "SELECT count(*) FROM companies;"), "1\n");
}

TEST_F(AccountsTest, SyncSwitchedOffWritesDefaultsWithoutRuns) {
    // Written after the API was created, so the switch has to be picked up later than startup.
    WriteEnv("DISABLE_SYNC=1\n");
    int runs = 0;
    services::SetSyncRunner([&](int, int, std::string_view, bool) -> std::expected<bool, std::string> {
        ++runs;
        // If it were called, true would mean that records had arrived and the defaults would be
        // skipped, so the company row below confirms separately that no run took place.
        return true;
    });
    auto a = Add(kEeToken);
    ASSERT_EQ(a.api_status(), 0) << a.body;
    EXPECT_EQ(runs, 0);
    auto row = Sqlcipher(base() + kEeToken + ".db", std::string(kEeToken) + kDbSuffix,
                         "SELECT name || '|' || country FROM companies;");
    EXPECT_EQ(row, "Nord OU|EE\n");
    EXPECT_EQ(services::CurrentAccountCountry(), "EE");
}

// A registered name of 60 characters with diacritics: the account is added
// with its defaults, logs in and answers its name whole; a second machine
// receives the company row from the service.
TEST_F(AccountsTest, CompanyWithALongRegisteredNameIsAddedOnAFirstAndASecondMachine) {
    const std::string name = kLongName, db = base() + kLongToken + ".db",
                      key = std::string(kLongToken) + kDbSuffix;
    // Counts characters, not bytes: the dash takes three bytes and the ñ two, so the same name is
    // 63 bytes long.
    ASSERT_EQ(db::utf8_chars(name), 60u);
    auto a = Add(kLongToken);
    ASSERT_EQ(a.api_status(), 0) << a.body;
    EXPECT_EQ(Sqlcipher(db, key, "SELECT name || '|' || country FROM companies;"), name + "|PH\n");
    // SQLite answers the comparison with 1 or 0, and 0 would mean that the default accounts are
    // missing or too few.
    EXPECT_NE(Sqlcipher(db, key, "SELECT count(*) > 50 FROM accounts;"), "0\n");

    auto list = api().get("/certificate/list");
    ASSERT_EQ(list.api_status(), 0) << list.body;
    ASSERT_EQ(list.result().size(), 1u) << list.body;
    EXPECT_EQ(list.result()[0]["Name"], name);
    auto login = api().post("/authentication",
                            nlohmann::json{{"username", kOnlineUser}, {"userpass", kOnlinePassword}}.dump());
    ASSERT_EQ(login.api_status(), 0) << login.body;
    const std::string token = login.result()["token"].get<std::string>();
    // Needs the token from the login, so this reads the name back through an authenticated session
    // and not just from the file.
    auto company = api().get("/company", token);
    ASSERT_EQ(company.api_status(), 0) << company.body;
    EXPECT_EQ(company.result()["name"], name);

    // A second machine: the same account added again from the service's records.
    models::CloseTolvaDB();
    std::filesystem::remove(db);
    std::filesystem::remove(base() + kLongToken + ".pem");
    auto b = Add(kLongToken);
    ASSERT_EQ(b.api_status(), 0) << b.body;
    EXPECT_EQ(Sqlcipher(db, key, "SELECT name || '|' || country FROM companies;"), name + "|PH\n");
}

// Names beyond the 64 characters that OpenSSL's string table allows a common
// name: the stand-in issues the account file with the whole name, and the
// account is added with its defaults, logs in and answers its name whole.
TEST_F(AccountsTest, CompaniesNamedBeyondSixtyFourCharactersAreAddedWhole) {
    const std::pair<const char*, const char*> accounts[] = {
        {kName65Token, kName65}, {kName112Token, kName112}, {kName255Token, kName255}};
    const size_t lengths[] = {65, 112, 255};
    for (size_t i = 0; i < std::size(accounts); ++i) {
        const auto [token, name] = accounts[i];
        SCOPED_TRACE(token);
        // Guards the test data: a name edited down to 64 characters or fewer would no longer test
        // anything beyond the limit.
        ASSERT_EQ(db::utf8_chars(name), lengths[i]);
        auto a = Add(token);
        ASSERT_EQ(a.api_status(), 0) << a.body;
        auto values = services::VerifyUserCertificate(std::string(token) + ".pem");
        ASSERT_TRUE(values.has_value()) << values.error();
        EXPECT_EQ(values->name, name);

        const std::string db = base() + token + ".db", key = std::string(token) + kDbSuffix;
        EXPECT_EQ(Sqlcipher(db, key, "SELECT name || '|' || country FROM companies;"),
                  std::string(name) + "|PH\n");
        EXPECT_NE(Sqlcipher(db, key, "SELECT count(*) > 50 FROM accounts;"), "0\n");

        auto login =
            api().post("/authentication",
                       nlohmann::json{{"username", kOnlineUser}, {"userpass", kOnlinePassword}}.dump());
        ASSERT_EQ(login.api_status(), 0) << login.body;
        // All three accounts share one user and password, so the name answered here also shows
        // that the login went to the account just added.
        auto company = api().get("/company", login.result()["token"].get<std::string>());
        ASSERT_EQ(company.api_status(), 0) << company.body;
        EXPECT_EQ(company.result()["name"], name);
        models::CloseTolvaDB();
    }
    auto list = api().get("/certificate/list");
    ASSERT_EQ(list.api_status(), 0) << list.body;
    std::vector<std::string> names;
    for (const auto& e : list.result()) names.push_back(e["Name"]);
    // Each name must be listed exactly once, whatever the order, so a later addition has neither
    // replaced nor repeated an earlier one.
    for (const auto& [token, name] : accounts)
        EXPECT_EQ(std::count(names.begin(), names.end(), name), 1) << token;
}

// The account file's common name is a UTF8String of any length, read back
// whole; a name that is no UTF-8 is refused rather than stored as bytes.
TEST(AccountCertificate, CarriesACommonNameOfAnyLength) {
    auto issuer = helpers::AccountCertIssuer::Create("test issuer");
    ASSERT_TRUE(issuer.has_value()) << issuer.error();
    // 1000 characters of two bytes each, so 2000 bytes. Together the names lie on both sides of 64
    // and need different DER length forms: up to 65 bytes fit the short form, 255 takes one
    // further length byte and 2000 takes two.
    std::string wide;
    for (int i = 0; i < 1000; ++i) wide += "Ñ";
    for (const std::string& name :
         {std::string("Acme"), std::string(64, 'a'), std::string(65, 'b'), std::string(255, 'c'), wide}) {
        // The last two values are empty, and the file must still be issued and parsed.
        auto pem = issuer->Issue({name, "PH", "tok-1", "a@b.test", "", ""});
        ASSERT_TRUE(pem.has_value()) << pem.error();
        auto values = helpers::ParseAccountCertificate(*pem);
        ASSERT_TRUE(values.has_value()) << values.error();
        EXPECT_EQ(values->name, name);
        EXPECT_EQ(values->country, "PH");
        EXPECT_EQ(values->token, "tok-1");
    }
    // The byte E9 opens a three-byte sequence in UTF-8, and nothing follows it, so the name is
    // invalid.
    EXPECT_FALSE(issuer->Issue({"Caf\xE9", "PH", "tok-1", "", "", ""}).has_value());
}

TEST_F(AccountsTest, AdditionHonoursAccountAndDatabaseLocations) {
    // Both end in a slash because file names are appended to them directly.
    std::string accounts = base() + "acc/", dbs = base() + "dbs/";
    std::filesystem::create_directories(accounts);
    std::filesystem::create_directories(dbs);
    WriteEnv("ACCOUNT_LOCATION=" + accounts + "\nDATABASE_LOCATION=" + dbs + "\n");
    ASSERT_EQ(Add(kPhToken).api_status(), 0);
    EXPECT_TRUE(Exists(accounts + kPhToken + ".pem"));
    EXPECT_TRUE(Exists(dbs + kPhToken + ".db"));
    // The files must be absent from the base folder too, so the settings move them and do not add
    // a second copy.
    EXPECT_FALSE(Exists(base() + kPhToken + ".pem"));
    EXPECT_FALSE(Exists(base() + kPhToken + ".db"));
}

}  // namespace
}  // namespace tolva::test
