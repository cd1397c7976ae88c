// The wire form of the synchronisation requests and the strict decoding of
// the service's answers, the bearer token and the schedules of the scheduler.
#include <gtest/gtest.h>

#include "api/helpers/nlohmann_json.h"
#include <string>
#include <vector>

#include "api/helpers/clock.h"
#include "api/crypto/jwt.h"
#include "api/helpers/settings.h"
#include "api/services/sync/protocol.h"
#include "api/services/sync/scheduler.h"

namespace tolva::services {
namespace {

TEST(SyncProtocol, AnswersAreDecodedStrictly) {
    struct Case {
        const char* body;
        // True means the body has an acceptable shape, not that the service succeeded: the ERROR
        // body with its errorReason decodes as well, just without records.
        bool ok;
        // Compared only for accepted bodies. It is the length of the result list, so a null, empty
        // or absent result gives 0.
        size_t records;
    } cases[] = {
        {R"({"status":"SUCCESS","timestamp":"t","unixtime":5,"result":[{"id":1},{"id":2}],"recordsTotal":2,)"
         R"("recordsInResult":2})",
         true, 2},
        {R"({"status":"ERROR","errorReason":"no"})", true, 0},
        {R"({"status":"SUCCESS","result":null})", true, 0},
        {R"({"STATUS":"SUCCESS","Result":[]})", true, 0},  // keys in any case
        {R"({"status":"SUCCESS","result":[],"message":"hi"})", false, 0},
        {R"({"status":"SUCCESS","result":[1,2]})", false, 0},
        {R"({"status":"SUCCESS","result":{"id":1}})", false, 0},
        {R"({"status":1})", false, 0},
        {R"({"status":"SUCCESS","unixtime":1.5})", false, 0},
        {R"({"status":"SUCCESS","recordsTotal":"3"})", false, 0},
        {R"({"status":"SUCC)", false, 0},
        {R"([])", false, 0},
    };
    for (const auto& c : cases) {
        auto r = DecodeSyncResult(c.body);
        EXPECT_EQ(r.has_value(), c.ok) << c.body;
        // A refused body holds an error instead of a value, so its size must not be read.
        if (r && c.ok) {
            EXPECT_EQ(r->size(), c.records) << c.body;
        }
    }
}

// Conversion is a second stage after DecodeSyncResult, which lets through any list of objects; the
// types of the fields inside each entry are judged by ReadSyncInfos.
TEST(SyncProtocol, EntriesConvertByTheirKeysAndRefuseWrongNumbers) {
    // An unknown key, a Records text and a null Data must not stop an entry from converting.
    auto answer = DecodeSyncResult(
        R"({"status":"SUCCESS","result":[{"service":"Currency","timestamp":12,"records_updated":301,"other":1,)"
        R"("Records":"anything","Data":null},{"service":"Country","timestamp":3.0,"records_updated":0}]})");
    ASSERT_TRUE(answer) << answer.error();
    auto entries = ReadSyncInfos(*answer);
    ASSERT_TRUE(entries) << entries.error();
    ASSERT_EQ(entries->size(), 2u);
    EXPECT_EQ((*entries)[0].Service, "Currency");
    EXPECT_EQ((*entries)[0].Timestamp, 12);
    EXPECT_EQ((*entries)[0].RecordsUpdated, 301);
    // 3.0 is written as a fraction but is a whole number, so it converts to 3, while the 1.5 below
    // is refused.
    EXPECT_EQ((*entries)[1].Timestamp, 3);

    for (const char* bad :
         {R"({"status":"SUCCESS","result":[{"service":"Currency","timestamp":1.5}]})",
          R"({"status":"SUCCESS","result":[{"service":"Currency","records_updated":"7"}]})",
          R"({"status":"SUCCESS","result":[{"service":"Currency","records_updated":1e15}]})",
          R"({"status":"SUCCESS","result":[{"service":5}]})",
          R"({"status":"SUCCESS","result":[{"service":"Currency","Data":[1]}]})"}) {
        auto decoded = DecodeSyncResult(bad);
        // The body must pass the first stage, otherwise the refusal expected next would not come
        // from ReadSyncInfos.
        ASSERT_TRUE(decoded) << bad;
        EXPECT_FALSE(ReadSyncInfos(*decoded)) << bad;
    }
}

TEST(SyncProtocol, RequestBodiesKeepTheirKeyOrder) {
    std::vector<SyncInfo> services(2);
    services[0].Service = "Currency";
    services[0].Timestamp = 17;
    services[0].RecordsUpdated = 9;  // never sent: the request asks
    services[0].RecordsCount = 4;
    services[1].Service = "Country";
    // The whole text is compared, so a moved key or a null left out fails. RecordsCount 4 goes out
    // as 0 too, and the second entry shows the defaults of a SyncInfo with only its name set.
    EXPECT_EQ(
        EncodeSyncInfoRequest(services),
        R"({"syncinfo":[{"service":"Currency","timestamp":17,"records_updated":0,"Data":null,"Records":null,)"
        R"("RecordsCount":0},{"service":"Country","timestamp":0,"records_updated":0,"Data":null,)"
        R"("Records":null,"RecordsCount":0}],"records":null})");
    EXPECT_EQ(EncodePageRequest(R"([{"id":3}])"), R"({"syncinfo":null,"records":[{"id":3}]})");
    // With no records text the list must still be written as [], or the body would not be valid
    // JSON.
    EXPECT_EQ(EncodePageRequest(""), R"({"syncinfo":null,"records":[]})");
}

TEST(SyncProtocol, PagesFollowTheServersCount) {
    // The count is the service's: a run asks for 400 pages of a service at
    // most, whatever it says (up to 1e12 records decode).
    const std::pair<int64_t, int64_t> cases[] = {
        {0, 0},   {1, 0},  {300, 0},      {301, 1},      {600, 1},
        {601, 2}, {-4, 0}, {120000, 399}, {120001, 399}, {1'000'000'000'000, 399}};
    // Pages count from 0 and hold 300 records: 300 fit on page 0, 301 need page 1, 601 need page
    // 2. A count of zero or below still gives page 0, and 120001, which would need page 400, stays
    // at 399.
    for (auto [updated, last] : cases) {
        SyncInfo info;
        info.RecordsUpdated = updated;
        EXPECT_EQ(LastSyncPage(info), last) << updated;
    }
}

TEST(SyncProtocol, TokenNamesTheAccountAndLastsADay) {
    // Read before the token is made, so the expiry cannot fall below this time plus a day; the
    // upper bound leaves five seconds for the clock to advance in between.
    const int64_t now = helpers::UnixNow();
    auto token = SyncToken("acme-books");
    ASSERT_TRUE(token) << token.error();
    auto claims = helpers::VerifyHS256(*token, helpers::GetSettings().service_key);
    ASSERT_TRUE(claims) << claims.error();
    EXPECT_EQ((*claims)["account"], "acme-books");
    EXPECT_EQ((*claims)["user_id"], 1);
    EXPECT_GE((*claims)["exp"].get<int64_t>(), now + 86400);
    EXPECT_LE((*claims)["exp"].get<int64_t>(), now + 86400 + 5);
}

TEST(SyncScheduler, SchedulesOfFiveFields) {
    // Takes the month as 1 to 12, as a schedule writes it, while tm_mon counts from 0. The weekday
    // (0 is Sunday) is passed separately and not derived from the date, so the cases can combine
    // the two day fields freely.
    auto at = [](int minute, int hour, int mday, int month, int wday) {
        std::tm t{};
        t.tm_min = minute;
        t.tm_hour = hour;
        t.tm_mday = mday;
        t.tm_mon = month - 1;
        t.tm_wday = wday;
        return t;
    };
    auto every3 = ParseCronSchedule("*/3 * * * *");
    ASSERT_TRUE(every3) << every3.error();
    for (int m = 0; m < 60; ++m) EXPECT_EQ(every3->matches(at(m, 10, 5, 6, 2)), m % 3 == 0) << m;
    auto every1 = ParseCronSchedule("*/1 * * * *");
    ASSERT_TRUE(every1);
    EXPECT_TRUE(every1->matches(at(59, 23, 31, 12, 6)));

    // Allows minutes 5, 10, 11 and 12 and hours 8, 11, 14 and 17, since the step counts from the
    // start of its range. With both day fields restricted, one of them matching is enough.
    auto listed = ParseCronSchedule("5,10-12 8-17/3 1 * 1-5");
    ASSERT_TRUE(listed) << listed.error();
    EXPECT_TRUE(listed->matches(at(11, 14, 1, 3, 6)));   // day of month 1 (either day field)
    EXPECT_TRUE(listed->matches(at(5, 8, 20, 3, 1)));    // a Monday
    EXPECT_FALSE(listed->matches(at(5, 9, 20, 3, 1)));   // hour 9 is not in 8-17/3
    EXPECT_FALSE(listed->matches(at(13, 8, 20, 3, 1)));  // minute 13
    EXPECT_FALSE(listed->matches(at(5, 8, 20, 3, 0)));   // a Sunday, not the 1st

    // In turn: too few fields, a zero step, values just outside the range of each field (Sunday is
    // 0 only, not 7), a reversed range, a letter, an empty list item and too many fields.
    for (const char* bad : {"* * * *", "*/0 * * * *", "60 * * * *", "* * 0 * *", "* * * 13 *", "* * * * 7",
                            "5-2 * * * *", "a * * * *", "1, * * * *", "* * * * * *"})
        EXPECT_FALSE(ParseCronSchedule(bad)) << bad;
}

}  // namespace
}  // namespace tolva::services
