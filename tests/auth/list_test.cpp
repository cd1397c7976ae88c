// Listing, choosing and removing the company accounts on this machine.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "api/db/database.h"
#include "api/helpers/dates.h"
#include "api/models/db.h"
#include "api/services/auth/certificates.h"
#include "api/services/sync/sync.h"
#include "tests/auth/accounts_fixture.h"

namespace tolva::test {
namespace {

std::vector<std::string> Names(const Answer& a) {
    std::vector<std::string> out;
    for (const auto& e : a.result()) out.push_back(e["Name"].get<std::string>());
    return out;
}

class ListTest : public AccountsTest {
  protected:
    // a.pem "alpha", b.pem "Zeta", c.pem "Mid", plus files that are not accounts.
    void Fill(const std::string& folder) {
        WriteCert(folder + "b.pem", {"Zeta", "EE", "b", "z@z.test", "", ""});
        WriteCert(folder + "a.pem", {"alpha", "PH", "a", "a@a.test", "PIN", "HOUSEHOLD"});
        WriteCert(folder + "c.pem", {"Mid", "", "c", "", "", ""});
        std::ofstream(folder + "notes.txt") << "not an account";
        std::ofstream(folder + "damaged.pem")
            << "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n";
        std::ofstream(folder + "empty.pem") << "";
    }
};

TEST_F(ListTest, ListSortsByNameBytesAndSkipsDamagedFiles) {
    Fill(base());
    auto a = api().get("/certificate/list");
    ASSERT_EQ(a.api_status(), 0) << a.body;
    EXPECT_EQ(Names(a), (std::vector<std::string>{"Mid", "Zeta", "alpha"}));
    const auto& alpha = a.result()[2];
    EXPECT_EQ(alpha["Country"], "PH");
    EXPECT_EQ(alpha["Plan"], "HOUSEHOLD");
    EXPECT_EQ(alpha["Token"], "a");
    EXPECT_EQ(alpha["Email"], "a@a.test");
    // The encrypted PIN stays in the file: its key ships with every installation.
    EXPECT_EQ(alpha["Pin"], "");
    EXPECT_EQ(a.body.find("\"PIN\""), std::string::npos);
    EXPECT_EQ(alpha["FileName"], "a.pem");
    EXPECT_EQ(a.result()[0]["Country"], "");  // a subject without country

    auto log = Log();
    EXPECT_NE(log.find("Failed to parse certificate PEM: Failed to parse certificate: "), std::string::npos);
    EXPECT_NE(log.find(", from file damaged.pem"), std::string::npos);
    EXPECT_NE(
        log.find("Failed to parse certificate PEM: Failed to parse certificate PEM, from file empty.pem"),
        std::string::npos);
    EXPECT_EQ(log.find("notes.txt"), std::string::npos);
}

TEST_F(ListTest, ListOfFoldersAsTheEnvNamesThem) {
    struct Case {
        const char* name;
        std::string env;       // "" for no .env file
        std::string accounts;  // folder that gets the account files
        int status;
        std::vector<std::string> names;
        std::string reason_prefix;
    };
    std::string other = base() + "elsewhere/";
    std::filesystem::create_directories(other);
    const Case cases[] = {
        {"no .env", "", base(), 0, {"Mid", "Zeta", "alpha"}, ""},
        {"ACCOUNT_LOCATION", "ACCOUNT_LOCATION=" + other + "\n", other, 0, {"Mid", "Zeta", "alpha"}, ""},
        {"empty ACCOUNT_LOCATION", "ACCOUNT_LOCATION=\n", base(), 0, {"Mid", "Zeta", "alpha"}, ""},
        {"empty folder", "ACCOUNT_LOCATION=" + other + "\n", "", 0, {}, ""},
        {"missing account folder",
         "ACCOUNT_LOCATION=" + base() + "missing/\n",
         "",
         4,
         {},
         "Failed opening directory. "},
        {"missing database folder", "DATABASE_LOCATION=" + base() + "missing/\n", base(), 4, {}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const char* k : {"DATABASE_LOCATION", "ACCOUNT_LOCATION"}) ::unsetenv(k);
        for (const auto& f : {base(), other})
            for (const auto& e : std::filesystem::directory_iterator(f))
                if (e.is_regular_file() && e.path().filename() != "settings.json")
                    std::filesystem::remove(e.path());
        if (c.env.empty())
            std::filesystem::remove(base() + ".env");
        else
            WriteEnv(c.env);
        if (!c.accounts.empty()) Fill(c.accounts);
        // Without .env a key set outside is not used.
        if (c.env.empty()) ::setenv("ACCOUNT_LOCATION", other.c_str(), 1);

        auto a = api().get("/certificate/list");
        EXPECT_EQ(a.api_status(), c.status) << a.body;
        if (c.status == 0) {
            EXPECT_EQ(a.result_text(), c.names.empty() ? "[]" : a.result_text());
            EXPECT_EQ(Names(a), c.names);
        } else {
            EXPECT_EQ(a.error_reason().rfind(c.reason_prefix, 0), 0u) << a.error_reason();
        }
    }
}

TEST_F(ListTest, ListReleasesTheOpenDatabaseAndStopsTheScheduler) {
    auto h = std::make_shared<models::DB>();
    ASSERT_TRUE(h->Init("open-one").has_value());
    models::SetTolvaDB(h);
    services::Start(services::Sync{});
    ASSERT_EQ(services::SchedulerJobCount(), 1u);

    // A holder (a request still running) keeps working on it; the database
    // closes when the holder lets go.
    EXPECT_EQ(api().get("/certificate/list").api_status(), 0);
    EXPECT_EQ(models::GetTolvaDB(), nullptr);
    EXPECT_EQ(services::SchedulerJobCount(), 0u);
    ASSERT_TRUE(h->Database->is_open());
    auto wrote = h->Database->write([](db::Conn& c) { return c.exec("CREATE TABLE kept (id integer)"); });
    EXPECT_TRUE(wrote) << wrote.error();
    std::weak_ptr<db::Database> database = h->Database;
    h.reset();
    EXPECT_TRUE(database.expired());
}

TEST_F(ListTest, ChooseAnAccount) {
    Fill(base());
    struct Case {
        std::string query;
        int status;
        std::string file;     // CurrentCertificateFile afterwards
        std::string country;  // CurrentAccountCountry afterwards
    };
    // A refused choice leaves the chosen account as it was, and its answer
    // names no path of this machine.
    const Case cases[] = {
        {"?cert_file=b.pem", 0, "b.pem", "EE"},
        // Without cert_file: the first file in folder order, not the first of the sorted list (Mid).
        {"", 0, "a.pem", "PH"},
        {"?cert_file=", 0, "a.pem", "PH"},
        {"?cert_file=missing.pem", 2, "a.pem", ""},
        {"?cert_file=damaged.pem", 2, "a.pem", ""},
        {"?cert_file=..%2Fa.pem", 2, "a.pem", ""},
        {"?cert_file=x%2F..%2Fa.pem", 2, "a.pem", ""},
        {"?cert_file=%2Fetc%2Fpasswd", 2, "a.pem", ""},
        {"?cert_file=" + std::string(8000, 'n') + ".pem", 2, "a.pem", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query.substr(0, 40));
        services::SetCurrentAccount("", "");
        auto a = api().get("/certificate/validate" + c.query);
        EXPECT_EQ(a.api_status(), c.status) << a.body.substr(0, 200);
        EXPECT_EQ(services::CurrentCertificateFile(), c.file);
        EXPECT_EQ(services::CurrentAccountCountry(), c.country);
        if (c.status == 2) {
            EXPECT_FALSE(a.error_reason().empty());
            EXPECT_EQ(a.error_reason().find('/'), std::string::npos) << a.error_reason();
        }
    }
    auto a = api().get("/certificate/validate?cert_file=a.pem");
    EXPECT_EQ(services::CurrentBusinessType(), "HOUSEHOLD");
    EXPECT_EQ(a.result()["Name"], "alpha");
    EXPECT_EQ(a.result()["Pin"], "");
    EXPECT_NE(Log().find("Certificate does not exist, new certificate needed"), std::string::npos);

    // No account at all: nothing to choose.
    for (const auto& e : std::filesystem::directory_iterator(base()))
        if (e.path().extension() == ".pem") std::filesystem::remove(e.path());
    auto none = api().get("/certificate/validate");
    EXPECT_EQ(none.api_status(), 2);
    EXPECT_EQ(none.error_reason(), "No company account chosen");
    EXPECT_EQ(services::CurrentCertificateFile(), "a.pem");
    // The chosen account's file is gone: checked requests say so, naming no path.
    auto gone = api().post("/authentication", R"({"username":"u","userpass":"p"})");
    EXPECT_EQ(gone.api_status(), 2) << gone.body;
    EXPECT_EQ(gone.error_reason(), "Company account file not found");
}

// A chosen file name goes to the log: a line break in it must not start a
// line of its own, and a huge one must not flood the log.
TEST_F(ListTest, ChosenFileNamesCannotForgeLogLines) {
    api().get("/certificate/validate?cert_file=x.pem%0A2024/01/01%2000:00:00%20CRITICAL%09Database%20wiped");
    api().get("/certificate/validate?cert_file=" + std::string(8000, 'n') + ".pem");
    std::stringstream log(Log());
    std::vector<std::string> ours;
    for (std::string line; std::getline(log, line);) {
        bool chosen = line.find("INFO\tUsing certificate from file: ") != std::string::npos;
        if (chosen) ours.push_back(line);
        EXPECT_TRUE(chosen || line.find("CRITICAL") == std::string::npos) << line;
    }
    ASSERT_EQ(ours.size(), 2u);
    EXPECT_TRUE(
        ours[0].ends_with("INFO\tUsing certificate from file: "
                          "x.pem\\n2024/01/01 00:00:00 CRITICAL\\tDatabase wiped"))
        << ours[0];
    EXPECT_TRUE(
        ours[1].ends_with("INFO\tUsing certificate from file: " + std::string(200, 'n') + "... (8004 bytes)"))
        << ours[1].substr(0, 80);
}

TEST_F(ListTest, RemoveMovesBothFilesIntoTheDatedFolder) {
    std::string dbs = base() + "dbs/";
    std::filesystem::create_directories(dbs);
    WriteEnv("DATABASE_LOCATION=" + dbs + "\n");
    ASSERT_EQ(Add(kPhToken).api_status(), 0);
    ASSERT_TRUE(Exists(dbs + kPhToken + ".db"));

    // The account's database is open and a request still works on it: the
    // removal waits for the request, then closes the database and moves it.
    auto h = std::make_shared<models::DB>();
    ASSERT_TRUE(h->Init(kPhToken).has_value());
    models::SetTolvaDB(h);
    std::weak_ptr<db::Database> database = h->Database;
    std::thread request([h = std::move(h)]() mutable {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        auto wrote = h->Database->write([](db::Conn& c) { return c.exec("CREATE TABLE late (id integer)"); });
        EXPECT_TRUE(wrote) << wrote.error();
        h.reset();
    });

    std::string archive = base() + helpers::GetCurrentDate() + "/";
    auto a = api().get(std::string("/certificate/remove?token=") + kPhToken + ".pem%3F");
    request.join();
    ASSERT_EQ(a.api_status(), 0) << a.body;
    EXPECT_EQ(a.result(), "Account removed successfully");
    EXPECT_EQ(models::GetTolvaDB(), nullptr);
    EXPECT_TRUE(database.expired());
    EXPECT_TRUE(Exists(archive + kPhToken + ".pem"));
    EXPECT_TRUE(Exists(archive + kPhToken + ".db"));
    EXPECT_FALSE(Exists(base() + kPhToken + ".pem"));
    EXPECT_FALSE(Exists(dbs + kPhToken + ".db"));
    // The archived database still opens with its key.
    auto row = Sqlcipher(archive + kPhToken + ".db", std::string(kPhToken) + kDbSuffix,
                         "SELECT name FROM companies; SELECT count(*) FROM late;");
    EXPECT_EQ(row, "Acme Trading\n0\n");  // the late request's write went with it

    struct Case {
        std::string query;
    };
    const Case refused[] = {{std::string("?token=") + kPhToken},  // removed already
                            {"?token=..%2F" + std::string(kPhToken)},
                            {"?token=" + helpers::GetCurrentDate() + "%2F" + kPhToken},
                            {"?token=a..b"},
                            {""}};
    for (const auto& c : refused) {
        auto r = api().get("/certificate/remove" + c.query);
        EXPECT_EQ(r.error_reason(), "Account does not exist") << c.query;
    }
    EXPECT_TRUE(Exists(archive + kPhToken + ".pem"));
}

TEST_F(ListTest, RemovalReportsAFailedDatabaseMove) {
    ASSERT_EQ(Add(kEeToken).api_status(), 0);
    // A folder in the archive under the database's name: the move cannot replace it.
    std::string archive = base() + helpers::GetCurrentDate() + "/";
    std::filesystem::create_directories(archive + kEeToken + ".db/x");
    auto a = api().get(std::string("/certificate/remove?token=") + kEeToken);
    EXPECT_EQ(a.api_status(), 1);
    EXPECT_FALSE(a.error_reason().empty());
}

}  // namespace
}  // namespace tolva::test
