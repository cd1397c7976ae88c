// The API through real HTTP: default answer, menu, router answers, cross-origin
// handling and the route table.
#include <gtest/gtest.h>

#include "tests/support/test_api.h"
#include "tests/support/text_match.h"

using tolva::test::TestApi;

TEST(Foundation, RootWithoutTokenAnswersTheTokenError) {
    // The bare path passes the token middleware like any other; with a valid
    // token it answers the default envelope (see the login tests).
    TestApi api;
    auto a = api.get("/");
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.header("Content-Type"), "application/json");
    EXPECT_EQ(a.header("Access-Control-Allow-Origin"), "");  // no page asked
    EXPECT_TRUE(tolva::test::RegexMatch(a.body,
                                        "\\{\"status\":1,\"timestamp\":\"[0-9]{4}-[0-9]{2}-[0-9]{2} "
                                        "[0-9]{2}:[0-9]{2}:[0-9]{2}\",\"errorReason\":\"Missing "
                                        "authentication token\",\"result\":null,"
                                        "\"total_pages\":0,\"signature\":\"\"\\}\n"))
        << a.body;
}

TEST(Foundation, AppMenuIsTheFixedTreeWithoutSignature) {
    TestApi api;
    auto a = api.get("/appmenu");
    ASSERT_EQ(a.status, 200);
    EXPECT_EQ(a.api_status(), 0);
    EXPECT_EQ(a.signature(), "");
    EXPECT_EQ(a.json["total_pages"], 0);
    EXPECT_FALSE(a.json.contains("errorReason"));

    const auto& menu = a.result();
    ASSERT_EQ(menu.size(), 7u);
    std::vector<std::string> tops;
    size_t leaves = 0;
    for (const auto& top : menu) {
        tops.push_back(top["caption"]);
        EXPECT_EQ(top["type"], "");
        EXPECT_EQ(top["attribute"], "");
        EXPECT_EQ(top["is_disabled"], false);
        ASSERT_TRUE(top["submenu"].is_array());
        for (const auto& leaf : top["submenu"]) {
            ++leaves;
            EXPECT_TRUE(leaf["submenu"].is_null());
            EXPECT_EQ(leaf["is_disabled"], false);
            if (leaf["attribute"] == "separator") {
                EXPECT_EQ(leaf["caption"], "");
                EXPECT_EQ(leaf["type"], "role");
            }
        }
    }
    EXPECT_EQ(tops, (std::vector<std::string>{"Tolva", "File", "Edit", "Accounting", "Payroll", "Reports",
                                              "Help"}));
    EXPECT_EQ(leaves, 1u + 15 + 7 + 9 + 7 + 2 + 4);

    // Members in order, & escaped; a request later answers the same text.
    EXPECT_NE(a.body.find("{\"caption\":\"Tolva\",\"type\":\"\",\"attribute\":\"\",\"is_disabled\":false,"
                          "\"submenu\":[{\"caption\":\"Quit\",\"type\":\"role\",\"attribute\":\"quit\","
                          "\"is_disabled\":false,\"submenu\":null}]}"),
              std::string::npos);
    EXPECT_NE(a.body.find(
                  "{\"caption\":\"Absences \\u0026 Tardies\",\"type\":\"route\",\"attribute\":\"/absences\""),
              std::string::npos);
    EXPECT_NE(a.body.find("\"caption\":\"New Weekly Activity\",\"type\":\"route\","
                          "\"attribute\":\"/staffactivitys/add/weekly\""),
              std::string::npos);
    EXPECT_EQ(api.get("/appmenu").result_text(), a.result_text());
}

TEST(Foundation, RouterAnswersPlain404And405) {
    TestApi api;
    auto missing = api.get("/no/such/path");
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.body, "404 page not found\n");
    EXPECT_TRUE(missing.json.is_null());

    auto wrong = api.post("/appmenu", "{}");
    EXPECT_EQ(wrong.status, 405);
    EXPECT_EQ(wrong.body, "");
    EXPECT_EQ(wrong.header("Allow"), "GET, HEAD, OPTIONS");

    EXPECT_EQ(api.del("/appmenu").status, 405);
    EXPECT_EQ(api.put("/", "{}").status, 405);
    // HEAD is served wherever GET is.
    auto head = api.request("HEAD", "/appmenu");
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.body, "");
}

TEST(Foundation, PreflightIsAnsweredBeforeRouterAndMiddlewares) {
    TestApi api(TestApi::Options{.start = false});
    int reached = 0;
    api.api().router().use([&](tolva::api::Request&, tolva::api::Response&) {
        ++reached;
        return true;
    });
    api.start();

    struct Case {
        std::string method, headers;
        bool admitted;
    } cases[] = {
        {"PUT", "Authorization, Content-Type", true},
        {"delete", "X-Requested-With", true},
        {"GET", "", true},
        {"PATCH", "Content-Type", false},
        {"PUT", "X-Secret", false},
    };
    for (const auto& c : cases) {
        std::multimap<std::string, std::string> h{{"Origin", "http://localhost:3001"},
                                                  {"Access-Control-Request-Method", c.method}};
        if (!c.headers.empty()) h.emplace("Access-Control-Request-Headers", c.headers);
        auto a = api.request("OPTIONS", "/accounts", "", h);
        EXPECT_EQ(a.status, 200) << c.method;
        EXPECT_EQ(a.body, "");
        if (c.admitted) {
            EXPECT_EQ(a.header("Access-Control-Allow-Origin"), "http://localhost:3001") << c.method;
            std::string upper = c.method;
            for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
            EXPECT_EQ(a.header("Access-Control-Allow-Methods"), upper);
            EXPECT_EQ(a.header("Access-Control-Allow-Headers"), c.headers);
        } else {
            EXPECT_EQ(a.header("Access-Control-Allow-Origin"), "") << c.method << " " << c.headers;
        }
    }
    EXPECT_EQ(reached, 0);

    // Actual cross-origin requests pass through and carry the origin header.
    auto a = api.request("GET", "/appmenu", "", {{"Origin", "http://localhost:3001"}});
    EXPECT_EQ(a.api_status(), 0);
    EXPECT_EQ(a.header("Access-Control-Allow-Origin"), "http://localhost:3001");
    EXPECT_EQ(a.header("Vary"), "Origin");
    EXPECT_EQ(reached, 1);
    // OPTIONS without an origin is no preflight: the router answers it with
    // the methods of the path, before the middlewares.
    auto options = api.request("OPTIONS", "/appmenu");
    EXPECT_EQ(options.status, 200);
    EXPECT_EQ(options.header("Allow"), "GET, HEAD, OPTIONS");
    EXPECT_EQ(reached, 1);
}
// Only the pages of the container server (the shell's pages) may call the
// API from a browser; any other web page gets no cross-origin header, so the
// browser keeps the answers from it, and its preflights are refused (in the
// envelope, like every refusal).
TEST(Foundation, CrossOriginAccessOnlyForTheContainerServersPages) {
    TestApi api(
        TestApi::Options{.settings = [](nlohmann::json& s) { s["container_address"] = "127.0.0.1:3101"; }});
    struct Case {
        std::string origin;
        bool admitted;
    } cases[] = {
        {"http://127.0.0.1:3101", true},   {"http://localhost:3101", true},
        {"http://127.0.0.1:3001", false},  // the default port, not this installation's
        {"https://127.0.0.1:3101", false}, {"http://127.0.0.1:3101.evil.test", false},
        {"http://evil.test", false},       {"null", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.origin);
        auto pre = api.request("OPTIONS", "/authentication/reset", "",
                               {{"Origin", c.origin},
                                {"Access-Control-Request-Method", "POST"},
                                {"Access-Control-Request-Headers", "Content-Type"}});
        EXPECT_EQ(pre.status, 200);
        EXPECT_EQ(pre.error_reason(), c.admitted ? "" : "Cross-origin request refused");
        EXPECT_EQ(pre.header("Access-Control-Allow-Origin"), c.admitted ? c.origin : "");
        EXPECT_EQ(pre.header("Access-Control-Allow-Methods"), c.admitted ? "POST" : "");

        // A token-free route, and one whose handler sets cross-origin headers
        // of its own: another site's request never reaches them.
        auto list = api.request("GET", "/certificate/list", "", {{"Origin", c.origin}});
        EXPECT_EQ(list.status, 200);
        EXPECT_EQ(list.api_status(), c.admitted ? 0 : 1) << list.body;
        EXPECT_EQ(list.error_reason(), c.admitted ? "" : "Cross-origin request refused");
        EXPECT_EQ(list.header("Access-Control-Allow-Origin"), c.admitted ? c.origin : "");
        tolva::test::SseReader events(api.port(), "/notifications", {{"Origin", c.origin}});
        ASSERT_EQ(events.status(), 200);
        EXPECT_EQ(
            events.header("Content-Type").starts_with(c.admitted ? "text/event-stream" : "application/json"),
            true);
        EXPECT_EQ(events.header("Access-Control-Allow-Origin"), c.admitted ? c.origin : "");
        EXPECT_EQ(events.header("Access-Control-Allow-Methods"), c.admitted ? "GET, OPTIONS" : "");
        EXPECT_EQ(events.header("Access-Control-Allow-Headers").empty(), !c.admitted);
    }
    // A form post, a link or an image load sends no preflight and may send
    // no Origin; the browser still marks where it comes from. A page on any
    // other port of this machine is "same-site": only the container
    // server's own pages may act.
    struct Fetch {
        std::string site, origin;
        bool served;
    } fetches[] = {
        {"cross-site", "", false},
        {"same-site", "", false},
        {"same-site", "http://127.0.0.1:3102", false},
        {"same-site", "http://localhost:3101", true},
        {"same-origin", "", true},
        {"none", "", true},  // typed into the address bar
        {"", "", true},      // no browser at all
    };
    for (const auto& f : fetches) {
        SCOPED_TRACE(f.site + " " + f.origin);
        std::multimap<std::string, std::string> h;
        if (!f.site.empty()) h.emplace("Sec-Fetch-Site", f.site);
        if (!f.origin.empty()) h.emplace("Origin", f.origin);
        auto a = api.request("GET", "/certificate/remove?token=nobody", "", h);
        EXPECT_EQ(a.status, 200);
        EXPECT_EQ(a.error_reason(), f.served ? "Account does not exist" : "Cross-origin request refused");
    }
    auto blind = api.request("POST", "/authentication/reset", "{}", {{"Sec-Fetch-Site", "cross-site"}});
    EXPECT_EQ(blind.status, 200);
    EXPECT_EQ(blind.error_reason(), "Cross-origin request refused");
}
