// The kind of every error the record layer makes: a writer held past the busy
// timeout is busy, a statement that cannot run a storage fault, a schema
// constraint a refusal, a missing row not found; and which of them are worth
// trying again.
#include "api/services/crud.h"
#include "tests/db/entities.h"

namespace dbtest {
namespace {

using Kind = Error::Kind;
namespace crud = tolva::services::crud;

TEST(ErrorKinds, AWriterHeldPastTheBusyTimeoutIsBusy) {
    TempDir dir;
    const std::string path = dir.file("busy.db");
    auto db = Database::open(path, kKey, {.busy_timeout_ms = 50});
    ASSERT_TRUE(db) << db.error();
    // A writer outside this handle (another process): its own connection.
    auto other = Connection::open(path, kKey, {.busy_timeout_ms = 50, .create = false});
    ASSERT_TRUE(other) << other.error();
    ASSERT_TRUE((*other)->begin(true));

    auto held = (*db)->write([](Conn& c) { return c.exec("CREATE TABLE t (x)"); });
    ASSERT_FALSE(held);
    EXPECT_EQ(held.error().kind, Kind::Busy) << held.error();
    EXPECT_TRUE(retryable(held.error()));

    ASSERT_TRUE((*other)->rollback());
    auto again = (*db)->write([](Conn& c) { return c.exec("CREATE TABLE t (x)"); });
    EXPECT_TRUE(again) << again.error();
    (*db)->close();
}

class ErrorKindsTest : public DbTest {
  protected:
    void SetUp() override {
        DbTest::SetUp();
        migrate_all<Currency>();
        w([](Conn& c) { return c.exec("CREATE TABLE once (x UNIQUE)"); });
    }
};

TEST_F(ErrorKindsTest, EachFailureHasItsKind) {
    struct Case {
        const char* what;
        std::function<Status(Conn&)> run;
        Kind kind;
        std::string text;  // the text, or a part of it for the engine's own messages
        bool retry;
    };
    const Case cases[] = {
        {"a statement on a missing table",
         [](Conn& c) -> Status {
             TRY(query<int64_t>(c, "SELECT x FROM missing"));
             return {};
         },
         Kind::StorageFault, "no such table: missing", true},
        {"a statement that does not parse", [](Conn& c) { return c.exec("SELEC 1"); }, Kind::StorageFault,
         "syntax error", true},
        {"a unique value stored twice",
         [](Conn& c) -> Status {
             TRY(exec(c, "INSERT INTO once (x) VALUES (1)"));
             TRY(exec(c, "INSERT INTO once (x) VALUES (1)"));
             return {};
         },
         Kind::Refusal, "UNIQUE constraint failed: once.x", false},
        {"a load of a missing row",
         [](Conn& c) -> Status {
             TRY(crud::Load<Currency>(c, 999, "Currency not found"));
             return {};
         },
         Kind::NotFound, "Currency not found", false},
        {"an update of a missing row",
         [](Conn& c) {
             Currency cur{.ID = 999, .Code = "EUR"};
             return update(c, cur);
         },
         Kind::NotFound, "record not found", false},
        {"a rule's text", [](Conn&) -> Status { return crud::Fail("Name is required"); }, Kind::Refusal,
         "Name is required", false},
    };
    for (const auto& k : cases) {
        auto r = db->write([&](Conn& c) { return k.run(c); });
        ASSERT_FALSE(r) << k.what;
        EXPECT_EQ(r.error().kind, k.kind) << k.what << ": " << r.error();
        EXPECT_NE(r.error().text.find(k.text), std::string::npos) << k.what << ": " << r.error();
        EXPECT_EQ(retryable(r.error()), k.retry) << k.what;
    }
}

}  // namespace
}  // namespace dbtest
