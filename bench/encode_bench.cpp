// Record layer throughput: encoding and signing a list of records, and
// inserting / reading rows through the field tables against hand-written
// prepared statements on the same encrypted database.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include "api/helpers/nlohmann_json.h"

#include "api/db/database.h"
#include "api/db/orm.h"
#include "api/models/api_result.h"

namespace {

using namespace tolva::db;

// The row that both halves of the benchmark work on: bench_encode turns a vector of them into JSON
// text, bench_database stores them and reads them back. It mixes integers, reals, strings, a bool,
// an optional and a nested struct, so the member kinds a field table has to handle are timed
// together.
struct Line {
    int64_t ID = 0;
    std::string Date;
    std::string Description;
    int64_t AccountID = 0;
    int64_t ContactID = 0;
    double Debit = 0;
    double Credit = 0;
    double Rate = 0;
    std::string Currency;
    bool Confirmed = false;
    std::optional<std::string> Note;
    SyncFields Sync;
};

}  // namespace

// Ties Line to the table layer, which is then called with a Line and no column list. An explicit
// specialization cannot be declared inside the unnamed namespace, which is why that namespace is
// closed before this and opened again after it.
template <>
struct tolva::db::Table<Line> {
    // The literal DELETE statements in bench_database name this table, so a rename here has to be
    // carried into them.
    static constexpr std::string_view name = "lines";
    // The raw insert and the raw scan in bench_database spell their columns out by hand. A field
    // added here needs a column in raw_lines and a place in both statements, or the ratios compare
    // unequal work.
    static constexpr auto fields =
        std::tuple{field("id", &Line::ID, "integer primary key autoincrement"),
                   field("date", &Line::Date, "varchar(10)"),
                   field("description", &Line::Description, "varchar(100)"),
                   field("account_id", &Line::AccountID, "integer").ref("Accounts"),
                   field("contact_id", &Line::ContactID, "integer").ref("Contact"),
                   field("debit", &Line::Debit, "real"),
                   field("credit", &Line::Credit, "real"),
                   field("rate", &Line::Rate, "real"),
                   field("currency", &Line::Currency, "varchar(3)"),
                   field("confirmed", &Line::Confirmed),
                   field("note", &Line::Note, "text").omitempty(),
                   sync_fields(&Line::Sync)};
};

namespace {

// The steady clock does not jump when the system time is set, so the difference of two readings is
// a true span. The result is in seconds; callers multiply by 1e3 to print milliseconds.
double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Builds row i from i alone, so repeated runs and both sides of a comparison start from equal
// data.
Line make_line(int i) {
    Line l;
    l.ID = i + 1;
    // The day runs from 10 to 28, so it has two digits without padding and is valid in March: i =
    // 20 gives 10 + 1, that is 2024-03-11.
    l.Date = "2024-03-" + std::to_string(10 + i % 19);
    l.Description = "Payment <" + std::to_string(i) + "> & fee for invoice Nr " + std::to_string(1000 + i);
    l.AccountID = 100 + i % 50;
    l.ContactID = i % 300;
    l.Debit = (i % 7) * 12.35 + 0.1;
    l.Credit = i % 2 ? 0 : 99.99;
    // Fractions such as 1/3 (i = 2) have no finite decimal form, so writing them in full takes
    // many more digits than the amounts above.
    l.Rate = 1.0 / (1 + i % 9);
    l.Currency = "EUR";
    l.Confirmed = i % 3 == 0;
    // One row in four has a note; the others keep an empty optional, so the null case is measured
    // as well.
    if (i % 4 == 0) l.Note = "checked";
    l.Sync.UUID = "2Zb0v3kq8ZtJb2Vd6mS3xXq7pQ1";
    l.Sync.Added = 1'700'000'000 + i;
    l.Sync.Edited = l.Sync.Added + 60;
    return l;
}

void bench_encode() {
    constexpr int kRows = 10'000, kRounds = 20;
    std::vector<Line> rows;
    // The rows are built before the clock starts, so only encoding and hashing are timed.
    for (int i = 0; i < kRows; ++i) rows.push_back(make_line(i));

    size_t bytes = 0;
    std::string sig;
    auto t0 = std::chrono::steady_clock::now();
    for (int r = 0; r < kRounds; ++r) {
        auto text = tolva::json::encode(rows);
        bytes = text->size();
        sig = tolva::models::md5_hex(*text);
    }
    // Mean time of one round over all rows. At 0.02 s a round, for example, kRows / ours prints
    // 10,000 / 0.02 = 500,000 rows/s.
    double ours = seconds_since(t0) / kRounds;

    // Baseline: the same rows built as nlohmann objects and dumped.
    t0 = std::chrono::steady_clock::now();
    for (int r = 0; r < kRounds; ++r) {
        // ordered_json keeps keys in the order they are inserted; the plain json type would sort
        // them by name.
        nlohmann::ordered_json arr = nlohmann::ordered_json::array();
        for (const auto& l : rows) {
            arr.push_back({{"id", l.ID},
                           {"date", l.Date},
                           {"description", l.Description},
                           {"account_id", l.AccountID},
                           {"contact_id", l.ContactID},
                           {"debit", l.Debit},
                           {"credit", l.Credit},
                           {"rate", l.Rate},
                           {"currency", l.Currency},
                           {"confirmed", l.Confirmed},
                           {"UUID", l.Sync.UUID},
                           {"Added", l.Sync.Added},
                           {"Edited", l.Sync.Edited},
                           {"ServerID", l.Sync.ServerID},
                           {"SyncTime", l.Sync.SyncTime},
                           {"Deleted", nullptr},
                           {"local_id", 0},
                           {"is_deleted", 0}});
        }
        auto text = arr.dump();
        sig = tolva::models::md5_hex(text);
    }
    double base = seconds_since(t0) / kRounds;
    // This ratio is base / ours, so above 1 the field-table encoder is the faster one. The
    // database figures are ours / base, where above 1 means the record layer is the slower one.
    std::printf(
        "encode+md5 %d records (%zu bytes): %.1f ms, %.0f rows/s; nlohmann build+dump+md5 %.1f ms; ratio "
        "%.2f\n",
        kRows, bytes, ours * 1e3, kRows / ours, base * 1e3, base / ours);
}

void bench_database() {
    constexpr int kRows = 100'000;
    // The process id in the name keeps two benchmarks running at the same time out of each other's
    // database.
    auto dir = std::filesystem::temp_directory_path() / ("tolva-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    auto db = Database::open((dir / "bench.db").string(), "bench-key");
    if (!db) {
        std::printf("open failed: %s\n", db.error().text.c_str());
        return;
    }
    auto& d = **db;
    (void)d.write([](Conn& c) -> Status {
        // Both tables have to exist before the first insert: this one comes from the field table
        // of Line, raw_lines from the handwritten statement.
        if (auto r = migrate<Line>(c); !r) return std::unexpected(r.error());
        return c.exec(
            "CREATE TABLE raw_lines (id integer primary key autoincrement, date varchar(10), description varchar(100), "
            "account_id "
            "integer, contact_id integer, debit real, credit real, rate real, currency varchar(3), confirmed "
            "numeric, "
            "note text, uuid varchar(30), added integer, edited integer, server_id integer, sync_time "
            "integer, "
            "deleted datetime)");
    });
    std::vector<Line> rows;
    for (int i = 0; i < kRows; ++i) {
        rows.push_back(make_line(i));
        // make_line numbers the rows from 1; clearing the ID leaves the key to the autoincrement
        // column.
        rows.back().ID = 0;
    }

    // Warm-up: the first big transaction also grows the log file.
    (void)d.write([&](Conn& c) -> Status {
        for (int i = 0; i < kRows; ++i) {
            // insert gets a copy, so whatever it writes into its argument does not reach rows,
            // which the timed loop uses next.
            Line l = rows[i];
            if (auto r = insert(c, l); !r) return r;
        }
        // Emptied again so that the timed insert starts from a table without rows, as the raw loop
        // does.
        return c.exec("DELETE FROM lines");
    });
    auto t0 = std::chrono::steady_clock::now();
    // The clock is read after write returns, so the span also covers opening and ending the
    // transaction, here and in the raw loop.
    auto ins = d.write([&](Conn& c) -> Status {
        for (auto& l : rows)
            if (auto r = insert(c, l); !r) return r;
        return {};
    });
    double ours = seconds_since(t0);

    t0 = std::chrono::steady_clock::now();
    auto raw = d.write([&](Conn& c) -> Status {
        // Prepared once for all rows, but inside the timed span. The id column is left out, so the
        // database assigns it.
        auto st = c.prepare(
            "INSERT INTO raw_lines (date, description, account_id, contact_id, debit, credit, rate, "
            "currency, "
            "confirmed, note, uuid, added, edited, server_id, sync_time, deleted) "
            "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
        if (!st) return std::unexpected(st.error());
        for (const auto& l : rows) {
            // Parameters count from 1 and follow the column list of the statement: Date is 1, Note
            // is 10, Deleted is 16. Both orders have to change together.
            auto b = bind_all(*st, 1, l.Date, l.Description, l.AccountID, l.ContactID, l.Debit, l.Credit,
                              l.Rate, l.Currency, l.Confirmed, l.Note, l.Sync.UUID, l.Sync.Added,
                              l.Sync.Edited, l.Sync.ServerID, l.Sync.SyncTime, l.Sync.Deleted);
            if (!b) return b;
            if (auto r = st->exec(); !r) return r;
            // A stepped SQLite statement takes new values only after a reset, so this has to come
            // before the next bind_all.
            st->reset();
        }
        return {};
    });
    double base = seconds_since(t0);

    if (!ins || !raw) std::printf("insert failed: %s\n", (!ins ? ins.error() : raw.error()).text.c_str());
    std::printf(
        "insert %d rows in one transaction: %.0f ms (%.0f rows/s); raw prepared loop %.0f ms; ratio %.2f\n",
        kRows, ours * 1e3, kRows / ours, base * 1e3, ours / base);

    // The same rows through save(): the layer without new ids and clock reads.
    (void)d.write([](Conn& c) { return exec(c, "DELETE FROM lines"); });
    t0 = std::chrono::steady_clock::now();
    auto saved = d.write([&](Conn& c) -> Status {
        for (auto& l : rows) {
            // The timed insert was handed these same objects, not copies, so any ID it stored is
            // cleared before the row is saved as a new one.
            l.ID = 0;
            if (auto r = save(c, l); !r) return r;
        }
        return {};
    });
    double plain = seconds_since(t0);
    if (!saved) std::printf("save failed: %s\n", saved.error().text.c_str());
    std::printf("save %d rows in one transaction: %.0f ms; ratio to the raw loop %.2f\n", kRows, plain * 1e3,
                plain / base);

    // Reads: the best of three alternating rounds, the page cache warm for both.
    double ours_best = 1e9, base_best = 1e9;
    size_t got_n = 0, raw_n = 0;
    for (int round = 0; round < 3; ++round) {
        t0 = std::chrono::steady_clock::now();
        // make_line gives account ids from 100 to 149, so the condition holds for all the rows and
        // the whole table is read.
        auto got = d.read([](Conn& c) { return select<Line>(c, "account_id >= ?", 0); });
        ours_best = std::min(ours_best, seconds_since(t0));
        got_n = got ? got->size() : 0;

        t0 = std::chrono::steady_clock::now();
        // Declared after the clock starts, so growing the vector is timed here just as building
        // the result is inside select.
        std::vector<Line> scanned;
        auto scan = d.read([&](Conn& c) -> Status {
            return query_each(
                c,
                "SELECT id, date, description, account_id, contact_id, debit, credit, rate, currency, "
                "confirmed, "
                "note, uuid, added, edited, server_id, sync_time, deleted FROM raw_lines WHERE deleted IS "
                "NULL AND "
                "account_id >= ? ORDER BY id",
                [&](const Statement& s) {
                    // The next emplace_back may move the rows and invalidate this reference, so it
                    // must not outlive the callback.
                    Line& l = scanned.emplace_back();
                    // Result columns count from 0, unlike the parameters of the insert, and follow
                    // the SELECT list: id is 0, note 10, deleted 16.
                    l.ID = s.int64(0);
                    l.Date = s.text(1);
                    l.Description = s.text(2);
                    l.AccountID = s.int64(3);
                    l.ContactID = s.int64(4);
                    l.Debit = s.real(5);
                    l.Credit = s.real(6);
                    l.Rate = s.real(7);
                    l.Currency = s.text(8);
                    l.Confirmed = s.int64(9) != 0;
                    // Testing for null first keeps a missing note an empty optional instead of one
                    // that holds text.
                    if (!s.is_null(10)) l.Note = s.text(10);
                    l.Sync.UUID = s.text(11);
                    l.Sync.Added = s.int64(12);
                    l.Sync.Edited = s.int64(13);
                    l.Sync.ServerID = s.int64(14);
                    l.Sync.SyncTime = s.int64(15);
                    if (!s.is_null(16)) l.Sync.Deleted = s.text(16);
                },
                0);
        });
        base_best = std::min(base_best, seconds_since(t0));
        // A failed read shows as 0 rows. Equal counts in the printed line confirm that both sides
        // read the same number of rows.
        raw_n = scan ? scanned.size() : 0;
    }
    std::printf("select %zu rows: %.0f ms; raw scan of %zu rows %.0f ms; ratio %.2f\n", got_n,
                ours_best * 1e3, raw_n, base_best * 1e3, ours_best / base_best);
    // The database files lie in dir, so the database is closed before the directory is removed.
    d.close();
    std::filesystem::remove_all(dir);
}

}  // namespace

int main() {
    bench_encode();
    bench_database();
    return 0;
}
