// Methods as RFC 9110 writes them, over the wire of the real API: HEAD
// wherever GET is served (the GET's status and fields, no body), 405 and
// OPTIONS with Allow, OPTIONS "*", and no body in any refusal of a HEAD.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "api/crypto/certificate.h"
#include "api/db/sqlite.h"
#include "api/models/db.h"
#include "api/services/auth/certificates.h"
#include "tests/support/company_fixture.h"
#include "tests/support/raw_connection.h"

using namespace std::chrono_literals;

using tolva::test::RawConnection;

namespace {

// A path that a route's pattern matches: each variable filled with a value
// its expression admits (checked by the router).
std::string SamplePath(const std::string& pattern) {
    std::string out;
    for (size_t i = 0; i < pattern.size();) {
        if (pattern[i] != '{') {
            out += pattern[i++];
            continue;
        }
        size_t depth = 0, close = i;
        for (; close < pattern.size(); ++close) {
            if (pattern[close] == '{') ++depth;
            if (pattern[close] == '}' && --depth == 0) break;
        }
        const std::string inner = pattern.substr(i + 1, close - i - 1);
        const std::string name = inner.substr(0, inner.find(':'));
        const std::string re = inner.find(':') == std::string::npos ? "" : inner.substr(inner.find(':') + 1);
        if (name == "year")
            out += "2024";
        else if (re.find("{2}") != std::string::npos) out += "03";
        else if (re.find("0-9.") != std::string::npos) out += "0.0.0";  // a version no newer than any
        else if (re.find("0-9") != std::string::npos) out += name == "month" ? "3" : "1";
        else if (re.find("A-Z") != std::string::npos) out += "X";
        else out += "x";
        i = close + 1;
    }
    return out;
}

}  // namespace

class HttpMethods : public tolva::test::CompanyTest {
  protected:
    void SetUp() override {
        OpenCompany({.account = "http-methods", .name = "Methods Test"});
        if (HasFatalFailure()) return;
        admin_id_ = AddUser("admin", 1);
        admin_token_ = TokenFor(admin_id_, "admin");
        host_ = "Host: 127.0.0.1:" + std::to_string(api().port()) + "\r\n";
    }
    std::string Ask(const std::string& method, const std::string& path, const std::string& extra = "") {
        return method + " " + path + " HTTP/1.1\r\n" + host_ + "Authorization: Bearer " + admin_token_ + "\r\n" +
               extra + "\r\n";
    }
    std::string host_;
};

// Every GET route of the table answers HEAD with the GET's status and
// fields, its Content-Length that of the GET's body, and no byte of a body:
// the request pipelined after the HEAD is answered right after its head.
// A GET route not declared as reading (a confirmation, a restore, a
// removal) is refused HEAD: a HEAD changes nothing.
TEST_F(HttpMethods, HeadAnswersEveryGetRouteAsItsGetWithoutABody) {
    size_t routes = 0, compared = 0, acting = 0;
    for (const auto& route : api().api().router().routes()) {
        if (route.method != "GET") continue;
        const std::string path = SamplePath(route.pattern);
        SCOPED_TRACE(route.pattern + " as " + path);
        ASSERT_TRUE(api().api().router().has_path(path));
        ++routes;
        if (!route.reads) {
            ++acting;
            RawConnection c(api().port());
            ASSERT_TRUE(c.send(Ask("HEAD", path) + Ask("GET", "/appmenu")));
            const tolva::test::RawAnswer head = c.read(true);
            EXPECT_EQ(head.status, 405) << head.head;
            EXPECT_EQ(head.field("Allow"), "GET, OPTIONS") << head.head;
            EXPECT_EQ(head.field("Content-Length"), "0") << head.head;
            EXPECT_EQ(c.read(false).status, 200);
            continue;
        }
        RawConnection c(api().port());
        ASSERT_TRUE(c.send(Ask("HEAD", path) + Ask("GET", path)));
        const tolva::test::RawAnswer head = c.read(true);
        ASSERT_NE(head.status, 0);
        if (head.field("Connection") == "close") {
            // Nothing follows an answer that closes: no body, no next answer.
            EXPECT_TRUE(c.closed_within(2000ms));
            EXPECT_EQ(c.received(), "");
            continue;
        }
        const std::string after = c.rest(5000ms);
        EXPECT_TRUE(after.starts_with("HTTP/1.1 ")) << after.substr(0, 80);
        const tolva::test::RawAnswer get = c.read(false);
        ASSERT_NE(get.status, 0);
        ++compared;
        EXPECT_EQ(head.status, get.status);
        EXPECT_EQ(head.fields, get.fields) << head.head << "\n" << get.head;
        if (get.field("Transfer-Encoding").empty()) {
            EXPECT_EQ(head.field("Content-Length"), std::to_string(get.body.size()));
        }
    }
    // The table's GET routes, not a handful.
    EXPECT_GT(routes, 100u);
    EXPECT_GT(acting, 20u);  // the confirmations, restores of defaults, removals...
    EXPECT_EQ(compared + acting, routes);
}

// A 405 names the methods its path is served with, HEAD with GET and OPTIONS
// always; OPTIONS on a path answers that Allow, OPTIONS "*" the server's; a
// cross-origin preflight is still answered as one.
TEST_F(HttpMethods, AllowNamesTheMethodsOfAPath) {
    struct Case {
        std::string request;
        int status;
        std::string allow;
    } cases[] = {
        {Ask("POST", "/appmenu", "Content-Length: 0\r\n"), 405, "GET, HEAD, OPTIONS"},
        {Ask("DELETE", "/appmenu"), 405, "GET, HEAD, OPTIONS"},
        {Ask("PATCH", "/appmenu"), 405, "GET, HEAD, OPTIONS"},
        {Ask("GET", "/authentication/reset"), 405, "POST, OPTIONS"},
        {Ask("HEAD", "/authentication/reset"), 405, "POST, OPTIONS"},
        {Ask("HEAD", "/db/restore/1"), 405, "GET, OPTIONS"},
        {Ask("HEAD", "/payroll/confirm/1"), 405, "GET, OPTIONS"},
        {Ask("OPTIONS", "/certificate/remove"), 200, "GET, OPTIONS"},
        {Ask("OPTIONS", "/appmenu"), 200, "GET, HEAD, OPTIONS"},
        {Ask("OPTIONS", "/department/1"), 200, "GET, HEAD, PUT, DELETE, OPTIONS"},
        {Ask("OPTIONS", "*"), 200, "GET, HEAD, POST, PUT, DELETE, OPTIONS"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request.substr(0, c.request.find('\r')));
        const bool is_head = c.request.starts_with("HEAD");
        RawConnection conn(api().port());
        ASSERT_TRUE(conn.send(c.request + Ask("GET", "/appmenu")));
        const tolva::test::RawAnswer w = conn.read(is_head);
        EXPECT_EQ(w.status, c.status) << w.head;
        EXPECT_EQ(w.field("Allow"), c.allow) << w.head;
        if (c.request.starts_with("OPTIONS")) {
            EXPECT_EQ(w.field("Content-Length"), "0") << w.head;
        }
        EXPECT_EQ(w.body, "");
        // The connection goes on with the request after it.
        EXPECT_EQ(conn.read(false).status, 200);
    }
    auto preflight = api().request(
        "OPTIONS", "/appmenu", "", {{"Origin", "http://localhost:3001"}, {"Access-Control-Request-Method", "GET"}});
    EXPECT_EQ(preflight.status, 200);
    EXPECT_EQ(preflight.header("Access-Control-Allow-Origin"), "http://localhost:3001");
    EXPECT_EQ(preflight.header("Access-Control-Allow-Methods"), "GET");
}

// Whatever refuses a HEAD (the router, the host or origin checks, the
// reader of the request) sends the refusal's head without its body.
TEST_F(HttpMethods, ARefusalOfAHeadCarriesNoBody) {
    const std::string port = std::to_string(api().port());
    struct Case {
        std::string name, request;
        int status;
        bool closes;
    } cases[] = {
        {"no route", Ask("HEAD", "/nothing/here"), 404, false},
        {"no token", "HEAD /department HTTP/1.1\r\n" + host_ + "\r\n", 200, false},
        {"a foreign host", "HEAD /appmenu HTTP/1.1\r\nHost: evil.test:" + port + "\r\n\r\n", 200, false},
        {"another site", Ask("HEAD", "/appmenu", "Sec-Fetch-Site: cross-site\r\n"), 200, false},
        {"no host", "HEAD /appmenu HTTP/1.1\r\n\r\n", 400, true},
        {"two hosts", "HEAD /appmenu HTTP/1.1\r\n" + host_ + host_ + "\r\n", 400, true},
        {"two lengths", Ask("HEAD", "/appmenu", "Content-Length: 1\r\nContent-Length: 2\r\n"), 400, true},
        {"malformed chunks", Ask("HEAD", "/appmenu", "Transfer-Encoding: chunked\r\n") + "zz\r\n\r\n", 400, true},
        {"a body too large", Ask("HEAD", "/appmenu", "Content-Length: 999999999999\r\n"), 413, true},
        {"a refused request line", "HEAD /appmenu HTTP/2.0\r\n" + host_ + "\r\n", 505, true},
        {"a port there is not", "HEAD /appmenu HTTP/1.1\r\nHost: 127.0.0.1:99999\r\n\r\n", 400, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RawConnection conn(api().port());
        ASSERT_TRUE(conn.send(c.request + Ask("GET", "/appmenu")));
        const tolva::test::RawAnswer w = conn.read(true);
        EXPECT_EQ(w.status, c.status) << w.head;
        // The length is that of the body a GET would have had.
        EXPECT_NE(w.field("Content-Length"), "0") << w.head;
        if (c.closes) {
            EXPECT_EQ(w.field("Connection"), "close");
            EXPECT_TRUE(conn.closed_within(2000ms));
            EXPECT_EQ(conn.received(), "");
        } else {
            EXPECT_TRUE(conn.rest(5000ms).starts_with("HTTP/1.1 200 ")) << conn.rest(0ms).substr(0, 80);
            EXPECT_EQ(conn.read(false).status, 200);
        }
    }
}

namespace {

// Every row of every table of the company database, as SQLite reads them,
// by table.
std::map<std::string, std::string> Contents(tolva::db::Database& database) {
    std::map<std::string, std::string> out;
    auto read = database.read([&](tolva::db::Conn& c) -> tolva::db::Status {
        auto tables = c.prepare("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name");
        if (!tables) return std::unexpected(tables.error());
        for (;;) {
            auto more = tables->step();
            if (!more) return std::unexpected(more.error());
            if (!*more) return {};
            const std::string name = tables->text(0);
            auto rows = c.prepare("SELECT * FROM \"" + name + "\" ORDER BY rowid");
            if (!rows) rows = c.prepare("SELECT * FROM \"" + name + "\"");
            if (!rows) return std::unexpected(rows.error());
            std::string& text = out[name];
            while (true) {
                auto row = rows->step();
                if (!row) return std::unexpected(row.error());
                if (!*row) break;
                for (int i = 0; i < rows->column_count(); ++i)
                    text += (rows->is_null(i) ? std::string("NULL") : "'" + rows->text(i) + "'") + ",";
                text += "\n";
            }
        }
    });
    EXPECT_TRUE(read) << read.error();
    return out;
}

}  // namespace

// A HEAD changes nothing on any GET route of the table, acting ones
// included, against a company with a record behind each id that an acting
// GET would change (a payroll run to confirm, a time record to reject, a
// stocktaking and an expense report to confirm, a deleted VAT code to
// restore, a second account to choose): the database's every row and the
// chosen account are the same after each HEAD as before it.
TEST_F(HttpMethods, AHeadChangesNothingOnAnyGetRoute) {
    Sql("INSERT INTO payrolls (id, month_covered, cut_off, year, month, date_start, date_end) "
        "VALUES (1, 3, 1, 2024, 3, '2024-03-01', '2024-03-15')");
    Sql("INSERT INTO time_attendances (id, staff_id, date, hours, status) VALUES (1, 1, '2024-03-04', 8, "
        "'')");
    Sql("INSERT INTO stocktakings (id, number, date, status) VALUES (1, 'C-1', '2024-03-04', 'D')");
    Sql("INSERT INTO expense_reports (id, number, date, status, currency_rate) VALUES (1, 'E-1', "
        "'2024-03-04', "
        "'D', 1)");
    Sql("INSERT INTO vat_codes (id, code, description, deleted) VALUES (1, 'X1', 'gone', '2024-03-01 "
        "00:00:00')");
    auto issuer = tolva::helpers::AccountCertIssuer::Create("second issuer");
    ASSERT_TRUE(issuer.has_value());
    auto pem = issuer->Issue({.name = "Second Company", .country = "EE", .token = "second"});
    ASSERT_TRUE(pem.has_value());
    std::ofstream(api().base() + "second.pem") << *pem;
    const std::string chosen = tolva::services::CurrentCertificateFile();

    // One query for all: what the acting routes read to act.
    const std::string query =
        "?month_covered=3&cut_off=1&cert_file=second.pem&token=second&credit_account_id=1"
        "&year=2024&month=3";
    auto before = Contents(database());
    size_t heads = 0;
    for (const auto& route : api().api().router().routes()) {
        if (route.method != "GET") continue;
        const std::string path = SamplePath(route.pattern) + query;
        SCOPED_TRACE(route.pattern + " as " + path);
        RawConnection c(api().port());
        ASSERT_TRUE(c.send(Ask("HEAD", path, "Connection: close\r\n")));
        const tolva::test::RawAnswer head = c.read(true);
        ASSERT_NE(head.status, 0);
        EXPECT_EQ(head.status == 405, !route.reads) << head.head;
        EXPECT_TRUE(c.closed_within(10000ms));
        api().api().finish_after_work();
        ++heads;
        ASSERT_TRUE(tolva::models::GetTolvaDB()) << "the company database was closed";
        auto after = Contents(database());
        for (const auto& [table, rows] : after) EXPECT_TRUE(before[table] == rows) << table << " changed";
        EXPECT_EQ(before.size(), after.size());
        EXPECT_EQ(tolva::services::CurrentCertificateFile(), chosen);
        before = std::move(after);
    }
    EXPECT_GT(heads, 100u);
}
