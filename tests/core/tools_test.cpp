// The calculator, the file echo and the signature of another answer.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "api/http/router.h"
#include "api/models/api_result.h"
#include "api/services/core/signature.h"
#include "tests/core/core_fixture.h"
#include "tests/support/text_match.h"

using namespace std::chrono_literals;
using tolva::test::CoreTest;
using tolva::test::Part;

namespace {

// Drives the calculator, file and signature routes over the API and compares answers down to their
// exact text. Most tests post a body or an upload with the admin token and then check the API
// status, the result and, where it matters, the MD5 signature of the result's text. The fixture
// adds one route of its own, which holds its answer back until the test releases it. The handler
// and the test share two flags under one mutex, so a test that calls this route must release it
// before it ends.
class ToolsTest : public CoreTest {
  protected:
    void AddRoutes(tolva::api::Router& r) override {
        // Answers once the test has seen the caller give up; a caller that
        // waits for it instead is answered after two minutes, and seen.
        r.get("/slowanswer", [this](tolva::api::Request&, tolva::api::Response& res) {
            std::unique_lock lock(slow_mu_);
            // The predicate is looked at before the first wait, so a release that came earlier is
            // not missed. The result is false only when the 120 seconds pass with the flag still
            // unset.
            if (!slow_cv_.wait_for(lock, 120s, [this] { return slow_released_; })) slow_outwaited_ = true;
            tolva::models::APIResult{}.SetSuccess(res, std::string("late"));
        });
    }
    // The flag is set under the mutex, so a handler between its check and its wait cannot miss the
    // wake-up. Notifying after the unlock spares the woken thread a second wait for the mutex.
    void ReleaseSlowAnswer() {
        {
            std::lock_guard lock(slow_mu_);
            slow_released_ = true;
        }
        slow_cv_.notify_all();
    }

    std::mutex slow_mu_;
    std::condition_variable slow_cv_;
    bool slow_released_ = false;
    bool slow_outwaited_ = false;
};

TEST_F(ToolsTest, CalculatorRoundsEachRowAsDocumentsDo) {
    struct Case {
        const char* what;
        std::string body;
        std::string result;  // the exact text under "result"
    };
    // In "unrounded net", 0.333 * 3 stays 0.9990000000000001 while its 12 % VAT, 0.11988, becomes
    // 0.12 and the total 1.12. In "sent totals are replaced", the 99, 7 and 8 sent give way to
    // computed values: 1.25 + 5 = 6.25 net, 1 VAT, 7.25 in total.
    const Case cases[] = {
        {"one row", R"({"items":[{"price":10,"qty":3,"vatrate":12}]})",
         R"({"items":[{"price":10,"qty":3,"vatrate":12,"subTotal":30,"vatTotal":3.6,"total":33.6}],)"
         R"("subTotal":30,"vatTotal":3.6,"total":33.6})"},
        {"unrounded net", R"({"items":[{"price":0.333,"qty":3,"vatrate":12}]})",
         R"({"items":[{"price":0.333,"qty":3,"vatrate":12,"subTotal":0.9990000000000001,"vatTotal":0.12,)"
         R"("total":1.12}],"subTotal":0.9990000000000001,"vatTotal":0.12,"total":1.12})"},
        {"sent totals are replaced",
         R"({"items":[{"price":1.25,"qty":1,"vatrate":0,"total":99},)"
         R"({"price":2,"qty":2.5,"vatrate":20}],"subTotal":7,"total":8})",
         R"({"items":[{"price":1.25,"qty":1,"vatrate":0,"subTotal":1.25,"vatTotal":0,"total":1.25},)"
         R"({"price":2,"qty":2.5,"vatrate":20,"subTotal":5,"vatTotal":1,"total":6}],)"
         R"("subTotal":6.25,"vatTotal":1,"total":7.25})"},
        {"empty list", R"({"items":[]})", R"({"items":[],"subTotal":0,"vatTotal":0,"total":0})"},
        {"no list", R"({})", R"({"items":null,"subTotal":0,"vatTotal":0,"total":0})"},
    };
    for (const auto& c : cases) {
        auto a = api().post("/calculator/totals", c.body, admin_token_);
        ASSERT_EQ(a.api_status(), 0) << c.what << ": " << a.body;
        EXPECT_EQ(a.result_text(), c.result) << c.what;
        // The signature covers the result's text, so a change in key order or number format
        // changes it too.
        EXPECT_EQ(a.signature(), tolva::models::md5_hex(c.result)) << c.what;
    }
    // A cut-off body, an object in place of the list and a price sent as a string.
    for (const char* bad : {"[", R"({"items":{}})", R"({"items":[{"price":"10"}]})"}) {
        auto a = api().post("/calculator/totals", bad, admin_token_);
        EXPECT_EQ(a.api_status(), 1) << bad;
        EXPECT_FALSE(a.error_reason().empty()) << bad;
    }
}

TEST_F(ToolsTest, DownloadEchoesTheFileAsAnAttachment) {
    std::string bytes("PK\x03\x04\0\x01binary\xff", 14);
    auto a = api().upload("/filemanager/download/pdf",
                          {{"exportFile", bytes, "report.bin", "application/pdf"}}, admin_token_);
    ASSERT_EQ(a.status, 200);
    EXPECT_EQ(a.body, bytes);
    EXPECT_EQ(a.header("Content-Type"), "application/octet-stream");
    // The extension follows the route's last segment, not the uploaded name, which ends in .bin.
    EXPECT_TRUE(tolva::test::RegexMatch(a.header("Content-Disposition"),
                                        "attachment; filename=export_[0-9]{10}\\.pdf"))
        << a.header("Content-Disposition");
    EXPECT_EQ(a.header("Access-Control-Allow-Headers"), "Range");
    EXPECT_EQ(a.header("Access-Control-Expose-Headers"), "Content-Disposition");
    EXPECT_EQ(a.header("Expires"), "0");
    EXPECT_EQ(a.header("Content-Transfer-Encoding"), "Binary");
    EXPECT_EQ(a.header("Content-Control"), "private, no-transform, no-store, must-revalidate");
    EXPECT_EQ(a.header("Cache-Control"), "no-store");

    // An unknown format is an HTTP 404, whereas a missing file part below is reported through the
    // API status.
    EXPECT_EQ(
        api().upload("/filemanager/download/pdf2", {{"exportFile", "x", "a.pdf", ""}}, admin_token_).status,
        404);
    auto missing = api().upload("/filemanager/download/xlsx", {{"other", "x", "a.xlsx", ""}}, admin_token_);
    EXPECT_EQ(missing.api_status(), 1);
    EXPECT_EQ(missing.error_reason(), "http: no such file");
    auto plain = api().post("/filemanager/download/xlsx", "{}", admin_token_);
    EXPECT_EQ(plain.api_status(), 1);
    EXPECT_FALSE(plain.error_reason().empty());
}

TEST_F(ToolsTest, ReadAnswersTheFileAsText) {
    auto a = api().upload("/filemanager/read", {{"importFile", "a;b\n1;<2>\n", "data.csv", "text/csv"}},
                          admin_token_);
    ASSERT_EQ(a.api_status(), 0) << a.body;
    EXPECT_EQ(a.result(), "a;b\n1;<2>\n");
    // The hash is taken over the result as it stands in the JSON answer, not over the decoded
    // string.
    EXPECT_EQ(a.signature(), tolva::models::md5_hex(a.result_text()));
    auto wrong = api().upload("/filemanager/read", {{"exportFile", "x", "a.csv", ""}}, admin_token_);
    EXPECT_EQ(wrong.api_status(), 1);
    EXPECT_EQ(wrong.error_reason(), "http: no such file");
}

TEST_F(ToolsTest, SignatureIsThatOfTheFetchedAnswer) {
    ASSERT_EQ(Post("/configuration", {{"name", "theme"}, {"value", "dark"}}).api_status(), 0);
    // The clerk's rights name Signature alone: enough to call the generator, not to read the
    // configuration.
    int64_t clerk = AddUser("clerk", 0, R"({"Signature":"AX"})");
    std::string clerk_token = TokenFor(clerk, "clerk");

    struct Case {
        const char* what;
        std::string token;
        std::string requrl;
        std::string expected;  // the path whose answer's signature is expected; "" for an empty one
    };
    // A path that cannot be fetched is no failure of the generator: it still answers status 0,
    // with an empty signature.
    const Case cases[] = {
        {"a list", admin_token_, "configuration", "/configuration"},
        {"with a query", admin_token_, "configuration/theme?x=1", "/configuration/theme"},
        {"a refused route", clerk_token, "configuration", ""},
        {"an error answer", admin_token_, "configuration/nothing", ""},
        {"no route", admin_token_, "no/such/route", ""},
        {"a route without GET", admin_token_, "calculator/totals", ""},
    };
    for (const auto& c : cases) {
        auto a = api().post("/signature/generate", nlohmann::json{{"requrl", c.requrl}}.dump(), c.token);
        ASSERT_EQ(a.api_status(), 0) << c.what << ": " << a.body;
        EXPECT_EQ(a.result()["requrl"], c.requrl) << c.what;
        std::string want = c.expected.empty() ? "" : api().get(c.expected, c.token).signature();
        // Without this check, two empty signatures would compare equal and the case would pass.
        if (!c.expected.empty()) {
            EXPECT_EQ(want.size(), 32u) << c.what;
        }
        EXPECT_EQ(a.result()["signature"], want) << c.what;
    }
}

TEST_F(ToolsTest, SignatureAsksOnlyPathsOfThisApiWithinItsTimeLimit) {
    // Paths are given without a leading slash, so even "/configuration" is refused, as are other
    // hosts, schemes, backslashes, blanks and control characters.
    for (std::string bad : {"http://127.0.0.1:1/x", "//example.com/x", "/configuration", "\\\\host/x",
                            "configuration x", "configuration\r\nHost: a", "mailto:x@y", "a\tb"}) {
        auto a = api().post("/signature/generate", nlohmann::json{{"requrl", bad}}.dump(), admin_token_);
        EXPECT_EQ(a.api_status(), 1) << bad;
        EXPECT_EQ(a.error_reason(), "requrl must be a path of this API") << bad;
    }
    EXPECT_EQ(api().post("/signature/generate", "{", admin_token_).api_status(), 1);

    // The limit lives outside the fixture, so it has to be put back at the end for later tests.
    tolva::services::SetSignatureFetchLimitForTests(300ms);
    auto slow = api().post("/signature/generate", R"({"requrl":"slowanswer"})", admin_token_);
    EXPECT_EQ(slow.api_status(), 1);
    EXPECT_FALSE(slow.error_reason().empty());
    {
        // Checked before the release: had the generator waited for the path, the handler would
        // have run out its 120 seconds and set the flag by now.
        std::lock_guard lock(slow_mu_);
        EXPECT_FALSE(slow_outwaited_) << "answered only once the path had answered";
    }
    // Lets the parked handler finish at once; it still uses the fixture's mutex and flags.
    ReleaseSlowAnswer();
    tolva::services::SetSignatureFetchLimitForTests(5000ms);
}

}  // namespace
