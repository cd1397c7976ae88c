// Migration: creating tables, adding columns, bringing types to their
// declaration, dropping a column, and leaving a finished table untouched.
#include "tests/db/entities.h"

namespace dbtest {
namespace {

// Runs migrations through writes on the test database and judges them by what SQLite then holds
// (definition text, root page, column types, rows) beside what the report says. A helper that
// reads or migrates marks the test failed on an error and hands back an empty value, so the test
// goes on with its later checks.
class MigrateTest : public DbTest {
  protected:
    // The stored definition and root page of a table: a rebuild changes the page.
    std::pair<std::string, int64_t> master(std::string_view table) {
        // Definition and root page come from one row, so comparing two pairs catches both a
        // reworded definition and a rebuild. Two failed reads would compare equal as empty pairs,
        // which is why a missing table also fails the test here.
        auto r = db->read([&](Conn& c) {
            return query_one<std::tuple<std::string, int64_t>>(
                c, "SELECT sql, rootpage FROM sqlite_master WHERE type = 'table' AND name = ?", table);
        });
        EXPECT_TRUE(r && *r);
        if (!r || !*r) return {};
        return {std::get<0>(**r), std::get<1>(**r)};
    }
    // name -> declared type, from the table itself.
    std::map<std::string, std::string> types(std::string_view table) {
        std::map<std::string, std::string> out;
        auto r = db->read([&](Conn& c) {
            return query<std::tuple<int64_t, std::string, std::string>>(
                c, "PRAGMA table_info(\"" + std::string(table) + "\")");
        });
        EXPECT_TRUE(r);
        if (r)
            for (auto& [cid, name, type] : *r) out[name] = type;
        return out;
    }
    // The text may hold several statements separated by semicolons. ASSERT_TRUE leaves this helper
    // alone, not the calling test, which goes on after a failed statement.
    void sql(std::string_view text) {
        auto r = db->write([&](Conn& c) -> Status { return c.exec(text); });
        ASSERT_TRUE(r) << r.error();
    }
    // The migration runs inside one write. A failed one gives a default report, so the caller's
    // checks on the report can still be evaluated.
    template <StoredRecord T>
    MigrateReport run() {
        auto r = db->write([](Conn& c) { return migrate<T>(c); });
        EXPECT_TRUE(r) << r.error();
        return r ? *r : MigrateReport{};
    }
};

TEST_F(MigrateTest, CreatesTableOnceAndThenChangesNothing) {
    auto rep = run<Invoice>();
    EXPECT_TRUE(rep.created);
    // The declared index comes first, then one for each synchronisation column, named idx_, the
    // table, _sync_ and the column. The vectors are compared in order, so a change in the order of
    // creation fails here too.
    EXPECT_EQ(rep.indexes,
              (std::vector<std::string>{"idx_invoice_number", "idx_invoices_sync_sync_time",
                                        "idx_invoices_sync_edited", "idx_invoices_sync_server_id",
                                        "idx_invoices_sync_uuid"}));
    auto t = types("invoices");
    // The whole map is compared, so an unexpected column fails as much as a missing one. Invoice's
    // Rows member is loaded from its own table and must not show up as a column.
    EXPECT_EQ(t, (std::map<std::string, std::string>{{"id", "integer"},
                                                     {"number", "varchar(20)"},
                                                     {"date", "varchar(10)"},
                                                     {"total", "real"},
                                                     {"added", "integer"},
                                                     {"uuid", "varchar(30)"},
                                                     {"edited", "integer"},
                                                     {"server_id", "integer"},
                                                     {"sync_time", "integer"},
                                                     {"deleted", "datetime"}}));
    // Both the text and the root page are taken, since a second run that rebuilt the table into
    // the same definition would show only in the page.
    auto before = master("invoices");
    auto again = run<Invoice>();
    EXPECT_FALSE(again.changed()) << again.describe();
    EXPECT_EQ(again.describe(), "unchanged");
    EXPECT_EQ(master("invoices"), before);

    // A keyword as table name, a column-only field is a column, JSON-only ones are not.
    run<Staff>();
    auto s = types("is");
    EXPECT_TRUE(s.contains("pin_hash"));
    EXPECT_FALSE(s.contains("label"));
    EXPECT_FALSE(s.contains("extra"));
    EXPECT_FALSE(s.contains("uuid"));
    // The keyword name has to work on the second run as well: a table that was not recognised as
    // existing would be reported as changed.
    EXPECT_FALSE(run<Staff>().changed());
}

// A synchronised table made before its synchronisation columns were indexed
// gets the indexes on its next migration, rows kept.
TEST_F(MigrateTest, IndexesTheSynchronisationColumnsOfAnExistingTable) {
    // The columns and types are those a fresh migration makes, so the indexes are the part that is
    // missing.
    sql("CREATE TABLE invoices (id integer primary key autoincrement, number varchar(20), date varchar(10), "
        "total real, added integer, uuid varchar(30), edited integer, server_id integer, sync_time integer, "
        "deleted datetime)");
    sql("INSERT INTO invoices (number, uuid, server_id) VALUES ('A-1', 'u-1', 7)");
    auto rep = run<Invoice>();
    EXPECT_FALSE(rep.created);
    EXPECT_EQ(rep.indexes,
              (std::vector<std::string>{"idx_invoice_number", "idx_invoices_sync_sync_time",
                                        "idx_invoices_sync_edited", "idx_invoices_sync_server_id",
                                        "idx_invoices_sync_uuid"}));
    // The pattern needs the "s" of "invoices" after "idx_invoice", so idx_invoice_number does not
    // match and the count is four, not five.
    auto columns = db->read([&](Conn& c) {
        return query<std::tuple<std::string>>(
            c,
            "SELECT sql FROM sqlite_master WHERE type = 'index' AND name LIKE 'idx_invoices_sync_%' "
            "ORDER BY name");
    });
    ASSERT_TRUE(columns);
    EXPECT_EQ(columns->size(), 4u);
    auto kept = db->read([&](Conn& c) { return query_one<std::string>(c, "SELECT uuid FROM invoices"); });
    ASSERT_TRUE(kept && *kept);
    EXPECT_EQ(**kept, "u-1");
    EXPECT_FALSE(run<Invoice>().changed());

    // Without a uuid column (as Stocktaking) the others are indexed; a table
    // of rows without synchronisation columns gets none.
    EXPECT_EQ(run<Staff>().indexes,
              (std::vector<std::string>{"idx_staff_name", "idx_is_sync_sync_time", "idx_is_sync_edited",
                                        "idx_is_sync_server_id"}));
    // InvoiceRow has neither synchronisation columns nor an index of its own, so the list is
    // empty.
    EXPECT_TRUE(run<InvoiceRow>().indexes.empty());
}

TEST_F(MigrateTest, AddsMissingColumnsKeepingRowsWithoutRebuild) {
    // Only three of the declared columns exist, and the ids 5 and 9 leave gaps, so rows copied
    // under new numbers would be noticed.
    sql("CREATE TABLE currencies (id integer primary key autoincrement, code varchar(3), rate real);"
        "INSERT INTO currencies (id, code, rate) VALUES (5, 'EUR', 1.5), (9, 'USD', 1.1);");
    auto before = master("currencies");
    auto rep = run<Currency>();
    EXPECT_FALSE(rep.created);
    // Columns are added in the order of the declaration, the synchronisation ones last. One of
    // them is called "default", an SQL keyword, which has to be quoted to be added at all.
    EXPECT_EQ(rep.added, (std::vector<std::string>{"symbol", "account_id", "default", "note", "uuid", "added",
                                                   "edited", "server_id", "sync_time", "deleted"}));
    EXPECT_TRUE(rep.retyped.empty());
    // Only the page is compared: adding a column changes the definition text but leaves the table
    // where it is.
    EXPECT_EQ(master("currencies").second, before.second);  // same root page: not rebuilt

    // A select of the record reads its declared columns, so it also shows that the added ones can
    // be read from old rows.
    auto rows = db->read([](Conn& c) { return select<Currency>(c); });
    ASSERT_TRUE(rows) << rows.error();
    ASSERT_EQ(rows->size(), 2u);
    EXPECT_EQ((*rows)[0].ID, 5);
    EXPECT_EQ((*rows)[1].Code, "USD");
    EXPECT_EQ((*rows)[1].Rate, 1.1);
    // Added columns hold their defaults: 0 / '' for plain members, NULL for optional ones.
    auto raw = db->read([](Conn& c) {
        // Optional members tell NULL from an empty string. The deleted column in particular must
        // be NULL, or the migration would hide the old rows from normal reads.
        return query_one<
            std::tuple<int64_t, std::string, std::optional<std::string>, std::optional<std::string>>>(
            c, "SELECT server_id, uuid, note, deleted FROM currencies WHERE id = 5");
    });
    ASSERT_TRUE(raw && *raw);
    EXPECT_EQ(std::get<0>(**raw), 0);
    EXPECT_EQ(std::get<1>(**raw), "");
    EXPECT_FALSE(std::get<2>(**raw));
    EXPECT_FALSE(std::get<3>(**raw));
    EXPECT_FALSE(run<Currency>().changed());
}

TEST_F(MigrateTest, BringsColumnsToDeclaredTypeKeepingEverything) {
    // The old table differs in one type, date, and carries things the rebuild must bring along: a
    // default, a two-column unique constraint, an extra column and its index. Row 9 is added and
    // deleted so that the stored sequence stands at 9 while the largest id left is 3. The date
    // text is no number, so the integer column holds it unchanged.
    sql("CREATE TABLE invoices (id INTEGER PRIMARY KEY AUTOINCREMENT, number varchar(20) NOT NULL DEFAULT "
        "'x', "
        "date integer, legacy text DEFAULT 'old', total real, UNIQUE (number, legacy));"
        "CREATE INDEX idx_legacy ON invoices (legacy);"
        "INSERT INTO invoices (id, number, date, legacy, total) VALUES (3, 'A', '2024-01-31', 'keep', "
        "12.5), (9, 'gone', '', '', 0);"
        "DELETE FROM invoices WHERE id = 9;");
    auto rep = run<Invoice>();
    // Only date is listed. The id, written INTEGER here and integer in a fresh table, does not
    // count as a different type.
    EXPECT_EQ(rep.retyped, std::vector<std::string>{"date"});
    EXPECT_EQ(rep.describe().substr(0, 6), "added ");
    auto t = types("invoices");
    EXPECT_EQ(t["date"], "varchar(10)");
    EXPECT_EQ(t["legacy"], "text");  // undeclared columns stay
    // The default 'x' and the unique constraint can only come from the old definition, so the
    // rebuild must edit that text rather than write a new one from the declaration.
    auto def = master("invoices").first;
    EXPECT_NE(def.find("AUTOINCREMENT"), std::string::npos) << def;
    EXPECT_NE(def.find("NOT NULL DEFAULT 'x'"), std::string::npos) << def;
    EXPECT_NE(def.find("UNIQUE"), std::string::npos) << def;

    auto row = db->read([](Conn& c) {
        return query_one<std::tuple<int64_t, std::string, std::string, std::string, double>>(
            c, "SELECT id, number, date, legacy, total FROM invoices");
    });
    ASSERT_TRUE(row && *row);
    EXPECT_EQ(**row, std::make_tuple(int64_t{3}, std::string("A"), std::string("2024-01-31"),
                                     std::string("keep"), 12.5));
    // SQLite keeps its own index for the UNIQUE constraint with a NULL sql, and the condition
    // leaves it out. The list is sorted by name, so its order differs from that in the report.
    auto indexes = db->read([](Conn& c) {
        return query<std::string>(
            c, "SELECT name FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL ORDER BY name");
    });
    EXPECT_EQ(*indexes, (std::vector<std::string>{
                            "idx_invoice_number", "idx_invoices_sync_edited", "idx_invoices_sync_server_id",
                            "idx_invoices_sync_sync_time", "idx_invoices_sync_uuid", "idx_legacy"}));
    // The rebuild keeps the sequence past the largest id left: 9 is not given again.
    Invoice next{.Number = "B"};
    ASSERT_TRUE(db->write([&](Conn& c) { return insert(c, next); }));
    // The sequence stood at 9, so the new row gets 10. Had the rebuild let the sequence start from
    // the rows it copied, the largest being 3, the row would get 4.
    EXPECT_EQ(next.ID, 10);
    EXPECT_FALSE(run<Invoice>().changed());
    // The column operation on a column already in its type finds nothing to do.
    auto again = db->write([](Conn& c) { return alter_column<Invoice>(c, "date"); });
    ASSERT_TRUE(again);
    // The result has two levels: success holding false means nothing had to be done, while an
    // undeclared column, as in the next check, is an error.
    EXPECT_FALSE(*again);
    EXPECT_FALSE(db->write([](Conn& c) { return alter_column<Invoice>(c, "nosuch"); }));
}

TEST_F(MigrateTest, GivesAnOldIdKeyAutoincrementKeepingEverything) {
    // Column types already match; only the key lacks AUTOINCREMENT. The trigger is made after the
    // two rows, so audit starts empty and anything in it later comes from an insert that fired the
    // trigger.
    sql("CREATE TABLE invoice_rows (id integer primary key, invoice_id integer, item_id integer, "
        "quantity real, price real, UNIQUE (invoice_id, item_id));"
        "CREATE INDEX idx_rows_item ON invoice_rows (item_id);"
        "INSERT INTO invoice_rows (id, invoice_id, item_id, quantity, price) VALUES (4, 1, 10, 1, 2), "
        "(7, 1, 11, 3, 4);"
        "CREATE TABLE audit (what text);"
        "CREATE TRIGGER rows_added AFTER INSERT ON invoice_rows BEGIN INSERT INTO audit VALUES (new.id); "
        "END;");
    auto rep = run<InvoiceRow>();
    EXPECT_TRUE(rep.autoincrement);
    // The whole description is compared, so a retyped or added column, or a new index, would fail
    // here.
    EXPECT_EQ(rep.describe(), "id autoincrement");
    auto def = master("invoice_rows").first;
    EXPECT_NE(def.find("AUTOINCREMENT"), std::string::npos) << def;
    auto kept = db->read([](Conn& c) {
        return query<std::tuple<int64_t, int64_t>>(c, "SELECT id, item_id FROM invoice_rows ORDER BY id");
    });
    ASSERT_TRUE(kept) << kept.error();
    EXPECT_EQ(*kept, (std::vector<std::tuple<int64_t, int64_t>>{{4, 10}, {7, 11}}));
    auto index = db->read([](Conn& c) {
        return query<std::string>(c,
                                  "SELECT name FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL");
    });
    EXPECT_EQ(*index, std::vector<std::string>{"idx_rows_item"});
    // Row 4 already holds the pair (1, 10), so this insert has to be refused by the constraint
    // carried over from the old definition.
    EXPECT_FALSE(db->write([](Conn& c) -> Status {
        return c.exec("INSERT INTO invoice_rows (invoice_id, item_id) VALUES (1, 10)");
    })) << "the unique constraint is kept";

    // The largest id, once deleted, is not given again; the trigger still fires.
    sql("DELETE FROM invoice_rows WHERE id = 7");
    InvoiceRow next{.InvoiceID = 2, .ItemID = 12};
    ASSERT_TRUE(db->write([&](Conn& c) { return insert(c, next); }));
    // With row 7 gone the largest id left is 4, and a plain integer key would give 5. The sequence
    // remembers 7, so the row gets 8.
    EXPECT_EQ(next.ID, 8);
    auto audit = db->read([](Conn& c) { return query<int64_t>(c, "SELECT what FROM audit"); });
    // One entry only: the copying of rows 4 and 7 during the rebuild did not fire the trigger, and
    // the refused insert left nothing behind.
    EXPECT_EQ(*audit, std::vector<int64_t>{8});

    auto before = master("invoice_rows");
    EXPECT_FALSE(run<InvoiceRow>().changed());
    EXPECT_EQ(master("invoice_rows"), before);
}

TEST_F(MigrateTest, RetypeAndDropColumnOperations) {
    // These operations take the table by name and need no declared record. The index on country
    // stands in the way of the drop, because SQLite refuses to drop an indexed column directly.
    sql("CREATE TABLE contacts (id integer primary key, name text, country text, pay integer);"
        "CREATE INDEX idx_country ON contacts (country);"
        "INSERT INTO contacts (name, country, pay) VALUES ('A', 'EE', 1), ('B', 'PH', 2);");
    auto retyped = db->write([](Conn& c) { return retype_column(c, "contacts", "pay", "varchar(10)"); });
    // The assertion also fails on success holding false, and error() may not be read then, so the
    // message is chosen by whether there is a value.
    ASSERT_TRUE(retyped && *retyped) << (retyped ? "" : retyped.error());
    EXPECT_EQ(types("contacts")["pay"], "varchar(10)");

    auto dropped = db->write([](Conn& c) { return drop_column(c, "contacts", "country"); });
    ASSERT_TRUE(dropped && *dropped) << (dropped ? "" : dropped.error());
    EXPECT_FALSE(types("contacts").contains("country"));
    auto rows = db->read([](Conn& c) {
        return query<std::tuple<int64_t, std::string, std::string>>(
            c, "SELECT id, name, pay FROM contacts ORDER BY id");
    });
    ASSERT_EQ(rows->size(), 2u);
    // The number 2 stored before the retype is now read as the text "2" of a varchar column.
    EXPECT_EQ((*rows)[1], std::make_tuple(int64_t{2}, std::string("B"), std::string("2")));
    auto again = db->write([](Conn& c) { return drop_column(c, "contacts", "country"); });
    ASSERT_TRUE(again);
    // Dropping a column that is already gone is no error, so the operation can be repeated.
    EXPECT_FALSE(*again);

    // A failing rebuild inside a write leaves the table as it was.
    auto bad = db->write([](Conn& c) -> Result<bool> {
        // This table takes the name the rebuild needs, which makes the drop after it fail in the
        // middle of the write.
        if (auto r = c.exec("CREATE TABLE contacts__rebuild (x)"); !r) return std::unexpected(r.error());
        return drop_column(c, "contacts", "pay");
    });
    ASSERT_FALSE(bad);
    EXPECT_TRUE(types("contacts").contains("pay"));
}

TEST_F(MigrateTest, RebuildKeepsTriggersAndKeepsColumnsTheyName) {
    // The first trigger names pay and, unquoted, name; the second names country in quotes. Neither
    // names note, so that column can be dropped. The row is inserted after the triggers, so it
    // already writes "added EE".
    sql("CREATE TABLE contacts (id integer primary key, name text, country text, pay integer, note text);"
        "CREATE TABLE audit (what text);"
        "CREATE TRIGGER contacts_pay AFTER UPDATE OF pay ON contacts "
        "BEGIN INSERT INTO audit VALUES ('pay ' || new.name); END;"
        "CREATE TRIGGER contacts_added AFTER INSERT ON contacts "
        "BEGIN INSERT INTO audit VALUES ('added ' || new.\"country\"); END;"
        "INSERT INTO contacts (name, country, pay) VALUES ('A', 'EE', 1);");
    auto triggers = [&] {
        auto r = db->read([](Conn& c) {
            return query<std::string>(c,
                                      "SELECT name FROM sqlite_master WHERE type = 'trigger' AND tbl_name = "
                                      "'contacts' ORDER BY name");
        });
        EXPECT_TRUE(r);
        return r ? *r : std::vector<std::string>{};
    };
    // Ordered by rowid, the entries show the order in which the triggers fired.
    auto audit = [&] {
        auto r =
            db->read([](Conn& c) { return query<std::string>(c, "SELECT what FROM audit ORDER BY rowid"); });
        EXPECT_TRUE(r);
        return r ? *r : std::vector<std::string>{};
    };
    const std::vector<std::string> both = {"contacts_added", "contacts_pay"};

    // A trigger names pay, but a retype keeps the column, so it is allowed where a drop would be
    // refused.
    auto retyped = db->write([](Conn& c) { return retype_column(c, "contacts", "pay", "varchar(10)"); });
    ASSERT_TRUE(retyped && *retyped) << (retyped ? "" : retyped.error());
    EXPECT_EQ(triggers(), both);
    auto dropped = db->write([](Conn& c) { return drop_column(c, "contacts", "note"); });
    ASSERT_TRUE(dropped && *dropped) << (dropped ? "" : dropped.error());
    EXPECT_EQ(triggers(), both);
    // The kept triggers still fire.
    sql("UPDATE contacts SET pay = 2; INSERT INTO contacts (name, country, pay) VALUES ('B', 'PH', 3);");
    // The first entry is from the set-up, the other two from the update of A and the insert of B.
    // A second "added EE" would mean that a rebuild had fired the insert trigger while copying.
    EXPECT_EQ(audit(), (std::vector<std::string>{"added EE", "pay A", "added PH"}));

    // A column that a trigger names (quoted or bare) stays, and so does everything else.
    for (const char* column : {"country", "NAME"}) {
        // "NAME" is given in capitals while the trigger says new.name: column names are matched
        // without regard to case, and the message repeats the caller's spelling.
        auto refused = db->write([&](Conn& c) { return drop_column(c, "contacts", column); });
        ASSERT_FALSE(refused) << column;
        EXPECT_EQ(refused.error().text,
                  "column " + std::string(column) + " of contacts is used by trigger " +
                      (std::string(column) == "country" ? "contacts_added" : "contacts_pay"));
    }
    EXPECT_TRUE(types("contacts").contains("country"));
    EXPECT_TRUE(types("contacts").contains("name"));
    EXPECT_EQ(triggers(), both);
}

}  // namespace
}  // namespace dbtest
