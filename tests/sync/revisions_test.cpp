// What went up is recorded on the rows, not inferred from the clock: with the
// clock standing still, every change (a header, a document's row, A-B-A,
// beside a received version or a refused one) goes up exactly once, and
// nothing that did not change goes again. A row that may be on the service
// is deleted only as a tombstone, and a database made before revisions keeps
// what was pending.
#include "api/services/sync/revisions.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "api/db/orm.h"
#include "api/services/entity_registry.h"
#include "api/services/provisioning/install.h"
#include "api/services/sync/hooks.h"
#include "api/services/sync/versions.h"
#include "tests/sync/hooks_fixture.h"

namespace revisions_test {

using nlohmann::json;
using tolva::services::HooksOf;
using tolva::services::Sync;

class RevisionsTest : public tolva::test::HooksTest {
  protected:
    // One read and the answer to it: what went up (local ids).
    std::vector<int64_t> Exchange(const std::string& service) {
        Sync sync = NewSync();
        json up = Up(service, sync);
        EXPECT_TRUE(HooksOf(service)->Acknowledge(sync, ex_));
        std::vector<int64_t> out;
        for (const auto& r : up) out.push_back(r.value("local_id", int64_t{0}));
        return out;
    }
    // A text as an SQL literal.
    static std::string Quoted(const std::string& text) {
        std::string out = "'";
        for (char ch : text) out += ch == '\'' ? std::string("''") : std::string(1, ch);
        return out + "'";
    }
    int64_t Pending(const std::string& table) {
        return SqlInt("SELECT count(*) FROM " + table + " WHERE revision > acked_revision");
    }
    // The units of a database made before revisions (no revision columns,
    // triggers or index), migrated now: 1 on the service, 2 never given a
    // server id, 3 on the service and edited after the upload watermark.
    void UnitsBeforeRevisions() {
        auto r = database().write([&](tolva::db::Conn& c) -> tolva::db::Status {
            for (const char* sql : {"DROP TRIGGER sync_rev_ins_units", "DROP TRIGGER sync_rev_upd_units",
                                    "DROP TRIGGER sync_tombstone_units", "DROP INDEX sync_pending_units"})
                if (auto e = c.exec(sql); !e) return e;
            for (const char* col : {"revision", "sent_revision", "acked_revision"})
                if (auto d = tolva::db::drop_column(c, "units", col); !d) return std::unexpected(d.error());
            return {};
        });
        ASSERT_TRUE(r) << r.error();
        Sql("DELETE FROM units");
        Sql("INSERT INTO units (id, name, plural, uuid, server_id, edited) VALUES (1, 'went up', 'x', 'u-1', "
            "5, "
            "90), (2, 'never', 'x', 'u-2', 0, 90), (3, 'edited since', 'x', 'u-3', 6, 200)");
        Sql("INSERT INTO configurations (name, value) VALUES ('Unit-local-time', '100')");
        auto m = database().write(
            [&](tolva::db::Conn& c) { return tolva::services::syncrec::EnsureRevisions(c); });
        ASSERT_TRUE(m) << m.error();
    }
    // A column an earlier version declared (a link that may be left empty)
    // that the revision trigger and a link trigger on another table name.
    void LegacyColumnTheTriggersName() {
        Sql("ALTER TABLE staffs ADD COLUMN legacy_dept_id integer DEFAULT 0");
        const std::string upd = Row("sqlite_master", "name = 'sync_rev_upd_staffs'")["sql"];
        const size_t when = upd.find(" WHEN ");
        ASSERT_NE(when, std::string::npos);
        Sql("DROP TRIGGER sync_rev_upd_staffs");
        Sql(upd.substr(0, when) + " WHEN NEW.\"legacy_dept_id\" IS NOT OLD.\"legacy_dept_id\" OR " +
            upd.substr(when + 6));
        Sql("CREATE TRIGGER \"sync_unlink_gone_staffs_legacy_dept_id\" AFTER DELETE ON \"departments\" "
            "WHEN OLD.\"deleted\" IS NULL BEGIN UPDATE \"staffs\" SET \"legacy_dept_id\" = 0 WHERE "
            "\"legacy_dept_id\" = OLD.\"id\"; END");
    }
    // The column dropped: no trigger names it, and the staff's triggers are there.
    void ExpectTriggersWithoutLegacyColumn() {
        EXPECT_EQ(SqlInt("SELECT count(*) FROM sqlite_master WHERE sql LIKE '%legacy_dept_id%'"), 0);
        for (const char* trigger :
             {"sync_rev_ins_staffs", "sync_rev_upd_staffs", "sync_tombstone_staffs",
              "sync_unlink_gone_staffs_department_id", "sync_unlink_del_staffs_department_id"})
            EXPECT_EQ(
                SqlInt(std::string("SELECT count(*) FROM sqlite_master WHERE name = '") + trigger + "'"), 1)
                << trigger;
    }
};

// The clock never moves in these cases: only revisions tell what changed.
TEST_F(RevisionsTest, EveryChangeGoesUpOnceWithTheClockStandingStill) {
    Sql("INSERT INTO currencies (id, name, code, uuid, server_id, edited) VALUES (1, 'Peso', 'PHP', 'c-1', "
        "11, " +
        std::to_string(kNow) + ")");
    Sql("INSERT INTO items (id, name, uuid, server_id) VALUES (1, 'Bolt', 'i-1', 501)");
    Sql("INSERT INTO invoices (id, number, uuid, server_id, edited) VALUES (5, 'INV-5', 'v-5', 605, " +
        std::to_string(kNow) + ")");
    Sql("INSERT INTO invoice_rows (id, invoice_id, item_id, description) VALUES (11, 5, 1, 'first')");
    AcknowledgeAll();
    struct Case {
        const char* name;
        std::string service;
        std::function<void()> change;
        std::vector<int64_t> up;  // the local ids the next exchange sends
    };
    const Case cases[] = {
        {"nothing changed", "Currency", [] {}, {}},
        {"a header edited in the read's second",
         "Currency",
         [&] { Sql("UPDATE currencies SET name = 'Piso' WHERE id = 1"); },
         {1}},
        {"the same header again in that second",
         "Currency",
         [&] { Sql("UPDATE currencies SET name = 'Peso' WHERE id = 1"); },
         {1}},
        {"a write that changes nothing",
         "Currency",
         [&] { Sql("UPDATE currencies SET name = 'Peso', edited = edited + 1 WHERE id = 1"); },
         {}},
        {"a row of a document edited",
         "Invoice",
         [&] { Sql("UPDATE invoice_rows SET description = 'second' WHERE id = 11"); },
         {5}},
        {"a row added to a document",
         "Invoice",
         [&] { Sql("INSERT INTO invoice_rows (invoice_id, item_id, description) VALUES (5, 1, 'more')"); },
         {5}},
        {"a row taken from a document",
         "Invoice",
         [&] { Sql("DELETE FROM invoice_rows WHERE id = 11"); },
         {5}},
        {"an edit rolled back",
         "Currency",
         [&] {
             auto r = database().write([&](tolva::db::Conn& c) -> tolva::db::Status {
                 if (auto u = c.exec("UPDATE currencies SET name = 'Lost' WHERE id = 1"); !u) return u;
                 return std::unexpected(tolva::db::Error("rolled back"));
             });
             EXPECT_FALSE(r);
         },
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.change();
        EXPECT_EQ(Exchange(c.service), c.up);
        EXPECT_EQ(Exchange(c.service), std::vector<int64_t>{}) << "acknowledged: it does not go again";
    }
}

// A-B-A: a row changed back while its change was under way still goes up as
// it is here, and the echo of the change sent does not overwrite it.
TEST_F(RevisionsTest, AChangeUndoneDuringTheExchangeGoesUpAndTheEchoWaits) {
    Sql("INSERT INTO currencies (id, name, code, uuid, server_id) VALUES (1, 'A', 'AAA', 'c-1', 11)");
    AcknowledgeAll();
    Sql("UPDATE currencies SET name = 'B' WHERE id = 1");
    Sync sync = NewSync();
    ASSERT_EQ(Up("Currency", sync).size(), 1u);
    Sql("UPDATE currencies SET name = 'A' WHERE id = 1");
    json echo = {{"id", 11},      {"local_id", 1}, {"UUID", "c-1"},
                 {"code", "AAA"}, {"name", "B"},   {"Edited", 40}};
    EXPECT_FALSE(Down("Currency", sync, json::array({echo})));
    EXPECT_EQ(Row("currencies", "id = 1")["name"], "A");
    Sync next = NewSync();
    json up = Up("Currency", next);
    ASSERT_EQ(up.size(), 1u);
    EXPECT_EQ(up[0]["name"], "A");
}

// A received version written over a row is no local change; a refused one
// changes nothing, and neither goes up.
TEST_F(RevisionsTest, ReceivedAndRefusedVersionsAreNoLocalChange) {
    Sql("INSERT INTO currencies (id, name, code, uuid, server_id) VALUES (1, 'Mine', 'AAA', 'c-1', 11), "
        "(2, 'Other', 'BBB', 'c-2', 12)");
    AcknowledgeAll();
    Sql("CREATE TRIGGER revisions_refuse BEFORE UPDATE ON currencies WHEN NEW.name = 'Refused' "
        "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    Sync sync = NewSync();
    EXPECT_TRUE(Up("Currency", sync).empty());
    json page =
        json::array({{{"id", 11}, {"UUID", "c-1"}, {"code", "AAA"}, {"name", "Theirs"}, {"Edited", 40}},
                     {{"id", 12}, {"UUID", "c-2"}, {"code", "BBB"}, {"name", "Refused"}, {"Edited", 41}}});
    EXPECT_FALSE(Down("Currency", sync, page));
    ASSERT_EQ(ex_.Refused.size(), 1u);
    EXPECT_EQ(Row("currencies", "id = 1")["name"], "Theirs");
    EXPECT_EQ(Row("currencies", "id = 2")["name"], "Other");
    EXPECT_EQ(Pending("currencies"), 0);
    // The service's new row is not pending either.
    EXPECT_TRUE(
        Down("Currency", sync,
             json::array({{{"id", 13}, {"UUID", "c-3"}, {"code", "CCC"}, {"name", "New"}, {"Edited", 42}}})));
    EXPECT_EQ(Pending("currencies"), 0);
}

// Each version sent is recorded until its request is answered; a row whose
// requests keep going unanswered keeps its newest eight, and an answer
// resolves exactly the versions its request carried.
TEST_F(RevisionsTest, ARowKeepsItsNewestUnansweredVersionsOnly) {
    Sql("INSERT INTO currencies (id, name, code, uuid, server_id) VALUES (1, 'Mine', 'AAA', 'c-1', 11), "
        "(2, 'Other', 'BBB', 'c-2', 12)");
    AcknowledgeAll();
    const std::string of_row =
        "SELECT count(*) FROM sync_sent_versions WHERE tbl = 'currencies' AND row_id = ";
    for (int i = 0; i < 11; ++i) {
        Sql("UPDATE currencies SET name = 'v" + std::to_string(i) + "' WHERE id = 1");
        Sync sync = NewSync();
        ASSERT_EQ(Up("Currency", sync).size(), 1u);  // its answer never comes
    }
    EXPECT_EQ(SqlInt(of_row + "1"), 8);
    EXPECT_EQ(SqlInt("SELECT min(revision) FROM sync_sent_versions WHERE row_id = 1"),
              SqlInt("SELECT revision FROM currencies WHERE id = 1") - 7);
    EXPECT_EQ(SqlInt(of_row + "2"), 0);
    Sql("UPDATE currencies SET name = 'Answered' WHERE id = 2");
    EXPECT_EQ(Exchange("Currency").size(), 2u);
    EXPECT_EQ(SqlInt(of_row + "1"), 7);  // one more sent (the oldest went), that one answered
    EXPECT_EQ(SqlInt(of_row + "2"), 0);
}

// An older version of a row that went up in a request never answered comes
// back after a newer one was acknowledged: the row keeps the newer one and
// sends it again. An entry holds the record as sent until the next upload of
// its table, which keeps only what it says, digested; either form is
// recognised.
TEST_F(RevisionsTest, ALateOwnVersionIsRecognisedFromEitherFormOfItsEntry) {
    for (const bool whole : {false, true}) {
        SCOPED_TRACE(whole ? "entry as sent" : "entry digested");
        Sql("DELETE FROM sync_sent_versions");
        Sql("DELETE FROM currencies");
        Sql("INSERT INTO currencies (id, name, code, uuid, server_id) VALUES (1, 'Mine', 'AAA', 'c-1', 11)");
        AcknowledgeAll();
        Sql("UPDATE currencies SET name = 'Old' WHERE id = 1");
        json old;
        {
            Sync lost = NewSync();
            json up = Up("Currency", lost);  // its answer never comes
            ASSERT_EQ(up.size(), 1u);
            old = up[0];
        }
        ASSERT_EQ(SqlInt("SELECT count(*) FROM sync_sent_versions WHERE row_id = 1"), 1);
        const std::string sent = Row("sync_sent_versions", "row_id = 1")["version"].get<std::string>();
        ASSERT_EQ(sent.front(), '{');
        Sql("UPDATE currencies SET name = 'New' WHERE id = 1");
        ASSERT_EQ(Exchange("Currency").size(), 1u);
        ASSERT_EQ(Pending("currencies"), 0);
        const std::string kept = Row("sync_sent_versions", "row_id = 1")["version"].get<std::string>();
        EXPECT_EQ(kept, tolva::services::syncrec::VersionOf(std::string_view(sent)));
        if (whole) Sql("UPDATE sync_sent_versions SET version = " + Quoted(sent) + " WHERE row_id = 1");
        // The lost request is applied late; its version comes down.
        old.erase("local_id");
        old["id"] = 11;
        old["Edited"] = 60;
        Sync late = NewSync();
        EXPECT_FALSE(Down("Currency", late, json::array({old})));
        EXPECT_EQ(Row("currencies", "id = 1")["name"], "New");
        EXPECT_EQ(Pending("currencies"), 1);
        Sync again = NewSync();
        json up = Up("Currency", again);
        ASSERT_EQ(up.size(), 1u);
        EXPECT_EQ(up[0]["name"], "New");
    }
}

// A row that went up before its server id came back (the run was killed) is
// kept as a tombstone when deleted; its copy on the service, met later by
// UUID, is stored as deleted and its deletion goes up, never as a new row.
TEST_F(RevisionsTest, ARowThatMayBeOnTheServiceIsDeletedAsATombstone) {
    Sql("INSERT INTO currencies (id, name, code, uuid, server_id) VALUES (1, 'Sent', 'AAA', 'c-1', 0), "
        "(2, 'Never sent', 'BBB', 'c-2', 0)");
    Sql("UPDATE currencies SET sent_revision = revision WHERE id = 1");  // marked sent, no answer read
    Sql("DELETE FROM currencies");
    EXPECT_EQ(SqlInt("SELECT count(*) FROM currencies"), 1);
    EXPECT_EQ(SqlInt("SELECT count(*) FROM currencies WHERE id = 1 AND deleted IS NOT NULL"), 1);
    Sync sync = NewSync();
    json up = Up("Currency", sync);
    ASSERT_EQ(up.size(), 1u);
    EXPECT_EQ(up[0]["is_deleted"], 1);
    EXPECT_EQ(up[0]["UUID"], "c-1");

    // The dead run's request is handled late: the service holds the row live.
    Sync late = NewSync();
    EXPECT_FALSE(Down(
        "Currency", late,
        json::array({{{"id", 21}, {"UUID", "c-1"}, {"code", "AAA"}, {"name", "Sent"}, {"Edited", 50}}})));
    EXPECT_EQ(SqlInt("SELECT count(*) FROM currencies WHERE uuid = 'c-1' AND deleted IS NULL"), 0);
    EXPECT_EQ(Row("currencies", "id = 1")["server_id"], 21);
    Sync next = NewSync();
    up = Up("Currency", next);
    ASSERT_EQ(up.size(), 1u);
    EXPECT_EQ(up[0]["is_deleted"], 1);
    EXPECT_EQ(up[0]["ServerID"], 21);
    // The service's deletion ends it: deleted, nothing left to send.
    EXPECT_TRUE(Down("Currency", next,
                     json::array({{{"id", 21}, {"UUID", "c-1"}, {"is_deleted", 1}, {"Edited", 51}}})));
    EXPECT_EQ(SqlInt("SELECT count(*) FROM currencies WHERE deleted IS NULL OR revision > acked_revision"),
              0);
}

// A database made before revisions: a row on the service and not edited
// after the upload watermark is acknowledged; any other is pending.
TEST_F(RevisionsTest, RowsOfADatabaseMadeBeforeRevisionsKeepWhatWasPending) {
    UnitsBeforeRevisions();
    if (HasFatalFailure()) return;
    EXPECT_EQ(Exchange("Unit"), (std::vector<int64_t>{2, 3}));
    // The triggers are back: a change goes up.
    Sql("UPDATE units SET name = 'changed' WHERE id = 1");
    EXPECT_EQ(Exchange("Unit"), std::vector<int64_t>{1});
}

// A row of such a database without a server id may be on the service (a run
// whose answer was lost just before the upgrade): deleted before any run, it
// stays a tombstone whose deletion goes up, so the service's copy never
// comes back.
TEST_F(RevisionsTest, ARowOfADatabaseMadeBeforeRevisionsWithoutServerIdIsDeletedAsATombstone) {
    UnitsBeforeRevisions();
    if (HasFatalFailure()) return;
    Sql("DELETE FROM units WHERE id = 2");
    EXPECT_EQ(SqlInt("SELECT count(*) FROM units WHERE id = 2 AND deleted IS NOT NULL"), 1);
    Sync sync = NewSync();
    json up = Up("Unit", sync);
    ASSERT_EQ(up.size(), 2u);
    for (const auto& rec : up) EXPECT_EQ(rec["is_deleted"], rec["UUID"] == "u-2" ? 1 : 0) << rec["UUID"];
}

// A deletion, received or made here, clears the links to the record; a
// linked row that was not pending stays so (every machine clears on receipt,
// and a stale copy must not go up over a later edit made elsewhere), one that
// was pending goes up with the cleared link.
TEST_F(RevisionsTest, ALinkClearedByADeletionGoesUpOnlyFromARowPendingAlready) {
    Sql("INSERT INTO departments (id, name, uuid, server_id) VALUES (1, 'Sales', 'd-1', 31), "
        "(2, 'Stores', 'd-2', 32)");
    Sql("INSERT INTO staffs (id, first_name, last_name, uuid, server_id, department_id) VALUES "
        "(1, 'Ann', 'Quiet', 's-1', 41, 1), (2, 'Bob', 'Old', 's-2', 42, 1), (3, 'Cy', 'Here', 's-3', 43, "
        "2)");
    Sql("INSERT INTO accounts (id, code, name, type, uuid, server_id) VALUES (1, '1991', 'Parent', 'BSA', "
        "'a-1', "
        "51), (2, '1992', 'Child', 'BSA', 'a-2', 52)");
    Sql("UPDATE accounts SET parent = 1 WHERE id = 2");
    AcknowledgeAll();
    Sql("UPDATE staffs SET last_name = 'Edited here' WHERE id = 2");
    Sync sync = NewSync();
    EXPECT_TRUE(Down("Department", sync,
                     json::array({{{"id", 31}, {"UUID", "d-1"}, {"is_deleted", 1}, {"Edited", 60}}})));
    EXPECT_EQ(SqlInt("SELECT count(*) FROM departments WHERE id = 1 AND deleted IS NULL"), 0);
    EXPECT_EQ(SqlInt("SELECT count(*) FROM staffs WHERE department_id = 1"), 0);
    EXPECT_EQ(SqlInt("SELECT department_id FROM staffs WHERE id = 3"), 2)
        << "another department's link stays";
    EXPECT_EQ(Exchange("Staff"), std::vector<int64_t>{2});
    EXPECT_EQ(Row("staffs", "id = 2")["last_name"], "Edited here");
    // A tree's own link (an account's parent) likewise.
    Sync tree = NewSync();
    EXPECT_TRUE(Down("Accounts", tree,
                     json::array({{{"id", 51}, {"UUID", "a-1"}, {"is_deleted", 1}, {"Edited", 61}}})));
    EXPECT_EQ(Row("accounts", "id = 2")["parent"], 0);
    EXPECT_EQ(Pending("accounts"), 0);
    // Deleted here: the same, and only the deletion goes up.
    Sql("UPDATE staffs SET last_name = 'Edited again' WHERE id = 1");
    Sql("UPDATE departments SET deleted = '2026-01-01T00:00:00Z' WHERE id = 2");
    EXPECT_EQ(SqlInt("SELECT department_id FROM staffs WHERE id = 3"), 0);
    EXPECT_EQ(Exchange("Staff"), std::vector<int64_t>{1});
    EXPECT_EQ(Exchange("Department").size(), 1u);
}

// Every reference declared as one a user may leave empty names a
// synchronised entity and is cleared by triggers of its own; no other link
// has them.
TEST_F(RevisionsTest, EveryLinkThatMayBeEmptyHasItsTriggers) {
    int declared = 0;
    for (const auto& e : tolva::services::Entities()) {
        if (e.sync <= 0 || !e.refs) continue;
        for (const auto& ref : e.refs()) {
            if (!ref.may_be_empty) continue;
            ++declared;
            SCOPED_TRACE(std::string(e.table) + "." + std::string(ref.column));
            const auto* target = tolva::services::FindEntityLine(ref.service);
            ASSERT_TRUE(target && target->sync > 0);
            const std::string link = std::string(e.table) + "_" + std::string(ref.column);
            const std::string on = "' AND tbl_name = '" + std::string(target->table) + "'";
            for (const char* kind : {"del", "gone"})
                EXPECT_EQ(SqlInt("SELECT count(*) FROM sqlite_master WHERE type = 'trigger' AND name = "
                                 "'sync_unlink_" +
                                 std::string(kind) + "_" + link + on),
                          1)
                    << kind;
        }
    }
    EXPECT_GT(declared, 0);
    EXPECT_EQ(SqlInt("SELECT count(*) FROM sqlite_master WHERE type = 'trigger' AND name LIKE "
                     "'sync_unlink_%'"),
              2 * declared);
}

// A schema step that drops a column of a synchronised table which the
// triggers name (a column an earlier version declared, with a link that may
// be left empty): the triggers are made again without it, and they still
// keep revisions and clear links.
TEST_F(RevisionsTest, ASchemaStepDropsAColumnThatTheTriggersName) {
    ASSERT_NO_FATAL_FAILURE(LegacyColumnTheTriggersName());
    const tolva::services::ColumnOperation drop[] = {
        {tolva::services::ColumnOpKind::Drop, "Staff", "staffs", "legacy_dept_id"}};
    auto installed = tolva::services::InstallServices(database(), tolva::services::MigrationOrder(), drop);
    ASSERT_TRUE(installed) << installed.error();
    ExpectTriggersWithoutLegacyColumn();
    Sql("INSERT INTO departments (id, name, uuid, server_id) VALUES (7, 'Old', 'd-7', 37)");
    Sql("INSERT INTO staffs (id, first_name, last_name, uuid, server_id, department_id) VALUES (7, 'Di', "
        "'L', "
        "'s-7', 47, 7)");
    AcknowledgeAll();
    Sql("UPDATE staffs SET first_name = 'Dee' WHERE id = 7");
    EXPECT_EQ(Exchange("Staff"), std::vector<int64_t>{7});
    Sql("DELETE FROM departments WHERE id = 7");
    EXPECT_EQ(SqlInt("SELECT department_id FROM staffs WHERE id = 7"), 0);
    EXPECT_TRUE(Exchange("Staff").empty()) << "the deletion's clearing is no change of the row's own";
}

// The record layer's own step drops such a column as well, whoever calls
// it: the triggers naming it go with it (one of them on another table) and
// are made again, and a refused drop leaves every trigger in place.
TEST_F(RevisionsTest, TheRecordLayersDropTakesTheTriggersAlong) {
    ASSERT_NO_FATAL_FAILURE(LegacyColumnTheTriggersName());
    Sql("CREATE TRIGGER staffs_note AFTER UPDATE ON staffs BEGIN SELECT NEW.\"legacy_dept_id\"; END");
    const std::string triggers = "SELECT count(*) FROM sqlite_master WHERE type = 'trigger'";
    const int64_t before = SqlInt(triggers);
    auto drop = [&] {
        return database().write(
            [](tolva::db::Conn& c) { return tolva::db::drop_column(c, "staffs", "legacy_dept_id"); });
    };
    auto refused = drop();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text, "column legacy_dept_id of staffs is used by trigger staffs_note");
    EXPECT_EQ(SqlInt(triggers), before);
    EXPECT_EQ(SqlInt(triggers + " AND sql LIKE '%legacy_dept_id%'"), 3);

    Sql("DROP TRIGGER staffs_note");
    auto dropped = drop();
    ASSERT_TRUE(dropped && *dropped) << (dropped ? "" : dropped.error().text);
    ExpectTriggersWithoutLegacyColumn();
    EXPECT_EQ(SqlInt(triggers), before - 2);
    // They still take revisions and clear links.
    Sql("INSERT INTO departments (id, name, uuid, server_id) VALUES (8, 'Old', 'd-8', 38)");
    Sql("INSERT INTO staffs (id, first_name, last_name, uuid, server_id, department_id) VALUES (8, 'Di', "
        "'L', "
        "'s-8', 48, 8)");
    AcknowledgeAll();
    Sql("UPDATE staffs SET first_name = 'Dee' WHERE id = 8");
    EXPECT_EQ(Exchange("Staff"), std::vector<int64_t>{8});
    Sql("DELETE FROM departments WHERE id = 8");
    EXPECT_EQ(SqlInt("SELECT department_id FROM staffs WHERE id = 8"), 0);
}

}  // namespace revisions_test
