// Document number sequences: formatting, validity, the routes and the
// number-taking contract of the documents.
#include "api/services/core/number_sequence.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <set>
#include <span>
#include <thread>

#include "api/db/orm.h"
#include "api/helpers/clock.h"
#include "api/helpers/notifications.h"
#include "api/services/sync/derived.h"
#include "tests/core/core_fixture.h"

using tolva::test::CoreTest;
namespace db = tolva::db;
namespace services = tolva::services;

namespace {

// Noon UTC of a day, so that the local date is that day in any usual zone.
void SetToday(int y, unsigned m, unsigned d) {
    using namespace std::chrono;
    auto t = sys_days{year{y} / month{m} / day{d}} + 12h;
    // The lambda holds the instant by value, so the clock stands still until another call replaces
    // it. Code that falls back to today's date then gives the same result on every run.
    tolva::helpers::SetClockForTests([t] { return system_clock::time_point(t); });
}

TEST(SequenceNumberFormat, PrefixTokensAndLeadingZeros) {
    // The field zeros is the least width of the digits, not a count of zeros to add: 42 with 5
    // gives 00042, and 123 with 2 stays 123.
    struct Case {
        const char* prefix;
        int64_t number, zeros;
        const char* date;
        const char* expected;
    };
    // The prefix is expanded first and the padded counter appended. In "[Y][y][Y]" the first [Y]
    // gives 2005, [y] gives 05 and the second [Y] stays, hence "200505[Y]1". The result "009" is
    // the year 2000 as 00 followed by the counter 9, not a padded 9.
    const Case cases[] = {
        {"INV-[Y]/[m]-", 42, 5, "2023-11-02", "INV-2023/11-00042"},
        {"INV-[y]/[m]-", 42, 5, "2023-11-02", "INV-23/11-00042"},
        {"[m]-[m]-", 3, 0, "2023-01-05", "01-[m]-3"},  // only the first of each token
        {"[Y][y][Y]", 1, 0, "2005-03-01", "200505[Y]1"},
        {"", 7, 0, "2023-11-02", "7"},
        {"", 123, 2, "2023-11-02", "123"},
        {"R", 5, 3, "2023-11-02", "R005"},
        {"[y]", 9, 1, "2000-12-31", "009"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(services::FormatSequenceNumber(c.prefix, c.number, c.zeros, c.date), c.expected)
            << c.prefix;

    // A date that does not read as one is today.
    SetToday(2024, 2, 29);
    // "2023-1-5" lacks the two-digit month and day, so the formatter falls back to the date set
    // above and writes 2024-02, not 2023-01.
    EXPECT_EQ(services::FormatSequenceNumber("[Y]-[m]/", 1, 0, "2023-1-5"), "2024-02/1");
    EXPECT_EQ(services::FormatSequenceNumber("[Y]-[m]/", 1, 0, ""), "2024-02/1");
    // The override is not tied to this test's scope, so it is dropped here; otherwise later tests
    // in the process could still see 29 February 2024.
    tolva::helpers::SetClockForTests(nullptr);
}

TEST(SequenceNumberReading, ANumberIsTheSequencesOnlyAsTheSequenceWritesOne) {
    // Builds a sequence in memory with just the fields needed for reading a number back; no
    // database is involved.
    auto sequence = [](const char* prefix, int64_t zeros, int64_t start, int64_t end) {
        services::NumberSequence s;
        s.Prefix = prefix;
        s.LeadingZeros = zeros;
        s.NumberStart = start;
        s.NumberEnd = end;
        return s;
    };
    // The five sequences differ in what can go wrong: tokens with padding, a bare number in a
    // range that starts above 1, a repeated token, a width shorter than some counters, and a range
    // that includes negative numbers.
    const auto dated = sequence("INV-[Y]/[m]-", 5, 1, 1000);
    const auto plain = sequence("", 0, 100, 200);
    const auto twice = sequence("[m]-[m]-", 0, 1, 1000);
    const auto two = sequence("R", 2, 1, 1000);
    const auto below = sequence("", 0, -10, 10);
    struct Case {
        // An empty counter means that the text is not a number this sequence could have written;
        // it is an ordinary answer and not an error.
        const services::NumberSequence* seq;
        const char* number;
        std::optional<int64_t> counter;
    };
    // Reading is the reverse of formatting and accepts just the spelling the formatter would
    // produce. With width 2, "R05" is 5 and "R5" is refused, yet "R123" is accepted because the
    // width is a minimum. The twenty nines are more than an int64_t can hold and must give no
    // counter instead of a wrapped one.
    const Case cases[] = {
        {&dated, "INV-2023/11-00042", 42},
        {&dated, "INV-2024/01-00007", 7},              // another month's prefix: one counter
        {&dated, "INV-2023/11-42", std::nullopt},      // not padded
        {&dated, "INV-2023/11-000042", std::nullopt},  // padded beyond
        {&dated, "INV-23/11-00042", std::nullopt},     // two digits for [Y]
        {&dated, "INV-2023/1x-00042", std::nullopt},
        {&dated, "INV-2023/11-01001", std::nullopt},  // past the range
        {&dated, "INV-2023/11-0004a", std::nullopt},
        {&dated, "XNV-2023/11-00042", std::nullopt},
        {&dated, "INV-2023/11-", std::nullopt},
        {&dated, "", std::nullopt},
        {&plain, "150", 150},
        {&plain, "99", std::nullopt},  // below the range: another sequence's
        {&plain, "0150", std::nullopt},
        {&plain, "+150", std::nullopt},
        {&plain, " 150", std::nullopt},
        {&plain, "150 ", std::nullopt},
        {&plain, "99999999999999999999", std::nullopt},
        {&twice, "01-[m]-3", 3},  // only the first [m] is replaced
        {&twice, "01-02-3", std::nullopt},
        {&two, "R123", 123},
        {&two, "R05", 5},
        {&two, "R5", std::nullopt},
        {&below, "-3", -3},
        {&below, "-03", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(services::CounterIn(*c.seq, c.number), c.counter) << c.number;
}

// Create goes through the route, while Read calls the service directly so that a test can choose
// the document date; the GET route takes none and judges by today's date.
class NumberSequenceTest : public CoreTest {
  protected:
    // Prefix, padding and counter are left out, so a plain sequence starts at 1 and its first
    // number is "1". Tests change single fields of this body, which keeps the rest valid and ties
    // a refusal to the changed field.
    nlohmann::json Valid2023(const std::string& name = "2023") {
        return {{"name", name},
                {"number_start", 1},
                {"number_end", 1000},
                {"start_date", "2023-01-01"},
                {"end_date", "2023-12-31"}};
    }
    int64_t Create(const nlohmann::json& body) {
        auto a = Post("/numbersequence", body);
        // A helper that returns a value can't use the ASSERT macros, which return void, so a
        // failure is recorded here and the test runs on.
        EXPECT_EQ(a.api_status(), 0) << a.body;
        return a.result().value("id", int64_t{0});
    }
    services::NumberSequence Read(int64_t id, const std::string& date) {
        auto r = database().read([&](db::Conn& c) { return services::GetNumberBySequenceID(c, id, date); });
        // A sequence that is out of date or out of range still reads successfully with IsValid
        // false; an error here means the read itself failed.
        EXPECT_TRUE(r) << r.error();
        return r ? *r : services::NumberSequence{};
    }
    std::string Wizard() {
        // Type and message are joined so that one comparison covers both. An empty string means
        // that no such notification has been posted, which differs from a posted error.
        auto all = tolva::helpers::NotificationsSnapshot();
        auto it = all.find("wizard_numbersequence");
        return it == all.end() ? "" : it->second.Type + " " + it->second.Message;
    }
};

TEST_F(NumberSequenceTest, CreateValidatesInOrder) {
    struct Case {
        const char* what;
        nlohmann::json change;
        std::string error;
    };
    // Each entry breaks one rule of a valid body. A zero at either end of the range counts as
    // missing, and a counter of 1001 lies just past the end of 1000.
    const Case cases[] = {
        {"no name", {{"name", ""}}, "Missing name"},
        {"no start", {{"number_start", 0}}, "Missing sequence start"},
        {"no end", {{"number_end", 0}}, "Missing sequence end"},
        {"end below start",
         {{"number_start", 10}, {"number_end", 5}},
         "Sequence start number is greater than end number"},
        {"counter out of range", {{"current_number", 1001}}, "Current number is not in range"},
        {"no start date", {{"start_date", ""}}, "Missing start date"},
        {"no end date", {{"end_date", ""}}, "Missing end date"},
        {"start after end", {{"start_date", "2024-01-01"}}, "Start date can not be before end date"},
    };
    for (const auto& c : cases) {
        auto body = Valid2023();
        // update() overwrites the keys named in the change and keeps the others, so the expected
        // reason can come from the changed fields alone.
        body.update(c.change);
        auto a = Post("/numbersequence", body);
        EXPECT_EQ(a.api_status(), 1) << c.what;
        EXPECT_EQ(a.error_reason(), c.error) << c.what;
    }
    // One-digit month and day: the date reader's own error.
    auto body = Valid2023();
    body["start_date"] = "2023-1-5";
    auto a = Post("/numbersequence", body);
    EXPECT_EQ(a.api_status(), 1);
    // Only the offending text is searched for, because the rest of the message is the date
    // reader's wording.
    EXPECT_NE(a.error_reason().find("2023-1-5"), std::string::npos) << a.error_reason();
    // A name of the wrong JSON type is refused and not converted to text. The count after it
    // covers every refused request of this test.
    EXPECT_EQ(Post("/numbersequence", nlohmann::json{{"name", 5}}).api_status(), 1);
    EXPECT_EQ(SqlInt("SELECT count(*) FROM number_sequences"), 0);
}

TEST_F(NumberSequenceTest, LeadingZerosOutsideTheirRangeAreRefusedAndStoreNothing) {
    // The values 21 and -1 sit just outside the bounds, and the extremes would overflow or exhaust
    // memory if they reached the padding: a width of 1000000000 alone would ask for a string of a
    // billion characters.
    const int64_t refused[] = {INT64_MAX, 1000000000, 21, -1, INT64_MIN};
    // One valid row is stored first, so that the edit path is tried with the same values as the
    // create path and can be shown to leave the stored width at 0.
    int64_t id = Create(Valid2023("Kept"));
    for (int64_t zeros : refused) {
        SCOPED_TRACE(zeros);
        auto body = Valid2023("Huge");
        body["leading_zeros"] = zeros;
        EXPECT_EQ(Post("/numbersequence", body).error_reason(), "Leading zeros must be between 0 and 20");
        auto kept = Valid2023("Kept");
        kept["leading_zeros"] = zeros;
        EXPECT_EQ(Put("/numbersequence/" + std::to_string(id), kept).error_reason(),
                  "Leading zeros must be between 0 and 20");
    }
    EXPECT_EQ(SqlInt("SELECT count(*) FROM number_sequences"), 1);
    EXPECT_EQ(SqlInt("SELECT leading_zeros FROM number_sequences"), 0);
    auto list = Get("/numbersequence");
    ASSERT_EQ(list.api_status(), 0) << list.body;
    // The list formats a number for each row, so this also shows that the kept row still reads
    // normally after the refusals.
    EXPECT_EQ(list.result()[0]["number"], "1");

    // The bound itself; a row stored beyond it before the bound existed is
    // padded to the bound.
    auto widest = Valid2023("Widest");
    widest["leading_zeros"] = 20;
    auto a = Post("/numbersequence", widest);
    ASSERT_EQ(a.api_status(), 0) << a.body;
    EXPECT_EQ(a.result()["number"], "00000000000000000001");
    // The value goes straight into the table because the route would refuse it. Both rows then
    // hold counter 1 and must give the same twenty digits.
    Sql("UPDATE number_sequences SET leading_zeros = 9223372036854775807 WHERE name = 'Kept'");
    list = Get("/numbersequence");
    ASSERT_EQ(list.api_status(), 0) << list.body;
    for (const auto& s : list.result()) EXPECT_EQ(s["number"], "00000000000000000001") << s["name"];
}

TEST_F(NumberSequenceTest, AnswersCarryTheNumberWhileTheRowKeepsItsTokens) {
    // Without a document date the answers expand the tokens with today's date, so the expected
    // year and month hold only with the clock fixed.
    SetToday(2023, 11, 2);
    auto body = Valid2023("Invoices");
    body["prefix"] = "INV-[Y]/[m]-";
    body["leading_zeros"] = 5;
    auto a = Post("/numbersequence", body);
    ASSERT_EQ(a.api_status(), 0) << a.body;
    EXPECT_EQ(a.result()["current_number"], 1);  // a new counter starts at number_start
    EXPECT_EQ(a.result()["number"], "INV-2023/11-00001");
    // The answer carries the expanded prefix while the row keeps [Y] and [m], which is why the
    // tokens are looked for in the table further down and not in the answer.
    EXPECT_EQ(a.result()["prefix"], "INV-2023/11-");
    EXPECT_EQ(a.result()["is_valid"], true);
    EXPECT_EQ(a.result()["UUID"].get<std::string>().size(), 27u);
    // The raw text is compared because the order of the keys matters here, and a parsed
    // nlohmann::json object sorts its keys and would hide a change. The id is 1 because this is
    // the first sequence of the test.
    EXPECT_TRUE(
        a.result_text().starts_with(R"({"id":1,"name":"Invoices","number_start":1,"number_end":1000,)"))
        << a.result_text();
    int64_t id = a.result()["id"];
    EXPECT_EQ(SqlInt("SELECT count(*) FROM number_sequences WHERE prefix = 'INV-[Y]/[m]-'"), 1);

    auto put = Put("/numbersequence/" + std::to_string(id), {{"name", "Invoices"},
                                                             {"number_start", 1},
                                                             {"number_end", 1000},
                                                             {"current_number", 42},
                                                             {"start_date", "2023-01-01"},
                                                             {"end_date", "2023-12-31"},
                                                             {"prefix", "INV-[y]/[m]-"},
                                                             {"leading_zeros", 5}});
    ASSERT_EQ(put.api_status(), 0) << put.body;
    EXPECT_EQ(put.result()["number"], "INV-23/11-00042");
    // The edit sends no UUID, so the stored one must survive a PUT that leaves it out.
    EXPECT_EQ(put.result()["UUID"], a.result()["UUID"]);
    EXPECT_EQ(Get("/numbersequence/" + std::to_string(id)).result()["number"], "INV-23/11-00042");
    EXPECT_EQ(Get("/numbersequence/" + std::to_string(id + 1)).error_reason(), "record not found");

    // Listed highest number_start first.
    auto later = Valid2023("Later");
    // The starts are created in the order 1, 500, 200, so the expected order 500, 200, 1 matches
    // neither the creation order nor its reverse and can come only from sorting by number_start.
    later["number_start"] = 500;
    Create(later);
    auto mid = Valid2023("Mid");
    mid["number_start"] = 200;
    Create(mid);
    auto list = Get("/numbersequence");
    ASSERT_EQ(list.result().size(), 3u);
    EXPECT_EQ(list.result()[0]["name"], "Later");
    EXPECT_EQ(list.result()[1]["name"], "Mid");
    EXPECT_EQ(list.result()[2]["name"], "Invoices");
    EXPECT_EQ(list.result()[1]["number"], "200");
}

TEST_F(NumberSequenceTest, ValidityByDateAndRange) {
    int64_t id = Create(Valid2023());
    struct Case {
        const char* date;
        bool valid;
    };
    // Both end days belong to the period: 2023-01-01 and 2023-12-31 are valid, and the days just
    // outside them are not.
    const Case cases[] = {
        {"2023-12-31", true},  {"2024-01-01", false}, {"2023-01-01", true},
        {"2022-12-31", false}, {"2023-06-15", true},
    };
    for (const auto& c : cases) EXPECT_EQ(Read(id, c.date).IsValid, c.valid) << c.date;

    // Without a document date, the first and last days are valid all day.
    for (auto [m, d] : {std::pair{1u, 1u}, std::pair{12u, 31u}}) {
        // The clock stands at noon, so an end date compared as midnight of 31 December would
        // already have passed. The check must compare whole days.
        SetToday(2023, m, d);
        EXPECT_EQ(Get("/numbersequence/" + std::to_string(id)).result()["is_valid"], true) << m << "-" << d;
    }
    SetToday(2024, 1, 1);
    EXPECT_EQ(Get("/numbersequence/" + std::to_string(id)).result()["is_valid"], false);

    // The sequence active today (the login's default for a new administrator).
    auto active = [&] {
        // A failed read gives -1, which keeps it apart from 0, the answer when no sequence is
        // active. Having none is not an error.
        auto r = database().read([](db::Conn& c) { return services::GetActiveSequence(c); });
        EXPECT_TRUE(r) << r.error();
        return r ? r->ID : -1;
    };
    // Today is still 1 January 2024 here, one day past the only sequence.
    EXPECT_EQ(active(), 0);
    SetToday(2023, 12, 31);
    EXPECT_EQ(active(), id);

    // A counter past the end of the range.
    Sql("UPDATE number_sequences SET current_number = 1001 WHERE id = " + std::to_string(id));
    // The date lies within the year, so the counter 1001 against the end 1000 is the sole reason
    // for the refusal. The number is formatted all the same.
    EXPECT_FALSE(Read(id, "2023-06-15").IsValid);
    EXPECT_EQ(Read(id, "2023-06-15").Number, "1001");
    // The counter is put back to 1000, the last one in range, so that only the unreadable end date
    // is left to make the sequence not valid. Read also expects no error from it.
    Sql("UPDATE number_sequences SET current_number = 1000, end_date = 'soon' WHERE id = " +
        std::to_string(id));
    EXPECT_FALSE(Read(id, "2023-06-15").IsValid);
}

TEST_F(NumberSequenceTest, TypeRouteReadsTheCallersSequence) {
    SetToday(2023, 5, 5);
    int64_t seq = Create(Valid2023());
    int64_t clerk = AddUser("clerk", 1);
    // Only the invoice and waybill sequences are assigned. The receipt and expense report ones
    // stay unset, so those types must answer that none is set.
    Sql("UPDATE users SET invoice_sequence_id = " + std::to_string(seq) +
        ", waybill_sequence_id = " + std::to_string(seq) + " WHERE id = " + std::to_string(clerk));
    std::string token = TokenFor(clerk, "clerk");

    struct Case {
        const char* type;
        std::string error;
    };
    // An empty error marks a type that must succeed. An unknown type has a message of its own,
    // distinct from a known type without a sequence.
    const Case cases[] = {
        {"invoice", ""},
        {"waybill", ""},
        {"receipt", "Number sequence is not set"},
        {"expensereport", "Number sequence is not set"},
        {"order", "Invalid type. Must be invoice or receipt or expensereport or waybill"},
    };
    for (const auto& c : cases) {
        // The clerk's token matters, because the route finds the sequence through the calling
        // user's own row.
        auto a = api().get(std::string("/numbersequence/") + c.type, token);
        if (c.error.empty()) {
            ASSERT_EQ(a.api_status(), 0) << c.type << ": " << a.body;
            EXPECT_EQ(a.result()["id"], seq) << c.type;
            EXPECT_EQ(a.result()["number"], "1") << c.type;
        } else {
            EXPECT_EQ(a.api_status(), 1) << c.type;
            EXPECT_EQ(a.error_reason(), c.error) << c.type;
        }
    }
    // A deleted sequence that a user still points to.
    ASSERT_EQ(Del("/numbersequence/" + std::to_string(seq)).api_status(), 0);
    // The user's row still holds the id, so the answer is a missing record and not the message for
    // a sequence that was never set.
    EXPECT_EQ(api().get("/numbersequence/invoice", token).error_reason(), "record not found");
}

TEST_F(NumberSequenceTest, DeleteAndSetupStatus) {
    int64_t local = Create(Valid2023("local"));
    EXPECT_EQ(Wizard(), "SUCCESS Number Sequence is good");
    int64_t synced = Create(Valid2023("synced"));
    // The server_id is what marks a row as synchronised. Setting it by hand gives the two rows
    // different deletion paths: the one without it is removed outright, the one with it is kept
    // and marked deleted.
    Sql("UPDATE number_sequences SET server_id = 77 WHERE id = " + std::to_string(synced));

    auto gone = Del("/numbersequence/" + std::to_string(local));
    ASSERT_EQ(gone.api_status(), 0) << gone.body;
    EXPECT_EQ(gone.result(), "");
    EXPECT_EQ(SqlInt("SELECT count(*) FROM number_sequences WHERE id = " + std::to_string(local)), 0);
    // The status is worked out again after a deletion and stays good here because the synchronised
    // sequence is still live.
    EXPECT_EQ(Wizard(), "SUCCESS Number Sequence is good");

    // A synchronised one stays as a soft-deleted row for the next exchange.
    ASSERT_EQ(Del("/numbersequence/" + std::to_string(synced)).api_status(), 0);
    EXPECT_EQ(SqlInt("SELECT count(*) FROM number_sequences WHERE deleted IS NOT NULL AND id = " +
                     std::to_string(synced)),
              1);
    // A row marked as deleted counts as absent for the setup status, the list and a second
    // deletion alike, although it is still in the table.
    EXPECT_EQ(Wizard(), "ERROR No number Sequence");
    EXPECT_EQ(Get("/numbersequence").result_text(), "[]");
    EXPECT_EQ(Del("/numbersequence/" + std::to_string(synced)).error_reason(), "record not found");
}

TEST_F(NumberSequenceTest, HandlersCheckTheRights) {
    int64_t seq = Create(Valid2023());
    // A role admits the routes; the handlers still check the rights on "NumberSequence".
    int64_t clerk = AddUser("clerk", 0, R"({"NumberSequence":"VX"})", {"accountingadmin"});
    std::string token = TokenFor(clerk, "clerk");
    const std::string denied = "Access is denied. Please check user rights";
    // The bodies and the id are valid, so only the missing rights can refuse these three requests.
    // The row count and the successful list afterwards show that nothing was changed and that the
    // same user may still read.
    EXPECT_EQ(api().post("/numbersequence", Valid2023().dump(), token).error_reason(), denied);
    EXPECT_EQ(api().put("/numbersequence/" + std::to_string(seq), Valid2023().dump(), token).error_reason(),
              denied);
    EXPECT_EQ(api().del("/numbersequence/" + std::to_string(seq), token).error_reason(), denied);
    EXPECT_EQ(SqlInt("SELECT count(*) FROM number_sequences"), 1);
    EXPECT_EQ(api().get("/numbersequence", token).api_status(), 0);
}

TEST_F(NumberSequenceTest, TakeNumberAdvancesOnlyWhenTheTransactionCommits) {
    auto body = Valid2023();
    body["prefix"] = "S[y]-";
    body["leading_zeros"] = 3;
    // A range of three numbers lets the test use the sequence up within a few calls.
    body["number_end"] = 3;
    int64_t id = Create(body);

    // With commit false the callback returns an error after TakeNumber has succeeded. The write
    // then rolls back, and the advance of the counter goes with the rest of the transaction, as
    // when a document fails after getting its number.
    auto take = [&](const std::string& date, bool commit) {
        return database().write([&](db::Conn& c) -> db::Result<std::string> {
            auto t = services::TakeNumber(c, id, date);
            if (!t) return std::unexpected(t.error().error);
            if (!commit) return std::unexpected(std::string("refused after the number was taken"));
            return t->Number;
        });
    };
    EXPECT_EQ(take("2023-03-01", true).value_or("?"), "S23-001");
    EXPECT_EQ(take("2023-03-01", false).error().text, "refused after the number was taken");
    EXPECT_EQ(take("2023-03-02", true).value_or("?"), "S23-002");  // the rolled-back one took none
    // A date outside the period is refused before the counter moves, so the next valid call still
    // gets 003.
    EXPECT_EQ(take("2024-01-01", true).error().text, "Number sequence is not valid");
    EXPECT_EQ(take("2023-12-31", true).value_or("?"), "S23-003");
    EXPECT_EQ(take("2023-12-31", true).error().text, "Number sequence is not valid");  // range used up
    // The counter holds the next number to give. After 1, 2 and 3 it rests at 4, one past the end,
    // and that is what makes the sequence not valid.
    EXPECT_EQ(SqlInt("SELECT current_number FROM number_sequences WHERE id = " + std::to_string(id)), 4);

    auto missing = database().write([&](db::Conn& c) -> db::Result<int> {
        auto t = services::TakeNumber(c, id + 100, "2023-03-01");
        if (t) return 0;
        // The kind is checked inside the callback because only the database error leaves the
        // write; the failure's kind would be lost outside it.
        EXPECT_EQ(t.error().kind, services::NumberFailure::NotSet);
        return std::unexpected(t.error().error);
    });
    EXPECT_EQ(missing.error().text, "record not found");
}

TEST_F(NumberSequenceTest, ANumberIsTakenAboveEveryNumberOfTheSequenceTheConfirmedDocumentsCarry) {
    auto body = Valid2023();
    body["prefix"] = "S-";
    const std::string id = std::to_string(Create(body));
    // The administrator numbers invoices and receipts from it, and expense
    // reports and waybills from none.
    Sql("UPDATE users SET invoice_sequence_id = " + id + ", receipt_sequence_id = " + id);
    // Each call commits, so it moves the counter on even though no document is stored with the
    // number. The expected values below count on that.
    auto take = [&] {
        return database().write([&](db::Conn& c) -> db::Result<std::string> {
            auto t = services::TakeNumber(c, std::stoll(id), "2023-06-01");
            if (!t) return std::unexpected(t.error().error);
            return t->Number;
        });
    };
    EXPECT_EQ(take().value_or("?"), "S-1");
    using Derivation = db::Status (*)(db::Conn&, std::span<const int64_t>);
    // A document as a received page stores it, and what the page derives of
    // the counters from it.
    auto receive = [&](const std::string& row, Derivation derive) {
        // The insert and the derivation share one transaction. The row id is read right after the
        // insert, before any further insert on the connection could change it, and is passed on as
        // a span of one element.
        auto r = database().write([&](db::Conn& c) -> db::Status {
            if (auto i = db::exec(c, "INSERT INTO " + row); !i) return std::unexpected(i.error());
            const int64_t stored = c.last_insert_rowid();
            return services::Derive(c, [&] { return derive(c, std::span(&stored, 1)); });
        });
        EXPECT_TRUE(r) << row << ": " << (r ? "" : r.error().text);
    };
    struct Case {
        const char* what;
        std::string row;  // an insert
        Derivation derive;
        const char* next;
    };
    // The cases build on each other, so adding or moving one shifts every later number. S-7 lifts
    // the counter to 8; the next five documents don't count, and the calls just go on from S-9 to
    // S-13. The receipt S-70 then gives S-71 and the cash payment S-80 gives S-81, while the last
    // two payments are passed over and S-82 and S-83 follow.
    const Case cases[] = {
        {"a confirmed invoice", "invoices (number, status, date) VALUES ('S-7', 'O', '2023-05-01')",
         &services::DeriveNumbersOfInvoices, "S-8"},
        {"a draft holds any number", "invoices (number, status, date) VALUES ('S-20', 'D', '2023-05-01')",
         &services::DeriveNumbersOfInvoices, "S-9"},
        {"a deleted invoice",
         "invoices (number, status, date, deleted) VALUES ('S-30', 'P', '2023-05-01', '2023-05-02')",
         &services::DeriveNumbersOfInvoices, "S-10"},
        {"a day outside the sequence's", "invoices (number, status, date) VALUES ('S-40', 'O', '2024-01-02')",
         &services::DeriveNumbersOfInvoices, "S-11"},
        {"another prefix", "invoices (number, status, date) VALUES ('T-50', 'O', '2023-05-01')",
         &services::DeriveNumbersOfInvoices, "S-12"},
        {"a kind it does not number", "waybills (number, status, date) VALUES ('S-60', 'C', '2023-05-01')",
         &services::DeriveNumbersOfWaybills, "S-13"},
        {"a sales receipt", "sales_receipts (number, status, date) VALUES ('S-70', 'P', '2023-12-31')",
         &services::DeriveNumbersOfSalesReceipts, "S-71"},
        {"a cash payment",
         "payments (reference_no, status, date, cash_register_id) VALUES ('S-80', 'C', '2023-01-01', 1)",
         &services::DeriveNumbersOfPayments, "S-81"},
        {"a sales receipt's own payment",
         "payments (reference_no, status, date, cash_register_id, receipt_id) "
         "VALUES ('S-90', 'C', '2023-01-01', 1, 5)",
         &services::DeriveNumbersOfPayments, "S-82"},
        {"a bank payment",
         "payments (reference_no, status, date, bank_account_id) VALUES ('S-95', 'C', '2023-01-01', 1)",
         &services::DeriveNumbersOfPayments, "S-83"},
    };
    for (const auto& c : cases) {
        receive(c.row, c.derive);
        EXPECT_EQ(take().value_or("?"), c.next) << c.what;
    }

    // Numbers no derivation saw (typed by hand on a cash payment, left by a
    // file of an earlier version) are never given again: the counter stands
    // until it reaches one, then goes above every number held.
    Sql("INSERT INTO invoices (number, status, date) VALUES ('S-90', 'O', '2023-03-01')");
    // The counter is at 84 and no document holds that number, so it is given although S-90 is
    // already used further up.
    EXPECT_EQ(take().value_or("?"), "S-84");
    Sql("INSERT INTO payments (reference_no, status, date, cash_register_id) VALUES ('S-85', 'C', "
        "'2023-02-01', 1)");
    // The counter has reached 85, which the new payment holds. It jumps past the highest number
    // that counts, the invoice S-90, and not merely to 86; the bank payment S-95 plays no part.
    EXPECT_EQ(take().value_or("?"), "S-91");

    // The user's counter set below the numbers used is raised above them;
    // above them it stands.
    auto put = [&](int64_t counter) {
        auto edit = Valid2023();
        edit["prefix"] = "S-";
        edit["current_number"] = counter;
        auto a = Put("/numbersequence/" + id, edit);
        EXPECT_EQ(a.api_status(), 0) << a.body;
        return a.result().value("number", "");
    };
    // The result is S-91 again because no stored document carries the S-91 taken above; the
    // highest number held is still 90. A counter of 500 is already above that and is kept.
    EXPECT_EQ(put(2), "S-91");
    EXPECT_EQ(put(500), "S-500");
    // Numbers past the range make the sequence not valid.
    receive("sales_receipts (number, status, date) VALUES ('S-1000', 'P', '2023-06-01')",
            &services::DeriveNumbersOfSalesReceipts);
    // S-1000 is the last number of the range, so the counter derived from it is 1001 and nothing
    // is left to give.
    auto full = take();
    ASSERT_FALSE(full);
    EXPECT_EQ(full.error().text, "Number sequence is not valid");
}

TEST_F(NumberSequenceTest, EightWritersTakeFourHundredDistinctNumbersWithoutGaps) {
    auto body = Valid2023();
    // The range has far more than 400 numbers, so no writer can fail by using it up.
    body["number_start"] = 1000;
    body["number_end"] = 9999;
    int64_t id = Create(body);

    constexpr int kThreads = 8, kEach = 50;
    // Each thread writes only to the slot of its own index, and the vectors are sized before the
    // threads start, so no lock is needed. The slots are read after the join.
    std::vector<std::vector<int64_t>> taken(kThreads);
    std::vector<std::string> errors(kThreads);
    std::vector<std::thread> threads;
    db::Database& books = database();  // the test's application's, taken on the test's thread
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                // Each number in a write transaction of its own, as a document confirmation.
                auto r = books.write([&](db::Conn& c) -> db::Result<int64_t> {
                    auto n = services::TakeNumber(c, id, "2023-07-01");
                    if (!n) return std::unexpected(n.error().error);
                    // CurrentNumber in the result is the number just taken and not the next one,
                    // which is why the lowest value collected is 1000.
                    return n->CurrentNumber;
                });
                if (!r) {
                    errors[t] = r.error().text;
                    return;
                }
                // The number is recorded only once its write has committed, so the lists hold no
                // number from a rolled-back transaction.
                taken[t].push_back(*r);
            }
        });
    }
    for (auto& th : threads) th.join();
    std::set<int64_t> all;
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(errors[t], "") << "thread " << t;
        // Writers follow one another, so a thread's later transaction must get a higher number
        // than its earlier one.
        EXPECT_TRUE(std::is_sorted(taken[t].begin(), taken[t].end())) << "thread " << t;
        all.insert(taken[t].begin(), taken[t].end());
    }
    // The set drops duplicates, so 8 times 50 entries leave 400 only if no number was given twice.
    ASSERT_EQ(all.size(), 400u);
    EXPECT_EQ(*all.begin(), 1000);
    EXPECT_EQ(*all.rbegin(), 1399);  // 400 distinct numbers in 1000..1399: no gap
    EXPECT_EQ(SqlInt("SELECT current_number FROM number_sequences WHERE id = " + std::to_string(id)), 1400);
}

}  // namespace
