// The answer envelope: key order, signature over the exact result bytes, statuses.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <thread>
#include <utility>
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

// A long result is sent in pieces while it is written and signed over every
// piece in order, whether the digest runs beside the writer or in line (it
// runs in line when many long answers are written at once); a peer gone
// half-way breaks the answer off without a tail.
TEST(Envelope, StreamedResultIsSignedOverEveryPieceInOrder) {
    // Entries that differ from each other, so that a piece hashed twice,
    // left out or out of order changes the digest.
    auto entry = [](int answer, int i) { return "a" + std::to_string(answer) + "-" + std::to_string(i) + "-<&>"; };
    auto expected = [&](int answer, int entries) {
        tolva::json::Writer w;
        w.begin_array();
        for (int i = 0; i < entries; ++i) w.string(entry(answer, i));
        w.end_array();
        return w.take();
    };
    // Sends one streamed answer; `gone_after` bytes on, the peer is gone.
    auto send = [&](int answer, int entries, size_t gone_after) {
        APIResult a;
        Response w;
        a.StreamSuccess(w, [&](tolva::json::Writer& out) -> std::expected<void, tolva::db::Error> {
            out.begin_array();
            for (int i = 0; i < entries; ++i) {
                out.string(entry(answer, i));
                if (!out.flush_point()) break;
            }
            out.end_array();
            return {};
        }, {.digest_beside = true});
        std::string body;
        tolva::api::StreamSink sink;
        sink.write = [&](std::string_view piece) {
            if (body.size() >= gone_after) return false;
            body += piece;
            return true;
        };
        sink.is_writable = [] { return true; };
        EXPECT_TRUE(w.stream);
        w.stream(sink);
        return std::pair(body, sink.broken);
    };
    const int kEntries[] = {0, 3, 200000, 90000, 200000, 150000, 200000, 120000, 200000, 100000, 200000, 180000};
    std::vector<std::thread> threads;
    for (int k = 0; k < static_cast<int>(std::size(kEntries)); ++k)
        threads.emplace_back([&, k] {
            auto [body, broken] = send(k, kEntries[k], std::string::npos);
            EXPECT_FALSE(broken);
            auto j = nlohmann::json::parse(body, nullptr, false);
            ASSERT_TRUE(j.is_object()) << "answer " << k;
            const std::string result = expected(k, kEntries[k]);
            EXPECT_EQ(j["status"], 0);
            EXPECT_EQ(j["signature"], md5_hex(result)) << "answer " << k;
            EXPECT_NE(body.find(",\"result\":" + result + ",\"total_pages\":0,"), std::string::npos)
                << "answer " << k;
        });
    for (auto& t : threads) t.join();

    auto [cut, broken] = send(99, 200000, 1 << 20);
    EXPECT_TRUE(broken);
    EXPECT_EQ(cut.find("\"signature\""), std::string::npos);
}

// A result kept while it is streamed keeps the pieces that were sent, not
// copies: the answers sent from it afterwards send those same bytes, from
// where they are, with the signature taken over them; whether the digest
// runs beside the writer or in line.
TEST(Envelope, AKeptResultIsThePiecesSentSharedByEveryLaterAnswer) {
    struct Recorder final : tolva::models::ResultCopy {
        std::vector<std::shared_ptr<const std::string>> pieces;
        std::string signature;
        bool keeping() const override { return signature.empty(); }
        std::shared_ptr<const std::string> piece(std::string& text) override {
            const size_t room = text.capacity();
            pieces.push_back(std::make_shared<const std::string>(std::move(text)));
            text = std::string();
            text.reserve(room);
            return pieces.back();
        }
        void signed_as(const std::string& s) override { signature = s; }
    };
    // The body sent, and where each piece came from.
    struct Sent {
        std::string body;
        std::vector<const char*> at;
    };
    auto sink_into = [](Sent& sent) {
        tolva::api::StreamSink sink;
        sink.write = [&sent](std::string_view piece) {
            sent.body += piece;
            sent.at.push_back(piece.data());
            return true;
        };
        sink.is_writable = [] { return true; };
        return sink;
    };
    for (bool beside : {true, false}) {
        SCOPED_TRACE(beside ? "digest beside" : "digest in line");
        auto recorder = std::make_shared<Recorder>();
        APIResult a;
        Response w;
        std::string result;
        a.StreamSuccess(w, [&](tolva::json::Writer& out) -> std::expected<void, tolva::db::Error> {
            out.begin_array();
            for (int i = 0; i < 60000; ++i) {
                out.string("entry " + std::to_string(i));
                if (!out.flush_point()) break;
            }
            out.end_array();
            return {};
        }, {.copy = recorder, .digest_beside = beside});
        Sent first;
        auto sink = sink_into(first);
        w.stream(sink);
        ASSERT_FALSE(sink.broken);
        ASSERT_GT(recorder->pieces.size(), 3u);
        for (const auto& p : recorder->pieces) result += *p;
        EXPECT_EQ(recorder->signature, md5_hex(result));
        EXPECT_NE(first.body.find(",\"result\":" + result + ",\"total_pages\":0,"), std::string::npos);
        // Every piece but the last went out from the very buffer that is kept.
        for (size_t i = 0; i + 1 < recorder->pieces.size(); ++i)
            EXPECT_EQ(first.at[i + 1], recorder->pieces[i]->data()) << "piece " << i;

        auto kept = std::make_shared<tolva::models::SignedResult>();
        kept->pieces = recorder->pieces;
        kept->signature = recorder->signature;
        for (int answer = 0; answer < 2; ++answer) {
            Response again;
            APIResult{}.SendSigned(again, kept);
            Sent sent;
            auto s = sink_into(sent);
            again.stream(s);
            ASSERT_FALSE(s.broken);
            ASSERT_EQ(sent.at.size(), kept->pieces.size() + 2);  // head, pieces, tail
            for (size_t i = 0; i < kept->pieces.size(); ++i) EXPECT_EQ(sent.at[i + 1], kept->pieces[i]->data());
            const auto from_result = [](const std::string& body) { return body.substr(body.find(",\"result\":")); };
            EXPECT_TRUE(from_result(sent.body) == from_result(first.body));
        }
    }
}
