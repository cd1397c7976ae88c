// The stand-in's synchronisation service spoken to over plain HTTP: the
// tokens it takes, the ids and times it gives, paging, local ids only on a
// request's own uploads, tombstones, and the fault knobs of the tests.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>

#include "api/crypto/jwt.h"
#include "api/helpers/nlohmann_json.h"
#include "tests/support/standin.h"
#include "tests/support/test_api.h"

namespace tolva::test {
namespace {

// Shared by both ends: Start writes it to settings.json as service_key and Token signs with it
// unless told otherwise, so a token signed with another key must be refused.
constexpr const char* kStandinKey = "StandinSyncKey012345";

class StandinSyncTest : public ::testing::Test {
  protected:
    void SetUp() override { Start(true); }
    void TearDown() override {
        standin_.reset();
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    void Start(bool control) {
        standin_.reset();
        std::error_code ec;
        if (!root_.empty()) std::filesystem::remove_all(root_, ec);
        std::string tmpl = (std::filesystem::temp_directory_path() / "tolva-syncsvc-XXXXXX").string();
        // mkdtemp writes the final name over the X's in place, so it needs a writable buffer, and
        // root_ is taken from tmpl only afterwards.
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        root_ = tmpl;
        std::ofstream(root_ + "/settings.json") << nlohmann::json{{"service_key", kStandinKey}}.dump();
        standin_ = std::make_unique<StandIn>(root_ + "/settings.json", root_ + "/data", "", control);
    }

    // expires_in is counted from now, so a negative value makes a token that has already expired:
    // -5 ended five seconds ago. Should signing fail, the test is marked failed and an empty
    // string comes back, which Raw sends as no token at all.
    static std::string Token(const std::string& account, int64_t expires_in = 3600,
                             const std::string& key = kStandinKey) {
        nlohmann::json claims = {
            {"account", account}, {"user_id", 1}, {"exp", std::time(nullptr) + expires_in}};
        auto t = helpers::SignHS256(claims, key);
        EXPECT_TRUE(t.has_value());
        return t ? *t : std::string();
    }
    Answer Raw(const std::string& path, const std::string& body, const std::string& token) {
        std::multimap<std::string, std::string> h;
        // An empty token leaves the header out altogether instead of sending a bare "Bearer ".
        if (!token.empty()) h.emplace("Authorization", "Bearer " + token);
        return Request(standin_->port(), "POST", path, body, h);
    }
    // A page exchange of `service` after `mark` carrying `records`.
    // A vector: a braced list of one JSON object would make the object itself.
    Answer Exchange(const std::string& service, int64_t mark, const std::vector<nlohmann::json>& records,
                    int page = 0, const std::string& account = "books") {
        std::string path = "/v2/" + service + "/" + std::to_string(mark);
        if (page > 0) path += "?page=" + std::to_string(page);
        // records is an array even when nothing is uploaded, so a plain fetch is an exchange with
        // an empty list. Info sends the reverse: syncinfo filled and records null.
        nlohmann::json body = {{"syncinfo", nullptr}, {"records", nlohmann::json::array()}};
        for (const auto& r : records) body["records"].push_back(r);
        return Raw(path, body.dump(), Token(account));
    }
    Answer Info(const nlohmann::json& entries, const std::string& account = "books") {
        return Raw("/v2/syncinfo/0", nlohmann::json{{"syncinfo", entries}, {"records", nullptr}}.dump(),
                   Token(account));
    }
    // Each call stands for the whole set of faults in force: the knob test below counts on a new
    // list replacing the one before it.
    void Faults(const nlohmann::json& faults) {
        auto a =
            Request(standin_->port(), "POST", "/control/faults", nlohmann::json{{"faults", faults}}.dump());
        ASSERT_EQ(a.status, 200) << a.body;
    }
    nlohmann::json Stats() { return Request(standin_->port(), "GET", "/control/stats").json; }

    // A record as a machine first sends it: id and ServerID 0 because the service has not numbered
    // it yet, local_id the sender's own row number. Tests that update a known record set id
    // afterwards.
    static nlohmann::json NewRecord(int64_t local_id, const std::string& uuid, const std::string& name) {
        return {{"id", 0},    {"Name", name}, {"UUID", uuid}, {"ServerID", 0}, {"local_id", local_id},
                {"Added", 0}, {"Edited", 0}};
    }
    // An answer that is no JSON object gives "", since value() would throw on it; compared with
    // "SUCCESS" or "ERROR" it simply fails the check.
    static std::string Status(const Answer& a) {
        return a.json.is_object() ? a.json.value("status", "") : "";
    }

    std::string root_;
    std::unique_ptr<StandIn> standin_;
};

// The keys come back sorted, not as sent, so the callers use just their number and check the order
// in the body's text.
std::vector<std::string> StandinSyncKeys(const nlohmann::json& answer) {
    std::vector<std::string> keys;
    // nlohmann::json sorts its keys: read the order from the text instead.
    for (auto& [k, v] : answer.items()) keys.push_back(k);
    return keys;
}

// Every case sends the same well-formed body, and the good token at the end sends it once more, so
// the token alone decides between refusal and success.
TEST_F(StandinSyncTest, RefusesTokensThatAreNotTheInstallationsOrHaveExpired) {
    nlohmann::json body = {
        {"syncinfo", {{{"service", "Currency"}, {"timestamp", 0}, {"records_updated", 0}}}},
        {"records", nullptr}};
    // Rightly signed and not expired: the missing account is all there is to refuse.
    auto none = helpers::SignHS256({{"user_id", 1}, {"exp", std::time(nullptr) + 60}}, kStandinKey);
    // The digits lie far in the future, so a service that turned text into a number would accept
    // this token; it has to be refused for the type of the claim.
    auto text_exp = helpers::SignHS256({{"account", "books"}, {"exp", "9999999999"}}, kStandinKey);
    struct Case {
        const char* name;
        std::string token;
    };
    const Case cases[] = {
        {"no token", ""},
        {"another key", Token("books", 3600, "AnotherKey0123456789")},
        {"expired", Token("books", -5)},
        {"no account claim", *none},
        {"exp as text", *text_exp},
        {"account not a file name", Token("../books")},
        {"account with a slash", Token("a/b")},
        {"not a token", "abc.def.ghi"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto a = Raw("/v2/syncinfo/0", body.dump(), c.token);
        EXPECT_EQ(Status(a), "ERROR") << a.body;
        EXPECT_EQ(a.json.value("errorReason", ""), "Unauthorized");
        // A refusal still carries a result, an empty list and not null.
        EXPECT_EQ(a.json["result"], nlohmann::json::array());
    }
    // Nothing was stored for any of them, not even outside the data folder.
    EXPECT_FALSE(std::filesystem::exists(root_ + "/data/sync"));
    EXPECT_FALSE(std::filesystem::exists(root_ + "/books.sqlite"));

    // Must stay after the checks for absent files: this accepted request is what creates
    // data/sync, with a database named after the account.
    auto good = Raw("/v2/syncinfo/0", body.dump(), Token("books"));
    EXPECT_EQ(Status(good), "SUCCESS") << good.body;
    EXPECT_TRUE(std::filesystem::exists(root_ + "/data/sync/books.sqlite"));
}

TEST_F(StandinSyncTest, AnswersCarryExactlyTheDeclaredKeysInOrder) {
    auto ok = Info({{{"service", "Currency"}, {"timestamp", 0}, {"records_updated", 0}}});
    ASSERT_EQ(Status(ok), "SUCCESS");
    // The text's order: status, timestamp, unixtime, result, recordsTotal, recordsInResult.
    size_t at = 0;
    // Each search starts where the last key was found, so a key that comes too early in the text
    // is missed and the check fails. The quotes are part of the search, which keeps a key from
    // matching inside a longer word.
    for (const char* k : {"\"status\"", "\"timestamp\"", "\"unixtime\"", "\"result\"", "\"recordsTotal\"",
                          "\"recordsInResult\""}) {
        auto found = ok.body.find(k, at);
        ASSERT_NE(found, std::string::npos) << k << " in " << ok.body;
        at = found;
    }
    // The loop shows that the six keys are there in order; the count shows that there is no
    // seventh.
    EXPECT_EQ(StandinSyncKeys(ok.json).size(), 6u) << ok.body;
    EXPECT_EQ(ok.body.find("errorReason"), std::string::npos);
    EXPECT_TRUE(ok.json["unixtime"].is_number_integer());
    EXPECT_TRUE(ok.json["timestamp"].is_string());

    auto refused = Raw("/v2/Currency/0", "{}", "");
    // Seven: the same six and errorReason, which stands ahead of result.
    EXPECT_EQ(StandinSyncKeys(refused.json).size(), 7u) << refused.body;
    EXPECT_LT(refused.body.find("\"errorReason\""), refused.body.find("\"result\""));
}

TEST_F(StandinSyncTest, SyncInfoCountsEachServicesChangesAfterItsMarkInRequestOrder) {
    auto up = Exchange("Currency", 0, {NewRecord(1, "c1", "PHP"), NewRecord(2, "c2", "EUR")});
    ASSERT_EQ(Status(up), "SUCCESS") << up.body;
    ASSERT_EQ(up.json["result"].size(), 2u);
    // The stamp of PHP, the earlier of the two uploads, used below as a mark that lies between
    // them.
    int64_t first = up.json["result"][0]["Edited"];
    ASSERT_EQ(Status(Exchange("Unit", 0, {NewRecord(1, "u1", "pc")})), "SUCCESS");

    // Currency is asked for twice with different marks, to show that each entry is answered by
    // itself and in its place, not merged by service.
    auto info = Info({{{"service", "Unit"}, {"timestamp", 0}, {"records_updated", 0}},
                      {{"service", "Currency"}, {"timestamp", first}, {"records_updated", 0}},
                      {{"service", "Country"}, {"timestamp", 0}, {"records_updated", 0}},
                      {{"service", "Currency"}, {"timestamp", 0}, {"records_updated", 0}}});
    ASSERT_EQ(Status(info), "SUCCESS") << info.body;
    // A mark is exclusive: after PHP's own stamp just EUR is left, so 1, while from 0 both count,
    // so 2. Country, to which nothing was uploaded, answers 0 and is no error.
    nlohmann::json want = {{{"service", "Unit"}, {"timestamp", 0}, {"records_updated", 1}},
                           {{"service", "Currency"}, {"timestamp", first}, {"records_updated", 1}},
                           {{"service", "Country"}, {"timestamp", 0}, {"records_updated", 0}},
                           {{"service", "Currency"}, {"timestamp", 0}, {"records_updated", 2}}};
    EXPECT_EQ(info.json["result"], want);

    // Another account holds none of them.
    auto other = Info({{{"service", "Currency"}, {"timestamp", 0}, {"records_updated", 0}}}, "other-books");
    EXPECT_EQ(other.json["result"][0]["records_updated"], 0);

    // All are sent with a good token, so the body is the reason for the refusal: a fractional
    // timestamp, a service name that is a path, a syncinfo that is no list, a body that is no
    // object, and text that is no JSON.
    for (const char* bad :
         {R"({"syncinfo":[{"service":"Currency","timestamp":1.5}]})",
          R"({"syncinfo":[{"service":"../x","timestamp":0}]})", R"({"syncinfo":{}})", "[]", "not json"}) {
        auto a = Raw("/v2/syncinfo/0", bad, Token("books"));
        EXPECT_EQ(Status(a), "ERROR") << bad;
    }
}

TEST_F(StandinSyncTest, UploadsGetServerIdsStampsAndTheirLocalIdOnlyInTheSameRequest) {
    auto up = Exchange("Currency", 0, {NewRecord(5, "uuid-php", "PHP"), NewRecord(6, "uuid-eur", "EUR")});
    ASSERT_EQ(Status(up), "SUCCESS") << up.body;
    const auto& r = up.json["result"];
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0]["Name"], "PHP");
    EXPECT_EQ(r[0]["local_id"], 5);
    EXPECT_EQ(r[1]["local_id"], 6);
    int64_t php = r[0]["id"], eur = r[1]["id"];
    EXPECT_GT(php, 0);
    EXPECT_NE(php, eur);
    EXPECT_EQ(r[0]["ServerID"], php);
    EXPECT_LT(r[0]["Edited"].get<int64_t>(), r[1]["Edited"].get<int64_t>());  // strictly increasing
    EXPECT_EQ(up.json["recordsTotal"], 2);
    EXPECT_EQ(up.json["recordsInResult"], 2);
    // The stamp of the last upload: an exchange after it returns just what changed later, which is
    // how the update below is told from the first upload.
    int64_t mark = r[1]["Edited"];

    // Fetched again (another machine, or a later run): no local ids.
    auto again = Exchange("Currency", 0, {});
    ASSERT_EQ(again.json["result"].size(), 2u);
    for (const auto& rec : again.json["result"]) EXPECT_FALSE(rec.contains("local_id")) << rec;

    // An update by server id, and an id-0 upload of a UUID the service holds:
    // both change the stored record, neither makes a new one.
    auto upd = NewRecord(9, "uuid-php", "PHP2");
    // upd is found by this id. dup keeps id 0 and can be matched by its UUID alone.
    upd["id"] = php;
    auto dup = NewRecord(11, "uuid-eur", "EUR2");
    auto changed = Exchange("Currency", mark, {upd, dup});
    ASSERT_EQ(Status(changed), "SUCCESS") << changed.body;
    const auto& c = changed.json["result"];
    ASSERT_EQ(c.size(), 2u) << changed.body;
    EXPECT_EQ(c[0]["id"], php);
    EXPECT_EQ(c[0]["Name"], "PHP2");
    EXPECT_EQ(c[0]["local_id"], 9);
    EXPECT_EQ(c[1]["id"], eur);
    EXPECT_EQ(c[1]["Name"], "EUR2");
    EXPECT_EQ(c[1]["local_id"], 11);
    EXPECT_GT(c[0]["Edited"].get<int64_t>(), mark);
    // Still two after four uploads: the update and the repeated UUID took the place of the stored
    // records.
    EXPECT_EQ(Exchange("Currency", 0, {}).json["recordsTotal"], 2);

    // A record of another machine changed since: in the answer, without local_id.
    auto third =
        Exchange("Currency", c[1]["Edited"].get<int64_t>(), {NewRecord(1, "uuid-usd", "USD")}, 0, "books");
    ASSERT_EQ(third.json["result"].size(), 1u);
    auto mixed = Exchange("Currency", mark, {NewRecord(3, "uuid-jpy", "JPY")});
    // Four changed after mark: PHP2, EUR2, USD and JPY. JPY alone was uploaded by this request, so
    // it alone has a local_id.
    ASSERT_EQ(mixed.json["result"].size(), 4u) << mixed.body;
    for (const auto& rec : mixed.json["result"])
        EXPECT_EQ(rec.contains("local_id"), rec["Name"] == "JPY") << rec;
}

// A database that names itself (X-Sync-Origin) gets the local ids it sent
// back on any later request; another database, or a request without a
// name, does not.
TEST_F(StandinSyncTest, TheLocalIdsADatabaseSentComeBackToItAlone) {
    // Like Exchange from mark 0, but with the origin header, which is left out when the name is
    // empty.
    auto from = [&](const std::string& origin, const std::vector<nlohmann::json>& records) {
        nlohmann::json body = {{"syncinfo", nullptr}, {"records", nlohmann::json::array()}};
        for (const auto& r : records) body["records"].push_back(r);
        std::multimap<std::string, std::string> h{{"Authorization", "Bearer " + Token("books")}};
        if (!origin.empty()) h.emplace("X-Sync-Origin", origin);
        return Request(standin_->port(), "POST", "/v2/Stocktaking/0", body.dump(), h);
    };
    nlohmann::json count = {
        {"id", 0}, {"number", "C-1"}, {"ServerID", 0}, {"local_id", 7}, {"is_deleted", 0}};
    ASSERT_EQ(Status(from("db-a", {count})), "SUCCESS");
    struct Case {
        std::string origin;
        bool local_id;
    };
    // These requests upload nothing, so a local_id of 7 can come only from what the service kept
    // for db-a. A name with a space and "!" is treated as no name: the record is still answered,
    // without the local id.
    for (const Case& c : {Case{"db-a", true}, Case{"db-b", false}, Case{"", false}, Case{"db a!", false}}) {
        auto later = from(c.origin, {});
        ASSERT_EQ(later.json["result"].size(), 1u) << later.body;
        const auto& rec = later.json["result"][0];
        EXPECT_EQ(rec.contains("local_id"), c.local_id) << c.origin << ": " << rec;
        if (c.local_id) EXPECT_EQ(rec["local_id"], 7);
    }
}

TEST_F(StandinSyncTest, DeletionsNameTheirRecordByServerIdOrUuidAndLeaveTombstones) {
    auto up =
        Exchange("Unit", 0, {NewRecord(1, "u-a", "a"), NewRecord(2, "u-b", "b"), NewRecord(3, "u-c", "c")});
    ASSERT_EQ(up.json["result"].size(), 3u);
    int64_t a = up.json["result"][0]["id"], b = up.json["result"][1]["id"], c = up.json["result"][2]["id"];
    int64_t mark = up.json["result"][2]["Edited"];

    // A soft-deleted row goes up with its LOCAL id in "id" (here the server id
    // of another record), its ServerID and local_id 0.
    nlohmann::json del_a = {{"id", c}, {"ServerID", a}, {"UUID", "u-a"}, {"local_id", 0}, {"is_deleted", 1}};
    nlohmann::json del_b = {{"id", 2}, {"ServerID", 0}, {"UUID", "u-b"}, {"local_id", 0}, {"is_deleted", 1}};
    // A record deleted before it ever reached the service. The deletion is accepted but leaves no
    // tombstone, hence two results for three deletions.
    nlohmann::json del_never = {
        {"id", 4}, {"ServerID", 0}, {"UUID", "u-x"}, {"local_id", 0}, {"is_deleted", 1}};
    auto del = Exchange("Unit", mark, {del_a, del_b, del_never});
    ASSERT_EQ(Status(del), "SUCCESS") << del.body;
    ASSERT_EQ(del.json["result"].size(), 2u) << del.body;
    // Collected in a set because the order of the two tombstones is not part of what is checked.
    std::set<int64_t> gone;
    for (const auto& rec : del.json["result"]) {
        EXPECT_EQ(rec["is_deleted"], 1) << rec;
        gone.insert(rec["id"].get<int64_t>());
    }
    EXPECT_EQ(gone, (std::set<int64_t>{a, b}));

    // Every later answer carries the tombstones; the third record is untouched,
    // and a late update of a deleted record does not bring it back.
    auto late = NewRecord(1, "u-a", "a2");
    late["id"] = a;
    ASSERT_EQ(Status(Exchange("Unit", mark, {late})), "SUCCESS");
    auto all = Exchange("Unit", 0, {});
    ASSERT_EQ(all.json["result"].size(), 3u);
    for (const auto& rec : all.json["result"]) {
        int64_t id = rec["id"];
        // The third record was never sent with is_deleted, so a missing key is read as 0.
        EXPECT_EQ(rec.value("is_deleted", 0), id == c ? 0 : 1) << rec;
        // The name "a" shows that the late "a2" was dropped; "c" shows that del_a, which had c's
        // id in "id", did not touch c.
        if (id == a || id == c) {
            EXPECT_EQ(rec["Name"], id == a ? "a" : "c");
        }
    }
}

TEST_F(StandinSyncTest, PagesOf300OrderedByEditedThenId) {
    std::vector<nlohmann::json> records;
    for (int i = 1; i <= 700; ++i)
        records.push_back(NewRecord(i, "p" + std::to_string(i), "n" + std::to_string(i)));
    auto up = Exchange("Items", 0, records);
    ASSERT_EQ(Status(up), "SUCCESS") << up.body.substr(0, 300);
    // The total counts every record after the mark, while the answer to the upload is itself just
    // the first page.
    EXPECT_EQ(up.json["recordsTotal"], 700);
    EXPECT_EQ(up.json["recordsInResult"], 300);
    EXPECT_EQ(Info({{{"service", "Items"}, {"timestamp", 0}, {"records_updated", 0}}})
                  .json["result"][0]["records_updated"],
              700);

    std::vector<std::pair<int64_t, int64_t>> seen;  // (Edited, id)
    // 700 records make 300 + 300 + 100; a page past the end is an empty success, not an error.
    const size_t sizes[] = {300, 300, 100, 0};
    for (int page = 0; page < 4; ++page) {
        auto p = Exchange("Items", 0, {}, page);
        ASSERT_EQ(Status(p), "SUCCESS");
        ASSERT_EQ(p.json["result"].size(), sizes[page]) << "page " << page;
        EXPECT_EQ(p.json["recordsInResult"], sizes[page]);
        EXPECT_EQ(p.json["recordsTotal"], 700);
        for (const auto& rec : p.json["result"]) seen.emplace_back(rec["Edited"], rec["id"]);
    }
    ASSERT_EQ(seen.size(), 700u);
    // Pairs compare by Edited and then by id. Strictly rising across the page edges means that no
    // record is repeated or out of order where one page ends and the next begins.
    for (size_t i = 1; i < seen.size(); ++i) EXPECT_LT(seen[i - 1], seen[i]) << i;
    std::set<std::pair<int64_t, int64_t>> distinct(seen.begin(), seen.end());
    EXPECT_EQ(distinct.size(), 700u);
    // After the mark of the 650th, 50 remain.
    EXPECT_EQ(Exchange("Items", seen[649].first, {}).json["recordsTotal"], 50);

    // Bounds: too many records, a bad page, a record that is no object.
    std::vector<nlohmann::json> many;
    for (int i = 0; i < 5001; ++i) many.push_back({{"id", 0}});
    EXPECT_EQ(Status(Exchange("Items", 0, many)), "ERROR");
    EXPECT_EQ(Status(Exchange("Items", 0, {1, 2})), "ERROR");
    // A bad page number is refused by the HTTP status, unlike the two refusals above, which are
    // read from the body.
    EXPECT_EQ(Raw("/v2/Items/0?page=x", "{}", Token("books")).status, 400);
    // Still 700, so the refused requests stored nothing. The entry also leaves out
    // records_updated, which a request need not carry.
    EXPECT_EQ(Info({{{"service", "Items"}, {"timestamp", 0}}}).json["result"][0]["records_updated"], 700);
}

TEST_F(StandinSyncTest, FaultKnobsChangeTheAnswerAsAskedAndCountRequests) {
    ASSERT_EQ(Status(Exchange("Unit", 0, {NewRecord(1, "k1", "one")})), "SUCCESS");
    nlohmann::json entry = {{{"service", "Unit"}, {"timestamp", 0}, {"records_updated", 0}}};

    Faults({{{"kind", "error"}, {"service", "syncinfo"}}});
    EXPECT_EQ(Status(Info(entry)), "ERROR");
    // The fault names syncinfo, so exchanges of other services go on as usual.
    EXPECT_EQ(Status(Exchange("Unit", 0, {})), "SUCCESS");

    // An error on page 0 applies nothing; one on page 1 leaves page 0 alone.
    Faults({{{"kind", "error"}, {"service", "Unit"}, {"page", 0}}});
    EXPECT_EQ(Status(Exchange("Unit", 0, {NewRecord(2, "k2", "two")})), "ERROR");
    Faults({{{"kind", "error"}, {"service", "Unit"}, {"page", 1}}});
    EXPECT_EQ(Status(Exchange("Unit", 0, {})), "SUCCESS");
    // One record, k1: the k2 sent with the failed request was not stored.
    EXPECT_EQ(Exchange("Unit", 0, {}).json["recordsTotal"], 1);
    EXPECT_EQ(Status(Exchange("Unit", 0, {}, 1)), "ERROR");

    Faults({{{"kind", "http500"}, {"service", "Unit"}}});
    auto e500 = Exchange("Unit", 0, {NewRecord(3, "k3", "three")});
    EXPECT_EQ(e500.status, 500);
    EXPECT_EQ(Status(e500), "SUCCESS");
    // Unlike "error", this fault does the work and then answers 500: k3 is stored beside k1 and
    // the body reports success. A client has to look at the HTTP status to see the failure.
    EXPECT_EQ(e500.json["result"].size(), 2u);

    // A fault without a service also reaches syncinfo.
    Faults({{{"kind", "extra_key"}}});
    auto extra = Info(entry);
    EXPECT_TRUE(extra.json.contains("message")) << extra.body;
    EXPECT_EQ(Status(extra), "SUCCESS");

    Faults({{{"kind", "malformed"}, {"service", "Unit"}}});
    auto bad = Exchange("Unit", 0, {});
    EXPECT_EQ(bad.status, 200);
    // The body is there but does not parse, which Answer shows as a null json under a status of
    // 200.
    EXPECT_TRUE(bad.json.is_null()) << bad.body;
    EXPECT_FALSE(bad.body.empty());

    Faults({{{"kind", "unknown_ref"}, {"service", "Unit"}, {"field", "CurrencyID"}}});
    auto refs = Exchange("Unit", 0, {});
    ASSERT_EQ(refs.json["result"].size(), 2u);
    // The records were uploaded without a CurrencyID; the fault puts one on each record of the
    // answer.
    for (const auto& rec : refs.json["result"]) {
        ASSERT_TRUE(rec["CurrencyID"].is_number_integer());
        EXPECT_GT(rec["CurrencyID"].get<int64_t>(), 1000000) << rec;
    }

    Faults({{{"kind", "local_id"}, {"service", "Unit"}, {"value", 7}}});
    auto foreign = Exchange("Unit", 0, {});
    ASSERT_EQ(foreign.json["result"].size(), 2u);
    // Nothing was uploaded here, so without the fault neither record would have a local_id.
    for (const auto& rec : foreign.json["result"]) EXPECT_EQ(rec["local_id"], 7) << rec;

    Faults({{{"kind", "hang"}, {"service", "Unit"}, {"seconds", 1}, {"count", 1}}});
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(Status(Exchange("Unit", 0, {})), "SUCCESS");
    // Held for one second; the bound of 900 ms leaves room for the timing to be slightly off.
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(900));
    // Fired its one time.
    EXPECT_EQ(Status(Exchange("Unit", 0, {})), "SUCCESS");

    auto stats = Stats();
    // Two calls of Info were made, one answered with an error and one with the extra key: a
    // request made to fail is counted too.
    EXPECT_EQ(stats["services"]["syncinfo"], 2);
    EXPECT_EQ(stats["paths"]["/v2/Unit/0?page=1"], 1);
    // The two services add up to the total, so requests to the control routes are not counted.
    EXPECT_EQ(stats["total"],
              stats["services"]["syncinfo"].get<int>() + stats["services"]["Unit"].get<int>());

    auto reset = Request(standin_->port(), "POST", "/control/reset");
    EXPECT_EQ(reset.status, 200);
    EXPECT_EQ(Stats()["total"], 0);
    // The reset clears the faults and the counts but keeps the records: the first one is still
    // answered, now without the CurrencyID that the fault had added.
    EXPECT_EQ(Exchange("Unit", 0, {}).json["result"][0].value("CurrencyID", 0), 0);

    // An unknown kind, faults that are no list, and seconds given as text.
    for (const char* wrong : {R"({"faults":[{"kind":"nap"}]})", R"({"faults":{}})",
                              R"({"faults":[{"kind":"hang","seconds":"x"}]})"}) {
        auto a = Request(standin_->port(), "POST", "/control/faults", wrong);
        EXPECT_EQ(a.status, 400) << wrong;
    }
}

TEST_F(StandinSyncTest, ControlRoutesExistOnlyWithTheFlag) {
    Start(false);
    // An empty fault list is well formed, so the 404 comes from the missing route and not from the
    // body.
    EXPECT_EQ(Request(standin_->port(), "POST", "/control/faults", R"({"faults":[]})").status, 404);
    EXPECT_EQ(Request(standin_->port(), "GET", "/control/stats").status, 404);
    EXPECT_EQ(Status(Info({{{"service", "Unit"}, {"timestamp", 0}, {"records_updated", 0}}})), "SUCCESS");
}

}  // namespace
}  // namespace tolva::test
