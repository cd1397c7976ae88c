// The database handle: transactions, nesting, concurrency, keys and the file format.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <functional>
#include <future>
#include <latch>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "tests/db/entities.h"

namespace dbtest {
namespace {

class DatabaseTest : public DbTest {
  protected:
    void SetUp() override {
        DbTest::SetUp();
        migrate_all<Currency>();
    }
    int64_t rows() {
        return *db->read([](Conn& c) { return count<Currency>(c); });
    }
    static Status add(Conn& c, std::string code) {
        Currency cur;
        cur.Code = std::move(code);
        return insert(c, cur);
    }
};

TEST_F(DatabaseTest, WriteCommitsOnlyAValue) {
    auto ok = db->write([](Conn& c) -> Result<int> {
        if (auto r = add(c, "EUR"); !r) return std::unexpected(r.error());
        return 7;
    });
    EXPECT_EQ(*ok, 7);
    auto failed = db->write([](Conn& c) -> Result<int> {
        if (auto r = add(c, "USD"); !r) return std::unexpected(r.error());
        return std::unexpected(std::string("stop"));
    });
    EXPECT_EQ(failed.error().text, "stop");
    EXPECT_THROW(db->write([](Conn& c) -> Status {
        (void)add(c, "PHP");
        throw std::runtime_error("boom");
    }),
                 std::runtime_error);
    // A failing statement is an error value that rolls back the whole write.
    auto bad = db->write([](Conn& c) -> Status {
        if (auto r = add(c, "GBP"); !r) return r;
        return c.exec("INSERT INTO nosuch VALUES (1)");
    });
    EXPECT_NE(bad.error().text.find("nosuch"), std::string::npos);
    EXPECT_EQ(rows(), 1);
    // The connection is clean again afterwards.
    EXPECT_TRUE(db->write([](Conn& c) { return add(c, "SEK"); }));
    EXPECT_EQ(rows(), 2);
}

TEST_F(DatabaseTest, NestedCallsShareTheConnection) {
    auto r = db->write([&](Conn& c) -> Result<int64_t> {
        if (auto a = add(c, "EUR"); !a) return std::unexpected(a.error());
        // A read inside the write sees the uncommitted row.
        auto seen = db->read([](Conn& in) { return count<Currency>(in); });
        if (!seen) return std::unexpected(seen.error());
        // A nested write that fails is undone alone.
        auto inner = db->write([](Conn& in) -> Status {
            if (auto a = add(in, "USD"); !a) return a;
            return std::unexpected(std::string("inner failed"));
        });
        if (inner) return std::unexpected(std::string("inner should fail"));
        auto kept = db->write([](Conn& in) { return add(in, "PHP"); });
        if (!kept) return std::unexpected(kept.error());
        return *seen;
    });
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, 1);
    auto codes =
        db->read([](Conn& c) { return query<std::string>(c, "SELECT code FROM currencies ORDER BY id"); });
    EXPECT_EQ(*codes, (std::vector<std::string>{"EUR", "PHP"}));

    auto refused = db->read([&](Conn&) { return db->write([](Conn& in) { return add(in, "X"); }); });
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().text.find("inside a read"), std::string::npos);
}

TEST_F(DatabaseTest, ConcurrentWritersLoseNothing) {
    constexpr int kThreads = 8, kEach = 25;
    std::vector<std::future<std::vector<int64_t>>> jobs;
    for (int t = 0; t < kThreads; ++t) {
        jobs.push_back(std::async(std::launch::async, [this, t] {
            std::vector<int64_t> ids;
            for (int i = 0; i < kEach; ++i) {
                auto id = db->write([&](Conn& c) -> Result<int64_t> {
                    Currency cur;
                    cur.Code = std::to_string(t);
                    if (auto r = insert(c, cur); !r) return std::unexpected(r.error());
                    return cur.ID;
                });
                EXPECT_TRUE(id) << id.error();
                if (id) ids.push_back(*id);
                // Readers run beside the writers.
                EXPECT_TRUE(db->read([](Conn& c) { return count<Currency>(c); }));
            }
            return ids;
        }));
    }
    std::set<int64_t> all;
    for (auto& j : jobs)
        for (int64_t id : j.get()) all.insert(id);
    EXPECT_EQ(all.size(), static_cast<size_t>(kThreads * kEach));
    EXPECT_EQ(rows(), kThreads * kEach);
}

TEST_F(DatabaseTest, ReadersAreNotBlockedByAWriter) {
    ASSERT_TRUE(db->write([](Conn& c) { return add(c, "EUR"); }));
    std::promise<void> inside, release;
    auto writer = std::async(std::launch::async, [&] {
        return db->write([&](Conn& c) -> Status {
            if (auto r = add(c, "USD"); !r) return r;
            inside.set_value();
            release.get_future().wait();
            return {};
        });
    });
    inside.get_future().wait();
    // Two readers while the write transaction is open: neither waits, both
    // see the last committed state.
    auto reader = [&] { return std::async(std::launch::async, [&] { return rows(); }); };
    auto r1 = reader(), r2 = reader();
    ASSERT_EQ(r1.wait_for(std::chrono::minutes(2)), std::future_status::ready);
    ASSERT_EQ(r2.wait_for(std::chrono::minutes(2)), std::future_status::ready);
    EXPECT_EQ(r1.get(), 1);
    EXPECT_EQ(r2.get(), 1);
    release.set_value();
    EXPECT_TRUE(writer.get());
    EXPECT_EQ(rows(), 2);
}

TEST_F(DatabaseTest, HeldReadsShareOneSnapshotUntilAWriteEndsTheHold) {
    ASSERT_TRUE(db->write([](Conn& c) { return add(c, "EUR"); }));
    auto hold = db->hold_reads();
    ASSERT_TRUE(hold) << hold.error();
    EXPECT_FALSE(db->hold_reads()) << "a second hold on the same thread";
    EXPECT_EQ(rows(), 1);
    // A row committed by another thread is not seen by the held reads.
    ASSERT_TRUE(std::async(std::launch::async, [&] {
                    return db->write([](Conn& c) { return add(c, "USD"); });
                }).get());
    EXPECT_EQ(rows(), 1);
    // A write inside a read call stays refused.
    auto refused = db->read([&](Conn&) { return db->write([](Conn& in) { return add(in, "X"); }); });
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text, "a write cannot start inside a read of the same database");
    EXPECT_TRUE((*hold)->active());
    // A write between the reads ends the hold and runs; reads then see everything.
    EXPECT_TRUE(db->write([](Conn& c) { return add(c, "PHP"); }));
    EXPECT_FALSE((*hold)->active());
    EXPECT_EQ(rows(), 3);
    hold->reset();
    // The hold's connection went back: the handle closes without waiting.
    auto closed = std::async(std::launch::async, [&] { db->close(); });
    EXPECT_EQ(closed.wait_for(std::chrono::minutes(2)), std::future_status::ready);
}

TEST_F(DatabaseTest, CheckpointAndCloseOnTheHoldersThreadEndItsHold) {
    ASSERT_TRUE(db->write([](Conn& c) { return add(c, "EUR"); }));
    auto hold = db->hold_reads();
    ASSERT_TRUE(hold) << hold.error();
    EXPECT_EQ(rows(), 1);  // the held snapshot is taken
    ASSERT_TRUE(std::async(std::launch::async, [&] {
                    return db->write([](Conn& c) { return add(c, "USD"); });
                }).get());
    // The held snapshot would keep the newer log frames from folding.
    auto folded = db->checkpoint();
    EXPECT_TRUE(folded) << folded.error();
    EXPECT_FALSE((*hold)->active());
    EXPECT_EQ(rows(), 2);

    auto again = db->hold_reads();
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(rows(), 2);
    db->close();  // waits for nothing of its own thread and leaves no connection open
    EXPECT_FALSE((*again)->active());
    EXPECT_FALSE(db->read([](Conn& c) { return count<Currency>(c); }));
}

// A read transaction left open for the next reader of its connection never
// shows that reader less than what was committed before it began: a write of
// another thread, a change made inside a read call, and (within a second) a
// write of another program.
TEST_F(DatabaseTest, AKeptSnapshotNeverHidesACommittedWrite) {
    auto on_other_thread = [&](auto fn) { return std::async(std::launch::async, fn).get(); };
    EXPECT_EQ(rows(), 0);  // leaves its snapshot kept
    ASSERT_TRUE(on_other_thread([&] { return db->write([](Conn& c) { return add(c, "EUR"); }); }));
    EXPECT_EQ(rows(), 1);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(on_other_thread([&] { return rows(); }), 1);

    const uint64_t before = db->writes();
    ASSERT_TRUE(db->read([](Conn& c) -> Status { return add(c, "USD"); }));
    EXPECT_GT(db->writes(), before) << "a change inside a read counts as a write";
    EXPECT_EQ(on_other_thread([&] { return rows(); }), 2);

    auto hold = db->hold_reads();
    ASSERT_TRUE(hold) << hold.error();
    EXPECT_EQ(rows(), 2);
    hold->reset();
    // A writer outside the handle (another program): its commit changes the
    // file's version, and the next read no longer goes on in the kept snapshot.
    EXPECT_EQ(rows(), 2);
    const uint64_t version = db->version();
    EXPECT_EQ(db->version(), version) << "nothing was committed";
    auto other = Connection::open(dir.file("company.db"), kKey, {.create = false});
    ASSERT_TRUE(other) << other.error();
    ASSERT_TRUE((*other)->exec("INSERT INTO currencies (code, rate) VALUES ('SEK', 0)"));
    EXPECT_NE(db->version(), version);
    EXPECT_EQ(rows(), 3);
    EXPECT_EQ(on_other_thread([&] { return rows(); }), 3);
}

// The file's version: every caller gets the same number while nothing is
// committed, and another once anything is, by this handle, another
// connection, one that starts the log over, or one whose commit is the
// last thing before the call.
TEST_F(DatabaseTest, TheFileVersionIsOneForAllUntilACommit) {
    auto same_for_all = [&] {
        std::vector<std::future<std::set<uint64_t>>> calls;
        for (int t = 0; t < 8; ++t)
            calls.push_back(std::async(std::launch::async, [&] {
                std::set<uint64_t> seen;
                for (int i = 0; i < 500; ++i) seen.insert(db->version());
                return seen;
            }));
        std::set<uint64_t> all;
        for (auto& f : calls) all.merge(f.get());
        return all;
    };
    std::set<uint64_t> answers;
    auto one_new = [&](const char* after) {
        const auto seen = same_for_all();
        ASSERT_EQ(seen.size(), 1u) << after;
        EXPECT_TRUE(answers.insert(*seen.begin()).second) << after << ": a number answered before";
    };
    one_new("opened");
    ASSERT_TRUE(db->write([](Conn& c) { return add(c, "NOK"); }));
    one_new("this handle's commit");
    auto other = Connection::open(dir.file("company.db"), kKey, {.create = false});
    ASSERT_TRUE(other) << other.error();
    for (const char* code : {"SEK", "DKK", "ISK"}) {
        ASSERT_TRUE((*other)->exec(std::string("INSERT INTO currencies (code, rate) VALUES ('") + code + "', 0)"));
        one_new("another connection's commit");
    }
    // The log folded and started over: the next commit begins again at its
    // first frames, under new salts.
    ASSERT_TRUE((*other)->exec("PRAGMA wal_checkpoint(TRUNCATE)"));
    (void)same_for_all();
    for (const char* code : {"CHF", "PLN"}) {
        ASSERT_TRUE((*other)->exec(std::string("INSERT INTO currencies (code, rate) VALUES ('") + code + "', 0)"));
        one_new("a commit after the log started over");
    }
    // A commit that ends right before a call is in its answer, call by call.
    for (int i = 0; i < 50; ++i) {
        const uint64_t before = db->version();
        ASSERT_TRUE((*other)->exec("UPDATE currencies SET rate = rate + 1 WHERE code = 'SEK'"));
        ASSERT_NE(db->version(), before) << "commit " << i;
    }
    // Closed while callers read it: the header is let go of after them, and
    // a call after the close answers a number never answered before.
    std::atomic<bool> stop{false};
    std::latch running(4);
    std::vector<std::future<uint64_t>> readers;
    for (int t = 0; t < 4; ++t)
        readers.push_back(std::async(std::launch::async, [&] {
            uint64_t last = db->version();
            running.count_down();
            while (!stop) last = db->version();
            return last;
        }));
    running.wait();
    db->close();
    stop = true;
    uint64_t highest = 0;
    for (auto& f : readers) highest = std::max(highest, f.get());
    EXPECT_GT(db->version(), highest);
}

// One handle per file: opening the path again answers the open handle, once
// it has answered a read; a closed handle, or one whose path now names
// another file, gives way to a new one; a key that does not open the file
// is refused even while the handle is open.
TEST_F(DatabaseTest, OneHandlePerFile) {
    const std::string path = dir.file("company.db");
    ASSERT_TRUE(db->write([](Conn& c) { return add(c, "EUR"); }));
    auto again = Database::open(path, kKey);
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(again->get(), db.get());
    auto wrong = Database::open(path, "another-key");
    EXPECT_FALSE(wrong);
    EXPECT_TRUE(db->is_open());

    // Replaced outside the program: the handle would write into the file set aside.
    {
        auto other = Database::open(dir.file("other.db"), kKey);
        ASSERT_TRUE(other) << other.error();
        ASSERT_TRUE((*other)->write([](Conn& c) { return migrate<Currency>(c); }));
        (*other)->close();
    }
    ASSERT_EQ(std::rename(dir.file("other.db").c_str(), path.c_str()), 0);
    auto replaced = Database::open(path, kKey);
    ASSERT_TRUE(replaced) << replaced.error();
    EXPECT_NE(replaced->get(), db.get());
    EXPECT_FALSE(db->is_open());
    EXPECT_EQ(*(*replaced)->read([](Conn& c) { return count<Currency>(c); }), 0);
    (*replaced)->close();
    auto reopened = Database::open(path, kKey);
    ASSERT_TRUE(reopened) << reopened.error();
    EXPECT_NE(reopened->get(), replaced->get());
    (*reopened)->close();
}

// Taking a file waits for a call running on its handle, closes the handle
// and keeps every other thread from opening the file until the hold goes.
TEST_F(DatabaseTest, ATakenFileHasNoOpenConnection) {
    const std::string path = dir.file("company.db");
    std::promise<void> entered, go;
    auto writing = std::async(std::launch::async, [&, released = go.get_future()] {
        return db->write([&](Conn& c) -> Status {
            entered.set_value();
            released.wait();
            return add(c, "EUR");
        });
    });
    entered.get_future().wait();
    // The holder's thread lives as long as its hold.
    std::promise<bool> taken;
    std::promise<void> let_go;
    auto taking = std::async(std::launch::async, [&, until = let_go.get_future()] {
        auto hold = Database::take_file(path, std::chrono::milliseconds(0));
        auto mine = Database::open(path, kKey);  // the holder's own use
        if (mine) (*mine)->close();
        taken.set_value(mine.has_value());
        until.wait();
    });
    go.set_value();
    EXPECT_TRUE(writing.get()) << "the running write ends first";
    EXPECT_TRUE(taken.get_future().get());
    EXPECT_FALSE(db->is_open());
    EXPECT_FALSE(db->write([](Conn& c) { return add(c, "USD"); }));
    auto refused = Database::open(path, kKey);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, Error::Kind::Busy);
    let_go.set_value();
    taking.get();
    auto opened = Database::open(path, kKey);
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_EQ(*(*opened)->read([](Conn& c) { return count<Currency>(c); }), 1);
    (*opened)->close();
}

// Idle connections keep the snapshots of their last reads while a writer
// commits: the log is still folded into the file and starts over (its file
// stays near the fold's length), and a checkpoint ends the kept snapshots
// instead of waiting for them.
TEST(DatabasePool, KeptSnapshotsLetTheLogFold) {
    TempDir dir;
    const std::string path = dir.file("fold.db");
    auto opened = Database::open(path, kKey, {.pool_size = 4});
    ASSERT_TRUE(opened) << opened.error();
    auto db = *opened;
    ASSERT_TRUE(db->write([](Conn& c) { return migrate<Currency>(c); }));
    // Reads at once on `n` connections, each left with its snapshot; the
    // next write takes one of them, the others stay idle with theirs.
    auto read_at_once = [&](int n, int64_t expected) {
        std::latch all(n);
        std::vector<std::future<int64_t>> readers;
        for (int t = 0; t < n; ++t)
            readers.push_back(std::async(std::launch::async, [&] {
                return db
                    ->read([&](Conn& c) {
                        all.arrive_and_wait();
                        return count<Currency>(c);
                    })
                    .value_or(-1);
            }));
        for (auto& r : readers) EXPECT_EQ(r.get(), expected);
    };
    for (int i = 0; i < 1500; ++i) {
        read_at_once(i % 100 == 0 ? 4 : 2, i);
        auto r = db->write([&](Conn& c) {
            return c.exec("INSERT INTO currencies (code, rate, note) VALUES ('C', 0, hex(randomblob(1500)))");
        });
        ASSERT_TRUE(r) << r.error();
    }
    EXPECT_EQ(db->connections(), 4);
    // 1500 writes of four pages or more: some eight megabytes of log, had it
    // never started over.
    EXPECT_LT(std::filesystem::file_size(path + "-wal"), 3u << 20);
    read_at_once(4, 1500);
    auto folded = db->checkpoint();
    EXPECT_TRUE(folded) << folded.error();
    EXPECT_EQ(std::filesystem::file_size(path + "-wal"), 0u);
    db->close();
}

namespace {

// Whether `done` comes true within a long real while (a guard against a
// hang, never a measure), looked at every few milliseconds.
bool Within(std::chrono::seconds guard, const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + guard;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

}  // namespace

// A snapshot kept on an idle connection ends within its second although no
// call comes any more: another program's full checkpoint (a backup tool's)
// then folds the whole log and empties it.
TEST(DatabasePool, AKeptSnapshotEndsOnAnIdleHandle) {
    TempDir dir;
    const std::string path = dir.file("idle.db");
    auto opened = Database::open(path, kKey, {.pool_size = 4});
    ASSERT_TRUE(opened) << opened.error();
    auto db = *opened;
    ASSERT_TRUE(db->write([](Conn& c) { return migrate<Currency>(c); }));
    ASSERT_TRUE(db->write([](Conn& c) { return c.exec("INSERT INTO currencies (code, rate) VALUES ('A', 1)"); }));
    // Reads on two connections at once: both keep their snapshots.
    std::latch both(2);
    auto reader = [&] {
        return db->read([&](Conn& c) {
            both.arrive_and_wait();
            return count<Currency>(c);
        });
    };
    auto other_reader = std::async(std::launch::async, reader);
    EXPECT_EQ(reader().value_or(-1), 1);
    EXPECT_EQ(other_reader.get().value_or(-1), 1);

    auto other = Connection::open(path, kKey, {.busy_timeout_ms = 0, .create = false});
    ASSERT_TRUE(other) << other.error();
    auto truncated = [&] {
        auto st = (*other)->prepare("PRAGMA wal_checkpoint(TRUNCATE)");
        if (!st) return false;
        auto row = st->step();
        return row && *row && st->int64(0) == 0;
    };
    EXPECT_TRUE(Within(std::chrono::seconds(30), truncated)) << "the log stays pinned";
    EXPECT_EQ(std::filesystem::file_size(path + "-wal"), 0u);
    // The handle goes on as before.
    ASSERT_TRUE(db->write([](Conn& c) { return c.exec("INSERT INTO currencies (code, rate) VALUES ('B', 1)"); }));
    EXPECT_EQ(*db->read([](Conn& c) { return count<Currency>(c); }), 2);
    other->reset();
    db->close();
}

// A handle that could not read the log's shared header when it opened (here
// no descriptor was left for the connection that maps it) answers a fresh
// version to every call, and reads the header again a second later on its
// clock (the test's): from then on the version is one for all calls until a
// commit.
TEST(DatabaseVersion, AHeaderUnreadAtOpeningIsReadLater) {
    TempDir dir;
    const std::string path = dir.file("header.db");
    {
        auto made = Database::open(path, kKey);
        ASSERT_TRUE(made) << made.error();
        ASSERT_TRUE((*made)->write([](Conn& c) { return migrate<Currency>(c); }));
        (*made)->close();
    }
    auto ms = std::make_shared<std::atomic<int64_t>>(0);
    const Database::Options options{.clock = [ms] {
        return std::chrono::steady_clock::time_point(std::chrono::milliseconds(ms->load()));
    }};
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    const int lowest = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(lowest, 0);
    ::close(lowest);
    // The fewest descriptors that open the file leave none for the header's
    // own connection.
    std::shared_ptr<Database> db;
    for (rlim_t n = static_cast<rlim_t>(lowest) + 1; !db && n < static_cast<rlim_t>(lowest) + 32; ++n) {
        rlimit tight = saved;
        tight.rlim_cur = n;
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
        if (auto o = Database::open(path, kKey, options)) db = *o;
    }
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
    ASSERT_TRUE(db);
    ASSERT_NE(db->version(), db->version()) << "the header was read at opening";
    ms->store(999);
    EXPECT_NE(db->version(), db->version()) << "read again within its second";
    ms->store(1000);
    EXPECT_EQ(db->version(), db->version()) << "not read again after its second";
    EXPECT_EQ(db->version(), db->version());
    const uint64_t before = db->version();
    ASSERT_TRUE(db->write([](Conn& c) { return c.exec("INSERT INTO currencies (code, rate) VALUES ('A', 1)"); }));
    const uint64_t after = db->version();
    EXPECT_NE(after, before);
    EXPECT_EQ(db->version(), after);
    db->close();
}

TEST(DatabasePool, BusyCallsQueueForThePoolAndAStuckOneOpensMore) {
    TempDir dir;
    auto opened = Database::open(dir.file("pool.db"), kKey, {.pool_size = 2, .pool_wait_ms = 120000});
    ASSERT_TRUE(opened) << opened.error();
    auto db = *opened;
    ASSERT_TRUE(db->write([](Conn& c) { return migrate<Currency>(c); }));
    // Eight threads on a pool of two: they take turns, nobody opens a third.
    // The first two reads meet inside, so that the pool needs both.
    std::atomic<int> most{0};
    std::mutex mu;
    std::condition_variable cv;
    int met = 0;
    std::vector<std::future<bool>> jobs;
    for (int t = 0; t < 8; ++t)
        jobs.push_back(std::async(std::launch::async, [&] {
            for (int i = 0; i < 20; ++i) {
                auto n = db->read([&](Conn& c) {
                    int now = db->connections();
                    for (int m = most.load(); now > m && !most.compare_exchange_weak(m, now);) {
                    }
                    std::unique_lock lock(mu);
                    if (met < 2) {
                        ++met;
                        cv.notify_all();
                        cv.wait_for(lock, std::chrono::minutes(2), [&] { return met == 2; });
                    }
                    lock.unlock();
                    return count<Currency>(c);
                });
                if (!n) return false;
            }
            return true;
        }));
    for (auto& j : jobs) EXPECT_TRUE(j.get());
    EXPECT_EQ(most.load(), 2);
    EXPECT_EQ(db->connections(), 2);
    db->close();

    // A call that holds the only connection while another waits on it: the
    // waiter opens one more after its wait instead of waiting for ever.
    auto again = Database::open(dir.file("pool.db"), kKey, {.pool_size = 1, .pool_wait_ms = 50});
    ASSERT_TRUE(again) << again.error();
    auto one = *again;
    auto r = one->read([&](Conn&) {
        return std::async(std::launch::async,
                          [&] { return one->read([](Conn& c) { return count<Currency>(c); }); })
            .get();
    });
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, 0);
    EXPECT_EQ(one->connections(), 1);  // the extra one was closed when given back
    one->close();
}

// A hold takes its connection at its first read: until then the only
// connection of the pool serves others without any wait.
TEST(DatabasePool, AHoldTakesAConnectionOnlyWhenItReads) {
    TempDir dir;
    auto opened = Database::open(dir.file("hold.db"), kKey, {.pool_size = 1, .pool_wait_ms = 60000});
    ASSERT_TRUE(opened) << opened.error();
    auto db = *opened;
    ASSERT_TRUE(db->write([](Conn& c) { return migrate<Currency>(c); }));
    auto hold = db->hold_reads();
    ASSERT_TRUE(hold) << hold.error();
    EXPECT_TRUE((*hold)->active());
    // Another thread reads and writes on the one connection: had the hold
    // taken it, the other would wait out the minute and open a second.
    auto other = std::async(std::launch::async, [&] {
        return db->write([](Conn& c) -> Status {
            Currency cur;
            cur.Code = "EUR";
            return insert(c, cur);
        });
    });
    ASSERT_TRUE(other.get());
    EXPECT_EQ(db->connections(), 1);
    // The first read takes the snapshot: it sees the write committed before it.
    auto n = db->read([](Conn& c) { return count<Currency>(c); });
    ASSERT_TRUE(n) << n.error();
    EXPECT_EQ(*n, 1);
    hold->reset();
    EXPECT_EQ(db->connections(), 1);
    db->close();
}

TEST_F(DatabaseTest, CloseEndsTheHandle) {
    ASSERT_TRUE(db->write([](Conn& c) { return add(c, "EUR"); }));
    // Closing from inside a call does not wait for itself.
    auto inner = db->read([&](Conn& c) {
        db->close();
        return count<Currency>(c);
    });
    EXPECT_TRUE(inner);
    auto after = db->read([](Conn& c) { return count<Currency>(c); });
    ASSERT_FALSE(after);
    EXPECT_EQ(after.error().text, "database is closed");
    EXPECT_FALSE(db->is_open());
}

// Runs a shell command; its output and exit status.
std::pair<std::string, int> run(const std::string& cmd) {
    std::string out;
    FILE* p = ::popen((cmd + " 2>&1").c_str(), "r");
    if (!p) return {"", -1};
    char buf[512];
    while (size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    int st = ::pclose(p);
    return {out, WIFEXITED(st) ? WEXITSTATUS(st) : -1};
}

TEST_F(DatabaseTest, FileIsEncryptedAndKeyed) {
    ASSERT_TRUE(db->write([](Conn& c) { return add(c, "EUR"); }));
    ASSERT_TRUE(db->checkpoint());
    db->close();
    std::string path = dir.file("company.db");

    std::ifstream f(path, std::ios::binary);
    std::string head(16, '\0');
    f.read(head.data(), 16);
    EXPECT_NE(head, std::string("SQLite format 3\0", 16));

    auto plain = run("sqlite3 '" + path + "' 'SELECT count(*) FROM sqlite_master;'");
    EXPECT_NE(plain.second, 0) << plain.first;
    EXPECT_NE(plain.first.find("not a database"), std::string::npos) << plain.first;

    auto keyed = run("printf \"PRAGMA key = '%s';\\nSELECT code FROM currencies;\\n\" '" + std::string(kKey) +
                     "' | sqlcipher '" + path + "'");
    EXPECT_EQ(keyed.second, 0) << keyed.first;
    EXPECT_NE(keyed.first.find("EUR"), std::string::npos) << keyed.first;

    auto wrong = Database::open(path, "another-key");
    ASSERT_FALSE(wrong);
    EXPECT_NE(wrong.error().text.find("not a database"), std::string::npos) << wrong.error();
    EXPECT_FALSE(Database::open(path, ""));
    auto again = Database::open(path, kKey);
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(*(*again)->read([](Conn& c) { return count<Currency>(c); }), 1);
}

// Connections after the first open with the key derived once: it opens the
// file (and one derived from another passphrase does not), and a pool grown
// by a burst reads and writes as any other.
TEST_F(DatabaseTest, TheDerivedKeyOpensTheFileItWasDerivedFor) {
    ASSERT_TRUE(db->write([](Conn& c) { return add(c, "EUR"); }));
    const std::string path = dir.file("company.db");
    auto probe = Connection::open(path, kKey, {.create = false});
    ASSERT_TRUE(probe) << probe.error();
    auto salt = FileSalt(**probe);
    ASSERT_TRUE(salt) << salt.error();
    auto derived = DerivedKey(*salt, kKey);
    ASSERT_TRUE(derived) << derived.error();
    EXPECT_TRUE(derived->starts_with("x'"));
    EXPECT_EQ(derived->size(), 2u + 64 + 32 + 1);
    auto raw = Connection::open(path, *derived, {.create = false});
    ASSERT_TRUE(raw) << raw.error();
    auto st = (*raw)->prepare("SELECT code FROM currencies");
    ASSERT_TRUE(st) << st.error();
    ASSERT_TRUE(st->step().value_or(false));
    EXPECT_EQ(st->text_view(0), "EUR");
    auto other = DerivedKey(*salt, "another-key");
    ASSERT_TRUE(other) << other.error();
    EXPECT_FALSE(Connection::open(path, *other, {.create = false}));
    // A file made but not written yet has no salt to derive from.
    auto empty = Connection::open(dir.file("empty.db"), kKey);
    ASSERT_TRUE(empty) << empty.error();
    EXPECT_FALSE(FileSalt(**empty));

    std::vector<std::future<Status>> burst;
    for (int t = 0; t < 6; ++t)
        burst.push_back(std::async(std::launch::async, [&, t] {
            return db->write([&](Conn& c) -> Status {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                return add(c, "C" + std::to_string(t));
            });
        }));
    for (auto& b : burst) EXPECT_TRUE(b.get());
    // Six reads at once: each waits inside for the others.
    std::mutex mu;
    std::condition_variable cv;
    int inside = 0;
    std::vector<std::future<Result<int64_t>>> readers;
    for (int t = 0; t < 6; ++t)
        readers.push_back(std::async(std::launch::async, [&] {
            return db->read([&](Conn& c) {
                std::unique_lock lock(mu);
                ++inside;
                cv.notify_all();
                cv.wait_for(lock, std::chrono::minutes(2), [&] { return inside == 6; });
                lock.unlock();
                return count<Currency>(c);
            });
        }));
    for (auto& r : readers) EXPECT_EQ(r.get().value_or(-1), 7);
    EXPECT_GE(db->connections(), 6);
}

TEST(DatabaseNewFile, ManyConnectionsOnABrandNewFile) {
    // Six connections are open on the new file before anything is written;
    // after a write on a seventh they must all read what it wrote.
    TempDir dir;
    auto db = Database::open(dir.file("new.db"), kKey, {.pool_size = 2});
    ASSERT_TRUE(db) << db.error();
    std::atomic<int> open{0};
    std::atomic<bool> written{false};
    std::vector<std::future<Result<int64_t>>> jobs;
    for (int t = 0; t < 6; ++t) {
        jobs.push_back(std::async(std::launch::async, [&] {
            return (*db)->read([&](Conn& c) -> Result<int64_t> {
                ++open;
                while (!written) std::this_thread::yield();
                auto n = query_one<int64_t>(c, "SELECT count(*) FROM currencies");
                if (!n) return std::unexpected(n.error());
                return n->value_or(-1);
            });
        }));
    }
    while (open < 6) std::this_thread::yield();
    auto made = (*db)->write([](Conn& c) -> Status {
        if (auto r = migrate<Currency>(c); !r) return std::unexpected(r.error());
        Currency cur;
        return insert(c, cur);
    });
    written = true;
    ASSERT_TRUE(made) << made.error();
    for (auto& j : jobs) {
        auto r = j.get();
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(*r, 1);
    }
    (*db)->close();
    auto reopened = Database::open(dir.file("new.db"), kKey);
    ASSERT_TRUE(reopened) << reopened.error();
    EXPECT_EQ(*(*reopened)->read([](Conn& c) { return count<Currency>(c); }), 1);
}

}  // namespace
}  // namespace dbtest
