// Insert, update, save, select and delete semantics of the record layer.
#include "api/helpers/clock.h"
#include "tests/db/entities.h"

namespace dbtest {
namespace {

// Checks the record layer against four migrated tables under a clock that stands still until a
// test moves it, so stored times can be compared exactly. Most tests write through the helpers,
// read back in a separate call and compare the row with the record in memory, which insert and
// update also change.
class OrmTest : public DbTest {
  protected:
    void SetUp() override {
        DbTest::SetUp();
        set_time(1'700'000'000);
        migrate_all<Currency>();
        migrate_all<Invoice>();
        migrate_all<InvoiceRow>();
        migrate_all<Staff>();
    }
    void TearDown() override {
        // The clock is set through a free function and outlives the fixture object, so it is taken
        // away here lest it stay fixed for tests that run later in the same process.
        tolva::helpers::SetClockForTests(nullptr);
        DbTest::TearDown();
    }
    // The time is in seconds since the epoch and is captured by value, because the function is
    // called long after set_time has returned.
    void set_time(int64_t t) {
        tolva::helpers::SetClockForTests([t] { return std::chrono::system_clock::from_time_t(t); });
    }
    // Insert fills in the id and the synchronisation fields of the record it is given, so the
    // returned copy shows what was stored.
    Currency add(std::string code, double rate = 1) {
        Currency c;
        c.Code = std::move(code);
        c.Rate = rate;
        w([&](Conn& cn) { return insert(cn, c); });
        return c;
    }
    template <class T>
    std::optional<T> get(int64_t id) {
        // Find has three outcomes: an error, no live row, or the record. An error fails the test
        // here; the caller then sees it as an empty optional, like a missing row.
        auto r = db->read([&](Conn& c) { return find<T>(c, id); });
        EXPECT_TRUE(r) << r.error();
        return r ? *r : std::nullopt;
    }
};

TEST_F(OrmTest, InsertSetsIdentityAndTimes) {
    // The two declarators are evaluated from left to right, so EUR gets id 1 and USD id 2.
    Currency a = add("EUR"), b = add("USD");
    EXPECT_EQ(a.ID, 1);
    EXPECT_EQ(b.ID, 2);
    EXPECT_EQ(a.Sync.UUID.size(), 27u);
    EXPECT_NE(a.Sync.UUID, b.Sync.UUID);
    EXPECT_EQ(a.Sync.Added, 1'700'000'000);
    EXPECT_EQ(a.Sync.Edited, 1'700'000'000);
    auto back = get<Currency>(a.ID);
    ASSERT_TRUE(back);
    // Comparing the encoded texts covers the fields that appear in JSON at once, without a
    // comparison operator on the record.
    EXPECT_EQ(*tolva::json::encode(*back), *tolva::json::encode(a));

    // A positive ID is kept; document rows have no synchronisation fields.
    InvoiceRow row{.ID = 50, .InvoiceID = 1, .ItemID = 3, .Quantity = 2, .Price = 1.25};
    w([&](Conn& c) { return insert(c, row); });
    EXPECT_EQ(get<InvoiceRow>(50)->Price, 1.25);
    InvoiceRow next{.InvoiceID = 1};
    w([&](Conn& c) { return insert(c, next); });
    // The id after the largest given so far, 50, is 51: a row inserted with its own id moves the
    // numbering on.
    EXPECT_EQ(next.ID, 51);
}

TEST_F(OrmTest, UpdateKeepsSynchronisationColumns) {
    Currency c = add("EUR");
    // The values are written behind the back of the record: c still holds the old ones, so an
    // update that wrote its synchronisation fields would overwrite 7 and 70.
    ASSERT_TRUE(
        db->write([&](Conn& cn) { return exec(cn, "UPDATE currencies SET server_id = 7, sync_time = 70"); }));
    set_time(1'700'000'500);
    Currency edit = c;
    edit.Rate = 2.5;
    edit.Note = "n";
    // Each of these values must be ignored. The deletion time matters most: if it reached the
    // table, the row would be hidden and the read below would find nothing.
    edit.Sync = {"other-uuid", 1, 2, 99, 99, "2020-01-01T00:00:00Z", 0, 0};
    w([&](Conn& cn) { return update(cn, edit); });
    // Update puts the new time into the caller's record too, replacing the 2 set above.
    EXPECT_EQ(edit.Sync.Edited, 1'700'000'500);

    auto back = get<Currency>(c.ID);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->Rate, 2.5);
    EXPECT_EQ(back->Note, "n");
    // The uuid and the added time are those of the insert, the server values those written by
    // hand, and only the edited time has moved, by 500 seconds.
    EXPECT_EQ(back->Sync.UUID, c.Sync.UUID);
    EXPECT_EQ(back->Sync.Added, 1'700'000'000);
    EXPECT_EQ(back->Sync.Edited, 1'700'000'500);
    EXPECT_EQ(back->Sync.ServerID, 7);
    EXPECT_EQ(back->Sync.SyncTime, 70);
    EXPECT_FALSE(back->Sync.Deleted);

    // A field kept on update, and a column-only field stored and read back.
    Staff s{.Name = "Ann", .PinHash = "h1", .CreatedBy = 4};
    w([&](Conn& cn) { return insert(cn, s); });
    // Four kinds of field are changed at once: a plain one, one stored but not in JSON, one kept
    // on update, and one that is only in JSON. The first two must change, the third stays 4, and
    // the last comes back empty because it has no column.
    s.Name = "Anna";
    s.PinHash = "h2";
    s.CreatedBy = 9;
    s.Label = "json only";
    w([&](Conn& cn) { return update(cn, s); });
    auto st = get<Staff>(s.ID);
    ASSERT_TRUE(st);
    EXPECT_EQ(st->Name, "Anna");
    EXPECT_EQ(st->PinHash, "h2");
    EXPECT_EQ(st->CreatedBy, 4);
    EXPECT_EQ(st->Label, "");
}

TEST_F(OrmTest, UpdateOfMissingOrDeletedRowFails) {
    Currency c = add("EUR");
    Currency ghost = c;
    // The copy is valid in everything but its id, so the missing row is the only reason to fail.
    ghost.ID = 99;
    auto r = db->write([&](Conn& cn) { return update(cn, ghost); });
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, "record not found");
    ASSERT_TRUE(*db->write([&](Conn& cn) { return soft_delete<Currency>(cn, c.ID); }));
    // The row is still in the table, but update looks for live rows only and fails as it does for
    // a missing one.
    EXPECT_FALSE(db->write([&](Conn& cn) { return update(cn, c); }));
}

TEST_F(OrmTest, SoftDeletedRowsAreHidden) {
    Currency a = add("EUR"), b = add("USD"), c = add("PHP");
    set_time(1'710'000'000);
    auto del = db->write([&](Conn& cn) { return soft_delete<Currency>(cn, b.ID); });
    ASSERT_TRUE(del && *del);
    // Success holding false: the row was already deleted, so there was no live row to mark.
    EXPECT_FALSE(*db->write([&](Conn& cn) { return soft_delete<Currency>(cn, b.ID); }));

    EXPECT_FALSE(get<Currency>(b.ID));
    auto rows = db->read([](Conn& cn) { return select<Currency>(cn); });
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->size(), 2u);
    EXPECT_EQ((*rows)[0].Code, "EUR");
    EXPECT_EQ((*rows)[1].Code, "PHP");
    EXPECT_EQ(*db->read([](Conn& cn) { return count<Currency>(cn); }), 2);
    // The caller's OR must be put in parentheses before the live-row condition is joined to it.
    // AND binds tighter than OR, so without them "1 = 1" would let the deleted row through and the
    // count would be 3.
    EXPECT_EQ(*db->read([](Conn& cn) { return count<Currency>(cn, "code = ? OR 1 = 1", "USD"); }), 2);
    auto hit = db->read([](Conn& cn) { return first<Currency>(cn, "code = ?", "USD"); });
    EXPECT_FALSE(*hit);

    auto all = db->read([](Conn& cn) { return select_including_deleted<Currency>(cn); });
    ASSERT_EQ(all->size(), 3u);
    // 1,710,000,000 seconds are 19,791 whole days and 57,600 seconds, which is 16:00 UTC on 9
    // March 2024. The text is in UTC whatever the zone of the machine.
    EXPECT_EQ((*all)[1].Sync.Deleted, "2024-03-09T16:00:00Z");
    EXPECT_EQ(deleted_time(1'710'000'000), "2024-03-09T16:00:00Z");
    EXPECT_NE(tolva::json::encode((*all)[1])->find(R"("Deleted":"2024-03-09T16:00:00Z")"), std::string::npos);

    // Unlike soft_delete, hard_delete also reaches a row that is already marked as deleted.
    auto gone = db->write([&](Conn& cn) { return hard_delete<Currency>(cn, b.ID); });
    ASSERT_TRUE(gone && *gone);
    EXPECT_EQ(db->read([](Conn& cn) { return select_including_deleted<Currency>(cn); })->size(), 2u);
    (void)a;
    (void)c;
}

// Hand-written SQL names live rows through the record layer's condition, by
// alias in a join, as a literal or built at run time.
TEST_F(OrmTest, LiveRowConditionOfAnAlias) {
    // The condition exists as a macro, so that it can be joined to string literals, and as a
    // constant; the two must stay the same text.
    EXPECT_EQ(std::string(TOLVA_LIVE_ROW), kLiveRow);
    EXPECT_EQ(live_row("x"), TOLVA_LIVE_ROW_OF("x"));
    Currency a = add("EUR"), b = add("USD");
    ASSERT_TRUE(*db->write([&](Conn& cn) { return soft_delete<Currency>(cn, b.ID); }));
    const std::string joined = "SELECT x.code FROM currencies x JOIN currencies y ON y.id = x.id WHERE ";
    // Both sides of the join have a deleted column, so an unqualified name would be ambiguous and
    // the alias is needed. The same query is built from literals and at run time. Each row joins
    // itself, so without the condition USD would be returned too.
    for (const std::string& sql : {joined + TOLVA_LIVE_ROW_OF("x") " AND " TOLVA_LIVE_ROW_OF("y"),
                                   joined + live_row("x") + " AND " + live_row("y")}) {
        auto codes = db->read([&](Conn& cn) { return query<std::string>(cn, sql); });
        ASSERT_TRUE(codes) << codes.error();
        EXPECT_EQ(*codes, std::vector<std::string>{"EUR"}) << sql;
    }
    (void)a;
}

// A set of rows goes as a single synchronised row does: soft once the server
// has it, for good otherwise (server_id 0 or NULL); rows outside the
// condition stay.
TEST_F(OrmTest, RemoveWhereSoftDeletesOnlyWhatTheServerHas) {
    Currency eur = add("EUR"), usd = add("USD"), php = add("PHP"), gbp = add("GBP");
    ASSERT_TRUE(
        w([&](Conn& cn) { return exec(cn, "UPDATE currencies SET server_id = 5 WHERE id = ?", eur.ID); }));
    // NULL needs its own case: it is neither equal nor unequal to 0 in SQL, so a plain comparison
    // would leave such a row out of both the soft and the hard delete.
    ASSERT_TRUE(
        w([&](Conn& cn) { return exec(cn, "UPDATE currencies SET server_id = NULL WHERE id = ?", php.ID); }));
    set_time(1'710'000'000);
    // The condition takes in EUR, USD and PHP. EUR has server_id 5 and is only marked; USD with 0
    // and PHP with NULL are removed; GBP is left alone.
    ASSERT_TRUE(w([&](Conn& cn) { return remove_where<Currency>(cn, "code <> ?", "GBP"); }));

    auto all = db->read([](Conn& cn) { return select_including_deleted<Currency>(cn); });
    ASSERT_TRUE(all);
    ASSERT_EQ(all->size(), 2u);
    EXPECT_EQ((*all)[0].ID, eur.ID);
    EXPECT_EQ((*all)[0].Sync.Deleted, "2024-03-09T16:00:00Z");
    EXPECT_EQ((*all)[1].ID, gbp.ID);
    EXPECT_FALSE((*all)[1].Sync.Deleted);
    (void)usd;
}

TEST_F(OrmTest, SelectConditionsOrderAndParameters) {
    for (auto [code, rate] : {std::pair{"EUR", 1.0}, {"USD", 1.1}, {"PHP", 60.0}, {"GBP", 0.9}})
        add(code, rate);
    // Takes the text and parameters as select does and reduces the rows to their codes, in the
    // order they came.
    auto codes = [&](std::string_view where, auto... args) {
        std::vector<std::string> out;
        auto r = db->read([&](Conn& c) { return select<Currency>(c, where, args...); });
        EXPECT_TRUE(r) << r.error();
        if (r)
            for (const auto& c : *r) out.push_back(c.Code);
        return out;
    };
    using V = std::vector<std::string>;
    // With no condition and no order given, rows come in the order of their ids.
    EXPECT_EQ(codes(""), (V{"EUR", "USD", "PHP", "GBP"}));
    EXPECT_EQ(codes("rate > ?", 1), (V{"USD", "PHP"}));
    EXPECT_EQ(codes("rate < ? OR code = ?", 1.05, "PHP"), (V{"EUR", "PHP", "GBP"}));  // kept in parentheses
    // Text that starts with ORDER BY has no condition, so it must not be wrapped in parentheses as
    // one.
    EXPECT_EQ(codes("ORDER BY rate DESC"), (V{"PHP", "USD", "EUR", "GBP"}));
    // The words inside the quoted literal must not be taken for the start of the ordering, while
    // the real one, in lower case with two spaces, must be found. The codes sort as EUR, GBP, PHP,
    // USD, and the limit keeps two.
    EXPECT_EQ(codes("code <> 'ORDER BY' order  by code limit ?", 2), (V{"EUR", "GBP"}));
    EXPECT_EQ(codes("code IN (?, ?) LIMIT 1", "USD", "GBP"), (V{"USD"}));
    // A Values list is passed as one argument and fills both placeholders.
    EXPECT_EQ(codes("code IN (?, ?)", Values{std::string("USD"), std::string("PHP")}), (V{"USD", "PHP"}));
    // An empty optional is bound as NULL. IS matches NULL where = would match nothing, and no row
    // here has a note.
    EXPECT_EQ(codes("note IS ?", std::optional<std::string>()), (V{"EUR", "USD", "PHP", "GBP"}));

    auto top = db->read([](Conn& c) { return first<Currency>(c, "ORDER BY rate DESC"); });
    ASSERT_TRUE(top && *top);
    EXPECT_EQ((*top)->Code, "PHP");
    auto bad = db->read([](Conn& c) { return select<Currency>(c, "nosuch = 1"); });
    ASSERT_FALSE(bad);
    EXPECT_NE(bad.error().text.find("nosuch"), std::string::npos);
}

// Long lists are counted and given their room at once: every row comes, in
// its order, whatever the condition's parameters, ordering, limit or the
// soft-deleted rows among them.
TEST_F(OrmTest, LongSelectsKeepEveryRowInOrder) {
    // Every seventh row from 0 to 693 is soft-deleted, 100 in all, which leaves 600 live ones. The
    // rate is the row's number, so a lost, doubled or misplaced row shows in the list.
    constexpr int kRows = 700;
    w([&](Conn& c) -> Status {
        for (int i = 0; i < kRows; ++i) {
            Currency cur;
            cur.Code = "C" + std::to_string(i);
            cur.Rate = i;
            if (auto r = insert(c, cur); !r) return r;
            // soft_delete returns a bool result and not a Status, so its error has to be wrapped
            // again to leave the write.
            if (i % 7 == 0)
                if (auto d = soft_delete<Currency>(c, cur.ID); !d) return std::unexpected(d.error());
        }
        return {};
    });
    auto rates = [&](std::string_view where, auto... args) {
        std::vector<int> out;
        auto r = db->read([&](Conn& c) { return select<Currency>(c, where, args...); });
        EXPECT_TRUE(r) << r.error();
        if (r)
            for (const auto& c : *r) out.push_back(static_cast<int>(c.Rate));
        return out;
    };
    std::vector<int> live, live_desc;
    for (int i = 0; i < kRows; ++i)
        if (i % 7 != 0) live.push_back(i);
    live_desc.assign(live.rbegin(), live.rend());
    EXPECT_EQ(rates(""), live);
    EXPECT_EQ(rates("rate >= ? ORDER BY rate DESC", 0), live_desc);
    // The parameter of the condition and that of the limit are bound in the order they appear. A
    // count made for reserving room must cope with both, and the list must still end at 300.
    EXPECT_EQ(rates("rate >= ? ORDER BY rate DESC LIMIT ?", 0, 300),
              std::vector<int>(live_desc.begin(), live_desc.begin() + 300));
    auto all = db->read([](Conn& c) { return select_including_deleted<Currency>(c, "rate < ?", 400); });
    ASSERT_TRUE(all) << all.error();
    // Rates 0 to 399 are 400 rows, 58 of them soft-deleted, and all are returned.
    EXPECT_EQ(all->size(), 400u);
}

// A read of each row may read the same table with the same statement text
// while the outer read is still stepping (the statement is cached).
TEST_F(OrmTest, SelectEachNestsTheSameRead) {
    for (auto code : {"EUR", "USD", "PHP"}) add(code);
    std::vector<std::string> pairs;
    auto r = db->read([&](Conn& c) -> Status {
        // The callback comes before the parameters, here the 0 for the placeholder. It may return
        // a Status, as the outer one does, or nothing, as the inner one.
        return select_each<Currency>(
            c, "rate > ?",
            [&](const Currency& outer) -> Status {
                const std::string first = outer.Code;
                return select_each<Currency>(
                    c, "rate > ?", [&](const Currency& inner) { pairs.push_back(first + inner.Code); }, 0);
            },
            0);
    });
    ASSERT_TRUE(r) << r.error();
    // Three times three pairs in id order. If the inner read used the cached statement that the
    // outer one is stepping, the outer would lose its place and the list would differ.
    EXPECT_EQ(pairs, (std::vector<std::string>{"EUREUR", "EURUSD", "EURPHP", "USDEUR", "USDUSD", "USDPHP",
                                               "PHPEUR", "PHPUSD", "PHPPHP"}));
}

TEST_F(OrmTest, SaveStoresEverythingAsIs) {
    // A received record under a new id keeps its synchronisation values.
    Currency rx;
    rx.ID = 40;
    rx.Code = "SEK";
    rx.Sync = {"received-uuid", 5, 6, 1234, 6, std::nullopt, 0, 0};
    w([&](Conn& c) { return save(c, rx); });
    auto back = get<Currency>(40);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->Sync.UUID, "received-uuid");
    EXPECT_EQ(back->Sync.Added, 5);
    EXPECT_EQ(back->Sync.ServerID, 1234);

    // Over an existing (even soft-deleted) row every column is written.
    ASSERT_TRUE(db->write([&](Conn& c) { return soft_delete<Currency>(c, 40); }));
    // The row is marked as deleted in the table only. Saving a record without a deletion time
    // writes NULL over the mark, so the read below finds the row again.
    rx.Rate = 3;
    rx.Sync.SyncTime = 99;
    rx.Sync.Deleted.reset();
    w([&](Conn& c) { return save(c, rx); });
    back = get<Currency>(40);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->Rate, 3);
    EXPECT_EQ(back->Sync.SyncTime, 99);

    Currency fresh;
    fresh.Code = "NOK";
    w([&](Conn& c) { return save(c, fresh); });
    // Without an id save adds a new row, numbered after the 40 stored above.
    EXPECT_EQ(fresh.ID, 41);
    EXPECT_EQ(fresh.Sync.UUID, "");  // save never invents values
}

TEST_F(OrmTest, DocumentWithRows) {
    Invoice inv{.Number = "A-1", .Date = "2024-01-31", .Total = 30};
    // The rows need the id that insert puts into inv, so the document goes first. Both inserts run
    // in the same write, and an error is passed out of it.
    auto id = w([&](Conn& c) -> Result<int64_t> {
        if (auto r = insert(c, inv); !r) return std::unexpected(r.error());
        for (double price : {10.0, 20.0}) {
            InvoiceRow row{.InvoiceID = inv.ID, .ItemID = 1, .Quantity = 1, .Price = price};
            if (auto r = insert(c, row); !r) return std::unexpected(r.error());
        }
        return inv.ID;
    });
    ASSERT_TRUE(id);
    auto loaded = db->read([&](Conn& c) -> Result<Invoice> {
        auto doc = find<Invoice>(c, *id);
        if (!doc) return std::unexpected(doc.error());
        if (!*doc) return std::unexpected(std::string("missing"));
        // Find does not load the rows of a document; they are selected by its id and put into the
        // record by hand.
        auto rows = select<InvoiceRow>(c, "invoice_id = ?", *id);
        if (!rows) return std::unexpected(rows.error());
        (*doc)->Rows = std::move(*rows);
        return **doc;
    });
    ASSERT_TRUE(loaded) << loaded.error();
    ASSERT_EQ(loaded->Rows.size(), 2u);
    EXPECT_EQ(loaded->Rows[1].Price, 20);
    auto removed =
        db->write([&](Conn& c) { return hard_delete_where<InvoiceRow>(c, "invoice_id = ?", *id); });
    // The result is the number of rows removed.
    EXPECT_EQ(*removed, 2);

    // The unique index declared by the table: live rows (deleted NULL) never
    // collide, two rows deleted at the same time do.
    Invoice dup{.Number = "A-1"};
    ASSERT_TRUE(db->write([&](Conn& c) { return insert(c, dup); }));
    auto dupe = db->write(
        [&](Conn& c) { return exec(c, "UPDATE invoices SET deleted = 'same' WHERE number = 'A-1'"); });
    // Two live invoices may share A-1 because a unique index treats NULLs as distinct. Giving both
    // the same deletion text makes the pairs equal, and the update is refused.
    ASSERT_FALSE(dupe);
    EXPECT_NE(dupe.error().text.find("UNIQUE"), std::string::npos);
}

TEST_F(OrmTest, PartialUniqueIndexCoversLiveRowsOnly) {
    Staff a{.Name = "Ann"};
    w([&](Conn& c) { return insert(c, a); });
    Staff b{.Name = "Ann"};
    auto clash = db->write([&](Conn& c) { return insert(c, b); });
    ASSERT_FALSE(clash);
    EXPECT_NE(clash.error().text.find("UNIQUE constraint failed: is.name"), std::string::npos)
        << clash.error();
    ASSERT_TRUE(db->write([&](Conn& c) { return soft_delete<Staff>(c, a.ID); }));
    // Insert keeps a positive id, so it is cleared to let the table give a new one.
    b.ID = 0;
    w([&](Conn& c) { return insert(c, b); });
    EXPECT_EQ(*db->read([](Conn& c) { return count<Staff>(c, "name = ?", "Ann"); }), 1);
}

// The shape of a query's result and not of a table: its members are filled from columns of the
// SELECT, one of them computed.
struct Summary {
    std::string Code;
    double Doubled = 0;
    int64_t Rows = 0;
};

}  // namespace
}  // namespace dbtest

// A specialisation must stand in a namespace that encloses the template, so the test namespace is
// closed before it, and it must come before the first query that uses it.
template <>
struct tolva::db::Table<dbtest::Summary> {
    using T = dbtest::Summary;
    // Fields are found by column name. A json_only field has no column in a table but is still
    // filled when a query returns one of that name.
    static constexpr auto fields = std::tuple{
        field("code", &T::Code), field("doubled", &T::Doubled).json_only(), field("row_count", &T::Rows)};
};

namespace dbtest {
namespace {

TEST_F(OrmTest, RawQueries) {
    add("EUR", 1);
    add("USD", 2);
    auto sums = db->read([](Conn& c) {
        return query<Summary>(
            c, "SELECT code, rate * 2 AS doubled, 1 AS ROW_COUNT FROM currencies ORDER BY code DESC");
    });
    ASSERT_TRUE(sums) << sums.error();
    ASSERT_EQ(sums->size(), 2u);
    EXPECT_EQ((*sums)[0].Code, "USD");
    EXPECT_EQ((*sums)[0].Doubled, 4);
    // The query calls the column ROW_COUNT and the field row_count: names are matched without
    // regard to case.
    EXPECT_EQ((*sums)[0].Rows, 1);
    EXPECT_EQ(*tolva::json::encode((*sums)[0]), R"({"code":"USD","doubled":4,"row_count":1})");

    auto pairs = db->read([](Conn& c) {
        return query<std::tuple<int64_t, std::string>>(c, "SELECT id, code FROM currencies WHERE rate >= ?",
                                                       1);
    });
    ASSERT_EQ(pairs->size(), 2u);
    EXPECT_EQ(std::get<1>((*pairs)[1]), "USD");
    auto max = db->read([](Conn& c) { return query_one<double>(c, "SELECT max(rate) FROM currencies"); });
    EXPECT_EQ(max->value(), 2);
    auto none = db->read([](Conn& c) { return query_one<int64_t>(c, "SELECT id FROM currencies WHERE 0"); });
    // No row is an empty optional and not an error.
    EXPECT_FALSE(*none);
    // Full records through a hand-written join keep the declared column order.
    auto joined = db->read([](Conn& c) {
        // The alias is put before the listed columns, so they stay unambiguous in a join.
        return query<Currency>(
            c, "SELECT " + column_list<Currency>("c") + " FROM currencies c WHERE c.code = ?", "EUR");
    });
    ASSERT_EQ(joined->size(), 1u);
    EXPECT_EQ((*joined)[0].Sync.UUID.size(), 27u);

    int seen = 0;
    auto each = db->read([&](Conn& c) -> Result<bool> {
        auto r =
            query_each(c, "SELECT code FROM currencies ORDER BY id", [&](const Statement& row) -> Status {
                ++seen;
                if (row.text(0) == "EUR") return std::unexpected(std::string("stop at EUR"));
                return {};
            });
        if (!r) return std::unexpected(r.error());
        return true;
    });
    EXPECT_EQ(each.error().text, "stop at EUR");
    // Rows come by id, so EUR is first; the error returned by the callback ends the stepping
    // before USD and comes out of the read unchanged.
    EXPECT_EQ(seen, 1);
    auto changed = db->write([](Conn& c) { return exec(c, "UPDATE currencies SET rate = rate + ?", 1); });
    EXPECT_EQ(*changed, 2);
}

}  // namespace
}  // namespace dbtest
