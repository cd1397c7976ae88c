/*
 * Plays one exchange of a single service against a real company database, with the clock held
 * still. A test seeds rows, takes a run state from NewSync, collects the upload with Up and feeds
 * a received page to Down. The exchange ex_ links these steps: NewSync resets it, Up replaces it
 * with the one its read started, and Down acknowledges and updates it, so NewSync has to come
 * first.
 */
#include "tests/sync/hooks_fixture.h"

#include <chrono>

#include "api/db/orm.h"
#include "api/helpers/clock.h"
#include "api/models/db.h"

namespace tolva::test {

void HooksTest::SetUp() {
    SetNow(kNow);
    OpenCompany({.account = "hooks-a", .name = "Hooks Test"});
}

void HooksTest::SetNow(int64_t unix_seconds) {
    // The time is captured by value, so the clock stands still until the next SetNow.
    helpers::SetClockForTests(
        [unix_seconds] { return std::chrono::system_clock::time_point(std::chrono::seconds(unix_seconds)); });
}

services::Sync HooksTest::NewSync() {
    services::Sync s;
    s.DB = models::GetTolvaDB();
    ex_ = {};
    // With the clock at kNow this is 1'749'999'999, the time tests expect as Added on new rows.
    ex_.LocalTimestamp = db::now_unix() - 1;
    return s;
}

nlohmann::json HooksTest::Up(const std::string& service, services::Sync& sync) {
    const services::SyncHooks* h = services::HooksOf(service);
    EXPECT_NE(h, nullptr) << service;
    // EXPECT_NE records the failure but does not stop, so this return prevents the null
    // dereference below.
    if (!h) return nlohmann::json::array();
    services::SyncInfo info;
    info.Service = service;
    auto read = h->GetSyncData(info, sync);
    EXPECT_TRUE(read) << read.error();
    if (read) ex_ = std::move(*read);
    auto j = nlohmann::json::parse(info.Records);
    EXPECT_EQ(static_cast<int64_t>(j.size()), info.RecordsCount);
    return j;
}

bool HooksTest::Down(const std::string& service, services::Sync& sync, const nlohmann::json& page) {
    // Acknowledged before the page is written, so that the echo of a row just sent does not meet
    // it as still pending.
    if (auto a = services::HooksOf(service)->Acknowledge(sync, ex_); !a) ADD_FAILURE() << a.error().text;
    auto rewritten = sync.parseServerResult(service, page, ex_);
    EXPECT_TRUE(rewritten) << rewritten.error();
    if (!rewritten) return false;
    auto written = services::HooksOf(service)->WriteSyncData(*rewritten, sync, ex_);
    // An error and a page stored only in part both give false; neither fails the test here, as
    // some tests expect it.
    const bool whole = written && *written == services::PageOutcome::Whole;
    if (!whole) ex_.Clean = false;
    return whole;
}

void HooksTest::AcknowledgeAll() {
    auto r = database().write([&](db::Conn& c) -> db::Status {
        // Tables are found by the column name in their CREATE text, so no list needs upkeep.
        auto tables = db::query<std::tuple<std::string>>(
            c, "SELECT name FROM sqlite_master WHERE type = 'table' AND sql LIKE '%acked_revision%'");
        if (!tables) return std::unexpected(tables.error());
        for (const auto& [t] : *tables)
            if (auto u = c.exec("UPDATE \"" + t +
                                "\" SET acked_revision = revision, sent_revision = revision");
                !u)
                return u;
        return {};
    });
    EXPECT_TRUE(r) << r.error();
}

nlohmann::json HooksTest::Row(const std::string& table, const std::string& where) {
    // Stays a null JSON value when no row matches.
    nlohmann::json out;
    auto r = database().read([&](db::Conn& c) -> db::Status {
        return db::query_each(c, "SELECT * FROM \"" + table + "\" WHERE " + where + " LIMIT 1",
                              [&](const db::Statement& st) {
                                  for (int i = 0; i < st.column_count(); ++i) {
                                      const std::string name(st.column_name(i));
                                      // Tested first, since the last branch would otherwise turn
                                      // NULL into text.
                                      if (st.is_null(i))
                                          out[name] = nullptr;
                                      else if (st.column_type(i) == db::ColumnType::Integer)
                                          out[name] = st.int64(i);
                                      else if (st.column_type(i) == db::ColumnType::Real)
                                          out[name] = st.real(i);
                                      else
                                          out[name] = std::string(st.text_view(i));
                                  }
                              });
    });
    EXPECT_TRUE(r) << r.error();
    return out;
}

}  // namespace tolva::test
