// The answer envelope: key order, signature over the exact result bytes, statuses.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "api/helpers/nlohmann_json.h"
#include "api/models/api_result.h"
#include "tests/support/text_match.h"

using tolva::api::Response;
using tolva::models::APIResult;
using tolva::models::md5_hex;

namespace {

// The body without its timestamp, which changes every second.
std::string stable(const std::string& body) {
    return tolva::test::RegexReplace(
        body, "\"timestamp\":\"[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\"",
        "\"timestamp\":\"T\"");
}

}  // namespace

TEST(Envelope, SuccessSignsTheExactResultText) {
    struct Case {
        std::function<void(APIResult&, Response&)> answer;
        std::string body;
    } cases[] = {
        {[](APIResult& a, Response& w) { a.SetSuccess(w, std::vector<int>{}); },
         "{\"status\":0,\"timestamp\":\"T\",\"result\":[],\"total_pages\":0,"
         "\"signature\":\"d751713988987e9331980363e24189ce\"}\n"},
        {[](APIResult& a, Response& w) { a.SetSuccess(w); },
         "{\"status\":0,\"timestamp\":\"T\",\"result\":null,\"total_pages\":0,"
         "\"signature\":\"37a6259cc0c1dae299a7866489dff0bd\"}\n"},
        {[](APIResult& a, Response& w) {
             a.TotalPages = 3;
             a.SetSuccess(w, std::string("A&B <c>"));
         },
         "{\"status\":0,\"timestamp\":\"T\",\"result\":\"A\\u0026B \\u003cc\\u003e\",\"total_pages\":3,"
         "\"signature\":\"" +
             md5_hex("\"A\\u0026B \\u003cc\\u003e\"") + "\"}\n"},
        {[](APIResult& a, Response& w) { a.SetDefault(w); },
         "{\"status\":1,\"timestamp\":\"T\",\"result\":null,\"total_pages\":0,\"signature\":\"\"}\n"},
        {[](APIResult& a, Response& w) { a.SetError(w, "record not found"); },
         "{\"status\":1,\"timestamp\":\"T\",\"errorReason\":\"record not found\",\"result\":null,"
         "\"total_pages\":0,\"signature\":\"\"}\n"},
        {[](APIResult& a, Response& w) {
             a.Status = 4;
             a.SetError(w, "no folder");
         },
         "{\"status\":4,\"timestamp\":\"T\",\"errorReason\":\"no folder\",\"result\":null,"
         "\"total_pages\":0,\"signature\":\"\"}\n"},
        {[](APIResult& a, Response& w) {
             a.Status = 2;
             a.SetError(w, "");
         },
         "{\"status\":2,\"timestamp\":\"T\",\"result\":null,\"total_pages\":0,\"signature\":\"\"}\n"},
        // Menu, login and version answers: status 0 and no signature.
        {[](APIResult& a, Response& w) {
             a.SetResult(std::vector<std::string>{"x"});
             a.ReturnResult(w);
         },
         "{\"status\":0,\"timestamp\":\"T\",\"result\":[\"x\"],\"total_pages\":0,\"signature\":\"\"}\n"},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        APIResult a;
        Response w;
        w.status = 500;
        cases[i].answer(a, w);
        EXPECT_EQ(stable(w.body), cases[i].body) << "case " << i;
        EXPECT_EQ(w.status, 200);
        EXPECT_EQ(w.header("Content-Type"), "application/json");
        // Cross-origin headers are the server's, for admitted origins only.
        EXPECT_EQ(w.headers.count("Access-Control-Allow-Origin"), 0u);
    }
}

TEST(Envelope, TimestampIsLocalTimeToTheSecond) {
    APIResult a;
    Response w;
    a.SetSuccess(w);
    EXPECT_TRUE(tolva::test::RegexMatch(a.Timestamp, "[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}"))
        << a.Timestamp;
    auto j = nlohmann::json::parse(w.body);
    EXPECT_EQ(j["timestamp"], a.Timestamp);
}

TEST(Envelope, UnencodableResultIsAnErrorEnvelopeNotAnEmptyBody) {
    for (double bad : {std::nan(""), std::numeric_limits<double>::infinity()}) {
        APIResult a;
        Response w;
        a.SetSuccess(w, std::vector<double>{1.5, bad});
        ASSERT_FALSE(w.body.empty());
        auto j = nlohmann::json::parse(w.body);
        EXPECT_EQ(j["status"], 1);
        EXPECT_FALSE(j["errorReason"].get<std::string>().empty());
        EXPECT_TRUE(j["result"].is_null());
        EXPECT_EQ(j["signature"], "");
    }
}
