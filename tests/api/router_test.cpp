// The router alone: patterns, order, 404/405, middlewares, errors.
#include "api/http/router.h"

#include <gtest/gtest.h>

#include <fstream>
#include <new>
#include <stdexcept>

#include "api/helpers/log.h"
#include "api/helpers/nlohmann_json.h"
#include "tests/support/test_api.h"

using tolva::api::Request;
using tolva::api::Response;
using tolva::api::Router;

namespace {

struct Call {
    std::string method, path;
};

// Dispatches directly, without a server or socket, and with no headers set. A test that needs a
// header has to build its own Request.
Response run(const Router& r, const std::string& method, const std::string& path) {
    Request req;
    req.method = method;
    req.path = path;
    Response res;
    r.dispatch(req, res);
    return res;
}

// Each handler answers its name and the variables it saw.
tolva::api::Handler named(std::string name) {
    // The name is captured by value because the handler outlives the call that made it; a
    // reference to the parameter would dangle.
    return [name](Request& q, Response& s) {
        std::string out = name;
        // The variables come out sorted by name, not in path order, so /periods/2024/03 answers
        // "month=03 year=2024".
        for (const auto& [k, v] : q.vars) out += " " + k + "=" + v;
        s.body = out;
    };
}

}  // namespace

// The first registered route that fits both path and method wins. The path /accounts/42 fits both
// {id:[0-9]+} and {name}, and the earlier one answers. Moving the {name} route up would change the
// expected bodies for "42" and "tree".
TEST(Router, MatchesPatternsInRegistrationOrder) {
    Router r;
    r.get("/", named("root"));
    r.get("/accounts", named("list"));
    r.get("/accounts/{id:[0-9]+}", named("get"));
    r.put("/accounts/{id:[0-9]+}", named("update"));
    r.get("/accounts/tree", named("tree"));
    r.get("/accounts/{name}", named("byname"));
    r.get("/reports/{name:[a-z0-9_]+$}", named("report"));
    // The expressions contain braces of their own, so the parser of patterns must not end a
    // variable at the first closing brace: {year:[0-9]{4}} is one variable.
    r.get("/periods/{year:[0-9]{4}}/{month:[0-9]{2}}", named("period"));
    r.get("/db/restore/{filename:[0-9]+}", named("restore"));
    r.get("/{any}/x", named("open"));
    r.any("/notifications", named("events"));
    // Dozens of other first segments must not disturb the lookup.
    for (int i = 0; i < 300; ++i) r.get("/svc" + std::to_string(i) + "/{id:[0-9]+}", named("svc"));

    struct Case {
        std::string method, path;
        int status;
        std::string body;
    } cases[] = {
        {"GET", "/", 200, "root"},
        {"GET", "/accounts", 200, "list"},
        {"GET", "/accounts/42", 200, "get id=42"},
        {"PUT", "/accounts/42", 200, "update id=42"},
        {"GET", "/accounts/tree", 200, "tree"},            // before the catch-all variable
        {"GET", "/accounts/abc", 200, "byname name=abc"},  // [0-9]+ does not match
        {"GET", "/accounts/", 404, "404 page not found\n"},
        {"GET", "/accounts/1/2", 404, "404 page not found\n"},
        {"GET", "/reports/ssc_2", 200, "report name=ssc_2"},
        {"GET", "/reports/SSC", 404, "404 page not found\n"},
        {"GET", "/periods/2024/03", 200, "period month=03 year=2024"},
        {"GET", "/periods/24/03", 404, "404 page not found\n"},
        {"GET", "/db/restore/1700000000", 200, "restore filename=1700000000"},
        {"GET", "/zz/x", 200, "open any=zz"},
        {"GET", "/svc299/7", 200, "svc id=7"},
        {"DELETE", "/notifications", 200, "events"},
        {"POST", "/accounts/5", 405, ""},  // path known, method not
        {"POST", "/", 405, ""},
        {"GET", "/nothing", 404, "404 page not found\n"},
    };
    for (const auto& c : cases) {
        auto res = run(r, c.method, c.path);
        EXPECT_EQ(res.status, c.status) << c.method << " " << c.path;
        EXPECT_EQ(res.body, c.body) << c.method << " " << c.path;
    }
    // The path is asked about without a method, so a route of any method is enough. The second
    // path has one segment too many for the routes above.
    EXPECT_TRUE(r.has_path("/accounts/9"));
    EXPECT_FALSE(r.has_path("/accounts/9/9"));
}

// Methods as HTTP has them: HEAD wherever a reading GET is served, 405 and OPTIONS
// naming the methods a path is served with, OPTIONS "*" those of the server.
TEST(Router, HeadOptionsAndTheAllowedMethods) {
    Router r;
    std::vector<std::string> seen;  // the method middlewares and handlers saw
    // This records the method as the middleware sees it. For a HEAD served by a reading GET that
    // is already "GET", so method checks in middlewares and handlers treat the two alike.
    r.use([&](Request& q, Response&) {
        seen.push_back("middleware " + q.method);
        return true;
    });
    r.get_reading("/accounts", named("list"));
    r.post("/accounts", named("add"));
    r.get_reading("/accounts/{id:[0-9]+}", named("get"));
    r.get("/accounts/close/{id:[0-9]+}", named("close"));  // a GET that acts
    r.put("/accounts/{id:[0-9]+}", named("update"));
    r.del("/accounts/{id:[0-9]+}", named("delete"));
    r.post("/login", named("login"));
    // HEAD is registered before GET here, yet the Allow list names GET first. The order of that
    // list is fixed: for "*" DELETE also comes after PATCH, though it was registered earlier, and
    // the unusual PURGE follows the common methods.
    r.add("HEAD", "/probe", named("probe head"));
    r.get("/probe", named("probe get"));
    r.add("PATCH", "/odd", named("odd"));
    r.add("PURGE", "/odd", named("purge"));
    r.any("/notifications", named("events"));

    struct Case {
        std::string method, path;
        int status;
        // An empty allow expects no methods in the header. An empty seen expects that no
        // middleware ran, which holds for the 404s, the 405s and the OPTIONS requests the router
        // answers itself.
        std::string body, allow, seen;
    } cases[] = {
        {"HEAD", "/accounts", 200, "list", "", "GET"},
        {"HEAD", "/accounts/7", 200, "get id=7", "", "GET"},
        {"HEAD", "/probe", 200, "probe head", "", "HEAD"},  // a route of its own comes first
        {"HEAD", "/notifications", 200, "events", "", "HEAD"},
        {"HEAD", "/login", 405, "", "POST, OPTIONS", ""},
        {"HEAD", "/accounts/close/7", 405, "", "GET, OPTIONS", ""},  // a HEAD must not act
        {"GET", "/accounts/close/7", 200, "close id=7", "", "GET"},
        {"OPTIONS", "/accounts/close/7", 200, "", "GET, OPTIONS", ""},
        {"HEAD", "/nothing", 404, "404 page not found\n", "", ""},
        {"POST", "/accounts/7", 405, "", "GET, HEAD, PUT, DELETE, OPTIONS", ""},
        {"PUT", "/accounts", 405, "", "GET, HEAD, POST, OPTIONS", ""},
        {"GET", "/login", 405, "", "POST, OPTIONS", ""},
        {"GET", "/odd", 405, "", "PATCH, PURGE, OPTIONS", ""},
        {"OPTIONS", "/accounts/7", 200, "", "GET, HEAD, PUT, DELETE, OPTIONS", ""},
        {"OPTIONS", "/probe", 200, "", "GET, HEAD, OPTIONS", ""},
        {"OPTIONS", "/notifications", 200, "events", "", "OPTIONS"},  // served by its route
        {"OPTIONS", "/nothing", 404, "404 page not found\n", "", ""},
        {"OPTIONS", "*", 200, "", "GET, HEAD, POST, PUT, PATCH, DELETE, PURGE, OPTIONS", ""},
        {"GET", "*", 404, "404 page not found\n", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method + " " + c.path);
        // The list is shared by all rows, so it has to be emptied before each dispatch or the
        // calls of earlier rows would count too.
        seen.clear();
        auto res = run(r, c.method, c.path);
        EXPECT_EQ(res.status, c.status);
        EXPECT_EQ(res.body, c.body);
        EXPECT_EQ(res.header("Allow"), c.allow);
        EXPECT_EQ(seen, c.seen.empty() ? std::vector<std::string>{}
                                       : std::vector<std::string>{"middleware " + c.seen});
    }
}

TEST(Router, MiddlewaresRunInOrderOnlyForMatchedRoutes) {
    Router r;
    std::vector<std::string> seen;
    // The route is registered before the middlewares and they still run for it, so use applies to
    // the whole router and not only to routes added later.
    r.get("/open", [&](Request&, Response& s) {
        seen.push_back("handler");
        s.body = "ok";
    });
    r.use([&](Request&, Response&) {
        seen.push_back("JWTValidate");
        return true;
    });
    r.use([&](Request& q, Response& s) {
        seen.push_back("CertificateValidation");
        // The test sends this header as "x-stop", so the lookup must ignore letter case.
        if (q.header("X-Stop") == "1") {
            s.body = "stopped";
            // Returning false ends the chain: neither RoleValidate nor the handler runs, and the
            // body written here is the answer.
            return false;
        }
        return true;
    });
    r.use([&](Request&, Response&) {
        seen.push_back("RoleValidate");
        return true;
    });

    // Neither a 404 nor a 405 may reach a middleware. The check for an empty list after both calls
    // relies on nothing having been dispatched before them.
    EXPECT_EQ(run(r, "GET", "/missing").status, 404);
    EXPECT_EQ(run(r, "POST", "/open").status, 405);
    EXPECT_TRUE(seen.empty());

    EXPECT_EQ(run(r, "GET", "/open").body, "ok");
    EXPECT_EQ(seen,
              (std::vector<std::string>{"JWTValidate", "CertificateValidation", "RoleValidate", "handler"}));

    seen.clear();
    Request req;
    req.method = "GET";
    req.path = "/open";
    req.headers.emplace("x-stop", "1");
    Response res;
    r.dispatch(req, res);
    EXPECT_EQ(res.body, "stopped");
    EXPECT_EQ(seen, (std::vector<std::string>{"JWTValidate", "CertificateValidation"}));
}

TEST(Router, StateKeptUntilHandledEndsWhenTheHandlerReturns) {
    // What a middleware keeps for the handler's thread (a held read) is gone
    // once the handler returns or throws, before a stream runs, while the
    // request itself lives on.
    Router r;
    // A weak pointer watches the object without keeping it alive, so it expires exactly when the
    // last owner, the entry in until_handled, is gone.
    std::weak_ptr<int> kept;
    r.use([&](Request& q, Response&) {
        auto p = std::make_shared<int>(1);
        kept = p;
        q.until_handled.push_back(std::move(p));
        return true;
    });
    // Both flags start at the opposite of what is expected at the end, so a handler or stream that
    // did not run at all would fail the test.
    bool during = false, in_stream = true;
    r.get("/stream", [&](Request&, Response& s) {
        during = !kept.expired();
        s.stream = [&](tolva::api::StreamSink&) { in_stream = !kept.expired(); };
    });
    r.get("/throw", [](Request&, Response&) { throw std::runtime_error("boom"); });
    tolva::test::TestApi api(tolva::test::TestApi::Options{.start = false});  // the log in a file of its own
    for (const char* path : {"/stream", "/throw"}) {
        Request req;
        req.method = "GET";
        req.path = path;
        Response res;
        r.dispatch(req, res);
        // The request is still in scope here, so the object can only be gone because dispatch
        // emptied the list. The second path checks the same after an exception.
        EXPECT_TRUE(kept.expired()) << path;
        EXPECT_TRUE(req.until_handled.empty()) << path;
        // Only /stream sets a stream. Dispatch merely stores it, and the test runs it by hand
        // afterwards, as a server would once the handler has returned.
        if (res.stream) {
            tolva::api::StreamSink sink;
            res.stream(sink);
        }
    }
    EXPECT_TRUE(during);
    EXPECT_FALSE(in_stream);
}

TEST(Router, ThrowingHandlerAnswersAnErrorEnvelope) {
    tolva::test::TestApi api(tolva::test::TestApi::Options{.start = false});  // the log in a file of its own
    Router r;
    r.get("/boom", [](Request&, Response& s) {
        // The half-written body must be dropped when the handler throws. If it stayed in front of
        // the envelope, the JSON parse below would fail.
        s.body = "half";
        throw std::runtime_error("disk on fire");
    });
    r.get("/full", [](Request&, Response&) { throw std::bad_alloc(); });
    // An int is not derived from std::exception, so catching that type alone would let it escape
    // from dispatch.
    r.get("/odd", [](Request&, Response&) { throw 42; });
    for (const char* path : {"/boom", "/full", "/odd"}) {
        auto res = run(r, "GET", path);
        EXPECT_EQ(res.status, 200);
        auto j = nlohmann::json::parse(res.body);
        EXPECT_EQ(j["status"], 1);
        // What went wrong inside is the log's, not the caller's.
        EXPECT_EQ(j["errorReason"], "Unexpected error") << path;
        EXPECT_EQ(res.header("Content-Type"), "application/json");
    }
    // The lines must be in the file before it is read, so the flush has to come first.
    tolva::helpers::FlushLog();
    std::ifstream in(tolva::helpers::LogFilePath());
    std::string log((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(log.find("ERROR\tRequest GET /boom failed: disk on fire\n"), std::string::npos) << log;
    EXPECT_NE(log.find("ERROR\tRequest GET /full failed: std::bad_alloc\n"), std::string::npos);
    EXPECT_NE(log.find("ERROR\tRequest GET /odd failed: not a standard exception\n"), std::string::npos);
}

TEST(Router, NumericVariableOverflowIsNoNumber) {
    Request q;
    q.vars["id"] = "42";
    EXPECT_EQ(q.var_int("id"), 42);
    // Twenty nines exceed even an unsigned 64-bit integer, though the digits would pass a pattern
    // like [0-9]+. The result must be empty, not a wrapped or clamped number that could name
    // another record. A missing variable gives the same empty result.
    q.vars["id"] = "99999999999999999999";
    EXPECT_EQ(q.var_int("id"), std::nullopt);
    EXPECT_EQ(q.var_int("missing"), std::nullopt);
}
