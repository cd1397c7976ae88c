// The hooks of a flat member: what goes up (live and deleted rows, links
// without server ids, the 500 cap by revision), the id maps and the
// writing of received pages (matching, inserts, updates, deletions, failed
// references, deferral, marks).
#include <gtest/gtest.h>

#include <string>

#include "api/services/sync/hooks.h"
#include "tests/sync/hooks_fixture.h"

namespace hooks_flat_test {

using nlohmann::json;
using tolva::services::HooksOf;
using tolva::services::Sync;

class HooksFlatTest : public tolva::test::HooksTest {
  protected:
    // Department 1 (server 101) and location 1 (no server id yet).
    void Places() {
        Sql("INSERT INTO departments (id, name, uuid, server_id, edited) VALUES (1, 'Sales', 'dep-1', 101, "
            "10)");
        Sql("INSERT INTO locations (id, name, uuid, server_id, edited) VALUES (1, 'Office', 'loc-1', 0, 10)");
    }
    static json Find(const json& records, const std::string& key, const json& value) {
        for (const auto& r : records)
            if (r.value(key, json()) == value) return r;
        return json();
    }
};

TEST_F(HooksFlatTest, LiveAndDeletedRowsGoUpInTheirTwoForms) {
    Places();
    Sql("INSERT INTO staffs (id, first_name, department_id, location_id, uuid, server_id, added, edited) "
        "VALUES (7, 'Ann', 1, 0, 's-7', 207, 5, 100)");
    Sql("INSERT INTO staffs (id, first_name, department_id, location_id, uuid, server_id, added, edited, "
        "deleted) VALUES (8, 'Bob', 1, 1, 's-8', 208, 5, 100, '2025-01-01T00:00:00Z')");
    Sync sync = NewSync();
    json up = Up("Staff", sync);
    ASSERT_EQ(up.size(), 2u) << up;
    json ann = Find(up, "firstname", "Ann"), bob = Find(up, "firstname", "Bob");
    EXPECT_EQ(ann["id"], 207);
    EXPECT_EQ(ann["local_id"], 7);
    EXPECT_EQ(ann["department_id"], 101);
    EXPECT_EQ(ann["Added"], 0);
    EXPECT_EQ(ann["Edited"], 0);
    EXPECT_EQ(ann["is_deleted"], 0);
    EXPECT_EQ(ann["UUID"], "s-7");
    // Deleted: every column as stored, references local.
    EXPECT_EQ(bob["id"], 8);
    EXPECT_EQ(bob["local_id"], 0);
    EXPECT_EQ(bob["is_deleted"], 1);
    EXPECT_EQ(bob["department_id"], 1);
    EXPECT_EQ(bob["location_id"], 1);
    EXPECT_EQ(bob["Edited"], 100);
    // Both count as sent.
    ASSERT_EQ(ex_.SentRows.size(), 2u);
    EXPECT_TRUE(ex_.WasSent(7) && ex_.WasSent(8));
    EXPECT_EQ(ex_.LocalTimestamp, kNow - 1);
    EXPECT_TRUE(ex_.Clean);
}

// A row whose link points to a row without a server id yet is not sent with
// 0 in its place: it waits, and goes once the linked row has its server id.
TEST_F(HooksFlatTest, ARowWhoseLinkHasNoServerIdYetWaits) {
    Places();
    Sql("INSERT INTO staffs (id, first_name, department_id, location_id, server_id, edited) "
        "VALUES (7, 'Ann', 1, 1, 207, 100)");
    Sql("INSERT INTO staffs (id, first_name, department_id, location_id, server_id, edited) "
        "VALUES (9, 'Cid', 1, 0, 209, 120)");
    Sync sync = NewSync();
    json up = Up("Staff", sync);
    ASSERT_EQ(up.size(), 1u) << up;
    EXPECT_EQ(up[0]["local_id"], 9);
    EXPECT_EQ(up[0]["department_id"], 101);
    EXPECT_FALSE(ex_.WasSent(7));
    ASSERT_TRUE(HooksOf("Staff")->Acknowledge(sync, ex_));

    // Once the location has its server id, the next read sends Ann; Cid went
    // up as he is and does not go again.
    Sql("UPDATE locations SET server_id = 301");
    Sync next = NewSync();
    up = Up("Staff", next);
    ASSERT_EQ(up.size(), 1u);
    EXPECT_EQ(up[0]["local_id"], 7);
    EXPECT_EQ(up[0]["location_id"], 301);
}

// The cap takes the 500 oldest revisions; the rows left out go with the next
// read once the first ones are acknowledged, and so does a row changed later.
TEST_F(HooksFlatTest, AtMost500RowsGoTheOldestRevisionsFirst) {
    Sql("INSERT INTO currencies (id, name, code, server_id, edited) VALUES (900, 'Old', 'OLD', 99, 900)");
    Sql("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 701) "
        "INSERT INTO currencies (id, name, code, server_id, edited) "
        "SELECT i, 'C' || i, 'C' || i, 1000 + i, 1000 FROM n");
    Sync sync = NewSync();
    json up = Up("Currency", sync);
    ASSERT_EQ(up.size(), 500u);
    EXPECT_EQ(up.front()["local_id"], 900);
    EXPECT_EQ(up.back()["local_id"], 499);
    EXPECT_TRUE(ex_.CutAtCap);
    ASSERT_TRUE(HooksOf("Currency")->Acknowledge(sync, ex_));
    // Marked sent before going; acknowledged by the answer.
    EXPECT_EQ(SqlInt("SELECT count(*) FROM currencies WHERE sent_revision = revision AND "
                     "acked_revision = revision"),
              500);
    EXPECT_EQ(SqlInt("SELECT count(*) FROM currencies WHERE revision > acked_revision"), 202);

    Sync next = NewSync();
    up = Up("Currency", next);
    ASSERT_EQ(up.size(), 202u);
    EXPECT_EQ(up.front()["local_id"], 500);
    EXPECT_FALSE(ex_.CutAtCap);
    ASSERT_TRUE(HooksOf("Currency")->Acknowledge(next, ex_));
    Sync third = NewSync();
    EXPECT_EQ(Up("Currency", third).size(), 0u);

    // Any change puts a row back, whatever its edit time says.
    Sql("UPDATE currencies SET name = 'Renamed' WHERE id = 3");
    Sync fourth = NewSync();
    up = Up("Currency", fourth);
    ASSERT_EQ(up.size(), 1u);
    EXPECT_EQ(up[0]["local_id"], 3);
}

// A deleted row that never went up has nothing to tell the service: it is
// acknowledged without going.
TEST_F(HooksFlatTest, ADeletionOfARowThatNeverWentUpStaysHere) {
    Sql("INSERT INTO currencies (id, name, code, server_id, edited, deleted) VALUES "
        "(1, 'A', 'AAA', 0, 0, '2025-01-01T00:00:00Z'), (2, 'B', 'BBB', 12, 0, '2025-01-01T00:00:00Z')");
    Sync sync = NewSync();
    json up = Up("Currency", sync);
    ASSERT_EQ(up.size(), 1u) << up;
    EXPECT_EQ(up[0]["ServerID"], 12);
    EXPECT_EQ(SqlInt("SELECT count(*) FROM currencies WHERE id = 1 AND revision > acked_revision"), 0);
}

TEST_F(HooksFlatTest, IdMapsInBothDirections) {
    Sql("INSERT INTO departments (id, name, server_id) VALUES (1, 'A', 101), (2, 'B', 0), (3, 'C', 103)");
    Sql("UPDATE departments SET deleted = '2025-01-01T00:00:00Z' WHERE id = 3");
    Sync sync = NewSync();
    std::map<int64_t, int64_t> ls, sl;
    HooksOf("Department")->GetSyncMap(ls, true, sync);
    HooksOf("Department")->GetSyncMap(sl, false, sync);
    EXPECT_EQ(ls, (std::map<int64_t, int64_t>{{1, 101}, {2, 0}, {3, 103}}));
    EXPECT_EQ(sl, (std::map<int64_t, int64_t>{{101, 1}, {103, 3}}));
}

// How a received record finds its row: UUID, then server id, then a local id
// this machine sent in this exchange for a row of the record's UUID (or of
// none, as the record); otherwise it is new.
TEST_F(HooksFlatTest, ReceivedRecordsFindTheirRows) {
    Sql("INSERT INTO departments (id, name, uuid, server_id, edited) VALUES (1, 'ByUuid', 'u-1', 0, 5), "
        "(2, 'ByServer', 'u-2', 502, 5), (3, 'Sent', '', 0, 5), (4, 'NotSent', 'u-4', 504, 5)");
    Sync sync = NewSync();
    ex_.SentRows[3] = {0, "", 0};
    struct Case {
        json in;
        int64_t id;  // the rewritten "id"
        bool fresh;  // Added and Edited set to the run's time
    };
    const Case cases[] = {
        {{{"id", 900}, {"UUID", "u-1"}, {"local_id", 2}, {"Edited", 70}}, 1, false},
        {{{"id", 502}, {"UUID", "nope"}, {"Edited", 70}}, 2, false},
        {{{"id", 503}, {"UUID", ""}, {"local_id", 3}, {"Edited", 70}}, 3, true},
        // A local id this machine never sent is not believed.
        {{{"id", 505}, {"UUID", "new"}, {"local_id", 4}, {"Edited", 70}}, 0, true},
        // Nor one it sent for a row that is not the record (another UUID).
        {{{"id", 506}, {"UUID", "theirs"}, {"local_id", 3}, {"Edited", 70}}, 0, true},
        // A UUID that is no text: matched by server id.
        {{{"id", 504}, {"UUID", 12}, {"Edited", 70}}, 4, false},
    };
    json page = json::array();
    for (const auto& c : cases) page.push_back(c.in);
    auto rewritten = sync.parseServerResult("Department", page, ex_);
    ASSERT_TRUE(rewritten) << rewritten.error();
    const json& out = *rewritten;
    ASSERT_EQ(out.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].in.dump());
        EXPECT_EQ(out[i]["id"], cases[i].id);
        EXPECT_EQ(out[i]["ServerID"], cases[i].in["id"]);
        EXPECT_EQ(out[i]["SyncTime"], 70);
        EXPECT_EQ(out[i].value("Added", json()) == json(kNow - 1), cases[i].fresh);
    }
}

TEST_F(HooksFlatTest, PagesInsertUpdateAndDelete) {
    Sql("INSERT INTO departments (id, name, uuid, server_id, added, edited) VALUES "
        "(1, 'Old', 'u-1', 101, 3, 4), (2, 'Gone', 'u-2', 102, 3, 4), (3, 'Kept', 'u-3', 103, 3, 4)");
    Sql("UPDATE departments SET deleted = '2025-01-01T00:00:00Z' WHERE id = 2");
    Sync sync = NewSync();
    AcknowledgeAll();  // the local rows went up before
    json page = json::array({
        {{"id", 101}, {"name", "Renamed"}, {"UUID", "u-1"}, {"Edited", 60}, {"Added", 1}},
        {{"id", 102}, {"UUID", "u-2"}, {"is_deleted", 1}, {"Edited", 61}},
        {{"id", 777}, {"UUID", "u-x"}, {"is_deleted", 1}, {"Edited", 62}},
        {{"id", 104}, {"name", "New"}, {"UUID", "u-4"}, {"Edited", 63}},
    });
    ASSERT_TRUE(Down("Department", sync, page));
    json renamed = Row("departments", "id = 1");
    EXPECT_EQ(renamed["name"], "Renamed");
    EXPECT_EQ(renamed["edited"], 4) << "a downloaded change is no local change";
    EXPECT_EQ(renamed["added"], 3);
    EXPECT_EQ(renamed["server_id"], 101);
    // A received deletion leaves the record deleted and acknowledged (a
    // document may still name it).
    EXPECT_EQ(SqlInt("SELECT count(*) FROM departments WHERE id = 2 AND deleted IS NOT NULL AND revision = "
                     "acked_revision"),
              1);
    json fresh = Row("departments", "uuid = 'u-4'");
    EXPECT_EQ(fresh["server_id"], 104);
    EXPECT_EQ(fresh["added"], kNow - 1);
    EXPECT_EQ(fresh["edited"], kNow - 1);
    // The clean page's newest mark is the table's.
    EXPECT_EQ(SqlInt("SELECT max(sync_time) FROM departments"), 63);
    EXPECT_EQ(fresh["sync_time"], 63);
    EXPECT_EQ(SqlInt("SELECT count(*) FROM departments WHERE deleted IS NULL"), 3);
}

// A received deletion keeps the deletion's own time, as the deleting machine
// stamped it, over a deletion made here (acknowledged or still pending: the
// service keeps the first deletion of a record, and every machine shows its
// time); a text that is no such time, or none, gives way to the row's own
// deletion, or else to the service's time of the deletion.
TEST_F(HooksFlatTest, AReceivedDeletionKeepsItsOwnTime) {
    Sql("INSERT INTO departments (id, name, uuid, server_id) VALUES (1, 'A', 'u-1', 101), (2, 'B', 'u-2', "
        "102), (3, 'C', 'u-3', 103), (4, 'D', 'u-4', 104), (5, 'E', 'u-5', 105), (6, 'F', 'u-6', 106)");
    Sql("UPDATE departments SET deleted = '2025-01-01T00:00:00Z' WHERE id IN (4, 6)");
    Sync sync = NewSync();
    AcknowledgeAll();
    Sql("UPDATE departments SET deleted = '2025-01-02T00:00:00Z' WHERE id = 5");
    const struct {
        int64_t id;
        json deleted;
        std::string stored;
    } cases[] = {
        {1, "2025-03-04T05:06:07Z", "2025-03-04T05:06:07Z"},
        {2, "yesterday", "2025-06-15T15:13:21Z"},
        {3, json(), "2025-06-15T15:13:21Z"},
        {4, "2025-03-04T05:06:07Z", "2025-03-04T05:06:07Z"},
        {5, "2025-03-04T05:06:07Z", "2025-03-04T05:06:07Z"},
        {6, "yesterday", "2025-01-01T00:00:00Z"},
    };
    json page = json::array();
    for (const auto& c : cases) {
        json rec = {{"id", 100 + c.id},
                    {"UUID", "u-" + std::to_string(c.id)},
                    {"is_deleted", 1},
                    {"Edited", 1'750'000'401}};
        if (!c.deleted.is_null()) rec["Deleted"] = c.deleted;
        page.push_back(rec);
    }
    ASSERT_TRUE(Down("Department", sync, page));
    for (const auto& c : cases)
        EXPECT_EQ(Row("departments", "id = " + std::to_string(c.id))["deleted"], c.stored) << c.id;
    EXPECT_EQ(SqlInt("SELECT count(*) FROM departments WHERE revision > acked_revision"), 0);
}

// The third of five records names an employee that is not here: it waits
// for it, not stored (never with the reference 0); the records after it are
// stored with mark 0 and the marks of the table stay below it.
TEST_F(HooksFlatTest, ARecordWhoseReferenceIsNotHereWaitsAndStopsTheMarks) {
    Sql("INSERT INTO staffs (id, first_name, server_id) VALUES (7, 'Ann', 207)");
    Sql("INSERT INTO absences (id, staff_id, uuid, server_id, sync_time) VALUES (50, 7, 'a-50', 350, 40)");
    Sync sync = NewSync();
    json page = json::array();
    for (int i = 1; i <= 5; ++i)
        page.push_back({{"id", 400 + i},
                        {"UUID", "a-" + std::to_string(i)},
                        {"staff_id", i == 3 ? 555 : 207},
                        {"Edited", 80 + i}});
    EXPECT_FALSE(Down("Absences", sync, page)) << "not stored whole";
    EXPECT_FALSE(ex_.Clean);
    EXPECT_TRUE(ex_.Refused.empty()) << "waiting is no refusal";
    EXPECT_EQ(SqlInt("SELECT count(*) FROM absences WHERE uuid = 'a-3'"), 0);
    for (int i : {1, 2, 4, 5}) {
        json row = Row("absences", "uuid = 'a-" + std::to_string(i) + "'");
        SCOPED_TRACE(i);
        EXPECT_EQ(row["sync_time"], i < 3 ? 80 + i : 0);
        EXPECT_EQ(row["staff_id"], 7);
    }
    EXPECT_EQ(Row("absences", "id = 50")["sync_time"], 40);
}

// A received 0 means "points nowhere": the link cleared elsewhere is cleared here.
TEST_F(HooksFlatTest, AReceivedZeroClearsTheLocalLink) {
    Sql("INSERT INTO departments (id, name, server_id) VALUES (1, 'Sales', 101)");
    Sql("INSERT INTO staffs (id, first_name, department_id, uuid, server_id, edited) "
        "VALUES (7, 'Ann', 1, 's-7', 207, 5)");
    Sync sync = NewSync();
    AcknowledgeAll();  // the local rows went up before
    ASSERT_TRUE(Down(
        "Staff", sync,
        json::array(
            {{{"id", 207}, {"UUID", "s-7"}, {"firstname", "Anna"}, {"department_id", 0}, {"Edited", 90}}})));
    json row = Row("staffs", "id = 7");
    EXPECT_EQ(row["first_name"], "Anna");
    EXPECT_EQ(row["department_id"], 0);
}

// A record that cannot be stored (a statement fails, it does not decode) is
// refused alone: what it wrote is rolled back, the rest of the page is
// stored, the marks stay below it and the exchange says which and why.
TEST_F(HooksFlatTest, ARecordThatCannotBeStoredIsRefusedAlone) {
    Sql("CREATE TRIGGER hooks_refuse BEFORE INSERT ON currencies WHEN NEW.code = 'BAD' "
        "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    Sql("INSERT INTO currencies (id, name, code, server_id, sync_time) VALUES (1, 'Old', 'OLD', 11, 20)");
    Sync sync = NewSync();
    json page = json::array({{{"id", 21}, {"UUID", "c-1"}, {"code", "AAA"}, {"Edited", 30}},
                             {{"id", 22}, {"UUID", "c-2"}, {"code", "BAD"}, {"Edited", 31}},
                             {{"id", 23}, {"UUID", "c-3"}, {"code", 5}, {"Edited", 32}},
                             {{"id", 24}, {"UUID", "c-4"}, {"code", "DDD"}, {"Edited", 33}}});
    EXPECT_FALSE(Down("Currency", sync, page));
    EXPECT_EQ(SqlInt("SELECT count(*) FROM currencies"), 3);
    EXPECT_EQ(SqlInt("SELECT count(*) FROM currencies WHERE uuid IN ('c-2', 'c-3')"), 0);
    EXPECT_EQ(Row("currencies", "id = 1")["sync_time"], 20);
    EXPECT_LT(SqlInt("SELECT max(sync_time) FROM currencies"), 31);
    ASSERT_EQ(ex_.Refused.size(), 2u);
    EXPECT_EQ(ex_.Refused[0].record, "server id 22, UUID c-2");
    EXPECT_NE(ex_.Refused[0].why.find("refused"), std::string::npos) << ex_.Refused[0].why;
    EXPECT_EQ(ex_.Refused[1].record, "server id 23, UUID c-3");
    EXPECT_FALSE(ex_.Refused[1].why.empty());
    // A page that is no list stores nothing.
    EXPECT_FALSE(HooksOf("Currency")->WriteSyncData(json("not a list"), sync, ex_));
    EXPECT_FALSE(HooksOf("Currency")->WriteSyncData(json::object(), sync, ex_));
}

TEST_F(HooksFlatTest, AnEmptyPageLeavesTheMarks) {
    Sql("INSERT INTO currencies (id, name, code, server_id, sync_time) VALUES (1, 'Old', 'OLD', 11, 20), "
        "(2, 'Other', 'OTH', 12, 20)");
    AcknowledgeAll();
    Sync sync = NewSync();
    EXPECT_TRUE(Down("Currency", sync, json::array()));
    EXPECT_EQ(Row("currencies", "id = 1")["sync_time"], 20);
    // A record without a mark of its own does not reset the others either.
    EXPECT_TRUE(Down("Currency", sync, json::array({{{"id", 11}, {"code", "OLD"}}})));
    EXPECT_EQ(Row("currencies", "id = 2")["sync_time"], 20);
}

// A row edited here after the run read the table keeps its edit: the received
// update waits for the next run and the marks hold below it.
TEST_F(HooksFlatTest, AReceivedUpdateOfARowEditedSinceTheReadIsDeferred) {
    Sql("INSERT INTO currencies (id, name, code, uuid, server_id, edited, sync_time) "
        "VALUES (1, 'Mine', 'AAA', 'c-1', 11, 10, 20), (2, 'Other', 'BBB', 'c-2', 12, 10, 20)");
    AcknowledgeAll();
    Sync sync = NewSync();
    Up("Currency", sync);  // the read, at kNow
    Sql("UPDATE currencies SET name = 'Edited here', edited = " + std::to_string(kNow + 5) + " WHERE id = 1");
    json page =
        json::array({{{"id", 11}, {"UUID", "c-1"}, {"code", "AAA"}, {"name", "Theirs"}, {"Edited", 40}},
                     {{"id", 12}, {"UUID", "c-2"}, {"code", "BBB"}, {"name", "Theirs 2"}, {"Edited", 41}}});
    EXPECT_FALSE(Down("Currency", sync, page));
    EXPECT_EQ(Row("currencies", "id = 1")["name"], "Edited here");
    json other = Row("currencies", "id = 2");
    EXPECT_EQ(other["name"], "Theirs 2");
    EXPECT_EQ(other["sync_time"], 0) << "stored after the deferred one: fetched again";
    EXPECT_LT(SqlInt("SELECT max(sync_time) FROM currencies"), 40);
}

// A row created in the second of the read comes back as the echo of its
// upload: it takes its server id and mark; once edited again it waits.
TEST_F(HooksFlatTest, TheEchoOfARowSentInTheReadsSecondIsWritten) {
    Sql("INSERT INTO currencies (id, name, code, uuid, server_id, edited) VALUES (1, 'New', 'AAA', 'c-1', "
        "0, " +
        std::to_string(kNow) + ")");
    Sync sync = NewSync();
    ASSERT_EQ(Up("Currency", sync).size(), 1u);
    json echo = {{"id", 31},      {"local_id", 1}, {"UUID", "c-1"},
                 {"code", "AAA"}, {"name", "New"}, {"Edited", 40}};
    EXPECT_TRUE(Down("Currency", sync, json::array({echo})));
    EXPECT_EQ(Row("currencies", "id = 1")["server_id"], 31);
    EXPECT_EQ(Row("currencies", "id = 1")["sync_time"], 40);

    Sql("UPDATE currencies SET name = 'Mine', edited = " + std::to_string(kNow + 1) + " WHERE id = 1");
    echo["Edited"] = 41;
    EXPECT_FALSE(Down("Currency", sync, json::array({echo})));
    EXPECT_EQ(Row("currencies", "id = 1")["name"], "Mine");
}

// An edit within the read's second keeps the row's edit time: the echo of
// the version sent must not write over it.
TEST_F(HooksFlatTest, AnEditInTheReadsSecondIsNotOverwrittenByTheEcho) {
    Sql("INSERT INTO currencies (id, name, code, uuid, server_id, edited) VALUES (1, 'Sent', 'AAA', 'c-1', "
        "0, " +
        std::to_string(kNow) + ")");
    Sync sync = NewSync();
    ASSERT_EQ(Up("Currency", sync).size(), 1u);
    Sql("UPDATE currencies SET name = 'Edited in the same second' WHERE id = 1");
    json echo = {{"id", 31},      {"local_id", 1},  {"UUID", "c-1"},
                 {"code", "AAA"}, {"name", "Sent"}, {"Edited", 40}};
    EXPECT_FALSE(Down("Currency", sync, json::array({echo})));
    json row = Row("currencies", "id = 1");
    EXPECT_EQ(row["name"], "Edited in the same second");
    EXPECT_EQ(row["server_id"], 31) << "the row takes its server id, so it does not go up as new again";
}

}  // namespace hooks_flat_test

namespace hooks_flat_test {

// The pending read of every service is searched through the indexes of its
// conditions, never a walk over the whole table, so that an idle run costs
// the same in a large company.
TEST_F(HooksFlatTest, EveryPendingReadUsesTheIndexesOfItsConditions) {
    std::string scans;
    int services = 0;
    for (std::string_view service : tolva::services::SyncOrder()) {
        const std::string sql = tolva::services::PendingStatement(service);
        if (sql.empty()) continue;
        ++services;
        auto r = database().read([&](tolva::db::Conn& c) -> tolva::db::Status {
            auto st = c.prepare("EXPLAIN QUERY PLAN " + sql);
            if (!st) return std::unexpected(st.error());
            for (;;) {
                auto row = st->step();
                if (!row) return std::unexpected(row.error());
                if (!*row) return {};
                const std::string detail(st->text_view(st->column_count() - 1));
                // The index of pending rows holds only those: walking it is no table walk.
                if (detail.starts_with("SCAN") &&
                    detail.find("USING INDEX sync_pending_") == std::string::npos)
                    scans += std::string(service) + ": " + detail + "\n";
            }
        });
        ASSERT_TRUE(r) << service << ": " << r.error();
    }
    EXPECT_EQ(services, 55);
    EXPECT_EQ(scans, "");
}

}  // namespace hooks_flat_test
