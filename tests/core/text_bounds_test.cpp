// Every text column of every stored entity is bounded by the record layer: a
// 1 MB value is refused with a text naming the field and stores nothing; a
// value of exactly the bound, counted in characters and not bytes, is stored
// whole. Driven by the entity registry, so that an entity added later is
// covered without a line here.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "api/db/bounds.h"
#include "api/db/orm.h"
#include "api/services/entity_registry.h"
#include "tests/support/company_fixture.h"

namespace tolva::test {
namespace {

class TextBoundsTest : public CompanyTest {
  protected:
    void SetUp() override { OpenCompany({.account = "bounds-a", .name = "Bounds Test"}); }
};

// `n` characters in n + 1 bytes: the last one is "é", of two bytes. A
// bound counted in bytes refuses it.
std::string CharsBeyondBytes(size_t n) {
    return n == 0 ? std::string() : std::string(n - 1, 'x') + "\xC3\xA9";
}

// The texts of each bound, made once: the documents' are 16 MB.
class TextsOfBound {
  public:
    explicit TextsOfBound(std::string (*make)(size_t)) : make_(make) {}
    const std::string& operator()(size_t bound) {
        auto [at, fresh] = made_.try_emplace(bound);
        if (fresh) at->second = make_(bound);
        return at->second;
    }

  private:
    std::string (*make_)(size_t);
    std::map<size_t, std::string> made_;
};

void SetText(const db::RecordColumns& rc, size_t k, void* rec, std::string value) {
    void* m = rc.refs[k].get(rec);
    if (rc.ops[k] == &db::detail::column_ops<std::string>)
        *static_cast<std::string*>(m) = std::move(value);
    else
        *static_cast<std::optional<std::string>*>(m) = std::move(value);
}

// Inserts rec as the record layer inserts any record, inside a transaction
// that is always rolled back; `check` sees the outcome and the table within it.
template <class Check>
void InsertRolledBack(db::Database& d, std::string_view table, const db::RecordColumns& rc, void* rec,
                      Check&& check) {
    struct Undo {};
    (void)d.write([&](db::Conn& c) -> db::Status {
        const int64_t before =
            *db::query_one<int64_t>(c, "SELECT count(*) FROM " + db::quote_ident(table)).value();
        auto st = c.prepare(db::insert_text(db::quote_ident(table), rc.columns, false));
        if (!st) return std::unexpected(st.error());
        db::Status r = db::bind_insert(*st, rc, rec, false);
        if (r) r = st->exec();
        check(c, r, before);
        return std::unexpected(db::Error("roll back"));
    });
}

TEST_F(TextBoundsTest, EveryTextColumnOfEveryEntityRefusesOneMegabyteAndStoresItsBound) {
    const std::string megabyte(1 << 20, 'x');
    TextsOfBound beyond([](size_t bound) { return std::string(bound + 1, 'x'); });
    TextsOfBound at_bound(CharsBeyondBytes);
    size_t columns = 0;
    for (const auto& e : services::Entities()) {
        if (!e.record || e.table.empty()) continue;
        const db::RecordColumns& rc = e.record->columns();
        EXPECT_EQ(rc.table, e.table);  // the bounds are looked up by it
        for (size_t k = 0; k < rc.columns.size(); ++k) {
            const db::ColumnInfo& col = rc.columns[k];
            if (!db::is_text_column(rc.ops[k])) continue;
            ++columns;
            SCOPED_TRACE(std::string(e.table) + "." + std::string(col.name));
            const size_t bound = db::text_bound(e.table, col.name, col.decl);
            const std::string field(col.key.empty() ? col.name : col.key);
            auto rec = std::unique_ptr<void, void (*)(void*)>(e.record->make(), e.record->destroy);

            // Beyond the bound: refused before anything is written, naming the field.
            SetText(rc, k, rec.get(), bound < megabyte.size() ? megabyte : beyond(bound));
            InsertRolledBack(
                database(), e.table, rc, rec.get(), [&](db::Conn& c, const db::Status& r, int64_t before) {
                    ASSERT_FALSE(r);
                    EXPECT_TRUE(r.error().is(db::Error::Kind::Refusal));
                    EXPECT_EQ(r.error().text,
                              field + " is too long (at most " + std::to_string(bound) + " characters)");
                    EXPECT_EQ(*db::query_one<int64_t>(c, "SELECT count(*) FROM " + db::quote_ident(e.table))
                                   .value(),
                              before);
                });

            // At the bound, in more bytes than characters: stored whole.
            const std::string& at = at_bound(bound);
            SetText(rc, k, rec.get(), at);
            InsertRolledBack(
                database(), e.table, rc, rec.get(), [&](db::Conn& c, const db::Status& r, int64_t) {
                    ASSERT_TRUE(r) << r.error();
                    auto stored =
                        db::query_one<std::string>(c,
                                                   "SELECT " + db::quote_ident(col.name) + " FROM " +
                                                       db::quote_ident(e.table) + " WHERE rowid = ?",
                                                   c.last_insert_rowid());
                    ASSERT_TRUE(stored && *stored);
                    EXPECT_TRUE(**stored == at);
                });
        }
    }
    EXPECT_GT(columns, 200u);
}

// Every route that stores a record of an entity (POST of its route family)
// refuses a 1 MB value in any text field of that record with a short answer
// naming the field and its bound, before any rule of the service looks at (or
// repeats) the value. Texts that hold documents the system builds are bounded
// beyond a megabyte and are left out.
TEST_F(TextBoundsTest, EveryStoringRouteRefusesOneMegabyteInAnyTextField) {
    admin_id_ = AddUser("admin", 1);
    admin_token_ = TokenFor(admin_id_, "admin");
    std::set<std::string> posts;
    for (const auto& route : api().api().router().routes())
        if (route.method == "POST") posts.insert(route.pattern);
    // Routes whose body is not the record itself: the default accounts are
    // posted as a list of rows under "accounts".
    const std::set<std::string> other_bodies = {"/defaultaccounts"};
    const std::string megabyte(1 << 20, 'x');
    size_t tried = 0;
    for (const auto& e : services::Entities()) {
        if (!e.record || e.table.empty()) continue;
        const db::RecordColumns& rc = e.record->columns();
        for (std::string_view segment : e.segments) {
            const std::string path = "/" + std::string(segment);
            if (segment.empty() || !posts.contains(path) || other_bodies.contains(path)) continue;
            for (size_t k = 0; k < rc.columns.size(); ++k) {
                const db::ColumnInfo& col = rc.columns[k];
                const size_t bound = db::text_bound(e.table, col.name, col.decl);
                if (!db::is_text_column(rc.ops[k]) || col.key.empty() || bound >= megabyte.size()) continue;
                ++tried;
                const std::string field(col.key);
                SCOPED_TRACE("POST " + path + " " + field);
                // Written by hand: a JSON library's writer would check the megabyte
                // for characters to escape, once more per field.
                auto a = api().post(path, "{" + nlohmann::json(field).dump() + ":\"" + megabyte + "\"}",
                                    admin_token_);
                EXPECT_LT(a.body.size(), 1024u) << a.body.substr(0, 200);
                EXPECT_EQ(a.api_status(), 1);
                EXPECT_EQ(a.error_reason().substr(0, 200),
                          field + " is too long (at most " + std::to_string(bound) + " characters)");
            }
        }
    }
    EXPECT_GT(tried, 100u);
}

// The table of bounds: the declared width, the free texts and the documents,
// and the columns whose built-in rows run past their declaration.
TEST(TextBounds, TheTableOfBounds) {
    struct Case {
        std::string_view table, column, decl;
        size_t want;
    };
    const Case cases[] = {
        // A declared width describes; it never limits below a name's bound.
        {"departments", "name", "varchar(30)", db::kNameChars},
        {"currencies", "code", "VARCHAR( 3 )", db::kNameChars},
        {"staffs", "email", "varchar(30)", db::kNameChars},
        {"anything", "label", "varchar(300)", 300},
        // Free texts hold 64 KB whatever their declared width.
        {"extended_wh_taxes", "description", "text", db::kFreeTextChars},
        {"departments", "description", "varchar(200)", db::kFreeTextChars},
        {"locations", "address", "varchar(50)", db::kFreeTextChars},
        {"staffs", "allowances", "varchar(200)", db::kFreeTextChars},
        {"journal_entries", "name", "varchar(50)", db::kFreeTextChars},
        // Texts composed from names hold the free-text bound; the names do not.
        {"contacts", "label", "text", db::kFreeTextChars},
        {"accounts", "name", "varchar(20)", db::kFreeTextChars},
        {"journal_entry_accounts", "name", "varchar(30)", db::kFreeTextChars},
        {"contacts", "name", "varchar(30)", db::kNameChars},
        {"user_roles", "role", "text", db::kNameChars},
        {"anything", "label", "", db::kNameChars},
        {"configurations", "value", "varchar(50)", db::kFreeTextChars},
        {"overtime_rates", "name", "varchar(30)", db::kNameChars},
        {"deductions", "type", "varchar(2)", db::kNameChars},
        {"reports", "data_json", "text", db::kDocumentChars},
        {"x", "y", "varchar(x)", db::kNameChars},
    };
    for (const auto& c : cases)
        EXPECT_EQ(db::text_bound(c.table, c.column, c.decl), c.want) << c.table << "." << c.column;
    EXPECT_EQ(db::utf8_chars("a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"), 4u);
}

}  // namespace
}  // namespace tolva::test
